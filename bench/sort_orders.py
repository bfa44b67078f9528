#!/usr/bin/env python3
"""Scan listings ordered against the index sort, and a table of jex's time
on them at two sizes.

    python3 bench/sort_orders.py --jex PATH [--workdir DIR] [--lines N]

(also run by run_bench.py after its main table).  Each order is written at
N/4 and at N lines; jex indexes it against a one-line input.  The time
ratio between the two sizes is compared with the ratio n log n gives
(about 4.4 from 250,000 to 1,000,000 lines) and the one a quadratic sort
gives (16): a row passes when its ratio stays below 8.

Orders: the middle pivot is the largest (or smallest) key of every range
the sort takes up ("pivot killers", found by playing the sort's partition
steps on load positions); all keys equal; keys ascending; keys descending.
"""

import argparse
import os
import subprocess
import sys
import time

QUADRATIC_LIMIT = 8.0


def killer_values(n, max_pivot):
    at = list(range(n))
    value = [0] * n
    low, high = 0, n - 1
    small, large = 0, n - 1
    while low < high:
        middle = (low + high) // 2
        if max_pivot:
            value[at[middle]] = large
            large -= 1
            at[middle], at[high] = at[high], at[middle]
            high -= 1
        else:
            value[at[middle]] = small
            small += 1
            at[middle], at[low] = at[low], at[middle]
            low += 1
    value[at[low]] = large if max_pivot else small
    return value


ORDERS = [
    ("max-pivot killer", lambda n: ("%07d" % v for v in killer_values(n, True))),
    ("min-pivot killer", lambda n: ("%07d" % v for v in killer_values(n, False))),
    ("equal keys", lambda n: ("SAME" for _ in range(n))),
    ("sorted", lambda n: ("%07d" % v for v in range(n))),
    ("reverse-sorted", lambda n: ("%07d" % v for v in range(n - 1, -1, -1))),
]


def write_listing(path, keys):
    with open(path, "w", newline="") as f:
        f.writelines("%-8s ZIP     1000 01-01-91  description\r\n" % k
                     for k in keys)


def time_jex(jex, workdir, scan, repeat):
    best = None
    for _ in range(repeat):
        for name in ("out.txt", "jextemp.$$$"):
            try:
                os.remove(os.path.join(workdir, name))
            except FileNotFoundError:
                pass
        start = time.perf_counter()
        r = subprocess.run([jex, "/m", "one.txt", scan, "out.txt"],
                           cwd=workdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        if r.returncode != 0:
            raise OSError("jex failed on %s (status %d)"
                          % (scan, r.returncode))
        best = wall if best is None else min(best, wall)
    return best


def order_table(jex, workdir, lines, repeat=3):
    """Prints the table; returns 1 when a row looks quadratic (a missed
    target, which run_bench.py reports without failing)."""
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, "one.txt"), "w") as f:
        f.write("0000001  ZIP     1000 01-01-91\r\n")
    small = max(lines // 4, 1)
    print("Index sort on adversarial scan listings (%d and %d lines, "
          "one input line):" % (small, lines))
    print("%-20s %9s %9s %7s   %s" % ("order", "n/4 s", "n s", "ratio",
                                      "verdict"))
    print("-" * 64)
    bad = 0
    for label, keys in ORDERS:
        times = []
        for n in (small, lines):
            scan = "%s-%d.lst" % (label.replace(" ", "-"), n)
            path = os.path.join(workdir, scan)
            if not os.path.exists(path):
                write_listing(path, keys(n))
            times.append(time_jex(jex, workdir, scan, repeat))
        ratio = times[1] / times[0] if times[0] > 0 else float("inf")
        verdict = ("O(n log n)" if ratio < QUADRATIC_LIMIT
                   else "QUADRATIC?")
        bad += ratio >= QUADRATIC_LIMIT
        print("%-20s %9.3f %9.3f %7.2f   %s" % (label, times[0], times[1],
                                                ratio, verdict))
    print("  (n log n gives a ratio of about 4.4, a quadratic sort 16)")
    print()
    return 1 if bad else 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jex", required=True)
    ap.add_argument("--workdir", default=os.path.join("build", "bench-orders"))
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)
    return order_table(os.path.abspath(args.jex),
                       os.path.abspath(args.workdir), args.lines,
                       args.repeat)


if __name__ == "__main__":
    sys.exit(main())
