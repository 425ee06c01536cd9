#!/usr/bin/env python3
"""Compiles every C++ file of a build's compile_commands.json once more with
clang, syntax only, warnings as errors: a second compiler's warnings fail the
run without a second build. Headers outside the project (Eigen, GoogleTest,
stb) come in as system headers and stay quiet; a file the build compiles with
-w (stb's implementation) stays quiet too.
Usage: scripts/clang_warnings.py BUILD [JOBS]   (needs CMAKE_EXPORT_COMPILE_COMMANDS)
CLANGXX names the compiler (default clang++)."""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def clangCommand(entry, clang):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    command = [clang, "-fsyntax-only", "-Werror"]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c" and word != entry["file"]:
            command.append(word)
    return command + [entry["file"]]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    clang = os.environ.get("CLANGXX", "clang++")
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if e["file"].endswith(".cpp")]

    def check(entry):
        run = subprocess.run(clangCommand(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return entry["file"], run.returncode, run.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, status, messages in pool.map(check, entries):
            if status != 0:
                failed += 1
                print(f"{path}:\n{messages}", end="" if messages.endswith("\n") else "\n")
    print(f"clang {'found warnings in' if failed else 'builds without a warning:'} "
          f"{failed if failed else len(entries)} of {len(entries)} files")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
