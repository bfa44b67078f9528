#!/usr/bin/env python3
"""The include rule of src/: every folder uses only the folders below it.

Folders from the ground up; a file may include headers of its own folder and
of the folders before it, never of one after it. On top of that no two units
(a header and its source file count as one) may reach each other through
their includes, so no part has to be read together with another one.

Prints each offending include (file, line, what it includes, why) and exits 1;
exits 0 when the tree keeps the rule. With --self-test it checks first that it
finds an upward include and a cycle in small trees of its own.
"""

import os
import re
import sys
import tempfile

import source_check

ORDER = ["platform", "core", "text", "index", "match", "screen", "filelist", "run"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_includes(src):
    """{file relative to src: [(line number, included path)]} for every .h/.cpp."""
    found = {}
    for rel, path in source_check.sources(src):
        with open(path, encoding="utf-8", errors="replace") as f:
            found[rel] = [(n, m.group(1)) for n, line in enumerate(f, 1) if (m := INCLUDE.match(line))]
    return found


def unit(path):
    return os.path.splitext(path)[0]


def folder(path):
    return path.split("/", 1)[0] if "/" in path else ""


def check(src):
    files = read_includes(src)
    problems = []
    for rel, includes in sorted(files.items()):
        here = folder(rel)
        if here not in ORDER:
            problems.append(f"{rel}: the folder '{here}' has no place in the order {' < '.join(ORDER)}")
            continue
        for line, target in includes:
            there = folder(target)
            if target not in files:
                problems.append(f"{rel}:{line}: #include \"{target}\": no such file under src/")
            elif there not in ORDER:
                problems.append(f"{rel}:{line}: #include \"{target}\": the folder '{there}' has no place in the order")
            elif ORDER.index(there) > ORDER.index(here):
                problems.append(f"{rel}:{line}: #include \"{target}\": {here}/ lies below {there}/ and may not use it")

    # Cycles between units: a depth-first search over the unit graph.
    edges = {}
    where = {}
    for rel, includes in files.items():
        for line, target in includes:
            if target in files and unit(target) != unit(rel):
                edges.setdefault(unit(rel), set()).add(unit(target))
                where.setdefault((unit(rel), unit(target)), f"{rel}:{line}")
    state = {}
    reported = set()

    def visit(u, stack):
        state[u] = 1
        stack.append(u)
        for v in sorted(edges.get(u, ())):
            if state.get(v) == 1:
                loop = stack[stack.index(v):] + [v]
                key = frozenset(loop)
                if key not in reported:
                    reported.add(key)
                    steps = ", ".join(f"{where[(a, b)]} includes {b}" for a, b in zip(loop, loop[1:]))
                    problems.append(f"include cycle {' -> '.join(loop)}: {steps}")
            elif state.get(v) is None:
                visit(v, stack)
        stack.pop()
        state[u] = 2

    for u in sorted(edges):
        if state.get(u) is None:
            visit(u, [])
    return problems


def self_test():
    def tree(files):
        d = tempfile.TemporaryDirectory()
        for rel, text in files.items():
            path = os.path.join(d.name, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return d

    good = {"platform/a.h": "", "core/b.h": '#include "platform/a.h"\n', "run/c.cpp": '#include "core/b.h"\n'}
    upward = dict(good, **{"platform/a.cpp": '#include "platform/a.h"\n#include "run/c.h"\n', "run/c.h": ""})
    loop = dict(good, **{"core/d.h": '#include "core/e.h"\n', "core/e.cpp": '#include "core/d.h"\n', "core/e.h": ""})
    with tree(good) as d:
        assert check(d) == [], check(d)
    with tree(upward) as d:
        found = check(d)
        assert any(f.startswith('platform/a.cpp:2: #include "run/c.h"') for f in found), found
    with tree(loop) as d:
        found = check(d)
        assert len(found) == 1 and "cycle" in found[0], found


if __name__ == "__main__":
    sys.exit(
        source_check.run(
            check,
            self_test,
            lambda problems: f"{len(problems)} include(s) break the rule: folders {' < '.join(ORDER)}, "
            "each using only those before it",
        )
    )
