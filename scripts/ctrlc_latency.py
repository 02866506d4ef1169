# Time from Ctrl-C on the sysop's terminal (a pty that is the door's stdin and stdout; the caller
# on a socket as fd:5) at the idle ticket prompt to the door's exit, on the real clock.
# usage: python3 scripts/ctrlc_latency.py GAMEDIR/sploshner GAMEDIR  (GAMEDIR as for first_screen.py)
import os, socket, subprocess, sys, time, select, fcntl, termios, struct
door, gamedir = sys.argv[1], sys.argv[2]
m, s = os.openpty()
fcntl.ioctl(s, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
a, b = socket.socketpair()
af = a.detach()
if af != 5:
    os.dup2(af, 5, inheritable=True); os.close(af)
else:
    os.set_inheritable(5, True)
env = dict(os.environ, DOOR_CLOCK="real", DOOR_SYSOP_SCREEN="auto", DOOR_COM1_LINE="fd:5")
p = subprocess.Popen([door, "/N1"], cwd=gamedir, env=env, stdin=s, stdout=s, stderr=subprocess.DEVNULL, pass_fds=(5,), start_new_session=True)
os.close(5); os.close(s)
got = b""
while b"Buy it?" not in got:
    r, _, _ = select.select([b, m], [], [], 10)
    if b in r: got += b.recv(4096)
    if m in r: os.read(m, 65536)
t_end = time.monotonic() + 0.5
while time.monotonic() < t_end:
    r, _, _ = select.select([m], [], [], 0.05)
    if r: os.read(m, 65536)
t0 = time.monotonic(); os.write(m, b"\x03")
while p.poll() is None:
    r, _, _ = select.select([m], [], [], 0.001)
    if r:
        try: os.read(m, 65536)
        except OSError: pass
print(f"Ctrl-C to exit: {1000*(time.monotonic()-t0):.1f} ms, exit code {p.returncode}")
