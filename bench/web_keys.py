#!/usr/bin/env python3
"""A key typed at the sysop's end -> the node's screen showing it: the web console against the
terminal console, the real binaries on the real clock.

One node runs headless in a fresh game directory, its caller on a loopback TCP socket, and
`sploshner --web` on a loopback port over the node's console directory. In the node's chat (F9),
where every letter the sysop types shows at once, --keys letters are typed (Enter after every
60) along three paths, one after the other, each twice: back to back (the next key as soon as
the last one showed) and --gap apart (as a person types):

  console   `sploshner --console 1` on a pty: the letter written to the pty master -> its echo
            read back from the master
  raw ws    a WebSocket client of the server (no browser): "keys 1 x" sent -> the binary
            screen message of node 1 that holds the x
  page      chromium headless on the page (bench/web_browser.mjs, playwright-core from
            tests/browser/node_modules): the letter's keydown in the opened large terminal ->
            window.sploshnerWeb.largeTerminal()'s buffer holding it; also split at the page's
            WebSocket send and its last screen message before the echo

Median and p99 of each; the raw path against the page tells the page's share from the server's.
Back to back, a node's console frames come at most every 33 ms (as its sysop terminal's do), so
each echo waits for the next frame; keys apart show the path itself.

  python3 bench/web_keys.py BUILD_DIR [--keys 300] [--gap 0.1] [--no-browser]
"""
import argparse
import fcntl
import os
import pty
import re
import signal
import struct
import subprocess
import termios
import time

from webconsole import (Browser, Stream, WsClient, close_chat, echo_times, figures, load_average,
                        keys_to, open_chat, web_console)


class PtyConsole:
    """`sploshner --console 1` on an 80x25 pty of its own."""

    def __init__(self, build, console_dir, node):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.environ.update(DOOR_CONSOLE_DIR=console_dir, TERM="xterm")
            program = os.path.join(build, "sploshner")
            os.execv(program, [program, "--console", str(node)])
        self.screen = Stream(self.master)

    def send(self, keys):
        os.write(self.master, keys.encode())

    def stop(self):
        self.send("\x03")  # Ctrl-C detaches
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.screen.quiet(0.05, 0.1)
            if os.waitpid(self.pid, os.WNOHANG)[0]:
                break
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


def typed(name, screen, send, caller, a):
    """The chat's keys along one path, back to back and then --gap apart; figures printed."""
    for gap in (0.0, a.gap):
        open_chat(send, caller, screen)
        keys = echo_times(screen, send, a.keys, gap)
        close_chat(send, caller)
        print(figures(f"{name}, {spacing(gap)}", keys))


def spacing(gap):
    return f"{gap * 1e3:.0f} ms apart" if gap else "back to back"


def server_calls(path):
    """(ms since the epoch, call, first bytes) of the server's recvfrom/sendto in an strace -ttt
    log: a page's text frame read starts with \\201, a screen message sent with \\202."""
    out = []
    with open(path) as f:
        for line in f:
            m = re.match(r'([\d.]+) (recvfrom|sendto)\(\d+, "(\\\d{3})', line)
            if m:
                out.append((float(m.group(1)) * 1e3, m.group(2), m.group(3)))
    return out


def split_at_server(got, calls):
    """Each key's page send -> the server's read of it -> the server's send of the screen
    message -> the page's message event, in seconds: three lists."""
    reads = [t for t, call, head in calls if call == "recvfrom" and head == "\\201"]
    writes = [t for t, call, head in calls if call == "sendto" and head == "\\202"]
    out, inside, back = [], [], []
    for sent, message in zip(got["sent_at"], got["message_at"]):
        read = next((t for t in reads if t >= sent - 1.0), None)
        write = max((t for t in writes if t <= message + 1.0), default=None)
        if read is None or write is None or not sent - 1.0 <= read <= write <= message + 1.0:
            continue
        out.append((read - sent) / 1e3)
        inside.append((write - read) / 1e3)
        back.append((message - write) / 1e3)
    return out, inside, back


def page_split(server, a):
    """One more page pass, --gap apart, with strace -ttt on the server: where the time goes."""
    log = os.path.join(os.path.dirname(server.log_path), "web.strace")
    st = subprocess.Popen(["strace", "-ttt", "-e", "trace=recvfrom,sendto", "-o", log, "-p",
                           str(server.pid)], stderr=subprocess.DEVNULL)
    time.sleep(1)
    browser = Browser(server, "keys", a.keys, round(a.gap * 1e3))
    got = browser.result()
    browser.stop()
    st.terminate()
    st.wait()
    parts = split_at_server(got, server_calls(log))
    print(f"page, {spacing(a.gap)}, strace on the server ({len(parts[0])} keys paired):")
    for name, seconds in zip(("  page send -> server read", "  server read -> server send",
                              "  server send -> page message"), parts):
        print(figures(name, seconds))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--gap", type=float, default=0.1, help="seconds between keys, second pass")
    ap.add_argument("--no-browser", action="store_true")
    ap.add_argument("--split", action="store_true",
                    help="a third page pass with strace on the server: the page's share apart")
    a = ap.parse_args()
    with web_console(os.path.abspath(a.build), "web-keys-") as (nodes, server):
        caller = nodes.callers[0]
        print(f"load average at the start: {load_average()}")

        console = PtyConsole(os.path.abspath(a.build), nodes.console_dir, 1)
        if not console.screen.wait_for(b"Buy it?"):
            raise SystemExit("the console showed no screen")
        typed("console (pty)", console.screen, console.send, caller, a)
        console.stop()

        ws = WsClient(server)
        send = keys_to(ws)
        typed("raw ws", ws.screen(1), send, caller, a)
        ws.close()

        if not a.no_browser:
            for gap in (0.0, a.gap):
                browser = Browser(server, "keys", a.keys, round(gap * 1e3))
                got = browser.result()
                browser.stop()
                for name, key in ((f"page, {spacing(gap)}", "keys_ms"),
                                  ("  keydown -> WebSocket send", "send_ms"),
                                  ("  send -> last screen message", "wire_ms")):
                    print(figures(name, [ms / 1e3 for ms in got[key]]))
            if a.split:
                page_split(server, a)
        print(f"load average at the end: {load_average()}")


if __name__ == "__main__":
    main()
