# Exact-match comment merge with a hash table: what a user might write
# instead of jex.  Usage: mawk -f peer.awk input scan output
#
# Key: the run of filename characters at column 1 (everything printable
# but space, "*", "." and "~"), at most 8, lower-cased.  Comment: scan
# text from column 34, at most 45 characters, written into the input
# line from column 34.  Every output line ends with CR LF.

BEGIN {
    if (ARGC != 4) {
        print "usage: awk -f peer.awk input scan output" > "/dev/stderr"
        exit 2
    }
    scan = ARGV[2]
    out = ARGV[3]
    # Only the input file is read by the main rule.
    ARGV[2] = ""
    ARGV[3] = ""
    while ((rc = getline line < scan) > 0) {
        if ((i = index(line, "\r")) > 0)
            line = substr(line, 1, i - 1)
        if (match(line, /^[!-)+,\/-}-]+/)) {
            key = tolower(substr(line, 1, RLENGTH < 8 ? RLENGTH : 8))
            # First line wins, as a listing is read top down.
            if (!(key in comment))
                comment[key] = substr(line, 34, 45)
        }
    }
    if (rc < 0) {
        print "peer.awk: cannot read " scan > "/dev/stderr"
        exit 2
    }
    close(scan)
    pad = sprintf("%33s", "")
}

{
    line = $0
    if ((i = index(line, "\r")) > 0)
        line = substr(line, 1, i - 1)
    if (match(line, /^[!-)+,\/-}-]+/)) {
        key = tolower(substr(line, 1, RLENGTH < 8 ? RLENGTH : 8))
        if (key in comment) {
            c = comment[key]
            if (length(line) < 33)
                line = line substr(pad, 1, 33 - length(line))
            line = substr(line, 1, 33) c substr(line, 34 + length(c))
        }
    }
    printf "%s\r\n", line > out
}
