#!/usr/bin/env python3
"""Idle cost of the real door on the real clock, measured from outside the process.

The door is started in a fresh game directory and left at the first place it waits for a key
(the output has been quiet for two seconds); then its CPU time is read from
/proc/PID/schedstat (nanoseconds on a CPU) over the measured period. In the same run, so the
figures compare on the same machine:

  socket   node 1, the caller on a TCP connection over 127.0.0.1 (the door is handed the
           accepted socket as fd:N,telnet); the caller stays silent.
  console  node 2 as socket, with a sysop console attached to its socket (the status line's
           clock then shows seconds).
  local    node 0, a local session on the sysop's screen (a pty as the terminal).
  poll18   bench_poll18: a program that only poll()s a socket at 18.2 Hz.
  many     N socket doors at once, then N bench_poll18 at once: total CPU and total resident
           memory (Pss).

Wake-ups a second are the voluntary context switches (/proc/PID/status) over the same period:
each is one sleep the program came out of.

System calls a second come from a separate strace -c -f attach of one socket door (strace slows
what it watches, so its run is not the CPU run).

  python3 bench/idle_process.py BUILD_DIR [--seconds 30] [--many 50] [--no-strace]
"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def cpu_ns(pid):
    """Nanoseconds the process (all its threads) has run."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def proc_field(path, key):
    """The number after "key:" in a /proc file of "key: value" lines, 0 when it has none."""
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wakeups(pid):
    """Voluntary context switches of the process (all its threads): the sleeps it woke from."""
    return sum(proc_field(f"/proc/{pid}/task/{tid}/status", "voluntary_ctxt_switches")
               for tid in os.listdir(f"/proc/{pid}/task"))


def pss_kb(pid):
    return proc_field(f"/proc/{pid}/smaps_rollup", "Pss")


def make_game(build, root, node):
    game = os.path.join(root, f"game{node}")
    hostgame = os.path.join(build, "tools", "hostgame")
    subprocess.run([hostgame, "create", game, "--node", str(node), "--record", "0", "--com",
                    "1" if node else "0"], check=True, stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(build, "sploshner"), os.path.join(game, "sploshner"))
    return game


def drain_until_quiet(fd, quiet, limit=20.0):
    """Reads fd until nothing has come for `quiet` seconds; returns the bytes."""
    got = b""
    end = time.monotonic() + limit
    last = time.monotonic()
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            last = time.monotonic()
        elif time.monotonic() - last >= quiet:
            break
    return got


class SocketDoor:
    def __init__(self, build, root, node, env_extra=None, argv=None, nodelay=False):
        self.game = make_game(build, root, node) if argv is None else None
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        self.caller = socket.create_connection(lst.getsockname())
        served, _ = lst.accept()
        lst.close()
        if nodelay:  # as a BBS may set it on the socket it hands over
            served.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        env = dict(os.environ)
        env.update(env_extra or {})
        fd = served.fileno()
        if argv is None:
            env["DOOR_COM1_LINE"] = f"fd:{fd},telnet"
            argv = ["./sploshner", f"/N{node}"]
        else:
            argv = argv + [str(fd)]
        self.proc = subprocess.Popen(argv, cwd=self.game, env=env, pass_fds=(fd,),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        served.close()

    def settle(self, quiet=2.0):
        drain_until_quiet(self.caller.fileno(), quiet)

    def stop(self):
        self.caller.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Console:
    """A sysop console attached to a node's socket: takes the handshake and every frame."""

    def __init__(self, path, limit=10.0):
        end = time.monotonic() + limit
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)

    def fileno(self):
        return self.sock.fileno()

    def stop(self):
        self.sock.close()


class LocalDoor:
    def __init__(self, build, root):
        self.game = make_game(build, root, 0)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.game)
            os.environ["TERM"] = "xterm"
            os.execv("./sploshner", ["./sploshner", "/N0"])
        os.set_blocking(self.fd, True)

    def settle(self, quiet=2.0):
        drain_until_quiet(self.fd, quiet)

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            drain_until_quiet(self.fd, 0.05, 0.1)
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def measure(pids, seconds, keep_reading=()):
    c0 = sum(cpu_ns(p) for p in pids)
    t0 = time.monotonic()
    end = t0 + seconds
    # Whatever the doors still send (a clock on the status line) is read so nobody blocks.
    while time.monotonic() < end:
        fds = [k for k in keep_reading]
        if fds:
            r, _, _ = select.select(fds, [], [], min(0.5, max(0.0, end - time.monotonic())))
            for fd in r:
                try:
                    os.read(fd if isinstance(fd, int) else fd.fileno(), 65536)
                except OSError:
                    pass
        else:
            time.sleep(min(0.5, max(0.0, end - time.monotonic())))
    wall = time.monotonic() - t0
    return (sum(cpu_ns(p) for p in pids) - c0) / 1e9, wall


def strace_rate(pid, seconds):
    out = tempfile.NamedTemporaryFile(suffix=".strace", delete=False)
    out.close()
    st = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", out.name, "-p", str(pid)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    st.send_signal(signal.SIGINT)
    st.wait()
    text = open(out.name).read()
    os.unlink(out.name)
    calls = {}
    total = 0
    for line in text.splitlines():
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
        if m:
            calls[m.group(2)] = int(m.group(1))
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?total$", line)
        if m:
            total = int(m.group(1))
    return total / seconds, {k: v / seconds for k, v in sorted(calls.items(), key=lambda kv: -kv[1])}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--many", type=int, default=50)
    ap.add_argument("--no-strace", action="store_true")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    root = tempfile.mkdtemp(prefix="idle-process-")
    poll18 = os.path.join(build, "bench", "bench_poll18")
    try:
        consoles = os.path.join(root, "consoles")
        sock = SocketDoor(build, root, 1, env_extra={"DOOR_CONSOLE": "no"})
        watched = SocketDoor(build, root, 2, env_extra={"DOOR_CONSOLE_DIR": consoles})
        local = LocalDoor(build, root)
        base = SocketDoor(build, root, 0, argv=[poll18])
        sock.settle()
        watched.settle()
        console = Console(os.path.join(consoles, "node2.sock"))
        local.settle()
        drain_until_quiet(console.fileno(), 0.5)
        pids = {"socket": sock.proc.pid, "console": watched.proc.pid, "local": local.pid,
                "poll18": base.proc.pid}
        names = ("socket", "console", "local", "poll18")
        c0 = {k: cpu_ns(p) for k, p in pids.items()}
        w0 = {k: wakeups(p) for k, p in pids.items()}
        t0 = time.monotonic()
        measure([], a.seconds, keep_reading=[sock.caller, watched.caller, console, local.fd])
        wall = time.monotonic() - t0
        share = {k: (cpu_ns(p) - c0[k]) / 1e9 / wall * 100 for k, p in pids.items()}
        wake = {k: (wakeups(p) - w0[k]) / wall for k, p in pids.items()}
        for k in names:
            extra = "" if k == "poll18" else f"  = {share[k] / share['poll18']:.2f}x poll18"
            print(f"{k:7s} {wall:5.1f} s: {share[k]:.4f}% of a core{extra}, "
                  f"{wake[k]:.2f} wake-ups a second")
        if not a.no_strace and shutil.which("strace"):
            for k in names:
                rate, calls = strace_rate(pids[k], min(10.0, a.seconds))
                top = ", ".join(f"{n} {r:.1f}" for n, r in list(calls.items())[:4])
                print(f"{k:7s} system calls: {rate:.1f}/s ({top})")
        console.stop()
        sock.stop()
        watched.stop()
        local.stop()
        base.stop()

        if a.many > 0:
            shares = {}
            for what in ("socket doors", "poll18"):
                if what == "poll18":
                    doors = [SocketDoor(build, root, 0, argv=[poll18]) for _ in range(a.many)]
                else:
                    doors = [SocketDoor(build, root, 1 + i) for i in range(a.many)]
                    for d in doors:
                        d.settle(0.5)
                time.sleep(1.5)
                for d in doors:
                    drain_until_quiet(d.caller.fileno(), 0.05, 0.1)
                dpids = [d.proc.pid for d in doors]
                w0 = sum(wakeups(p) for p in dpids)
                cpu, wall = measure(dpids, a.seconds, keep_reading=[d.caller for d in doors])
                wake = (sum(wakeups(p) for p in dpids) - w0) / wall / a.many
                mem = sum(pss_kb(p) for p in dpids)
                shares[what] = cpu / wall * 100
                extra = ""
                if what == "poll18":
                    extra = f"; the doors = {shares['socket doors'] / shares['poll18']:.2f}x"
                print(f"{a.many} {what} {wall:5.1f} s: {cpu:.3f} s CPU = {shares[what]:.3f}% of a "
                      f"core in all, {wake:.2f} wake-ups a second each, Pss {mem / 1024:.1f} MiB "
                      f"in all ({mem / a.many / 1024:.2f} MiB each){extra}")
                for d in doors:
                    d.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
