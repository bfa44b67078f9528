#!/usr/bin/env python3
"""How well jex --smart reads file listings as they are found.

For a listing and a file of held files (DOS DIR lines) it prints four
figures, for --smart and for the default options side by side:

  own          held files whose name is listed with a description and that
               get their own (all its lines, up to the comment length)
  another's    the same held files that get a description that is not theirs
  absent       held names that are not listed (nor any version of them) and
               get any description
  version      held files whose version digits differ from the listing's
               (ACCTMN12 held, ACCTMN22 listed) that get the listed
               version's description

Without --listing it evaluates four listings: the two real ones of
../shared/realdata (when that directory is there; it says so when not), and
a FidoNet-style file area and a DESCRIPT.ION-style list that it writes
itself. The held files are built from each listing: listed names, names
with a changed version digit, names not listed, and a DIR header, '.',
'..', a directory and the footer around them.

    python3 bench/smart_eval.py --jex build/jex
    python3 bench/smart_eval.py --jex build/jex --listing L --format index [--held H]

Formats (--format): index (name, size, date, description, '|' lines),
filesbbs (NAME.EXT description), area (name date time size Bytes, the
description on indented lines below), descript (name description).
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REALDATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "realdata"))
REAL_LISTINGS = [
    ("walnut_cpm_00-INDEX.TXT", "index"),
    ("walnut_znode3_uploads_FILES.BBS", "filesbbs"),
]
GOALS = {"own": (">=", 95.0), "another": ("<=", 1.0), "absent": ("<=", 2.0), "version": (">=", 80.0)}
COMMENT_LENGTH = 45


# ---------------------------------------------------------------------------
# Reference readers: what each format says a file's description is.

class Entry:
    def __init__(self, base, ext, pieces):
        self.base, self.ext = base, ext
        self.pieces = pieces

    def description(self, cls=COMMENT_LENGTH):
        return cut(" ".join(p.strip() for p in self.pieces if p.strip()), cls)


def cut(text, cls):
    """The comment length's cut: after the last word that fits when a blank
    stands in the second half, else at the length."""
    if len(text) > cls and text[cls] != " ":
        blank = text.rfind(" ", 0, cls)
        if blank >= cls // 2:
            return text[:blank].rstrip()
    return text[:cls].rstrip()


# Size, date and time fields that stand before the description proper (a
# listing copied from another, say); the description starts after them.
LEADING_FIELDS = re.compile(
    r"^\s*(?:(?:\d{1,4}[-/.]\d{1,2}[-/.]\d{2,4}|\d{1,2}:\d\d(?::\d\d)?(?:\s*[ap]m?)?"
    r"|\d[\d,]*\s+bytes?|\d[\d,]*(?=\s+\d{1,4}[-/.]\d))\s+)+", re.I)


def without_fields(text):
    return LEADING_FIELDS.sub("", text + " ", count=1) if LEADING_FIELDS.match(text + " ") else text


def split_name(token):
    base, _, ext = token.partition(".")
    return base, ext


def read_index(lines):
    entries = []
    entry = re.compile(r"^(\S+)\s+(\d+)\s+(\d\d-\d\d-\d\d)\s?(.*)$")
    for line in lines:
        m = entry.match(line)
        if m:
            base, ext = split_name(m.group(1))
            entries.append(Entry(base, ext, [without_fields(m.group(4))]))
            continue
        c = re.match(r"^\s+\|\s?(.*)$", line)
        if c and entries:
            entries[-1].pieces.append(c.group(1))
    return entries


def read_filesbbs(lines):
    entries = []
    for line in lines:
        if not line or line[0].isspace():
            continue   # banners
        words = line.split(None, 1)
        rest = words[1] if len(words) > 1 else ""
        if "." in words[0]:
            base, ext = split_name(words[0])
        else:
            # NAME size description
            m = re.match(r"^(\d+)\s+(.*)$", rest)
            if not m:
                continue
            base, ext, rest = words[0], "", m.group(2)
        entries.append(Entry(base, ext, [without_fields(rest)]))
    return entries


def read_area(lines):
    entries = []
    header = re.compile(r"^(\S+)\s+\d\d/\d\d/\d{4}\s+\d\d:\d\d [AP]M\s+[\d,]+ Bytes\s*$")
    current = None
    for line in lines:
        m = header.match(line)
        if m:
            base, ext = split_name(m.group(1))
            current = Entry(base, ext, [])
            entries.append(current)
        elif current is not None and line.startswith("  ") and line.strip():
            current.pieces.append(line)
        else:
            current = None
    return entries


def read_descript(lines):
    entries = []
    for line in lines:
        words = line.split(" ", 1)
        if not words[0]:
            continue
        base, ext = split_name(words[0])
        entries.append(Entry(base, ext, [words[1] if len(words) > 1 else ""]))
    return entries


READERS = {"index": read_index, "filesbbs": read_filesbbs, "area": read_area, "descript": read_descript}


def listing_lines(path):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    return text.replace("\r\n", "\n").split("\n")


# ---------------------------------------------------------------------------
# Listings of our own for the two formats without real data.

SYLLABLES = ["ac", "ct", "mn", "ba", "ck", "up", "di", "sk", "ed", "it", "fi", "le", "gr", "ep", "hx", "du",
             "lo", "gz", "mo", "dm", "ne", "ws", "pr", "nt", "qu", "ik", "ra", "md", "sc", "an", "te", "rm",
             "vi", "ew", "wo", "rd", "xm", "od", "zi", "pk", "cal", "log", "vid", "tsr", "bbs", "cpy"]
WORDS = ("utility program file files disk directory archive viewer editor text screen printer modem "
         "terminal menu shell memory resident fast small simple shareware freeware version update fixes "
         "bugs adds support for colour graphics sound game games board cards chess maze adventure "
         "database records index sort search replace compare dump hex ascii ansi door bulletin "
         "system sysop users messages mail echo nodelist fidonet batch tools library source code "
         "pascal basic assembly compiler linker debugger macro keyboard mouse clock calendar "
         "calculator finance ledger invoices reports inventory labels fonts icons desktop "
         "windows dos cp/m unix backup restore compress extract tape floppy hard drive cache").split()
# Names of other software than the generated listings hold.
OTHER_SYLLABLES = ["bo", "fa", "ju", "ke", "ly", "pi", "ro", "sy", "tu", "wa", "ze", "qo", "ny", "vu"]
EXTS = ["zip", "zip", "zip", "arj", "lzh", "exe", "txt", "doc", "arc"]


def sentence(rng, low, high):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def program_names(rng, count):
    """Base names, some in several versions (tool12, tool13), unique."""
    names, seen = [], set()
    while len(names) < count:
        stem = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 3)))[:rng.randint(4, 6)]
        if rng.random() < 0.6:
            first = rng.randint(10, 89)
            versions = [str(first + k) for k in range(rng.choice([1, 1, 1, 2, 3]))]
        else:
            versions = [""]
        for v in versions:
            base = (stem + v)[:8]
            if base not in seen:
                seen.add(base)
                names.append(base)
    return names[:count]


def make_area(path, rng, count=2500):
    """A FidoNet-style file area: header line, indented description below."""
    out = ["=" * 72, " File area: UTILS   Utilities and tools", "=" * 72, ""]
    entries = []
    for base in program_names(rng, count):
        ext = rng.choice(EXTS)
        size = rng.randint(900, 2_000_000)
        month, day, year = rng.randint(1, 12), rng.randint(1, 28), rng.randint(1994, 2012)
        hour, minute = rng.randint(1, 12), rng.randint(0, 59)
        out.append("%s  %02d/%02d/%d %02d:%02d %s  %d Bytes" % (
            base + "." + ext, month, day, year, hour, minute, rng.choice(["AM", "PM"]), size))
        pieces = []
        if rng.random() > 0.03:
            indent = " " * rng.choice([2, 3, 4, 4, 8])
            for _ in range(rng.choice([1, 1, 2, 2, 3, 4])):
                pieces.append(sentence(rng, 3, 9))
                out.append(indent + pieces[-1])
        entries.append(Entry(base, ext, pieces))
        if rng.random() < 0.3:
            out.append("")
        if rng.random() < 0.01:
            out += ["-" * 72, " File area: MORE   More of the same", "-" * 72]
    out += ["", "%d files listed" % count]
    write_listing(path, out)
    return entries


def make_descript(path, rng, count=1500):
    """A DESCRIPT.ION-style list: the name, one blank, the description."""
    out, entries = [], []
    for base in program_names(rng, count):
        ext = rng.choice(EXTS)
        desc = sentence(rng, 2, 10) if rng.random() > 0.05 else ""
        name = base + "." + ext
        if rng.random() < 0.7:
            name = name.lower()
        out.append(name + (" " + desc if desc else ""))
        entries.append(Entry(name.partition(".")[0], ext, [desc]))
    write_listing(path, out)
    return entries


def write_listing(path, lines):
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))


# ---------------------------------------------------------------------------
# Held files.

def dos_name(base, ext):
    ok = re.compile(r"^[A-Za-z0-9_$#!@%&()\-{}']+$")
    return 1 <= len(base) <= 8 and len(ext) <= 3 and ok.match(base) and (not ext or ok.match(ext))


def skeleton(base):
    return re.sub(r"\d", "#", base.upper())


class Answers:
    """What the listing says, by name."""

    def __init__(self, entries, cls):
        self.by_name, self.by_version, self.bases, self.skeletons = {}, {}, set(), set()
        for e in entries:
            d = e.description(cls)
            key = (e.base.upper(), e.ext.upper())
            self.by_name.setdefault(key, set()).add(d)
            self.by_version.setdefault((skeleton(e.base), e.ext.upper()), set()).add(d)
            self.bases.add(e.base.upper())
            self.skeletons.add(skeleton(e.base))

    def kind(self, base, ext):
        key = (base.upper(), ext.upper())
        if key in self.by_name:
            return "present"
        if base.upper() not in self.bases and (skeleton(base), ext.upper()) in self.by_version:
            return "version"
        if base.upper() not in self.bases and skeleton(base) not in self.skeletons:
            return "absent"
        return "other"   # listed base with another extension only


def dir_line(rng, base, ext):
    size = "{:,}".format(rng.randint(128, 900_000))
    hour, minute = rng.randint(1, 12), rng.randint(0, 59)
    time = "%d:%02d%s" % (hour, minute, rng.choice("ap"))
    date = "%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(84, 94))
    return "%-8s %-3s%14s %s %7s" % (base.upper(), ext.upper(), size, date, time)


def build_held(entries, answers, rng, other_names=(), present=2000, versions=300, absent=300):
    names = {}
    usable = [e for e in entries if dos_name(e.base, e.ext)]
    rng.shuffle(usable)
    # Mostly names with a description, some without.
    wanted = {True: present, False: present // 4}
    for e in usable:
        described = bool(e.description())
        if wanted[described] > 0 and (e.base.upper(), e.ext.upper()) not in names:
            names[(e.base.upper(), e.ext.upper())] = "present"
            wanted[described] -= 1
    changed = 0
    for e in usable:
        if changed >= versions:
            break
        spots = [i for i, c in enumerate(e.base) if c.isdigit()]
        if not spots:
            continue
        i = rng.choice(spots)
        digit = rng.choice([d for d in "0123456789" if d != e.base[i]])
        base = e.base[:i] + digit + e.base[i + 1:]
        key = (base.upper(), e.ext.upper())
        if key not in names and answers.kind(base, e.ext) == "version":
            names[key] = "version"
            changed += 1
    pool = [n for n in other_names if answers.kind(*n) == "absent" and dos_name(*n)]
    rng.shuffle(pool)
    pool = pool[:absent // 2]
    while len(pool) < absent:
        base = "".join(rng.choice(OTHER_SYLLABLES) for _ in range(4))[:rng.randint(4, 8)].upper()
        if rng.random() < 0.5:
            base = base[:6] + str(rng.randint(10, 99))
        ext = rng.choice(EXTS).upper()
        if answers.kind(base, ext) == "absent":
            pool.append((base, ext))
    for base, ext in pool:
        names.setdefault((base.upper(), ext.upper()), "absent")
    lines = [" Volume in drive C is HELD", " Volume Serial Number is 1A2B-3C4D", " Directory of C:\\HELD", "",
             ".            <DIR>        08-23-94   8:23p", "..           <DIR>        08-23-94   8:23p",
             "DOCS         <DIR>        08-23-94  10:05a"]
    lines += [dir_line(rng, b, x) for b, x in sorted(names)]
    lines += ["%10d file(s)     12,345,678 bytes" % len(names), "                      1,234,567 bytes free"]
    return lines


# ---------------------------------------------------------------------------
# Running and scoring.

def held_name(line):
    m = re.match(r"^([^ .<]{1,8}) +([^ <]{1,3})? +[\d,]+ ", line)
    if not m or line.startswith(" "):
        return None
    return m.group(1), m.group(2) or ""


def held_width(held):
    return max((len(h) for h in held if held_name(h)), default=0)


def run_jex(jex, held_path, listing_path, options, workdir):
    out = os.path.join(workdir, "out.txt")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([jex, "/m"] + options + ["--", held_path, listing_path, out], cwd=workdir,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return listing_lines(out)[:-1]


def score(held, output, answers):
    counts = dict.fromkeys(["present", "own", "another", "blank", "undescribed", "undescribed_got",
                            "absent", "absent_got", "version", "version_own", "other"], 0)
    for h, o in zip(held, output):
        name = held_name(h)
        if name is None:
            continue
        got = o[len(h):].strip() if o.startswith(h) else o.strip()
        kind = answers.kind(*name)
        if kind == "present":
            own = answers.by_name[(name[0].upper(), name[1].upper())] - {""}
            if not own:
                counts["undescribed"] += 1
                counts["undescribed_got"] += bool(got)
                continue
            counts["present"] += 1
            counts["own" if got in own else "another" if got else "blank"] += 1
        elif kind == "version":
            listed = answers.by_version[(skeleton(name[0]), name[1].upper())] - {""}
            if listed:
                counts["version"] += 1
                counts["version_own"] += got in listed
        elif kind == "absent":
            counts["absent"] += 1
            counts["absent_got"] += bool(got)
    return counts


def percent(part, whole):
    return 100.0 * part / whole if whole else float("nan")


def figures(c):
    return {"own": percent(c["own"], c["present"]), "another": percent(c["another"], c["present"]),
            "absent": percent(c["absent_got"], c["absent"]), "version": percent(c["version_own"], c["version"])}


def met(name, value):
    op, goal = GOALS[name]
    return value >= goal if op == ">=" else value <= goal


def report(title, note, jex, listing, fmt, held_path, workdir, cls):
    entries = READERS[fmt](listing_lines(listing))
    answers = Answers(entries, cls)
    held = listing_lines(held_path)
    if held and held[-1] == "":
        held = held[:-1]
    rows = {}
    # The fixed columns at their best for these held files: the comment one
    # blank after the DIR line.
    for label, options in (("--smart", ["--smart"]), ("default", ["/coo=%d" % (held_width(held) + 2)])):
        rows[label] = score(held, run_jex(jex, held_path, listing, options, workdir), answers)
    c = rows["--smart"]
    print("%s (%s): %d entries" % (title, note, len(entries)))
    print("  held: %d listed with a description, %d listed without, %d with a changed version, %d absent"
          % (c["present"], c["undescribed"], c["version"], c["absent"]))
    print("  %-34s %9s %9s   %s" % ("", "--smart", "/coo=%d" % (held_width(held) + 2), "goal"))
    texts = {"own": "own description", "another": "another file's description",
             "absent": "absent names given one", "version": "changed version: listed one's"}
    ok = True
    for name in ("own", "another", "absent", "version"):
        smart_value = figures(rows["--smart"])[name]
        default_value = figures(rows["default"])[name]
        if smart_value != smart_value:   # no held file of this kind
            print("  %-34s %9s %9s   %s %g%% n/a" % (texts[name], "-", "-", GOALS[name][0], GOALS[name][1]))
            continue
        good = met(name, smart_value)
        ok = ok and good
        print("  %-34s %8.1f%% %8.1f%%   %s %g%% %s" % (texts[name], smart_value, default_value, GOALS[name][0],
                                                      GOALS[name][1], "PASS" if good else "MISS"))
    print("  (listed without a description, given one: --smart %d, default %d)\n"
          % (c["undescribed_got"], rows["default"]["undescribed_got"]))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--jex", required=True)
    ap.add_argument("--listing")
    ap.add_argument("--format", choices=sorted(READERS), default="index")
    ap.add_argument("--held", help="held files (DOS DIR lines); built from the listing when not given")
    ap.add_argument("--realdata", default=REALDATA)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--cls", type=int, default=COMMENT_LENGTH, help="the comment length jex uses")
    ap.add_argument("--workdir", default=None)
    args = ap.parse_args()
    jex = os.path.abspath(args.jex)
    if args.workdir:
        os.makedirs(args.workdir, exist_ok=True)
        print("jex --smart evaluation (work files in %s)\n" % args.workdir)
        return evaluate(args, jex, args.workdir)
    with tempfile.TemporaryDirectory(prefix="smart_eval_") as workdir:
        print("jex --smart evaluation\n")
        return evaluate(args, jex, workdir)


def evaluate(args, jex, workdir):

    def held_for(entries, name, others=()):
        path = os.path.join(workdir, name)
        rng = random.Random("%s/%d" % (name, args.seed))
        lines = build_held(entries, Answers(entries, args.cls), rng, others)
        with open(path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
        return path

    if args.listing:
        listing = os.path.abspath(args.listing)
        held = os.path.abspath(args.held) if args.held else held_for(
            READERS[args.format](listing_lines(listing)), "held.txt")
        report(os.path.basename(listing), args.format, jex, listing, args.format, held, workdir, args.cls)
        return 0

    real = [(os.path.join(args.realdata, n), f) for n, f in REAL_LISTINGS]
    if all(os.path.isfile(p) for p, _ in real):
        print("real listings: read from %s\n" % args.realdata)
        names = {p: [(e.base.upper(), e.ext.upper()) for e in READERS[f](listing_lines(p))] for p, f in real}
        for path, fmt in real:
            entries = READERS[fmt](listing_lines(path))
            others = [n for q, ns in names.items() if q != path for n in ns]
            held = held_for(entries, "held_" + os.path.basename(path) + ".txt", others)
            report(os.path.basename(path), "real, " + fmt, jex, path, fmt, held, workdir, args.cls)
    else:
        print("real listings: not found in %s; only the generated listings are evaluated\n" % args.realdata)
    rng = random.Random(args.seed)
    for name, fmt, make in (("area.lst", "area", make_area), ("descript.ion", "descript", make_descript)):
        path = os.path.join(workdir, name)
        entries = make(path, rng)
        held = held_for(entries, "held_" + name + ".txt")
        report(name, "generated by this script, " + fmt, jex, path, fmt, held, workdir, args.cls)
    return 0


if __name__ == "__main__":
    sys.exit(main())
