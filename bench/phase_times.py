#!/usr/bin/env python3
"""Time jex's phases from the lines it prints in minimal mode.

    python3 bench/phase_times.py --jex PATH --workdir DIR [--repeat R]
                                 [--threads N]... [--one-core]

jex announces every phase on a line of its own ("Analyzing file",
"Building index", ...).  Run with its standard output line-buffered
(stdbuf -oL) into a pipe, the moment each line arrives is the moment the
phase began, so the gaps between them are the phases' times, measured
from outside without touching the program.  Each phase's figure is the
best of R runs (the machine may be shared).  The process start and the
banner go into the first row.
"""

import argparse
import os
import subprocess
import sys
import time

# (row, the line that begins the phase); a phase ends where the next begins.
PHASES = [
    ("start and banner", None),
    ("count scan", "Analyzing file"),
    ("index load", "Building index"),
    ("sort", "Sorting index"),
    ("count input", "Analyzing file"),
    ("main loop", "Searching filenames"),
    ("final copy", "Creating output"),
]


def one_run(argv, cwd, env):
    """The seconds from the start to each phase line, and to the end."""
    out = os.path.join(cwd, "out_phases.txt")
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    proc = subprocess.Popen(["stdbuf", "-oL"] + argv, cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    marks = []
    expected = [p[1] for p in PHASES[1:]]
    for raw in proc.stdout:
        line = raw.decode(errors="replace").rstrip("\r\n")
        if len(marks) < len(expected) and line == expected[len(marks)]:
            marks.append(time.monotonic() - start)
    proc.wait()
    end = time.monotonic() - start
    if proc.returncode != 0 or len(marks) != len(expected):
        raise RuntimeError("phase run failed (status %d, %d of %d phase lines)"
                           % (proc.returncode, len(marks), len(expected)))
    bounds = [0.0] + marks + [end]
    return [b - a for a, b in zip(bounds, bounds[1:])]


def phase_table(jex, workdir, env, repeat, prefix=()):
    """Best time of each phase over repeat runs, in seconds, and the best
    total."""
    argv = list(prefix) + [os.path.abspath(jex), "/m", "input.txt", "scan.lst",
                           "out_phases.txt"]
    best = None
    best_total = None
    for _ in range(repeat):
        times = one_run(argv, workdir, env)
        best = times if best is None else [min(a, b) for a, b in zip(best, times)]
        total = sum(times)
        best_total = total if best_total is None else min(best_total, total)
    if os.path.exists(os.path.join(workdir, "out_phases.txt")):
        os.remove(os.path.join(workdir, "out_phases.txt"))
    return best, best_total


def print_tables(columns):
    """columns: list of (label, phase seconds, total)."""
    width = max(len(p[0]) for p in PHASES)
    head = "  %-*s" % (width, "phase (ms, best of runs)")
    for label, _, _ in columns:
        head += " %14s" % label
    if len(columns) > 1:
        head += " %10s" % "ratio"
    print(head)
    for k, (name, _) in enumerate(PHASES):
        row = "  %-*s" % (width, name)
        for _, times, _ in columns:
            row += " %14.0f" % (times[k] * 1000)
        if len(columns) > 1 and columns[0][1][k] > 0:
            row += " %9.2fx" % (columns[-1][1][k] / columns[0][1][k])
        print(row)
    row = "  %-*s" % (width, "total (best run)")
    for _, _, total in columns:
        row += " %14.0f" % (total * 1000)
    if len(columns) > 1:
        row += " %9.2fx" % (columns[-1][2] / columns[0][2])
    print(row)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--jex", required=True)
    ap.add_argument("--workdir", required=True,
                    help="holds input.txt and scan.lst (run_bench.py's data)")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--threads", type=int, action="append", default=[],
                    help="JEX_THREADS for a column (default: all cores, then 1)")
    args = ap.parse_args(argv)
    columns = []
    for n in args.threads or [0, 1]:
        env = dict(os.environ)
        env.pop("JEX_THREADS", None)
        if n:
            env["JEX_THREADS"] = str(n)
        times, total = phase_table(args.jex, args.workdir, env, args.repeat)
        columns.append(("threads=%s" % (n or "all"), times, total))
    print_tables(columns)
    return 0


if __name__ == "__main__":
    sys.exit(main())
