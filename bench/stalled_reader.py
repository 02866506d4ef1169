#!/usr/bin/env python3
"""A caller who types but never reads: the real door on the real clock, measured from outside.

The door (UART kind, 38400 bps) is handed a loopback TCP socket whose caller side has a small
receive buffer and is never read. The caller first types ahead for --fill seconds, fast, so
that the door's echo fills the connection and the door's own output queue; after --settle
seconds (the typed-ahead keys are taken at the line's rate) two periods of --seconds each are
measured:

  typing   the caller goes on typing, 8 keys every 5 ms (about 1600 keys a second)
  silent   the caller stops typing; the door waits with its output queue full

For each: the door's CPU time (/proc/PID/schedstat, as a share of one core) and its write()
calls a second (/proc/PID/io syscw; no strace, so the door runs at its own pace).

  python3 bench/stalled_reader.py BUILD_DIR [--seconds 5] [--fill 7] [--settle 25]

BENCH_DOOR=/path/to/sploshner runs another door binary (an older build) in the same way.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from idle_process import cpu_ns, proc_field  # beside this script


def write_calls(pid):
    return proc_field(f"/proc/{pid}/io", "syscw")


def type_for(sock, seconds, chunk, pause):
    end = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < end:
        try:
            sent += sock.send(b"x" * chunk)
        except BlockingIOError:
            pass
        time.sleep(pause)
    return sent


def measure(pid, seconds, action):
    c0, w0, t0 = cpu_ns(pid), write_calls(pid), time.monotonic()
    action(seconds)
    dt = time.monotonic() - t0
    return (cpu_ns(pid) - c0) / (dt * 1e9) * 100, (write_calls(pid) - w0) / dt


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--fill", type=float, default=7)
    ap.add_argument("--settle", type=float, default=25)
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="sploshner-stalled-")
    game = os.path.join(root, "game")
    subprocess.run([os.path.join(args.build, "tools", "hostgame"), "create", game, "--node", "1",
                    "--record", "0", "--com", "1"], check=True, stdout=subprocess.DEVNULL)
    door_binary = os.environ.get("BENCH_DOOR") or os.path.join(args.build, "sploshner")
    shutil.copy(door_binary, os.path.join(game, "sploshner"))

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.socket()
    caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    caller.connect(listener.getsockname())
    door_side, _ = listener.accept()
    listener.close()
    door_side.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 2048)
    fd = door_side.detach()
    os.set_inheritable(fd, True)

    env = {"PATH": "/usr/bin:/bin", "DOOR_CLOCK": "real", "DOOR_SYSOP_SCREEN": "headless",
           "DOOR_COM1_LINE": f"fd:{fd},charset=cp437",
           "DOOR_CONSOLE_DIR": os.path.join(root, "consoles")}
    door = subprocess.Popen([os.path.join(game, "sploshner"), "/N1"], cwd=game, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=[fd])
    os.close(fd)
    caller.setblocking(False)
    try:
        time.sleep(0.5)
        typed = type_for(caller, args.fill, 64, 0.005)
        time.sleep(args.settle)
        if door.poll() is not None:
            sys.exit(f"the door ended early (exit {door.returncode})")
        typing = measure(door.pid, args.seconds, lambda s: type_for(caller, s, 8, 0.005))
        time.sleep(1)
        silent = measure(door.pid, args.seconds, time.sleep)
    finally:
        door.kill()
        door.wait()
        caller.close()
        shutil.rmtree(root, ignore_errors=True)
    print(f"door: {door_binary}")
    print(f"typed ahead: {typed} bytes in {args.fill:g} s, then {args.settle:g} s to settle")
    print(f"{'period':<8} {'cpu % of a core':>16} {'write() calls/s':>16}")
    for name, (cpu, writes) in (("typing", typing), ("silent", silent)):
        print(f"{name:<8} {cpu:>16.2f} {writes:>16.1f}")


if __name__ == "__main__":
    main()
