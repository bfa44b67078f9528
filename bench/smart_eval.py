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
../shared/realdata beside the checkout (or beside the checkout a local clone
was made from; --realdata DIR, or make bench-smart REALDATA=DIR, names
another directory; it says where it looked when they are not there), and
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
TOP = os.path.normpath(os.path.join(HERE, ".."))
REAL_LISTINGS = [
    ("walnut_cpm_00-INDEX.TXT", "index"),
    ("walnut_znode3_uploads_FILES.BBS", "filesbbs"),
    ("m100sig_07_idx.txt", "blocks"),
    ("aminetcd6_Index", "columns"),
]
# The held files of a listing of long names are an AmigaDOS List; of the
# others a DOS DIR listing.
HELD_STYLE = {"columns": "list"}
GOALS = {"own": (">=", 95.0), "another": ("<=", 1.0), "absent": ("<=", 2.0), "version": (">=", 80.0),
         "written_over": ("<=", 0.0), "duplicate": (">=", 90.0)}
COMMENT_LENGTH = 45


# ---------------------------------------------------------------------------
# Reference readers: what each format says a file's description is.

class Entry:
    def __init__(self, base, ext, pieces, size=None, date=None):
        self.base, self.ext = base, ext
        self.pieces = pieces
        self.size, self.date = size, date   # as the listing gives them, where it does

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
            entries.append(Entry(base, ext, [without_fields(m.group(4))], int(m.group(2)), m.group(3)))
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


def read_lines_like(lines, pattern, make):
    """An entry of make(match) for every line the pattern matches."""
    entry = re.compile(pattern)
    return [make(m) for m in map(entry.match, lines) if m]


def read_columns(lines):
    """name, directory, size with its unit, a count ('149+' or '149 '), the description."""
    return read_lines_like(lines, r"^(\S+)\s+(\S+/\S*)\s+(\d+(?:\.\d+)?[KM]?)\s+(\d+)[+ ](.*)$",
                           lambda m: Entry(*split_name(m.group(1)), [m.group(5)], m.group(3)))


def read_crc(lines):
    """NAME.EXT, a record count, a CRC, a date, the description."""
    return read_lines_like(lines, r"^(\S+)\s+(\d+)\s+([0-9A-F]{4})\s+(\d\d-\d\d-\d\d)\s+(.*)$",
                           lambda m: Entry(*split_name(m.group(1)), [m.group(5)]))


def read_noext(lines):
    """Names without an extension, a TAB, the description; TAB-indented continuations."""
    entries, current = [], None
    for line in lines:
        if line.startswith("\t") and current is not None and line.strip():
            current.pieces.append(line)
            continue
        current = None
        name, tab, text = line.partition("\t")
        if tab and re.match(r"^[A-Za-z0-9_$#!-]+$", name):
            current = Entry(name, "", [text])
            entries.append(current)
    return entries


def read_catalog(lines):
    """An index number, the name padded before its dot ('AD      .COM'), the description."""
    return read_lines_like(lines, r"^\d{1,5}\s+([^\s.]+)\s*\.(\S{1,3})\s+(.*)$",
                           lambda m: Entry(m.group(1), m.group(2), [m.group(3)]))


def read_blocks(lines):
    """Blocks: the name alone on its line, labelled lines ('Title :'), a blank
    line and a paragraph; the title where it has text, else the paragraph."""
    entries = []
    name = re.compile(r"^([A-Za-z0-9$#!_&-]+)\.([A-Za-z0-9]{1,3})[\s\x7f]*$")
    # A label is a few words before a colon; its value may go on over the
    # lines right after it.
    label = re.compile(r"^\s+([A-Za-z][A-Za-z ,-]{0,22}?)\s*:(.*)$")
    i = 0
    while i < len(lines):
        m = name.match(lines[i])
        if not m:
            i += 1
            continue
        title, paragraph, after, j = [], [], "blank", i + 1
        while j < len(lines) and j < i + 64:
            text = lines[j].replace("\x7f", " ")
            lm = label.match(text)
            j += 1
            if not text.strip():
                if paragraph or after == "title":
                    break
                after = "blank"
            elif paragraph:
                paragraph.append(text)
            elif after == "title":
                if lm or not text[0].isspace():
                    break
                title.append(text)
            elif lm:
                after = "label"
                if lm.group(1).lower() in ("title", "description", "desc", "subject", "summary") and lm.group(2).strip():
                    title, after = [lm.group(2)], "title"
            elif not text[0].isspace():
                break
            elif after != "label":
                paragraph.append(text)
        entries.append(Entry(m.group(1), m.group(2), title or paragraph))
        i += 1
    return entries


READERS = {"index": read_index, "filesbbs": read_filesbbs, "area": read_area, "descript": read_descript,
           "columns": read_columns, "crc": read_crc, "noext": read_noext, "catalog": read_catalog,
           "blocks": read_blocks}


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


AMIGA_DIRS = ["util/dir", "util/misc", "demo/funet", "demo/aga", "game/think", "comm/bbs", "mus/play", "gfx/conv",
              "text/edit", "dev/c", "disk/bakup", "mods/techn"]
STEMS = ["docu", "menta", "tion", "term", "play", "snap", "view", "edit", "disk", "fast", "mini", "mega", "tool",
         "text", "sound", "copy", "pack", "mod", "star", "calc"]


def long_names(rng, count):
    """Names of up to 30 characters, many sharing a long start
    (documentation_v2 and documentary), some in several versions."""
    names, seen = [], set()
    while len(names) < count:
        stem = "".join(rng.choice(STEMS) for _ in range(rng.randint(2, 4)))
        if rng.random() < 0.3:
            stem += rng.choice(["_v2", "-doc", "_demo", "tary", "tion", "_pro"])
        versions = [str(rng.randint(10, 89))] if rng.random() < 0.5 else [""]
        if versions[0] and rng.random() < 0.4:
            versions.append(str(int(versions[0]) + 1))
        for v in versions:
            base = (stem[:28] + v)[:30]
            if rng.random() < 0.3:
                base = base.capitalize()
            if base.upper() not in seen:
                seen.add(base.upper())
                names.append(base)
    return names[:count]


def amiga_size(rng):
    size = rng.randint(300, 3_000_000)
    if size < 1000:
        return str(size)
    if size < 1_000_000:
        return "%dK" % (size // 1024)
    return "%.1fM" % (size / 1048576.0)


def make_columns(path, rng, count=2500):
    """An index of an archive CD: a '|' header, then the name, its directory,
    its size with a unit, a download count and the description, the count
    followed by '+' and the description at once, or by a blank; names of up
    to 30 characters push the columns to the right; some names stand in two
    directories with different sizes."""
    out = ["| TITLE", "|", "|     An archive of made-up files", "|", "| CONTENTS", "|     name  directory  size  count"]
    out += ["|     " + sentence(rng, 4, 9) for _ in range(20)] + [""]
    entries = []
    for base in long_names(rng, count):
        ext = rng.choice(["lha", "lha", "lzx", "txt", "dms"])
        for _ in range(2 if rng.random() < 0.05 else 1):
            size, desc = amiga_size(rng), sentence(rng, 3, 8)[:40]
            mark = "+" if rng.random() < 0.8 else " "
            out.append("%-18s %-10s %5s %3d%s%s" % (base + "." + ext, rng.choice(AMIGA_DIRS), size,
                                                   rng.randint(1, 300), mark, desc))
            entries.append(Entry(base, ext, [desc], size))
    write_listing(path, out, "\n")
    return entries


def make_crc(path, rng, count=2000):
    """A catalog: NAME.EXT, a record count, a CRC, a date, the description."""
    out = ["Disk catalog", "", "Name         Recs  CRC   Date      Description", "-" * 60]
    entries = []
    for base in program_names(rng, count):
        ext = rng.choice(EXTS)
        desc = sentence(rng, 3, 9)
        out.append("%-12s %5d  %04X  %02d-%02d-%02d  %s" % (base.upper() + "." + ext.upper(), rng.randint(1, 900),
                                                          rng.randint(0, 0xFFFF), rng.randint(1, 12),
                                                          rng.randint(1, 28), rng.randint(80, 94), desc))
        entries.append(Entry(base, ext, [desc]))
    write_listing(path, out)
    return entries


def make_noext(path, rng, count=1500):
    """Names with no extension, a TAB, the description; continuation lines
    indented by a TAB; titles and blank lines between groups."""
    out, entries = [], []
    for k, base in enumerate(program_names(rng, count)):
        if k % 60 == 0:
            out += ["", sentence(rng, 2, 4), ""]
        name = base.capitalize()
        pieces = [sentence(rng, 3, 7)]
        out.append(name + "\t" + pieces[0])
        for _ in range(rng.choice([0, 0, 1, 2])):
            pieces.append(sentence(rng, 3, 7))
            out.append("\t" + pieces[-1])
        entries.append(Entry(name, "", pieces))
    write_listing(path, out)
    return entries


def make_catalog(path, rng, count=2000):
    """A catalog of a disk collection: an index number, the name padded before
    its dot ('AD      .COM'), the description; a volume title now and then."""
    out, entries = [], []
    for k, base in enumerate(program_names(rng, count)):
        if k % 100 == 0:
            out += ["", "Volume %d" % (k // 100 + 1), ""]
        ext = rng.choice(["COM", "COM", "DOC", "LBR", "ASM", "BAS"])
        desc = sentence(rng, 3, 9)
        out.append("%04d  %-8s.%-3s  %s" % (k + 1, base.upper(), ext, desc))
        entries.append(Entry(base, ext, [desc]))
    write_listing(path, out)
    return entries


def make_blocks(path, rng, count=800):
    """A forum library's catalog: per file an uploader line, the name alone,
    a line of counts and the date, a title (empty now and then), keywords, a
    blank line and a paragraph."""
    out, entries = ["", "LIB 7 - Utilities", "", ""], []
    for base in program_names(rng, count):
        ext = rng.choice(["100", "BA", "CO", "TXT", "DOC"])
        title = sentence(rng, 3, 8) if rng.random() < 0.7 else ""
        paragraph = [sentence(rng, 6, 12) for _ in range(rng.randint(1, 3))]
        out += ["[%d,%d] %s" % (rng.randint(70000, 79999), rng.randint(10, 9999), rng.choice(["A. Writer", ""])),
                base.upper() + "." + ext,
                "  Text, Bytes: %8d, Count: %5d, %02d-%s-%02d" % (rng.randint(100, 90000), rng.randint(1, 900),
                                                                 rng.randint(1, 28), rng.choice(MONTHS),
                                                                 rng.randint(83, 96)),
                "", "  Title   : " + title, "  Keywords: " + " ".join(w.upper() for w in sentence(rng, 3, 6).split()),
                ""]
        out += ["  " + p for p in paragraph] + ["", ""]
        entries.append(Entry(base, ext, [title] if title else paragraph))
    write_listing(path, out)
    return entries


def make_master(path, rng, count=2500):
    """A master index of a CD: sections with a path, name, size, date and
    description; many names stand in several sections with another size,
    date and description each."""
    out, entries = [], []
    names = program_names(rng, count)
    placed = []
    for base in names:
        ext = rng.choice(EXTS)
        for _ in range(rng.choice([1, 1, 2, 3])):
            placed.append((base, ext))
    rng.shuffle(placed)
    for k, (base, ext) in enumerate(placed):
        if k % 150 == 0:
            out += ["-" * 38, "Section %d" % (k // 150), "path: \\section%d" % (k // 150), "-" * 38,
                    "Name             Size    Date    Description", "------------     ----    ----    -----"]
        size = rng.randint(128, 99999)
        date = "%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(84, 94))
        desc = sentence(rng, 3, 8)
        out.append("%-12s %8d  %s  %s" % (base.upper() + "." + ext.upper(), size, date, desc))
        entries.append(Entry(base, ext, [desc], size, date))
    write_listing(path, out)
    return entries


def write_listing(path, lines, end="\r\n"):
    with open(path, "wb") as f:
        f.write((end.join(lines) + end).encode("latin-1"))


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


def dir_line(rng, base, ext, size=None, date=None):
    size = "{:,}".format(size if size is not None else rng.randint(128, 900_000))
    hour, minute = rng.randint(1, 12), rng.randint(0, 59)
    time = "%d:%02d%s" % (hour, minute, rng.choice("ap"))
    date = date or "%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(84, 94))
    return "%-8s %-3s%14s %s %7s" % (base.upper(), ext.upper(), size, date, time)


MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def list_line(rng, base, ext, size=None, date=None):
    """An AmigaDOS List line: name, size in bytes, protection, date, time."""
    name = base + ("." + ext if ext else "")
    size = size if size is not None else rng.randint(128, 900_000)
    date = date or "%02d-%s-%02d" % (rng.randint(1, 28), rng.choice(MONTHS), rng.randint(90, 96))
    return "%-30s %8d ----rwed %s %02d:%02d:%02d" % (name, size, date, rng.randint(0, 23), rng.randint(0, 59),
                                                     rng.randint(0, 59))


def bytes_of(size, rng):
    """A size in bytes that a listing's size ('98K', '1.2M', '12416') stands for."""
    m = re.match(r"^(\d+(?:\.\d+)?)([KM]?)$", str(size))
    if not m.group(2):
        return int(m.group(1))
    unit = 1024 if m.group(2) == "K" else 1024 * 1024
    step = unit // 10 if "." in m.group(1) else unit   # the precision it is given to
    return max(1, int(float(m.group(1)) * unit) + rng.randint(-step // 3, step // 3))


def duplicates(entries):
    """Names listed several times with different descriptions and sizes: the
    entries of each, by (BASE, EXT)."""
    groups = {}
    for e in entries:
        if e.size is not None and e.description():
            groups.setdefault((e.base.upper(), e.ext.upper()), []).append(e)
    out = {}
    for key, group in groups.items():
        sizes = [str(e.size) for e in group]
        if len(group) > 1 and len(set(e.description() for e in group)) > 1 and len(set(sizes)) == len(sizes):
            out[key] = group
    return out


def build_held(entries, answers, rng, other_names=(), present=2000, versions=300, absent=300, style="dir",
               dups=200):
    """The held files, and for the names listed several times, the
    description that the held line's size picks."""
    names = {}
    picked = {}
    fits = dos_name if style == "dir" else (lambda base, ext: bool(re.match(r"^[^\s]{1,30}$", base + ext)))
    usable = [e for e in entries if fits(e.base, e.ext)]
    # Names listed several times: the held line has one record's size and date.
    groups = duplicates(usable)
    for key in sorted(groups)[:dups]:
        e = rng.choice(groups[key])
        if style == "dir":
            date = e.date if e.date and re.match(r"^\d\d-\d\d-\d\d$", e.date) else None
            names[key] = dir_line(rng, e.base, e.ext, bytes_of(e.size, rng), date)
        else:
            names[key] = list_line(rng, e.base, e.ext, bytes_of(e.size, rng))
        picked[key] = e.description()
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
    pool = [n for n in other_names if answers.kind(*n) == "absent" and fits(*n)]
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
    spelled = {(e.base.upper(), e.ext.upper()): (e.base, e.ext) for e in usable}

    def line_of(key):
        if key in picked:
            return names[key]
        if style == "dir":
            return dir_line(rng, *key)
        return list_line(rng, *spelled.get(key, (key[0].lower(), key[1].lower())))

    if style == "dir":
        lines = [" Volume in drive C is HELD", " Volume Serial Number is 1A2B-3C4D", " Directory of C:\\HELD", "",
                 ".            <DIR>        08-23-94   8:23p", "..           <DIR>        08-23-94   8:23p",
                 "DOCS         <DIR>        08-23-94  10:05a"]
        lines += [line_of(k) for k in sorted(names)]
        lines += ["%10d file(s)     12,345,678 bytes" % len(names), "                      1,234,567 bytes free"]
    else:
        lines = ["Directory \"Work:Held\" on Monday 02-Jan-95", "Docs                              Dir ----rwed 02-Jan-95 10:00:00"]
        lines += [line_of(k) for k in sorted(names)]
        lines += ["%d files - %d blocks used" % (len(names), 4 * len(names))]
    return lines, picked


# ---------------------------------------------------------------------------
# Running and scoring.

def held_name(line):
    m = re.match(r"^([^ .<]{1,8}) +([^ <]{1,3})? +[\d,]+ ", line)
    if m and not line.startswith(" "):
        return m.group(1), m.group(2) or ""
    m = re.match(r"^(\S+) +\d+ [-rwedhsap]{8} ", line)
    if m:
        return split_name(m.group(1))
    return None


def held_width(held):
    return max((len(h) for h in held if held_name(h)), default=0)


def realdata_places():
    """Where the real listings may be: ../shared/realdata beside the top of
    this checkout, and beside the checkout that a local clone was made from."""
    places = [os.path.join(os.path.dirname(TOP), "shared", "realdata")]
    try:
        origin = subprocess.run(["git", "-C", TOP, "config", "--get", "remote.origin.url"],
                                capture_output=True, text=True).stdout.strip()
    except OSError:
        origin = ""
    if origin.startswith("file://"):
        origin = origin[len("file://"):]
    if origin and os.path.isdir(origin):
        place = os.path.join(os.path.dirname(os.path.abspath(origin.rstrip("/"))), "shared", "realdata")
        if place not in places:
            places.append(place)
    return places


def run_jex(jex, held_path, listing_path, options, workdir):
    out = os.path.join(workdir, "out.txt")
    if os.path.exists(out):
        os.remove(out)
    # What jex says on standard error (a hint about the columns, say) is
    # shown only when the run fails.
    done = subprocess.run([jex, "/m"] + options + ["--", held_path, listing_path, out], cwd=workdir,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode("latin-1"))
        done.check_returncode()
    return listing_lines(out)[:-1]


def score(held, output, answers, picked):
    counts = dict.fromkeys(["present", "own", "another", "blank", "undescribed", "undescribed_got",
                            "absent", "absent_got", "version", "version_own", "other", "lines",
                            "written_over", "duplicate", "duplicate_own"], 0)
    for h, o in zip(held, output):
        # Every byte of the held line stays where it was.
        counts["lines"] += 1
        counts["written_over"] += not o.startswith(h.rstrip())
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
            key = (name[0].upper(), name[1].upper())
            if key in picked:
                counts["duplicate"] += 1
                counts["duplicate_own"] += got == picked[key]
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
            "absent": percent(c["absent_got"], c["absent"]), "version": percent(c["version_own"], c["version"]),
            "written_over": float(c["written_over"]), "duplicate": percent(c["duplicate_own"], c["duplicate"])}


def met(name, value):
    op, goal = GOALS[name]
    return value >= goal if op == ">=" else value <= goal


def report(title, note, jex, listing, fmt, held_path, workdir, cls, picked):
    entries = READERS[fmt](listing_lines(listing))
    answers = Answers(entries, cls)
    held = listing_lines(held_path)
    if held and held[-1] == "":
        held = held[:-1]
    rows = {}
    # The fixed columns at their best for these held files: the comment one
    # blank after the longest held line.
    for label, options in (("--smart", ["--smart"]), ("default", ["/coo=%d" % (held_width(held) + 2)])):
        rows[label] = score(held, run_jex(jex, held_path, listing, options, workdir), answers, picked)
    c = rows["--smart"]
    print("%s (%s): %d entries" % (title, note, len(entries)))
    print("  held: %d listed with a description, %d listed without, %d with a changed version, %d absent, "
          "%d listed several times" % (c["present"], c["undescribed"], c["version"], c["absent"], c["duplicate"]))
    print("  %-34s %9s %9s   %s" % ("", "--smart", "/coo=%d" % (held_width(held) + 2), "goal"))
    texts = {"own": "own description", "another": "another file's description",
             "absent": "absent names given one", "version": "changed version: listed one's",
             "written_over": "held lines written over", "duplicate": "listed several times: size's pick"}
    ok = True
    for name in ("own", "another", "absent", "version", "written_over", "duplicate"):
        smart_value = figures(rows["--smart"])[name]
        default_value = figures(rows["default"])[name]
        unit = "" if name == "written_over" else "%"
        goal = "%s %g%s" % (GOALS[name][0], GOALS[name][1], unit)
        if smart_value != smart_value:   # no held file of this kind
            print("  %-34s %9s %9s   %s n/a" % (texts[name], "-", "-", goal))
            continue
        good = met(name, smart_value)
        ok = ok and good
        if unit:
            print("  %-34s %8.1f%% %8.1f%%   %s %s" % (texts[name], smart_value, default_value, goal,
                                                    "PASS" if good else "MISS"))
        else:
            print("  %-34s %9d %9d   %s %s" % (texts[name], smart_value, default_value, goal,
                                              "PASS" if good else "MISS"))
    print("  (listed without a description, given one: --smart %d, default %d)\n"
          % (c["undescribed_got"], rows["default"]["undescribed_got"]))
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--jex", required=True)
    ap.add_argument("--listing")
    ap.add_argument("--format", choices=sorted(READERS), default="index")
    ap.add_argument("--held", help="held files (DOS DIR lines); built from the listing when not given")
    ap.add_argument("--realdata", help="the directory of the real listings (default: ../shared/realdata beside the "
                    "checkout, or beside the checkout a local clone was made from)")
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

    def held_for(entries, name, fmt, others=()):
        path = os.path.join(workdir, name)
        rng = random.Random("%s/%d" % (name, args.seed))
        lines, picked = build_held(entries, Answers(entries, args.cls), rng, others, style=HELD_STYLE.get(fmt, "dir"))
        with open(path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))
        return path, picked

    if args.listing:
        listing = os.path.abspath(args.listing)
        held, picked = (os.path.abspath(args.held), {}) if args.held else held_for(
            READERS[args.format](listing_lines(listing)), "held.txt", args.format)
        report(os.path.basename(listing), args.format, jex, listing, args.format, held, workdir, args.cls, picked)
        return 0

    places = [args.realdata] if args.realdata else realdata_places()
    realdata = next((d for d in places if all(os.path.isfile(os.path.join(d, n)) for n, _ in REAL_LISTINGS)), None)
    real = [(os.path.join(realdata or places[0], n), f) for n, f in REAL_LISTINGS]
    if realdata:
        print("real listings: read from %s\n" % realdata)
        names = {p: [(e.base.upper(), e.ext.upper()) for e in READERS[f](listing_lines(p))] for p, f in real}
        for path, fmt in real:
            entries = READERS[fmt](listing_lines(path))
            others = [n for q, ns in names.items() if q != path for n in ns]
            held, picked = held_for(entries, "held_" + os.path.basename(path) + ".txt", fmt, others)
            report(os.path.basename(path), "real, " + fmt, jex, path, fmt, held, workdir, args.cls, picked)
    else:
        print("real listings: not found in %s (looked for %s); only the generated listings are evaluated. "
              "Name their directory with make bench-smart REALDATA=DIR (or --realdata DIR).\n"
              % (" nor ".join(places), ", ".join(n for n, _ in REAL_LISTINGS)))
    rng = random.Random(args.seed)
    generated = (("area.lst", "area", make_area), ("descript.ion", "descript", make_descript),
                 ("master.idx", "index", make_master), ("columns.idx", "columns", make_columns),
                 ("crc.cat", "crc", make_crc), ("noext.lst", "noext", make_noext),
                 ("catalog.cat", "catalog", make_catalog), ("blocks.idx", "blocks", make_blocks))
    for name, fmt, make in generated:
        path = os.path.join(workdir, name)
        entries = make(path, rng)
        held, picked = held_for(entries, "held_" + name + ".txt", fmt)
        report(name, "generated by this script, " + fmt, jex, path, fmt, held, workdir, args.cls, picked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
