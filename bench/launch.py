"""Start one program, time it and report its peak memory.

    python3 -S -I launch.py REPORT_FD TIMEOUT plain|pty -- PROGRAM ARGS...

run_bench.py starts every measured program through this small, freshly
started interpreter rather than forking it from itself.  A child's peak
RSS counts the memory of the process it was forked from (the forked
copy, or the whole parent with vfork), so forking from the harness,
which holds the generated data and the comparisons, would inflate every
figure; forking from here puts a floor of a few MB under the figures
and leaves everything above it exact.

plain: the program inherits stdin, stdout, stderr and cwd from here.
pty:   the program gets a fresh 80x25 pseudo-terminal as its controlling
       terminal; the bytes it writes there are counted, and a key (CR)
       is typed whenever it has been silent for 0.3 s, which lets it past
       a final "press a key".  The silence before the last key is taken
       off the wall time.

One line goes to REPORT_FD:
    wall=SECONDS cpu=SECONDS maxrss_kb=N [anon_kb=N] exit=CODE timed_out=0|1 tty_bytes=N keys=N
cpu is the program's user and system time (its rusage, threads and
children included); anon_kb (plain mode) is the largest private,
anonymous RSS sampled.
exit is negative for a signal, 127 when the program could not start.
"""

import os
import signal
import sys
import time

TTY_ROWS, TTY_COLS = 25, 80
QUIET_SECONDS = 0.3
KEY = b"\r"


def find_program(name):
    if "/" in name:
        return name
    for d in os.environ.get("PATH", os.defpath).split(os.pathsep):
        path = os.path.join(d or ".", name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return name


def start_child(argv, before_exec=None):
    # The search is done before the fork: memory that the child touches
    # before the exec counts in its peak.
    path = find_program(argv[0])
    pid = os.fork()
    if pid == 0:
        try:
            if before_exec:
                before_exec()
            os.execv(path, argv)
        except BaseException as e:  # the child must never return
            try:
                os.write(2, ("cannot run %s: %s\n" % (argv[0], e)).encode())
            finally:
                os._exit(127)
    return pid


def run_plain(argv, timeout):
    state = {"pid": 0, "killed": False}

    def on_alarm(signum, frame):
        # The child is not reaped before the alarm is cancelled, so this
        # pid cannot have been reused.
        os.kill(state["pid"], signal.SIGKILL)
        state["killed"] = True

    signal.signal(signal.SIGALRM, on_alarm)
    t0 = time.perf_counter()
    state["pid"] = pid = start_child(argv)
    signal.setitimer(signal.ITIMER_REAL, timeout)
    # The peak RSS counts the pages of files the program maps as well; the
    # private (anonymous) part is sampled beside it, every few milliseconds.
    anon_kb = 0
    while os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is None:
        anon_kb = max(anon_kb, private_kb(pid))
        time.sleep(0.002)
    t1 = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0)
    _, status, usage = os.wait4(pid, 0)
    return dict(wall=t1 - t0, cpu=usage.ru_utime + usage.ru_stime,
                maxrss_kb=usage.ru_maxrss, anon_kb=anon_kb,
                exit=os.waitstatus_to_exitcode(status),
                timed_out=int(state["killed"]), tty_bytes=0, keys=0)


def private_kb(pid):
    try:
        with open("/proc/%d/status" % pid, "rb") as f:
            for line in f:
                if line.startswith(b"RssAnon:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


def sleeping(pid):
    # A program that computes or waits for the disk is not waiting for a
    # key; the process state is the field after the parenthesised name.
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rpartition(b")")[2].split()[0] == b"S"
    except (OSError, IndexError):
        return True


def run_pty(argv, timeout):
    import errno
    import fcntl
    import pty
    import select
    import struct
    import termios

    master, slave = pty.openpty()
    # Size set before the fork, so the child never sees 0x0.
    fcntl.ioctl(slave, termios.TIOCSWINSZ,
                struct.pack("HHHH", TTY_ROWS, TTY_COLS, 0, 0))

    def become_terminal_owner():
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)

    t0 = time.perf_counter()
    pid = start_child(argv, become_terminal_owner)
    os.close(slave)

    total = keys = 0
    killed = False
    last_out = last_key = t0
    idle_before_key = 0.0
    deadline = t0 + timeout
    while True:
        now = time.perf_counter()
        if now > deadline:
            os.kill(pid, signal.SIGKILL)
            killed = True
            break
        ready, _, _ = select.select([master], [], [], 0.02)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:   # EIO: every slave end is closed
                    raise
                break
            if not data:
                break
            total += len(data)
            last_out = time.perf_counter()
        else:
            now = time.perf_counter()
            if (now - last_out >= QUIET_SECONDS
                    and now - last_key >= QUIET_SECONDS and sleeping(pid)):
                os.write(master, KEY)
                keys += 1
                idle_before_key = now - max(last_out, last_key)
                last_key = now
    _, status, usage = os.wait4(pid, 0)
    t1 = time.perf_counter()
    os.close(master)
    wall = t1 - t0
    # Waiting time only when that key ended the wait: the program left
    # within a moment after it.
    if keys and not killed and t1 - last_key < 1.0:
        wall -= idle_before_key
    return dict(wall=wall, cpu=usage.ru_utime + usage.ru_stime,
                maxrss_kb=usage.ru_maxrss,
                exit=os.waitstatus_to_exitcode(status),
                timed_out=int(killed), tty_bytes=total, keys=keys)


def main(argv):
    if len(argv) < 6 or argv[4] != "--" or argv[3] not in ("plain", "pty"):
        sys.stderr.write(__doc__)
        return 2
    report_fd, timeout, mode = int(argv[1]), float(argv[2]), argv[3]
    os.set_inheritable(report_fd, False)   # the program must not hold it
    result = (run_pty if mode == "pty" else run_plain)(argv[5:], timeout)
    line = " ".join("%s=%s" % kv for kv in result.items()) + "\n"
    os.write(report_fd, line.encode())
    os.close(report_fd)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
