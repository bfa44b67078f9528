#!/usr/bin/env python3
"""Self-check of run_bench.py's goal table, without data or programs:
python3 bench/goals_selftest.py (exit status 0 when it holds)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True
import run_bench as rb  # noqa: E402


def job(name, walls, peak_mb=10.0):
    j = rb.Job(name, "jex", [], {})
    j.runs = [rb.Outcome(w, w, int(peak_mb * 1024), 0) for w in walls]
    j.best = min(j.runs, key=lambda r: r.wall)
    j.peak_kb = int(peak_mb * 1024)
    return j


def main():
    failures = []
    checked = []

    def expect(what, got, want):
        checked.append(what)
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    # At-most and at-least limits, the limit itself included.
    for value, limit, at_least, want in [
            (1.5, 1.5, False, "PASS"), (1.51, 1.5, False, "MISS"),
            (20.0, 20.0, True, "PASS"), (19.9, 20.0, True, "MISS")]:
        expect("verdict(%g, %g, %s)" % (value, limit, at_least),
               rb.verdict(value, limit, at_least), want)

    # Medians, not the best runs: jex's median 0.2 s, python's 4 s.
    jobs = {j.name: j for j in [
        job("jex", [0.1, 0.2, 0.9]), job(rb.PYTHON_PEER, [4.0, 4.0, 4.0]),
        job(rb.ONE_CORE_LABEL, [0.5, 0.6, 0.7], peak_mb=41.0),
        job(rb.HASH_LABEL, [0.1, 0.1, 0.1]),
        job(rb.SMART_LABEL, [0.26, 0.26, 0.26])]}
    rows = {r[0]: r for r in rb.goal_rows(
        jobs, {"jex": (9.5, 31.0)}, 1_000_000, 10_000_000)}
    for goal, want in [
            ("jex all cores vs the Python peer", "PASS"),       # 20x
            ("jex one core vs the Python peer", "MISS"),        # 6.7x
            ("jex / hash join, all cores", "MISS"),             # 2x
            ("jex all cores vs DuckDB", "-"),                   # not run
            ("jex / hash join, one core", "-"),
            ("--smart / default, all cores", "PASS"),           # 1.3x
            ("10M / 1M time, all cores", "PASS"),
            ("10M / 1M time, one core", "-"),
            ("peak memory, jex and jex one core", "MISS"),      # 41 MiB
            ("bytes per scan line at the larger size", "MISS")]:
        expect(goal, rows[goal][3] if goal in rows else None, want)

    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (len(checked) - len(failures),
                                    len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
