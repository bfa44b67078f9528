#!/usr/bin/env python3
"""Every call of src/ on files goes through the table of system calls.

src/platform/system_calls.cpp alone calls the system's file functions; the
rest of src/ calls its wrappers, so that the fault hook there can fail any
of them. Prints each direct call elsewhere (file, line, call) and exits 1;
exits 0 when there is none. The few calls of the same names that are not on
files (the keyboard, the terminal, the wake-up pipe of the signals, the
memory of the page stores) are listed below with their reason. With
--self-test it checks first that it finds a direct call in a small tree.
"""

import os
import re
import sys
import tempfile

import source_check

CALLS = (
    "open openat creat close read pread pwrite write fsync fdatasync rename renameat renameat2 "
    "copy_file_range sendfile mmap munmap madvise fstat stat lstat fstatat statx fchmod chmod fchown "
    "chown unlink unlinkat fcntl listxattr getxattr realpath faccessat access sync_file_range opendir "
    "fdopendir readdir closedir ftruncate truncate dup dup2 dup3 mkdir rmdir link linkat symlink readlink fallocate "
    "posix_fallocate flock lockf lseek"
).split()
DIRECT = re.compile(r"(?<![\w.>])::(" + "|".join(CALLS) + r")\s*\(|\bstd::(fopen|ifstream|ofstream|fstream)\b")
TABLE = "platform/system_calls.cpp"
# (file, call): why it is not a call on a file.
NOT_ON_FILES = {
    ("platform/keyboard.cpp", "read"): "the keys, from standard input",
    ("platform/terminal.cpp", "write"): "the screen, to standard output",
    ("platform/signals.cpp", "read"): "the wake-up pipe of the signal handler",
    ("platform/signals.cpp", "write"): "the wake-up pipe of the signal handler",
    ("platform/ems.cpp", "mmap"): "the expanded-memory pages, in shared memory",
    ("platform/ems.cpp", "munmap"): "the expanded-memory pages, in shared memory",
    ("platform/ems.cpp", "close"): "the expanded-memory pages, in shared memory",
    ("platform/ems.cpp", "ftruncate"): "the expanded-memory pages, in shared memory",
    ("platform/ems.cpp", "madvise"): "the expanded-memory pages, in big pages",
    ("platform/pages.cpp", "mmap"): "pages of memory",
    ("platform/pages.cpp", "munmap"): "pages of memory",
    ("platform/pages.cpp", "madvise"): "pages of memory",
}


def code_of(line):
    """The line without its comment and string literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def check(src):
    problems = []
    for rel, path in source_check.sources(src):
        if rel == TABLE:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for m in DIRECT.finditer(code_of(line)):
                    call = m.group(1) or "std::" + m.group(2)
                    if (rel, call) not in NOT_ON_FILES:
                        problems.append(f"{rel}:{number}: {call} called directly: call its wrapper in {TABLE}")
    return sorted(problems)


def self_test():
    def tree(files):
        root = tempfile.mkdtemp()
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        return root

    good = {
        TABLE: "int sys_open() { return ::open(name, flags); }\n",
        "run/a.cpp": "// ::unlink(name) is not called\nx.close(); file.read(0); platform::sys_open();\n",
        "platform/keyboard.cpp": "n = ::read(0, &c, 1);\n",
    }
    assert check(tree(good)) == [], check(tree(good))
    bad = dict(good, **{"run/b.cpp": "if (::fstat(fd, &st) != 0) ::close(fd);\n", "platform/c.cpp": "std::ifstream in(p);\n"})
    found = check(tree(bad))
    assert len(found) == 3 and found[0].startswith("platform/c.cpp:1: std::ifstream"), found


if __name__ == "__main__":
    sys.exit(source_check.run(check, self_test))
