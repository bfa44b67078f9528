#!/usr/bin/env python3
"""Set up the bench's compiled and installed peers in one directory.

    python3 bench/peers.py DIR

- peer_hash: bench/peer_hash.cpp compiled with the system C++ compiler
  ($CXX, else c++, g++ or clang++) at -O2 into DIR/peer_hash, again
  whenever the source is newer than the binary.
- DuckDB and Polars for node, at the pinned versions below, each with
  npm into a directory of its own (DIR/duckdb, DIR/polars: one failing
  install leaves the other), again whenever the pins change.

Nothing is installed globally or into the checkout.  Where a compiler,
node or npm, or the registry is missing, that peer is left out with a
one-line note: the exit status is 0 all the same.
"""

import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HASH_SOURCE = os.path.join(HERE, "peer_hash.cpp")
# Each peer: the packages npm installs, the script node runs, and the
# package that must then be there.
NODE_PEERS = {
    "duckdb": (["@duckdb/node-api@2.0.0-r.1"], "peer_duckdb.mjs",
               "@duckdb/node-api"),
    "polars": (["nodejs-polars@0.26.1", "nodejs-polars-linux-x64-gnu@0.26.1"],
               "peer_polars.mjs", "nodejs-polars"),
}
PINS_NAME = "pins.json"
INSTALL_TIMEOUT = 300


def last_line(text):
    lines = [s for s in text.decode(errors="replace").splitlines() if s.strip()]
    return lines[-1].strip() if lines else "no message"


def npm_reason(text):
    # npm ends with where its log is; its error code says more.
    for line in text.decode(errors="replace").splitlines():
        if line.startswith("npm error code "):
            return line[len("npm error "):].strip()
    return last_line(text)


def build_hash(peers_dir):
    """The peer_hash binary, built if it is missing or older than its
    source; (path or None, note)."""
    binary = os.path.join(peers_dir, "peer_hash")
    if (os.path.exists(binary)
            and os.path.getmtime(binary) >= os.path.getmtime(HASH_SOURCE)):
        return binary, ""
    cxx = next(filter(None, (os.environ.get("CXX"), shutil.which("c++"),
                             shutil.which("g++"), shutil.which("clang++"))),
               None)
    if cxx is None:
        return None, "no C++ compiler: the hash join rows are left out"
    os.makedirs(peers_dir, exist_ok=True)
    part = binary + ".part"
    proc = subprocess.run([cxx, "-O2", "-std=c++20", "-pthread", "-o", part,
                           HASH_SOURCE], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if proc.returncode != 0:
        return None, ("%s cannot build peer_hash.cpp (%s): the hash join "
                      "rows are left out" % (cxx, last_line(proc.stdout)))
    os.replace(part, binary)
    return binary, "built peer_hash with %s" % cxx


def install_node_peer(peers_dir, name):
    """The NODE_PATH under which the peer's packages are, installed if
    their pins changed; (path or None, note)."""
    packages, _, module = NODE_PEERS[name]
    prefix = os.path.join(peers_dir, name)
    modules = os.path.join(prefix, "node_modules")
    pins_path = os.path.join(prefix, PINS_NAME)
    npm = shutil.which("npm")
    if not shutil.which("node") or not npm:
        return None, "no node or npm: the %s row is left out" % name
    try:
        with open(pins_path) as f:
            if (json.load(f) == packages
                    and os.path.isdir(os.path.join(modules, module))):
                return modules, ""
    except (OSError, ValueError):
        pass
    os.makedirs(prefix, exist_ok=True)
    if os.path.exists(pins_path):
        os.remove(pins_path)
    try:
        proc = subprocess.run(
            [npm, "install", "--prefix", prefix, "--no-save", "--no-audit",
             "--no-fund", "--loglevel=error"] + packages,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, timeout=INSTALL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, ("npm took over %d s to install %s: the %s row is left "
                      "out" % (INSTALL_TIMEOUT, " ".join(packages), name))
    if proc.returncode != 0 or not os.path.isdir(os.path.join(modules, module)):
        return None, ("npm cannot install %s (%s): the %s row is left out"
                      % (" ".join(packages), npm_reason(proc.stdout), name))
    with open(pins_path, "w") as f:
        json.dump(packages, f)
    return modules, "installed %s" % " ".join(packages)


def node_script(name):
    return os.path.join(HERE, NODE_PEERS[name][1])


def setup(peers_dir, node_peers=True):
    """({"hash": binary, "duckdb": NODE_PATH, "polars": NODE_PATH}, each
    None where it is missing, and the notes to print)."""
    peers_dir = os.path.abspath(peers_dir)
    found, notes = {}, []
    found["hash"], note = build_hash(peers_dir)
    notes.append(note)
    for name in NODE_PEERS:
        if node_peers:
            found[name], note = install_node_peer(peers_dir, name)
        else:
            found[name], note = None, "the %s row is left out (asked)" % name
        notes.append(note)
    return found, [n for n in notes if n]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: peers.py DIR\n")
        return 2
    _, notes = setup(argv[1])
    for note in notes:
        print("peers: %s" % note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
