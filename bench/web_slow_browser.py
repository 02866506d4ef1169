#!/usr/bin/env python3
"""A page that stops reading must cost the caller nothing: the real binaries on the real clock.

One node runs headless in a fresh game directory, its caller on a loopback TCP socket, and
`sploshner --web` on a loopback port over its console directory. The node's chat is opened
through the web console (F9, then that WebSocket closed), and the caller types --keys letters
into it (Enter after every 60), each --gap after the last one's echo; the figure is the time
from the letter written to the caller's socket to its echo read back from it. Four periods:

  no browser   nobody has the page open
  watching     a WebSocket client that reads everything the server sends
  stuck        a WebSocket client that completed its handshake with a 4 KiB receive buffer and
               never reads again: its socket's buffers fill with the node's screen
  stuck+redraw the same stuck client also sends "redraw 1" every millisecond, asking for whole
               screens it never takes

For each: the echo's median and p99, and the server's resident memory (VmRSS, sampled every
20 ms: at the start and the most seen). Afterwards the stuck client reads what reached it, to
tell whether the server closed it.

The door's side of the caller's socket has TCP_NODELAY set, as the door sets it on the sockets
of its own listen and connect lines; on a handed socket the door leaves Nagle as the BBS set
it, and an echo that follows another small write then waits for the caller's delayed ACK
(about 40 ms: --nagle shows it).

  python3 bench/web_slow_browser.py BUILD_DIR [--keys 300] [--gap 0.02] [--nagle]
"""
import argparse
import os
import socket
import threading
import time

from webconsole import (WsClient, echo_times, figures, keys_to, load_average, open_chat,
                        rss_kb, web_console)


class RssSampler:
    def __init__(self, pid):
        self.pid, self.start, self.most = pid, rss_kb(pid), 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.most = max(self.most, rss_kb(self.pid))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return f"VmRSS {self.start / 1024:.1f} MiB at the start, at most {self.most / 1024:.1f} MiB"


def flood_redraws(ws, stop):
    """'redraw 1' every millisecond until stop is set or the server closes; the count sent."""
    sent = 0
    while not stop.is_set():
        try:
            ws.send_text("redraw 1")
        except OSError:
            break
        sent += 1
        time.sleep(0.001)
    return sent


def closed_by_server(ws, limit=5.0):
    """Reads what waits for the stuck client; (bytes, whether the server had closed it)."""
    got, end = 0, time.monotonic() + limit
    ws.sock.settimeout(0.5)
    while time.monotonic() < end:
        try:
            chunk = ws.sock.recv(262144)
        except socket.timeout:
            return got, False
        except OSError:
            return got, True
        if not chunk:
            return got, True
        got += len(chunk)
    return got, False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--keys", type=int, default=300)
    ap.add_argument("--gap", type=float, default=0.02)
    ap.add_argument("--nagle", action="store_true",
                    help="leave Nagle on the door's side of the caller's socket")
    a = ap.parse_args()
    with web_console(os.path.abspath(a.build), "web-slow-", threaded=False,
                     nodelay=not a.nagle) as (nodes, server):
        caller = nodes.callers[0]
        sock = nodes.doors[0].caller
        print(f"load average at the start: {load_average()}")
        opener = WsClient(server)
        open_chat(keys_to(opener), caller)
        opener.close()
        time.sleep(1)

        def echo(name):
            keys = echo_times(caller, lambda k: sock.sendall(k.encode()), a.keys, a.gap)
            print(figures(name, keys))

        rss = RssSampler(server.pid)
        echo("no browser")
        print(f"  {rss.stop()}")

        watcher = WsClient(server)
        watcher.drain_in_thread()
        time.sleep(1)
        rss = RssSampler(server.pid)
        echo("a WebSocket client reading")
        print(f"  {rss.stop()}")
        watcher.close()
        time.sleep(1)

        stuck = WsClient(server, rcvbuf=4096)
        time.sleep(1)
        rss = RssSampler(server.pid)
        echo("a WebSocket client never reading")
        print(f"  {rss.stop()}")

        rss = RssSampler(server.pid)
        stop = threading.Event()
        flood = {}
        t = threading.Thread(target=lambda: flood.update(sent=flood_redraws(stuck, stop)))
        t.start()
        echo("the same, asking for redraws")
        stop.set()
        t.join()
        print(f"  {rss.stop()}; {flood['sent']} redraws asked")
        waiting, closed = closed_by_server(stuck)
        print(f"  the stuck client then read {waiting} bytes; the server had "
              f"{'closed it' if closed else 'kept it open'}")
        stuck.close()
        print(f"load average at the end: {load_average()}")


if __name__ == "__main__":
    main()
