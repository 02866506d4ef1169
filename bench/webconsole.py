"""What the web console's benchmarks share (bench/web_keys.py, web_idle.py, web_slow_browser.py).

  Nodes       real doors in fresh game directories, headless, each caller on a loopback TCP
              socket (idle_process.SocketDoor), with a private console and recording directory
  WebServer   `sploshner --web 127.0.0.1:0` over those directories: the port it picked is read
              off the first line it prints; its token comes from a token file this module
              writes (web.token_file)
  WsClient    a WebSocket client of the server's /ws (the standard library only): the text and
              binary messages of the page protocol, the page's "keys N DATA" and "redraw N"
  Browser     chromium headless through bench/web_browser.mjs and playwright-core from
              tests/browser/node_modules (`npm ci` there first)

Nothing here knows the door's screens beyond the few words the benchmarks wait for.
"""
import base64
import contextlib
import json
import os
import re
import secrets
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

from idle_process import SocketDoor, cpu_ns, proc_field, wakeups  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
F9 = "\x1b[20~"
ESC = "\x1b"

# Terminal controls: CSI and the two-byte escapes. What is left is what a screen shows.
_ESCAPES = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[@-Z\\-_=>78])")


def visible(data):
    return _ESCAPES.sub(b"", bytes(data))


def median_p99(values):
    """(median, p99) of a list, as bench/console.cpp reads them off the sorted values."""
    s = sorted(values)
    return s[len(s) // 2], s[len(s) * 99 // 100]


def rss_kb(pid):
    return proc_field(f"/proc/{pid}/status", "VmRSS")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Stream:
    """What a socket or pty sends, kept whole; a benchmark marks where it is and waits for words
    in what comes after the mark. Direct: the waits read the descriptor themselves (one
    process, nothing between the read and the clock). Threaded: a thread of its own reads it
    from the start, so that its sender never waits on us while we look elsewhere."""

    def __init__(self, fd, threaded=False):
        self.fd = fd
        self.got = bytearray()
        self.closed = False
        self.cond = threading.Condition()
        self.threaded = threaded
        if threaded:
            threading.Thread(target=self._run, daemon=True).start()

    def _read(self):
        try:
            return os.read(self.fd, 65536)
        except OSError:
            return b""

    def _run(self):
        while True:
            chunk = self._read()
            with self.cond:
                self.closed = not chunk
                self.got += chunk
                self.cond.notify_all()
                if self.closed:
                    return

    def pull(self, timeout):
        """Waits up to `timeout` for more; False when nothing came or the end did."""
        if self.threaded:
            with self.cond:
                n = len(self.got)
                self.cond.wait_for(lambda: len(self.got) > n or self.closed, timeout)
                return len(self.got) > n
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        chunk = self._read() if r else b""
        self.closed = self.closed or bool(r and not chunk)
        self.got += chunk
        return bool(chunk)

    def mark(self):
        return len(self.got)

    def wait_for(self, text, since=0, timeout=20.0):
        """True once the visible text after `since` holds `text` (bytes)."""
        end = time.monotonic() + timeout
        while text not in visible(self.got[since:]):
            left = end - time.monotonic()
            if left <= 0 or self.closed:
                return False
            self.pull(left)
        return True

    def quiet(self, seconds, limit=10.0):
        """Waits until nothing has come for `seconds`."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self.pull(seconds):
            pass


class Nodes:
    """N headless nodes, 1..N, their callers on loopback TCP, sharing one console directory."""

    def __init__(self, build, root, count, threaded=True, nodelay=False):
        self.console_dir = os.path.join(root, "consoles")
        self.record_dir = os.path.join(root, "recordings")
        os.makedirs(self.record_dir, exist_ok=True)
        env = {"DOOR_CONSOLE_DIR": self.console_dir, "DOOR_RECORD_DIR": self.record_dir,
               "DOOR_SYSOP_SCREEN": "headless"}
        self.doors = [SocketDoor(build, root, n, env_extra=env, nodelay=nodelay)
                      for n in range(1, count + 1)]
        self.callers = [Stream(d.caller.fileno(), threaded) for d in self.doors]

    def pids(self):
        return [d.proc.pid for d in self.doors]

    def at_ticket(self, timeout=30.0):
        """Every node shows the ticket question to its caller and answers on its socket."""
        for n, caller in enumerate(self.callers, 1):
            if not caller.wait_for(b"Buy it?", 0, timeout):
                raise SystemExit(f"node {n} did not reach the ticket question")
            path = os.path.join(self.console_dir, f"node{n}.sock")
            end = time.monotonic() + timeout
            while not os.path.exists(path):
                if time.monotonic() > end:
                    raise SystemExit(f"node {n} made no console socket")
                time.sleep(0.05)

    def stop(self):
        for d in self.doors:
            d.stop()


class WebServer:
    def __init__(self, build, root, nodes):
        self.token = secrets.token_hex(16)
        token_file = os.path.join(root, "web.token")
        fd = os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, (self.token + "\n").encode())
        os.close(fd)
        env = dict(os.environ, DOOR_CONSOLE_DIR=nodes.console_dir,
                   DOOR_RECORD_DIR=nodes.record_dir, DOOR_WEB_TOKEN_FILE=token_file)
        self.log_path = os.path.join(root, "web.log")
        self.said = []  # its standard output's lines
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([os.path.join(build, "sploshner"), "--web", "127.0.0.1:0"],
                                         cwd=root, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=log, text=True)
        threading.Thread(target=lambda: self.said.extend(self.proc.stdout), daemon=True).start()
        # It names the address it bound (a free port) on its first line.
        end = time.monotonic() + 10
        while not self.said and self.proc.poll() is None and time.monotonic() < end:
            time.sleep(0.02)
        m = re.match(r"http://(127\.0\.0\.1:(\d+))/", self.said[0] if self.said else "")
        if not m:
            self.stop()
            raise SystemExit(f"sploshner --web did not start as expected:\n{self.log()}")
        self.host, self.port = m.group(1), int(m.group(2))

    @property
    def pid(self):
        return self.proc.pid

    def url(self):
        return f"http://{self.host}/#token={self.token}"

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return "".join(self.said) + f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class WsClient:
    """The page's side of /ws. rcvbuf shrinks the receive buffer before the connect (a client
    that stops reading then fills it, and the server's send buffer, quickly)."""

    def __init__(self, server, rcvbuf=None, timeout=10.0):
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", server.port))
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /ws HTTP/1.1\r\nHost: {server.host}\r\n"
                   f"Origin: http://{server.host}\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   f"Sec-WebSocket-Key: {key}\r\n"
                   f"Sec-WebSocket-Protocol: sploshner-web-1, token.{server.token}\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit(f"/ws closed during the handshake: {head!r}")
            head += chunk
        head, self.buf = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise SystemExit(f"/ws refused: {head.decode(errors='replace')}")
        self.sock.settimeout(None)
        self.closed = False
        self.texts, self.screens = [], {}
        self.kind, self.parts = None, bytearray()

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + body)

    def send_text(self, text):
        self._send(0x1, text.encode())

    def _frame(self):
        """One whole frame off the buffer, or None."""
        b = self.buf
        if len(b) < 2:
            return None
        n, at = b[1] & 0x7F, 2
        if n == 126:
            if len(b) < 4:
                return None
            n, at = struct.unpack(">H", b[2:4])[0], 4
        elif n == 127:
            if len(b) < 10:
                return None
            n, at = struct.unpack(">Q", b[2:10])[0], 10
        if len(b) < at + n:
            return None
        self.buf = b[at + n:]
        return b[0] & 0x80, b[0] & 0x0F, b[at:at + n]

    def pump(self, timeout):
        """Waits up to `timeout` for bytes and takes the whole messages among them: text ones
        onto self.texts, each node's terminal bytes onto self.screens[node]. False when nothing
        came or the server closed."""
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        chunk = self.sock.recv(262144) if r else b""
        if r and not chunk:
            self.closed = True
        self.buf += chunk
        while (frame := self._frame()) is not None:
            fin, opcode, payload = frame
            if opcode == 0x8:
                self.closed = True
            elif opcode == 0x9:
                self._send(0xA, payload)
            elif opcode in (0x0, 0x1, 0x2):
                if opcode:
                    self.kind, self.parts = opcode, bytearray()
                self.parts += payload
                if fin and self.kind == 0x1:
                    self.texts.append(self.parts.decode())
                elif fin and self.parts:
                    self.screens.setdefault(self.parts[0], bytearray()).extend(self.parts[1:])
        return bool(chunk)

    def screen(self, node):
        """The node's terminal bytes as a Stream-like thing to wait on."""
        return NodeScreen(self, node)

    def drain_in_thread(self):
        """Reads and drops everything from now on: a page that keeps up."""
        def run():
            try:
                while self.sock.recv(262144):
                    pass
            except OSError:
                pass
        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t

    def close(self):
        self.sock.close()


class NodeScreen(Stream):
    """One node's screen messages on a WebSocket, waited on as a Stream is."""

    def __init__(self, ws, node):
        self.ws, self.node = ws, node
        self.threaded = False
        self.got = ws.screens.setdefault(node, bytearray())

    @property
    def closed(self):
        return self.ws.closed

    def pull(self, timeout):
        n = len(self.got)
        end = time.monotonic() + timeout
        while len(self.got) == n and not self.ws.closed and time.monotonic() < end:
            self.ws.pump(end - time.monotonic())
        return len(self.got) > n


@contextlib.contextmanager
def web_console(build, prefix, count=1, threaded=True, nodelay=False):
    """`count` nodes at the ticket question and the web console over them, in a fresh directory
    that is removed afterwards: (nodes, server)."""
    root = tempfile.mkdtemp(prefix=prefix)
    nodes = server = None
    try:
        nodes = Nodes(build, root, count, threaded, nodelay)
        nodes.at_ticket()
        server = WebServer(build, root, nodes)
        yield nodes, server
    finally:
        if server:
            server.stop()
        if nodes:
            nodes.stop()
        shutil.rmtree(root, ignore_errors=True)


def open_chat(send, caller, settle=None):
    """F9 sent as the sysop's key: the node's chat, shown to its caller; then waits until
    `settle` (the caller's stream when not given) is quiet."""
    since = caller.mark()
    send(F9)
    if not caller.wait_for(b"Clear Window", since):
        raise SystemExit("F9 opened no chat")
    (settle or caller).quiet(0.3)


def keys_to(ws, node=1):
    """The page's way to type into `node`, once the server's link to it is up (its screen has
    come: keys sent before are dropped)."""
    if not ws.screen(node).wait_for(b"Buy it?"):
        raise SystemExit(f"the WebSocket showed no screen of node {node}")
    return lambda keys: ws.send_text(f"keys {node} {keys}")


def close_chat(send, caller):
    """Esc leaves the chat: the caller's screen is the ticket question again."""
    since = caller.mark()
    send(ESC)
    if not caller.wait_for(b"Buy it?", since):
        raise SystemExit("Esc did not end the chat")
    caller.quiet(0.3)


def chat_keys(count):
    """The keys typed into a chat: letters, and Enter after every 60 so no line wraps."""
    for i in range(count):
        yield chr(ord("a") + i % 26), i % 60 == 59


def process_tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def tree_usage(pids):
    """{pid: (cpu ns, wake-ups)} of the processes still there."""
    out = {}
    for p in pids:
        try:
            out[p] = (cpu_ns(p), wakeups(p))
        except (OSError, ValueError):
            pass
    return out


class Browser:
    """bench/web_browser.mjs under node: chromium headless on the server's page. It prints one
    JSON line when it has done what its mode asks; `watch` then holds the page until its stdin
    closes."""

    def __init__(self, server, mode, *args):
        modules = os.environ.get("BENCH_BROWSER_MODULES") or os.path.join(
            HERE, "..", "tests", "browser", "node_modules")
        if not os.path.isdir(os.path.join(modules, "playwright-core")):
            raise SystemExit(f"no playwright-core in {modules} (run `npm ci` in tests/browser, "
                             "or set BENCH_BROWSER_MODULES)")
        self.proc = subprocess.Popen(
            ["node", os.path.join(HERE, "web_browser.mjs"), mode, server.url(),
             os.path.abspath(modules)] + [str(a) for a in args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def result(self):
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait()
            raise SystemExit(f"the browser gave no answer (exit {self.proc.returncode})")
        got = json.loads(line)
        if "error" in got:
            raise SystemExit(f"the browser: {got['error']}")
        return got

    def chromium_pids(self):
        return [p for p in process_tree(self.proc.pid) if p != self.proc.pid]

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def echo_times(stream, send, count, gap=0.0):
    """Types `count` chat keys with send(key), `gap` seconds after each echo (what came
    meanwhile taken); each letter's seconds until `stream` shows it."""
    times = []
    for key, enter in chat_keys(count):
        if gap:
            time.sleep(gap)
            while stream.pull(0):
                pass
        since = stream.mark()
        t0 = time.perf_counter()
        send(key)
        if not stream.wait_for(key.encode(), since, 10.0):
            raise SystemExit(f"no echo of key {len(times) + 1} ({key!r})")
        times.append(time.perf_counter() - t0)
        if enter:
            send("\r")
            stream.quiet(0.02, 1.0)
    return times


def figures(name, seconds, unit=1e3):
    """One line: median and p99 of a list of seconds, in ms."""
    med, p99 = median_p99(seconds)
    return f"{name:<34} {len(seconds):4d} keys  median {med * unit:7.3f} ms  p99 {p99 * unit:7.3f} ms"
