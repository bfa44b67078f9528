#!/usr/bin/env python3
"""Benchmark jex against an I/O floor, a tuned hash join and its peers.

    python3 bench/run_bench.py --jex PATH [--workdir DIR] [--lines N]
                               [--repeat R] [--variant VARIANT]...
                               [--peers DIR] [--no-node-peers]
                               [--no-expanded]

Generates the data once (reused while the stamp matches), sets up the
peers (bench/peers.py: the hash join compiled, DuckDB and Polars
installed with npm, each left out with a note where it cannot be), times
every program as its own child process (best, median and worst wall time
of R runs round robin, CPU time and peak RSS of that child alone), prints
a table, checks that every peer wrote what peer.py writes and that every
line the peers changed is changed the same way by jex, and ends with the
goal table: each goal beside its figure (ratios of the medians) and PASS
or MISS.  Missing a goal is reported, not fatal: the exit status is
non-zero only when a program could not be run or failed, or the hash
join's output is not peer.py's.

A VARIANT is LABEL:ENV=VAL,ENV2=VAL:ARGS[:pty]
  LABEL  row name (no ":"), ENV  comma-separated assignments (may be
  empty), ARGS  extra jex options, shell-quoted, put before the file
  names, "pty"  run in full-screen mode under an 80x25 pseudo-terminal
  instead of with "/m".
Example: --variant 'screen:::pty' --variant 'exact:JEX_X=1:/f=100'

The row "jex expanded" runs jex with JEX_CONVENTIONAL just large enough
for the index's references (4 bytes for every read of the counting pass),
so that the records go to expanded memory; its time is set beside the
plain jex row (target: at most EXPANDED_TARGET times it) and its output
must be identical to that row's.  --no-expanded leaves it out.
"""

import argparse
import dataclasses
import filecmp
import itertools
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True     # no __pycache__ in the source tree
import gen_bench  # noqa: E402
import peers as peer_setup  # noqa: E402
import phase_times  # noqa: E402
import sort_orders  # noqa: E402


@dataclasses.dataclass
class Variant:
    label: str
    env: dict = dataclasses.field(default_factory=dict)
    args: list = dataclasses.field(default_factory=list)
    pty: bool = False
    # False: the row's lines are laid out otherwise by design (--smart
    # fits its own output column), so they are not held against the peers.
    check_output: bool = True
    one_core: bool = False  # run under taskset -c CORE (default 0)


# Further jex rows, run and checked like the first one.  Without pty the
# run gets "/m" (minimal mode, stdout to a file); with pty it runs in
# full-screen mode and the bytes it sends to the terminal are reported.
# One core: taskset -c CORE, and one thread asked for as well.
ONE_CORE_ENV = {"JEX_THREADS": "1"}
SMART_LABEL = "jex smart"
SMART_ONE_CORE_LABEL = "jex smart one core"
EXTRA_VARIANTS = [
    Variant("jex screen", env={"JEX_DISPLAY": "vga"}, pty=True),
    Variant(SMART_LABEL, args=["--smart"], check_output=False),
    Variant(SMART_ONE_CORE_LABEL, env=dict(ONE_CORE_ENV), args=["--smart"],
            check_output=False, one_core=True),
    # Variant("jex marks", args=["/ie", "/if"]),
]

# The goals (see the goal table at the end of main): the speed-up of jex
# on all cores over the Python peer and over DuckDB and Polars (on all
# cores too), and of jex on one core over the Python peer.
SPEEDUP_TARGET = 20.0
DATAFRAME_SPEEDUP_TARGET = 6.0
ONE_CORE_SPEEDUP_TARGET = 7.0
ONE_CORE_LABEL = "jex one core"
# jex's time over the tuned hash join's, all cores and one core.
HASH_TARGET = 1.5
HASH_ONE_CORE_TARGET = 2.0
# A full-screen run against the minimal run of the same data.
SCREEN_RATIO_TARGET = 1.15
EXPANDED_TARGET = 1.1
EXPANDED_LABEL = "jex expanded"
SMART_TARGET = 1.3
# --scale-lines: time at the larger size over time at the first.
SCALE_TARGET = 10.0
# jex's counting pass reads at most this many characters at a time.
COUNT_READ_LIMIT = 254
MEMORY_TARGET_MB = 40.0
BYTES_PER_LINE_TARGET = 30.0

PYTHON_PEER = "python peer"
NODE_LABELS = {"duckdb": "duckdb peer", "polars": "polars peer"}
NODE_GOAL_NAMES = {"duckdb": "DuckDB", "polars": "Polars"}


def one_core_prefix(core):
    return ["taskset", "-c", str(core)]

HASH_LABEL = "hash join"
HASH_ONE_CORE_LABEL = "hash join one core"

STAMP_NAME = "bench-data.stamp"
TEMP_NAME = "jextemp.$$$"
LAUNCHER = os.path.join(HERE, "launch.py")


@dataclasses.dataclass
class Outcome:
    wall: float
    cpu: float              # user + system seconds of the child
    maxrss_kb: int
    exit_code: int          # negative: killed by that signal
    timed_out: bool = False
    tty_bytes: int = 0
    keys_typed: int = 0     # keys the launcher typed at the terminal
    anon_kb: int = 0        # private part of the peak, sampled


@dataclasses.dataclass
class Job:
    name: str
    kind: str               # "floor", "jex", "peer" or "join" (hash join)
    argv: list
    env: dict
    output: str = ""        # file the program writes, relative to workdir
    stdout_name: str = ""   # where stdout goes; default <slug>.stdout
    use_pty: bool = False
    best: Outcome = None    # the fastest run
    runs: list = dataclasses.field(default_factory=list)
    peak_kb: int = 0
    peak_anon_kb: int = 0
    error: str = ""
    warnings: set = dataclasses.field(default_factory=set)

    @property
    def ok(self):
        return self.best is not None and not self.error

    # The goals are judged on the medians; best and worst show the spread.
    @property
    def wall(self):
        return statistics.median(r.wall for r in self.runs)

    @property
    def worst(self):
        return max(r.wall for r in self.runs)

    @property
    def cpu(self):
        return statistics.median(r.cpu for r in self.runs)


# ---------------------------------------------------------------- running

def launch(argv, cwd, env, mode, stdout_path, stderr_path, timeout):
    """Run argv through the launcher (see launch.py for why) and return
    its report as an Outcome."""
    rfd, wfd = os.pipe()
    try:
        with open(os.devnull, "rb") as null, \
                open(stdout_path, "wb") as out, \
                open(stderr_path, "wb") as err:
            proc = subprocess.Popen(
                [sys.executable, "-S", "-I", LAUNCHER, str(wfd),
                 str(timeout), mode, "--"] + argv,
                cwd=cwd, env=env, stdin=null, stdout=out, stderr=err,
                pass_fds=(wfd,))
        os.close(wfd)
        wfd = -1
        with os.fdopen(rfd, "rb") as f:
            rfd = -1
            report = f.read().decode()
        proc.wait()
    finally:
        for fd in (rfd, wfd):
            if fd >= 0:
                os.close(fd)
    fields = dict(item.split("=", 1) for item in report.split())
    if proc.returncode != 0 or "wall" not in fields:
        raise OSError("launcher failed (status %s)" % proc.returncode)
    return Outcome(float(fields["wall"]), float(fields.get("cpu", 0)),
                   int(fields["maxrss_kb"]),
                   int(fields["exit"]), fields["timed_out"] == "1",
                   int(fields["tty_bytes"]), int(fields["keys"]),
                   int(fields.get("anon_kb", 0)))


def run_job(job, workdir, timeout):
    base = os.path.join(workdir, slug(job.name))
    if job.output:
        remove_if_present(os.path.join(workdir, job.output))
    if job.kind == "jex":
        remove_if_present(os.path.join(workdir, TEMP_NAME))
    # What the run before left unwritten goes to the disk first, untimed:
    # jex makes sure of its temporary file before the rename, and on most
    # file systems that waits for every file's pending data, so the row
    # after the I/O floor's 33 MB paid for them.
    os.sync()
    stdout_path = (os.path.join(workdir, job.stdout_name)
                   if job.stdout_name else base + ".stdout")
    try:
        outcome = launch(job.argv, workdir, job.env,
                         "pty" if job.use_pty else "plain",
                         stdout_path, base + ".stderr", timeout)
    except OSError as e:
        job.error = "cannot run %s: %s" % (job.argv[0], e)
        return
    job.peak_kb = max(job.peak_kb, outcome.maxrss_kb)
    job.peak_anon_kb = max(job.peak_anon_kb, outcome.anon_kb)
    if outcome.timed_out:
        job.error = "killed after %d s" % timeout
    elif outcome.exit_code != 0:
        job.error = ("exit status %d" % outcome.exit_code
                     if outcome.exit_code > 0
                     else "killed by signal %d" % -outcome.exit_code)
    elif job.output and not os.path.exists(os.path.join(workdir, job.output)):
        job.error = "wrote no %s" % job.output
    elif job.kind == "jex" and not job.use_pty and fatal_message(stdout_path):
        # Error 1 ends with status 0, so the message is the sign.
        job.error = fatal_message(stdout_path)
    if job.error:
        return
    if job.kind == "jex" and os.path.exists(os.path.join(workdir, TEMP_NAME)):
        job.warnings.add("left %s behind" % TEMP_NAME)
        remove_if_present(os.path.join(workdir, TEMP_NAME))
    job.runs.append(outcome)
    if job.best is None or outcome.wall < job.best.wall:
        job.best = outcome


# ------------------------------------------------------------------- data

def prepare_data(workdir, lines, seed, regenerate, repeated=0.0):
    os.makedirs(workdir, exist_ok=True)
    stamp_path = os.path.join(workdir, STAMP_NAME)
    want = {"generator": gen_bench.GENERATOR_VERSION, "lines": lines,
            "seed": seed, "python": list(sys.version_info[:2])}
    if repeated:
        want["repeated"] = repeated
    files = [os.path.join(workdir, n)
             for n in (gen_bench.INPUT_NAME, gen_bench.SCAN_NAME)]
    if not regenerate and all(map(os.path.exists, files)):
        try:
            with open(stamp_path) as f:
                if json.load(f) == want:
                    return "reused"
        except (OSError, ValueError):
            pass
    # No stamp while generating: an interrupted run is redone next time.
    remove_if_present(stamp_path)
    t0 = time.perf_counter()
    gen_bench.generate(workdir, lines, seed, repeated)
    with open(stamp_path, "w") as f:
        json.dump(want, f)
        f.write("\n")
    return "generated in %.1f s" % (time.perf_counter() - t0)


def counting_reads(path):
    """The count of jex's counting pass over the file: one for every read
    of at most COUNT_READ_LIMIT characters that stops after a line feed,
    and the read that meets the end of the file when the last line ends
    with a line feed (or the file is empty).  Read in pieces: the memory
    of this process shows in the peak of every child it starts."""
    size = os.path.getsize(path)
    count = 0
    line = 0            # characters of the current line so far
    last = b""
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                break
            last = piece[-1:]
            start = 0
            while True:
                nl = piece.find(b"\n", start)
                if nl < 0:
                    line += len(piece) - start
                    break
                line += nl + 1 - start
                count += (line + COUNT_READ_LIMIT - 1) // COUNT_READ_LIMIT
                line = 0
                start = nl + 1
    if last == b"\x1a" and size > 0:
        line -= 1       # a final end-of-file mark is not part of the text
        if line < 0:    # the mark followed a line feed
            line = 0
    if line == 0:
        return count + 1
    return count + line // COUNT_READ_LIMIT + 1


# ---------------------------------------------------------- output check

@dataclasses.dataclass
class Check:
    peer_changed: int = 0
    jex_changed: int = 0
    mismatches: int = 0
    examples: list = dataclasses.field(default_factory=list)
    line_counts: tuple = ()


def compare(input_path, peer_path, jex_path, max_examples=3):
    """Count the lines the peer changed that jex did not change the same
    way.  jex also merges fuzzy matches, so lines only jex changed are
    counted but not held against it."""
    c = Check()
    n_in = n_peer = n_jex = 0
    with open(input_path, "rb") as fi, open(peer_path, "rb") as fp, \
            open(jex_path, "rb") as fj:
        for number, (li, lp, lj) in enumerate(
                itertools.zip_longest(fi, fp, fj), 1):
            n_in += li is not None
            n_peer += lp is not None
            n_jex += lj is not None
            if lj is not None and lj != li:
                c.jex_changed += 1
            if lp is not None and lp != li:
                c.peer_changed += 1
                if lj != lp:
                    c.mismatches += 1
                    if len(c.examples) < max_examples:
                        c.examples.append((number, lp, lj))
    c.line_counts = (n_in, n_peer, n_jex)
    return c


# ---------------------------------------------------------------- helpers

def remove_if_present(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def fatal_message(stdout_path):
    try:
        with open(stdout_path, "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return ""
    m = re.search(r"JEX Error #[^\r\n]*", text)
    return m.group(0) if m else ""


def slug(label):
    # File names for jex stay short and lower case: jex lower-cases the
    # names it is given and holds at most 63 characters of each.
    s = re.sub(r"[^a-z0-9]+", "_", label.lower()).strip("_")
    return s[:40] or "run"


def parse_variant(text):
    fields = text.split(":")
    if len(fields) > 4 or not fields[0]:
        raise ValueError("expected LABEL:ENV=VAL,...:ARGS[:pty], got %r"
                         % text)
    fields += [""] * (4 - len(fields))
    label, env_text, args_text, flag = fields
    if flag not in ("", "pty"):
        raise ValueError("unknown flag %r in %r (only 'pty')"
                         % (flag, text))
    env = {}
    for item in filter(None, (s.strip() for s in env_text.split(","))):
        name, sep, value = item.partition("=")
        if not sep or not name:
            raise ValueError("bad environment assignment %r in %r"
                             % (item, text))
        env[name] = value
    return Variant(label, env, shlex.split(args_text), flag == "pty")


def megabytes(kb):
    return kb / 1024.0


def show_line(raw):
    return repr(raw.rstrip(b"\r\n").decode("latin-1")) if raw else "(none)"


# ------------------------------------------------------------------- main

def build_jobs(jex, variants, found, core=0):
    """The rows: the floor, the jex variants, the peers (where found has
    them: see peers.setup) and the hash joins."""
    base_env = dict(os.environ)
    inp, scan = gen_bench.INPUT_NAME, gen_bench.SCAN_NAME
    jobs = [Job("I/O floor", "floor",
                # Read both files, write a file of the input's size.  dd,
                # as cat may have the kernel copy the file without ever
                # reading it, which no merge can do.
                ["sh", "-c", 'dd if="$2" of=/dev/null bs=64k 2>/dev/null && '
                 'exec dd if="$1" bs=64k 2>/dev/null',
                 "sh", inp, scan], base_env, "out_cat.txt",
                stdout_name="out_cat.txt")]
    for v in variants:
        env = dict(base_env)
        if v.pty:
            env.setdefault("TERM", "xterm")
        env.update(v.env)
        out = "out_%s.txt" % slug(v.label)
        mode = [] if v.pty else ["/m"]
        prefix = one_core_prefix(core) if v.one_core else []
        jobs.append(Job(v.label, "jex", prefix + [jex] + mode + v.args +
                        [inp, scan, out], env, out, use_pty=v.pty))
    awk = shutil.which("mawk") or shutil.which("awk")
    if awk:
        jobs.append(Job("awk peer", "peer",
                        [awk, "-f", os.path.join(HERE, "peer.awk"),
                         inp, scan, "out_awk.txt"], base_env, "out_awk.txt"))
    jobs.append(Job(PYTHON_PEER, "peer",
                    [sys.executable, os.path.join(HERE, "peer.py"),
                     inp, scan, "out_python.txt"], base_env,
                    "out_python.txt"))
    for name in peer_setup.NODE_PEERS:
        if found.get(name):
            out = "out_%s.txt" % name
            jobs.append(Job(NODE_LABELS[name], "peer",
                            ["node", peer_setup.node_script(name), inp, scan,
                             out], dict(base_env, NODE_PATH=found[name]),
                            out))
    if found.get("hash"):
        jobs.append(Job(HASH_LABEL, "join", [found["hash"], inp, scan,
                                             "out_hash.txt"],
                        base_env, "out_hash.txt"))
        if shutil.which("taskset"):
            jobs.append(Job(HASH_ONE_CORE_LABEL, "join",
                            one_core_prefix(core) + [
                                found["hash"], "-t", "1", inp, scan,
                                "out_hash_one_core.txt"],
                            base_env, "out_hash_one_core.txt"))
    return jobs, awk


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Benchmark jex against an I/O floor and two peers.",
        epilog="VARIANT: LABEL:ENV=VAL,ENV2=VAL:ARGS[:pty]  (ARGS go "
               "before the file names; pty: full-screen on an 80x25 "
               "pseudo-terminal instead of /m)",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--jex", required=True, help="jex binary to measure")
    ap.add_argument("--workdir", default=os.path.join("build", "bench-data"),
                    help="data and outputs (default: %(default)s)")
    ap.add_argument("--lines", type=int, default=gen_bench.DEFAULT_LINES,
                    help="lines in each file (default: %(default)s)")
    ap.add_argument("--seed", type=int, default=gen_bench.DEFAULT_SEED)
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs per program, round robin; the goals take the "
                         "medians (default: 3)")
    ap.add_argument("--timeout", type=float, default=1200,
                    help="seconds before a run is killed (default: 1200)")
    ap.add_argument("--variant", action="append", default=[],
                    metavar="VARIANT", help="add a jex row (see below)")
    ap.add_argument("--order-lines", type=int, default=1_000_000,
                    help="lines of the adversarial sort listings "
                         "(default: %(default)s; 0 skips that table)")
    ap.add_argument("--repeated", type=float, default=0.0, metavar="F",
                    help="generate scan listings where a share F of the lines "
                         "repeat an earlier base name, e.g. 0.25 (default: "
                         "every name unique); give it its own --workdir")
    ap.add_argument("--regenerate", action="store_true",
                    help="rebuild the data even if the stamp matches")
    ap.add_argument("--no-expanded", action="store_true",
                    help="leave out the run with the index in expanded memory")
    ap.add_argument("--no-phases", action="store_true",
                    help="leave out the table of phase times")
    ap.add_argument("--scale-lines", type=int, default=0, metavar="N",
                    help="also time jex (all cores, one core) on N lines, "
                         "e.g. 10000000, against the first size (default: off)")
    ap.add_argument("--peers", default=os.path.join("build", "bench-peers"),
                    metavar="DIR",
                    help="where the hash join is built and DuckDB and Polars "
                         "are installed (default: %(default)s)")
    ap.add_argument("--core", type=int, default=0, metavar="N",
                    help="the core of the one-core rows (default: %(default)s;"
                         " on a shared machine, one the others leave idle)")
    ap.add_argument("--no-node-peers", action="store_true",
                    help="leave out the DuckDB and Polars rows")
    args = ap.parse_args(argv)

    jex = os.path.abspath(args.jex)
    if not (os.path.isfile(jex) and os.access(jex, os.X_OK)):
        ap.error("not an executable file: %s" % args.jex)
    if args.repeat < 1 or args.lines < 1:
        ap.error("--repeat and --lines must be at least 1")
    if not 0.0 <= args.repeated < 1.0:
        ap.error("--repeated must be at least 0 and below 1")
    try:
        variants = ([Variant("jex")] + one_core_variants() + list(EXTRA_VARIANTS)
                    + [parse_variant(s) for s in args.variant])
        expanded = None
        if not args.no_expanded:
            expanded = Variant(EXPANDED_LABEL)
            variants.insert(1, expanded)
    except ValueError as e:
        ap.error(str(e))
    if not shutil.which("taskset"):
        variants = [v for v in variants if not v.one_core]
    fixed = {"i_o_floor", "awk_peer", "python_peer", "awk", "python", "cat",
             "duckdb_peer", "polars_peer", "duckdb", "polars", "hash_join",
             "hash_join_one_core", "hash", "hash_one_core"}
    slugs = [slug(v.label) for v in variants]
    if len(set(slugs)) != len(slugs) or fixed & set(slugs):
        ap.error("variant labels must differ from each other and from the "
                 "floor and peer rows (also after lower-casing)")

    workdir = os.path.abspath(args.workdir)
    data_note = prepare_data(workdir, args.lines, args.seed, args.regenerate,
                             args.repeated)
    inp_path = os.path.join(workdir, gen_bench.INPUT_NAME)
    scan_path = os.path.join(workdir, gen_bench.SCAN_NAME)
    if expanded is not None:
        refs = 4 * counting_reads(scan_path)
        expanded.env["JEX_CONVENTIONAL"] = str(refs)
    found, peer_notes = peer_setup.setup(args.peers,
                                         node_peers=not args.no_node_peers)
    print("jex benchmark: %d input lines (%.1f MB), %d scan lines (%.1f MB)"
          % (args.lines, os.path.getsize(inp_path) / 1e6, args.lines,
             os.path.getsize(scan_path) / 1e6))
    print("data in %s (%s)" % (workdir, data_note))
    for note in peer_notes:
        print("peers: %s" % note)
    floor_kb = launch(["true"], workdir, dict(os.environ), "plain",
                      os.devnull, os.devnull, 60).maxrss_kb
    print("%d runs each, round robin; peak memory figures cannot "
          "go below %.1f MB (the launcher)"
          % (args.repeat, megabytes(floor_kb)))
    print("jex runs on the %d cores this process may use (JEX_THREADS as "
          "in this environment)%s; the machine may be shared: see the load"
          % (len(os.sched_getaffinity(0)),
             ", and held to one with taskset -c %d and JEX_THREADS=1"
             % args.core if shutil.which("taskset") else "; taskset missing: no "
             "one-core rows"))
    load_before = os.getloadavg()
    print("load average (1, 5, 15 min) before the runs: %s\n"
          % show_load(load_before))
    sys.stdout.flush()

    jobs, awk = build_jobs(jex, variants, found, args.core)
    for _ in range(args.repeat):
        for job in jobs:
            if not job.error:
                run_job(job, workdir, args.timeout)
    load_after = os.getloadavg()

    # Table.
    print("%-20s %7s %7s %7s %7s %8s   %s" % (
        "program", "best s", "median", "worst", "cpu s", "peak MB", "notes"))
    print("-" * 78)
    for job in jobs:
        if not job.ok:
            print("%-20s %7s %7s %7s %7s %8s   FAILED: %s" % (
                job.name, "-", "-", "-", "-", "-", job.error))
            continue
        notes = sorted(job.warnings)
        if job.kind == "peer" and job.name == "awk peer":
            notes.append(os.path.basename(awk))
        if job.use_pty:
            notes.append("%d bytes to the terminal, %d key(s) typed"
                         % (job.best.tty_bytes, job.best.keys_typed))
        if job.kind == "jex" and not job.use_pty:
            written = written_total(workdir, job)
            if written is not None:
                notes.append("reports %s lines written" % written)
        if job.peak_anon_kb:
            notes.append("private %.1f MB" % megabytes(job.peak_anon_kb))
        print("%-20s %7.3f %7.3f %7.3f %7.3f %8.1f   %s" % (
            job.name, job.best.wall, job.wall, job.worst, job.cpu,
            megabytes(job.peak_kb), "; ".join(notes)))
    print("(wall seconds: best, median and worst of %d runs; cpu: median "
          "user + system seconds)" % args.repeat)
    print("load average (1, 5, 15 min) after the runs: %s\n"
          % show_load(load_after))

    peers = [j for j in jobs if j.kind == "peer" and j.ok]
    joins = {j.name: j for j in jobs if j.kind == "join" and j.ok}
    jexes = [j for j in jobs if j.kind == "jex" and j.ok]
    floor = jobs[0]

    # Ratios of the medians.
    for j in jexes:
        print("%s:" % j.name)
        if floor.ok and floor.wall > 0:
            print("  %.1fx the I/O floor" % (j.wall / floor.wall))
        join = joins.get(HASH_ONE_CORE_LABEL if is_one_core(variants, j.name)
                         else HASH_LABEL)
        if join is not None and join.wall > 0:
            print("  %.2fx the %s" % (j.wall / join.wall, join.name))
        for p in peers:
            print("  vs %-12s time ratio jex/peer %.3f, speed-up %.1fx; "
                  "peak memory ratio jex/peer %.2f"
                  % (p.name + ":", j.wall / p.wall, p.wall / j.wall,
                     j.peak_kb / p.peak_kb if p.peak_kb else 0.0))
        if j.peak_anon_kb:
            print("  of the peak, private (anonymous) memory: %.1f MB; the "
                  "rest is file pages: the program and its libraries, and "
                  "the scan file where it is mapped (--smart, long keys in "
                  "expanded memory)" % megabytes(j.peak_anon_kb))
        print()

    # Full-screen runs against the minimal one.
    minimal = next((j for j in jexes if not j.use_pty), None)
    for j in jexes:
        if not j.use_pty or minimal is None or minimal.wall <= 0:
            continue
        ratio = j.wall / minimal.wall
        print("%s against %s: %.3f s vs %.3f s, %.3fx; %d bytes to the "
              "terminal" % (j.name, minimal.name, j.wall, minimal.wall,
                            ratio, j.best.tty_bytes))
        print("  target: full-screen at most %gx the minimal run: %s"
              % (SCREEN_RATIO_TARGET, verdict(ratio, SCREEN_RATIO_TARGET)))
        print()

    # The index in expanded memory against the same run in the heap.
    by_name = {j.name: j for j in jexes}
    plain = by_name.get("jex")
    moved = by_name.get(EXPANDED_LABEL)
    if expanded is not None:
        print("Index in expanded memory (JEX_CONVENTIONAL=%s, the references "
              "only):" % expanded.env["JEX_CONVENTIONAL"])
        if plain is not None and moved is not None:
            same = filecmp.cmp(os.path.join(workdir, plain.output),
                               os.path.join(workdir, moved.output),
                               shallow=False)
            print("  output identical to the conventional run: %s" %
                  ("yes" if same else "NO"))
            if not same:
                moved.error = "output differs from the conventional run"
        else:
            print("  not compared: a run failed")
        print()

    # Output check.
    print("Output check (every peer must write what peer.py writes, and "
          "every line a peer changed must be changed the same way by jex):")
    python = next((p for p in peers if p.name == PYTHON_PEER), None)
    if python is None:
        print("  no output of peer.py to compare with")
    else:
        refs = [python]
        for p in [p for p in peers if p is not python] + list(joins.values()):
            same = filecmp.cmp(os.path.join(workdir, python.output),
                               os.path.join(workdir, p.output), shallow=False)
            print("  %s: output %s peer.py's"
                  % (p.name, "identical to" if same else "DIFFERENT from"))
            if same:
                continue
            if p.kind == "join":
                # The floor must do the same work, or it is no floor.
                p.error = "output differs from peer.py's"
            else:
                refs.append(p)
        for j in jexes:
            if not variant_checked(variants, j.name):
                print("  %s: not compared (its own output column)" % j.name)
                continue
            for p in refs:
                c = compare(inp_path, os.path.join(workdir, p.output),
                            os.path.join(workdir, j.output))
                print("  %s vs %s: %d mismatches in %d lines the peer "
                      "changed (jex changed %d lines)"
                      % (j.name, p.name, c.mismatches, c.peer_changed,
                         c.jex_changed))
                if len(set(c.line_counts)) != 1:
                    print("    line counts differ: input %d, peer %d, "
                          "jex %d" % c.line_counts)
                for number, lp, lj in c.examples:
                    print("    line %d: peer %s" % (number, show_line(lp)))
                    print("    %s  jex  %s" % (" " * len(str(number)),
                                               show_line(lj)))
    print()
    sys.stdout.flush()

    if not args.no_phases:
        phase_columns(jex, workdir, args.repeat, args.core)
    scaled = {}
    if args.scale_lines > 0:
        scaled = scale_table(jex, workdir, args, jobs)

    orders_failed = 0
    if args.order_lines > 0:
        try:
            # A quadratic row is a missed target: reported, not fatal.
            sort_orders.order_table(
                jex, os.path.join(workdir, "orders"), args.order_lines,
                args.repeat)
        except OSError as e:
            print("FAILED sort orders: %s" % e)
            orders_failed = 1

    all_ok = {j.name: j for j in jobs if j.ok}
    print_goals(goal_rows(all_ok, scaled, args.lines, args.scale_lines),
                load_before, load_after, args.repeat)

    failed = [j for j in jobs if not j.ok]
    for j in failed:
        print("FAILED %s: %s" % (j.name, j.error))
        tail = error_tail(workdir, j)
        if tail:
            print(tail)
    return 1 if failed or orders_failed else 0


# ------------------------------------------------------------------ goals

def verdict(value, limit, at_least=False):
    """PASS when value is at most limit (at least, for a speed-up)."""
    return "PASS" if (value >= limit if at_least else value <= limit) else "MISS"


def goal_rows(jobs, scaled, lines, scale_lines):
    """The rows of the goal table: (goal, figure, target, verdict), the
    verdict "-" where a row needs a run that is missing.  jobs: the runs
    that went well, by name; scaled: scale_table's figures."""
    rows = []

    def ratio_row(goal, num, den, limit, at_least=False, why=""):
        # A speed-up is den / num (the peer's time over jex's).
        a, b = jobs.get(num), jobs.get(den)
        if a is None or b is None or a.wall <= 0:
            rows.append((goal, why or "not run", "", "-"))
            return
        value = b.wall / a.wall if at_least else a.wall / b.wall
        # The CPU times beside: on a loaded machine they move less.
        first, second = (b, a) if at_least else (a, b)
        figure = "%.2fx (%.3f s / %.3f s; cpu %.2f s / %.2f s)" % (
            value, first.wall, second.wall, first.cpu, second.cpu)
        rows.append((goal, figure, "%s %gx" % (">=" if at_least else "<=",
                                               limit),
                     verdict(value, limit, at_least)))

    one = ONE_CORE_LABEL
    ratio_row("jex all cores vs the Python peer", "jex", PYTHON_PEER,
              SPEEDUP_TARGET, at_least=True)
    for name, label in NODE_LABELS.items():
        ratio_row("jex all cores vs %s" % NODE_GOAL_NAMES[name], "jex", label, DATAFRAME_SPEEDUP_TARGET, at_least=True,
                  why="not installed (see the peers notes)")
    ratio_row("jex one core vs the Python peer", one, PYTHON_PEER,
              ONE_CORE_SPEEDUP_TARGET, at_least=True)
    ratio_row("jex / hash join, all cores", "jex", HASH_LABEL, HASH_TARGET)
    ratio_row("jex / hash join, one core", one, HASH_ONE_CORE_LABEL,
              HASH_ONE_CORE_TARGET)
    ratio_row("expanded / conventional, all cores", EXPANDED_LABEL, "jex",
              EXPANDED_TARGET)
    ratio_row("--smart / default, all cores", SMART_LABEL, "jex",
              SMART_TARGET)
    ratio_row("--smart / default, one core", SMART_ONE_CORE_LABEL, one,
              SMART_TARGET)
    for label in ("jex", one):
        where = "all cores" if label == "jex" else "one core"
        goal = "%s / %s time, %s" % (
            short_count(scale_lines or 10 * lines), short_count(lines), where)
        if label in scaled:
            growth = scaled[label][0]
            rows.append((goal, "%.2fx" % growth, "<= %gx" % SCALE_TARGET,
                         verdict(growth, SCALE_TARGET)))
        else:
            rows.append((goal, "not run (--scale-lines N)" if not scale_lines
                         else "failed", "", "-"))
    peaks = [jobs[n].peak_kb for n in ("jex", one) if n in jobs]
    if peaks:
        peak = megabytes(max(peaks))
        rows.append(("peak memory, jex and jex one core", "%.1f MiB" % peak,
                     "<= %g MiB" % MEMORY_TARGET_MB,
                     verdict(peak, MEMORY_TARGET_MB)))
    else:
        rows.append(("peak memory, jex and jex one core", "not run", "", "-"))
    per_line = [scaled[n][1] for n in ("jex", one) if n in scaled]
    goal = "bytes per scan line at the larger size"
    if per_line:
        rows.append((goal, "%.1f" % max(per_line),
                     "<= %g" % BYTES_PER_LINE_TARGET,
                     verdict(max(per_line), BYTES_PER_LINE_TARGET)))
    else:
        rows.append((goal, "not run (--scale-lines N)", "", "-"))
    return rows


def print_goals(rows, load_before, load_after, repeat):
    print("Goals (ratios of the median wall times of %d runs, with the "
          "median CPU times; the spread is in the first table):" % repeat)
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    for goal, figure, target, result in rows:
        print("  %-*s  %-*s  %-*s  %s" % (widths[0], goal, widths[1], figure,
                                          widths[2], target, result))
    print("  load average before the runs %s, after them %s, now %s"
          % (show_load(load_before), show_load(load_after),
             show_load(os.getloadavg())))
    print()


def show_load(load):
    return " ".join("%.2f" % x for x in load)


def short_count(n):
    return "%gM" % (n / 1e6) if n >= 1e6 else "%d" % n


def is_one_core(variants, name):
    return next((v.one_core for v in variants if v.label == name), False)


def variant_checked(variants, name):
    return next((v.check_output for v in variants if v.label == name), True)
def one_core_variants():
    if not shutil.which("taskset"):
        return []
    return [Variant(ONE_CORE_LABEL, env=dict(ONE_CORE_ENV), one_core=True)]


def phase_env(one_core, core=0):
    env = dict(os.environ)
    env.pop("JEX_THREADS", None)
    return env, (one_core_prefix(core) if one_core else [])


def phase_columns(jex, workdir, repeat, core=0):
    """jex's phases on all cores and on one, with the ratio between."""
    print("Phases of jex (from its phase lines, best of %d runs each):"
          % repeat)
    columns = []
    for label, one_core in (("all cores", False), ("one core", True)):
        if one_core and not shutil.which("taskset"):
            continue
        env, prefix = phase_env(one_core, core)
        try:
            times, total = phase_times.phase_table(jex, workdir, env, repeat,
                                                   prefix)
        except (OSError, RuntimeError) as e:
            print("  FAILED: %s" % e)
            return
        columns.append((label, times, total))
    # The ratio column: one core against all cores.
    columns = columns[::-1]
    phase_times.print_tables(columns)
    print("  (ratio: all cores / one core)\n")


def scale_table(jex, workdir, args, jobs):
    """jex on the larger size against the first: growth and memory per
    scan line, printed and returned as {label: (growth, bytes per line)}."""
    big_dir = workdir + "-%d" % args.scale_lines
    note = prepare_data(big_dir, args.scale_lines, args.seed, args.regenerate,
                        args.repeated)
    print("jex on %d lines (%s):" % (args.scale_lines, note))
    scan_lines = args.scale_lines
    scaled = {}
    for label, one_core in (("jex", False), (ONE_CORE_LABEL, True)):
        small = next((j for j in jobs if j.name == label and j.ok), None)
        if small is None:
            continue
        big = Job(label + " large", "jex",
                  small.argv[:-3] + [gen_bench.INPUT_NAME, gen_bench.SCAN_NAME,
                                     "out_large.txt"],
                  small.env, "out_large.txt",
                  stdout_name="jex_large.stdout")
        for _ in range(max(1, min(args.repeat, 3))):
            if not big.error:
                run_job(big, big_dir, args.timeout)
        if not big.ok:
            print("  %s: FAILED: %s" % (label, big.error))
            continue
        growth = big.wall / small.wall
        per_line = big.peak_kb * 1024.0 / scan_lines
        scaled[label] = (growth, per_line)
        print("  %-14s median %.3f s (best %.3f, worst %.3f; cpu %.3f s): "
              "%.1fx the %d-line median (target at most %gx: %s), peak "
              "%.1f MB = %.1f bytes per scan line (target at most %g: %s)"
              % (label + ":", big.wall, big.best.wall, big.worst, big.cpu,
                 growth, args.lines, SCALE_TARGET,
                 verdict(growth, SCALE_TARGET), megabytes(big.peak_kb),
                 per_line, BYTES_PER_LINE_TARGET,
                 verdict(per_line, BYTES_PER_LINE_TARGET)))
    print()
    return scaled


def written_total(workdir, job):
    # The minimal mode prints the count of lines given a comment.
    try:
        with open(os.path.join(workdir, slug(job.name) + ".stdout"),
                  "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return None
    m = re.search(r"Total Entries Written:\s*(\d+)", text)
    return m.group(1) if m else None


def error_tail(workdir, job, lines=5):
    out = []
    for ext in (".stderr", ".stdout"):
        try:
            with open(os.path.join(workdir, slug(job.name) + ext),
                      "rb") as f:
                text = f.read().decode("latin-1").strip()
        except OSError:
            continue
        if text:
            out += ["    " + s for s in text.splitlines()[-lines:]]
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())
