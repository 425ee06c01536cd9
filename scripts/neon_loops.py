#!/usr/bin/python3
"""The neon kernels' inner loops as the cross build compiled them: for the
full term tile of each arithmetic and the depthwise blocks the network's rows
take, the hot loop's instructions by kind, the vector registers it names and
any stack access (a spill). docs/neon_on_paper.md is sized from this output.

usage: scripts/neon_loops.py [FILE]   (default build-arm64/brelo/model/brelo, from scripts/cross_arm64.sh)"""

import collections
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# Demangled names of the functions sized, with what one pass of the hot loop computes.
KERNELS = [
    (r"f32_termTile__neon<8, 2, \(vetra::kernels::arithmetic\)0>\(", "term tile 8x2, exact", "terms", 4),
    (r"f32_termTile__neon<8, 2, \(vetra::kernels::arithmetic\)1>\(", "term tile 8x2, fused", "terms", 4),
    (r"dwLevel__neon<\(vetra::kernels::arithmetic\)0>::channels3x3<2, 2, \(vetra::kernels::dwRowFit\)2>",
     "depthwise 2 rows x 2 vectors, exact", "output vectors", 4),
    (r"dwLevel__neon<\(vetra::kernels::arithmetic\)1>::channels3x3<2, 2, \(vetra::kernels::dwRowFit\)2>",
     "depthwise 2 rows x 2 vectors, fused", "output vectors", 4),
]


def functions(path):
    """Demangled name: [(address, mnemonic, operands)] of every function in the file."""
    out = subprocess.run(["aarch64-linux-gnu-objdump", "-d", "-C", "--no-show-raw-insn", path], check=True,
                         capture_output=True, text=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            current = found.setdefault(head.group(1), [])
            continue
        body = re.match(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*)$", line)
        if body and current is not None:
            current.append((int(body.group(1), 16), body.group(2), body.group(3).split("//")[0].strip()))
    return found


def kind(op, args):
    """What an instruction is, for the table."""
    lane = "[" in args.split(",")[-1]
    if op in ("fmla", "fmul"):
        return op + (" (lane-indexed)" if lane else "")
    if op in ("fadd", "fsub", "fdiv"):
        return op
    if op in ("ld1r", "dup"):
        return "broadcast"
    if op in ("ext", "tbl", "zip1", "zip2", "trn1", "trn2"):
        return "shuffle"
    if re.match(r"^(ldr|ldp|ldur|ld[1-4])$", op):
        if "[sp" in args:
            return "LOAD FROM STACK"
        if op.startswith("ld") and re.search(r"\.s\}\[\d\]", args):
            return "lane load"
        vectors = 2 if op == "ldp" and args.startswith("q") else 1 if re.match(r"^(q|\{v)", args) else 0
        return "vector load" if vectors == 1 else "vector load pair" if vectors == 2 else "other load"
    if re.match(r"^(str|stp|stur|st[1-4])$", op):
        return "STORE TO STACK" if "[sp" in args else "store"
    if op.startswith("b.") or op in ("b", "cbz", "cbnz", "tbz", "tbnz"):
        return "branch"
    if op in ("movi", "mov") and re.match(r"^v\d", args):
        return "vector move or zero"
    return "integer"


def innermost_loops(code):
    """[start, end] index pairs of the loops (backward branches) that hold no other loop."""
    at = {address: i for i, (address, _, _) in enumerate(code)}
    loops = set()
    for i, (address, op, args) in enumerate(code):
        if kind(op, args) == "branch":
            target = re.match(r"^(?:\S+, )*([0-9a-f]+) <", args)
            if target and int(target.group(1), 16) <= address and int(target.group(1), 16) in at:
                loops.add((at[int(target.group(1), 16)], i))
    return [l for l in loops if not any(o != l and o[0] >= l[0] and o[1] <= l[1] for o in loops)]


def hot_loop(code):
    """The innermost loop with the most arithmetic and no lane loads (those are a tile's partial edge); of
    equals, the shortest: a depthwise row's interior blocks, not the code for a row one block wide."""
    best, best_key = None, None
    for s, e in innermost_loops(code):
        kinds = collections.Counter(kind(op, args) for _, op, args in code[s:e + 1])
        if kinds["lane load"]:
            continue
        key = (sum(n for k, n in kinds.items() if k.startswith(("fmla", "fmul", "fadd"))), s - e)
        if best_key is None or key > best_key:
            best, best_key = (s, e), key
    return best


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build-arm64", "brelo", "model", "brelo")
    found = functions(path)
    for pattern, label, unit, per_pass in KERNELS:
        names = [n for n in found if re.search(pattern, n)]
        if not names:
            print("%s: not in %s" % (label, path))
            continue
        code = found[names[0]]
        loop = hot_loop(code)
        if loop is None:
            print("%s: no inner loop found" % label)
            continue
        s, e = loop
        body = code[s:e + 1]
        kinds = collections.Counter(kind(op, args) for _, op, args in body)
        registers = set(re.findall(r"\bv(\d+)\.", " ".join(args for _, _, args in body)))
        registers |= set(re.findall(r"\bq(\d+)\b", " ".join(args for _, _, args in body)))
        print("%s: %d instructions a pass of %d %s, %d vector registers named, %d stack accesses" %
              (label, len(body), per_pass, unit, len(registers),
               kinds["LOAD FROM STACK"] + kinds["STORE TO STACK"]))
        for k, n in sorted(kinds.items(), key=lambda kv: -kv[1]):
            print("    %-26s %4d   %6.2f per %s" % (k, n, n / per_pass, unit[:-1]))


if __name__ == "__main__":
    main()
