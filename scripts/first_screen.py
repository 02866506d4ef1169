# Time from connect to the first byte of the door's first screen, on the real clock over
# loopback, for the kinds of caller the charset question meets:
#   baseline       a raw line with charset=cp437 (no question asked)
#   telnet         a telnet client that names its terminal type (xterm)
#   cursor         a raw client whose terminal answers ESC[6n
#   silent         a raw client that answers nothing
#   telnet-silent  a telnet line whose client answers nothing
# usage: python3 scripts/first_screen.py GAMEDIR/sploshner GAMEDIR KIND
# (GAMEDIR made by "hostgame create GAMEDIR --node 1 --record 0 --com 1", the door copied in)
import re, socket, subprocess, sys, time, os
door, gamedir, kind = sys.argv[1], sys.argv[2], sys.argv[3]
port = 23000 + os.getpid() % 1000
env = dict(os.environ, DOOR_CLOCK="real", DOOR_SYSOP_SCREEN="headless", DOOR_COM1_LINE=f"listen:127.0.0.1:{port}" + (",raw" if not kind.startswith("telnet") else "") + (",charset=cp437" if kind == "baseline" else ""))
p = subprocess.Popen([door, "/N1"], cwd=gamedir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(200):
    try:
        s = socket.create_connection(("127.0.0.1", port)); break
    except OSError: time.sleep(0.01)
t0 = time.monotonic(); got = b""
while not re.search(rb"\x1b\[(?!6n)", got):
    d = s.recv(4096)
    if not d: break
    got += d
    if kind == "telnet":
        if b"\xff\xfd\x18" in d: s.send(b"\xff\xfb\x18\xff\xfe\x2a")
        if b"\xff\xfa\x18\x01\xff\xf0" in d: s.send(b"\xff\xfa\x18\x00xterm\xff\xf0")
    if kind == "cursor" and b"\x1b[6n" in d: s.send(b"\x1b[1;2R")
print(f"{kind}: {1000*(time.monotonic()-t0):.0f} ms to the first screen byte")
s.close(); p.wait(timeout=10)
