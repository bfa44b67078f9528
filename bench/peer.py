#!/usr/bin/env python3
"""Exact-match comment merge with a dict: what a user might write
instead of jex.  Usage: python3 peer.py input scan output

Key: the run of filename characters at column 1 (everything printable
but space, "*", "." and "~"), at most 8, lower-cased.  Comment: scan
text from column 34, at most 45 characters, written into the input line
from column 34.  Every output line ends with CR LF.
"""

import re
import sys

NAME_RUN = re.compile(rb"[\x21-\x29\x2b-\x2d\x2f-\x7d]{1,8}")
COMMENT_AT = 33
COMMENT_MAX = 45


def cut_line_end(line):
    # Drop the LF, then everything from the first CR on.
    if line.endswith(b"\n"):
        line = line[:-1]
    cr = line.find(b"\r")
    return line if cr < 0 else line[:cr]


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: peer.py input scan output\n")
        return 2
    input_name, scan_name, output_name = argv[1:]

    comments = {}
    with open(scan_name, "rb") as scan:
        for line in scan:
            line = cut_line_end(line)
            m = NAME_RUN.match(line)
            if m:
                # First line wins, as a listing is read top down.
                comments.setdefault(m.group().lower(),
                                    line[COMMENT_AT:COMMENT_AT + COMMENT_MAX])

    out = []
    with open(input_name, "rb") as inp:
        for line in inp:
            line = cut_line_end(line)
            m = NAME_RUN.match(line)
            if m:
                c = comments.get(m.group().lower())
                if c is not None:
                    line = (line.ljust(COMMENT_AT)[:COMMENT_AT] + c
                            + line[COMMENT_AT + len(c):])
            out.append(line)
    out.append(b"")
    with open(output_name, "wb") as f:
        f.write(b"\r\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
