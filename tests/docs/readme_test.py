#!/usr/bin/env python3
"""Runs the README's commands, so that it cannot go stale.

Every fenced block of the README is preceded by a comment saying how it is
checked:

  <!-- run -->               run here, from a copy of the source tree whose
                             build/ is the test's build; "$ CMD" lines are
                             followed by the output CMD must print
  <!-- ci: FILE -->          every command is a line CI runs, in FILE
  <!-- not run: REASON -->   needs root, several machines or the network;
                             only apt-get, git clone, cd, dask and Python
                             client code may be marked so, and an apt-get
                             line may only name the package lists' packages
                             or the packages the build makes
  <!-- output of: SCRIPT --> the last line SCRIPT prints (SCRIPT's last
                             line is computed the way the script does)
  <!-- same as: PATH -->     the block is that file of the tree, byte for byte

and every relative link from the README must name a file that exists.

Usage: readme_test.py SOURCE_DIR BUILD_DIR MAKE_SAMPLE_IMAGES
"""

import os
import re
import subprocess
import sys
import tempfile

# A fresh machine or root: what may be shown without being run here.
NOT_RUN_PREFIXES = ("apt-get install ", "git clone ", "cd ", "dask ", "from ", "import ", "client = ", "for ", "    print(")
# Packages the build makes, named as apt-get takes local files.
BUILT_PACKAGE = re.compile(r"^\./(build/)?[a-z0-9.+-]+_[0-9.]+_(amd64|all)\.deb$")
# Besides the package lists: what a minimal Debian lacks to get the sources.
GET_SOURCES = {"git"}

failures = []


def fail(message):
    failures.append(message)


def blocks(text):
    """(marker, info, lines) of every fenced block, marker the comment before it."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        fence = re.match(r"^```(\S*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        end = lines.index("```", i + 1)
        before = lines[i - 1] if i > 0 else ""
        marker = re.match(r"^<!-- (.*) -->$", before)
        found.append((marker.group(1) if marker else None, fence.group(1), lines[i + 1 : end], i + 1))
        i = end + 1
    return found


def commands(lines):
    """(command, expected output lines) of a block: "$ " lines with their output, or every line."""
    if not any(line.startswith("$ ") for line in lines):
        return [(line, None) for line in lines if line.strip()]
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            fail(f"`{line}` comes before the first \"$ \" command of its block")
    return steps


def strip_comment(command):
    return re.sub(r"\s+#.*$", "", command).rstrip()


def package_names(source):
    names = set(GET_SOURCES)
    for name in ("packages-build.txt", "packages-test.txt"):
        with open(os.path.join(source, "scripts", name)) as f:
            names.update(line.strip() for line in f if line.strip() and not line.startswith("#"))
    return names


def tree_copy(source, build, pictures):
    """A folder that looks like the checkout, with build/ the test's build and a photo.jpg."""
    work = tempfile.mkdtemp(prefix="readme-test-")
    for entry in os.listdir(source):
        if entry not in ("build", ".git"):
            os.symlink(os.path.join(source, entry), os.path.join(work, entry))
    os.symlink(build, os.path.join(work, "build"))
    samples = os.path.join(work, "samples")
    os.mkdir(samples)
    subprocess.run([pictures, samples, "64", "48"], check=True, stdout=subprocess.DEVNULL)
    os.rename(os.path.join(samples, "jpeg-420.jpg"), os.path.join(work, "photo.jpg"))
    subprocess.run(["rm", "-rf", samples], check=True)
    return work


def run_block(work, lines, where):
    # nproc honours OMP_NUM_THREADS: a build the README shows takes a few cores of the test's.
    env = dict(os.environ, OMP_NUM_THREADS="4")
    for command, expected in commands(lines):
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            fail(f"README line {where}: `{command}` exited with {done.returncode}:\n{done.stderr}")
        elif expected and done.stdout.split("\n")[:-1] != expected:
            fail(f"README line {where}: `{command}` printed\n{done.stdout}instead of\n" + "\n".join(expected))


def check_not_run(lines, reason, packages, where):
    if not reason:
        fail(f"README line {where}: a block not run must say why and where it is run instead")
    for command, _ in commands(lines):
        command = strip_comment(command)
        if not command.startswith(NOT_RUN_PREFIXES):
            fail(f"README line {where}: `{command}` could be run by the test, so it must be")
        if command.startswith("apt-get install "):
            for name in command.split()[2:]:
                if name not in packages and not BUILT_PACKAGE.match(name):
                    fail(f"README line {where}: apt-get installs {name}, which no package list names")


def check_ci(source, lines, file, where):
    path = os.path.join(source, file)
    if not os.path.isfile(path):
        fail(f"README line {where}: {file} does not exist")
        return
    with open(path) as f:
        ci = f.read()
    for command, _ in commands(lines):
        if strip_comment(command) not in ci:
            fail(f"README line {where}: `{strip_comment(command)}` is not in {file}")


def last_line_of(script, work):
    """The line scripts/classify-sample.sh ends with, from the build it made, as it makes it."""
    if script != "scripts/classify-sample.sh":
        raise ValueError(f"no way to compute the output of {script}")
    run = tempfile.mkdtemp(prefix="readme-sample-")
    subprocess.run([os.path.join(work, "build/model/brelo"), os.path.join(work, "build/sample.txt")], cwd=run,
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(run, "dense.out")) as f:
        line = "probabilities: " + f.read()
    subprocess.run(["rm", "-rf", run], check=True)
    return line


def check_links(source, text):
    for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text):
        if not re.match(r"^[a-z]+:", target) and not os.path.exists(os.path.join(source, target)):
            fail(f"README links to {target}, which does not exist")


def main():
    source, build, pictures = (os.path.abspath(p) for p in sys.argv[1:4])
    with open(os.path.join(source, "README.md")) as f:
        text = f.read()
    check_links(source, text)
    packages = package_names(source)
    work = tree_copy(source, build, pictures)
    try:
        for marker, info, lines, where in blocks(text):
            kind, _, argument = (marker or "").partition(":")
            argument = argument.strip()
            if marker == "run":
                run_block(work, lines, where)
            elif kind == "ci":
                check_ci(source, lines, argument, where)
            elif kind == "not run":
                check_not_run(lines, argument, packages, where)
            elif kind == "output of":
                if lines != [last_line_of(argument, work)]:
                    fail(f"README line {where}: {argument} ends with `{last_line_of(argument, work)}`, not {lines}")
            elif kind == "same as":
                with open(os.path.join(source, argument)) as f:
                    if f.read() != "\n".join(lines) + "\n":
                        fail(f"README line {where}: the block differs from {argument}")
            else:
                fail(f"README line {where}: a ```{info} block without a comment saying how it is checked")
    finally:
        subprocess.run(["rm", "-rf", work], check=True)
    for message in failures:
        print("Error: " + message, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
