#!/usr/bin/env python3
"""Generate the benchmark data: a scan listing and an input file list.

    python3 bench/gen_bench.py [--lines N] [--seed S] [--repeated F] DIR

writes DIR/scan.lst and DIR/input.txt.  The same arguments give the same
bytes on the same Python version: everything comes from one
random.Random(seed), and no set or dict of strings is ever iterated
(string hashing is randomised per process).

scan.lst   N lines, CR LF:  NAME.EXT padded to 12, size right-aligned in 8,
           two spaces, MM-DD-YY, three spaces, description at position 33
           (20..60 characters, so some are longer than the 45 that get
           copied).  Base names are unique; the order is random.  With
           --repeated F, a share F of the lines take the base name of an
           earlier line instead (another extension, size and date), as
           master listings of several areas have them.
input.txt  N lines in the file-list format "%-8s %-4s %8lu %s\\r\\n":
           70% names from the scan file (same extension, size and date),
           15% a scan name with one character substituted, 15% names the
           scan file does not hold.  Names are unique; the order is random.
"""

import argparse
import os
import random
import string
import sys

# Bump whenever the output bytes change, so that cached data is rebuilt.
GENERATOR_VERSION = 1
DEFAULT_SEED = 19910315
DEFAULT_LINES = 1_000_000

SCAN_NAME = "scan.lst"
INPUT_NAME = "input.txt"

LETTERS = string.ascii_uppercase
DIGITS = string.digits
ALNUM = LETTERS + DIGITS

# Base-name lengths 1..8; short names are rare, as on a real board, and
# rare enough that the 36**n names of length n are never exhausted.
NAME_LENGTHS = [1, 2, 3, 4, 5, 6, 7, 8]
NAME_LENGTH_WEIGHTS = [1, 10, 100, 500, 1200, 2000, 2500, 3689]

EXTENSIONS = ["ZIP", "ARJ", "LZH", "ARC", "ZOO", "PAK", "TXT", "EXE",
              "COM", "GIF", "DOC", "LST", "BAS", "PCX", "MOD", "DAT"]
EXTENSION_WEIGHTS = [50, 12, 8, 4, 2, 1, 6, 5, 2, 4, 2, 1, 1, 1, 1, 1]

YEARS = [88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 0]
DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]

VOCAB = """
utility program game shareware freeware archive text viewer editor
compiler assembler debugger graphics sound music player driver
network modem terminal bbs door mail offline reader tossers fido echo
netmail nodelist sysop caller file list manager menu system disk
cache backup restore copy compress expand unpack converter printer
font screen saver windows dos os/2 vga ega cga hercules mouse keyboard
joystick adventure arcade puzzle strategy chess cards poker solitaire
tetris shooter space flight simulator racing trivia quiz tutorial
database spreadsheet calculator calendar planner address book
accounting checkbook budget tax inventory invoice recipe genealogy
astronomy weather map atlas dictionary thesaurus spell checker
grammar word processor desktop publishing clip art icons images
pictures scanned photos animation demo intro tracker samples voc wav
midi sequencer synthesizer patch editor hard drive floppy format
partition defrag virus scanner antivirus cleaner security password
encryption lock utility hex dump memory tsr resident loader ems xms
batch language pascal basic c++ library source code routines toolkit
unit examples documentation manual help hypertext reference guide
faq updates patch fix upgrade beta release version new improved fast
small simple powerful complete full featured easy friendly colorful
multi user player support with for and the of to in from by on your
all any plus pro deluxe gold lite registered demo only requires
needs runs under files dirs directory tree finder search replace
sort merge split join compare rename delete move attributes date
time clock alarm timer stopwatch schedule reminder notes cardfile
labels envelopes banner signs letters forms reports charts plots
statistics math algebra geometry physics chemistry biology science
education kids learning typing spelling reading history geography
bible verses quotes jokes humor stories adventure text maze dungeon
quest fantasy role playing war sim empire trade stock market lottery
""".split()

# Capitalised once here, so the per-line work is a list lookup.
VOCAB_CAPITAL = [w[0].upper() + w[1:] for w in VOCAB]


def _cumulative(weights):
    total, out = 0, []
    for w in weights:
        total += w
        out.append(total)
    return out


NAME_LENGTH_CUM = _cumulative(NAME_LENGTH_WEIGHTS)
EXTENSION_CUM = _cumulative(EXTENSION_WEIGHTS)


def random_name(rng):
    """A DOS-style base name: mostly letters, often a numeric tail
    ('DOOM12'), now and then fully mixed ('4DOS')."""
    length = rng.choices(NAME_LENGTHS, cum_weights=NAME_LENGTH_CUM)[0]
    r = rng.random()
    if r < 0.62 or length == 1:
        return "".join(rng.choices(LETTERS, k=length))
    if r < 0.95:
        tail = min(length - 1, 1 + int(rng.random() * 3))
        return ("".join(rng.choices(LETTERS, k=length - tail))
                + "".join(rng.choices(DIGITS, k=tail)))
    return "".join(rng.choices(ALNUM, k=length))


def random_size(rng):
    # Log-normal around 30 KB, capped so the field stays 8 digits wide.
    size = int(rng.lognormvariate(10.3, 1.6))
    return max(1, min(size, 40_000_000))


def random_date(rng):
    month = 1 + int(rng.random() * 12)
    day = 1 + int(rng.random() * DAYS_IN_MONTH[month - 1])
    year = YEARS[int(rng.random() * len(YEARS))]
    return "%02d-%02d-%02d" % (month, day, year)


def random_description(rng):
    """20..60 characters of words; the length aim is uniform, so about a
    third of the descriptions are longer than the 45 that get copied."""
    target = 20 + int(rng.random() * 41)
    words = rng.choices(VOCAB, k=16)
    parts = [VOCAB_CAPITAL[int(rng.random() * len(VOCAB))]]
    n = len(parts[0])
    r = rng.random()
    if r < 0.25:
        version = "v%d.%d" % (1 + int(rng.random() * 5), int(rng.random() * 100))
        parts.append(version)
        n += 1 + len(version)
    elif r < 0.40:
        parts[0] += ":"
        n += 1
    for w in words:
        if n + 1 + len(w) > target and n >= 20:
            break
        parts.append(w)
        n += 1 + len(w)
    text = " ".join(parts)
    return text[:60]


def substitute_one(rng, name):
    """The name with one character replaced by a different one of the
    same kind (letter for letter, digit for digit), length unchanged."""
    pos = int(rng.random() * len(name))
    old = name[pos]
    pool = DIGITS if old in DIGITS else LETTERS
    new = old
    while new == old:
        new = pool[int(rng.random() * len(pool))]
    return name[:pos] + new + name[pos + 1:]


def _write_lines(path, lines):
    # One big write per chunk: the files are tens of megabytes.
    with open(path, "wb", buffering=1 << 20) as f:
        chunk = 65536
        for i in range(0, len(lines), chunk):
            f.write("".join(lines[i:i + chunk]).encode("ascii"))


def generate(directory, lines=DEFAULT_LINES, seed=DEFAULT_SEED, repeated=0.0):
    """Write scan.lst and input.txt into directory; return the counts of
    the three kinds of input line.  repeated: the share of scan lines that
    repeat an earlier line's base name (0: every name unique, the bytes
    of the data without the option)."""
    if lines < 1:
        raise ValueError("lines must be at least 1")
    if not 0.0 <= repeated < 1.0:
        raise ValueError("repeated must be at least 0 and below 1")
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)

    # Scan records: (name, ext, size, date, description).
    taken = set()
    names = []
    while len(names) < lines:
        if repeated and names and rng.random() < repeated:
            names.append(names[int(rng.random() * len(names))])
            continue
        name = random_name(rng)
        if name not in taken:
            taken.add(name)
            names.append(name)
    exts = rng.choices(EXTENSIONS, cum_weights=EXTENSION_CUM, k=lines)
    sizes = [random_size(rng) for _ in range(lines)]
    dates = [random_date(rng) for _ in range(lines)]

    scan_lines = []
    for i in range(lines):
        scan_lines.append("%-12s%8d  %s   %s\r\n" % (
            names[i] + "." + exts[i], sizes[i], dates[i],
            random_description(rng)))
    # Names were drawn at random already; the shuffle also mixes the
    # record order against the generation order of sizes and dates.
    rng.shuffle(scan_lines)
    _write_lines(os.path.join(directory, SCAN_NAME), scan_lines)
    del scan_lines

    n_present = round(lines * 0.70)
    n_near = round(lines * 0.15)
    n_unknown = lines - n_present - n_near

    used = set()
    input_lines = []
    for i in rng.sample(range(lines), n_present):
        used.add(names[i])
        input_lines.append("%-8s %-4s %8d %s\r\n"
                           % (names[i], exts[i], sizes[i], dates[i]))
    made = 0
    while made < n_near:
        near = substitute_one(rng, names[int(rng.random() * lines)])
        if near in taken or near in used:
            continue
        used.add(near)
        made += 1
        input_lines.append("%-8s %-4s %8d %s\r\n" % (
            near, rng.choices(EXTENSIONS, cum_weights=EXTENSION_CUM)[0],
            random_size(rng), random_date(rng)))
    made = 0
    while made < n_unknown:
        name = random_name(rng)
        if name in taken or name in used:
            continue
        used.add(name)
        made += 1
        input_lines.append("%-8s %-4s %8d %s\r\n" % (
            name, rng.choices(EXTENSIONS, cum_weights=EXTENSION_CUM)[0],
            random_size(rng), random_date(rng)))
    rng.shuffle(input_lines)
    _write_lines(os.path.join(directory, INPUT_NAME), input_lines)

    return {"present": n_present, "near": n_near, "unknown": n_unknown}


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("directory")
    ap.add_argument("--lines", type=int, default=DEFAULT_LINES)
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--repeated", type=float, default=0.0, metavar="F",
                    help="share of scan lines repeating an earlier base name")
    args = ap.parse_args(argv)
    counts = generate(args.directory, args.lines, args.seed, args.repeated)
    print("%s: %d scan lines, %d input lines (%d present, %d one off, "
          "%d unknown)" % (args.directory, args.lines, args.lines,
                           counts["present"], counts["near"],
                           counts["unknown"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
