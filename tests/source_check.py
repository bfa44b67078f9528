"""The command line the checks of src/ share: [--self-test] [SRC].

A check is a function of the src/ folder that returns its problems, one
line each; run() prints them and gives the exit status (1 when there are
any). With --self-test the check's own small trees are tried first.
"""

import os
import sys


def sources(src):
    """(path relative to src, path) of every .h and .cpp below src, in order."""
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, src).replace(os.sep, "/"), path


def run(check, self_test, summary=None):
    args = sys.argv[1:]
    if args and args[0] == "--self-test":
        self_test()
        args = args[1:]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    problems = check(src)
    for p in problems:
        print(p)
    if problems and summary is not None:
        print(summary(problems))
    return 1 if problems else 0
