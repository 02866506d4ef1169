#!/usr/bin/env python3
"""The web console's cost while nothing happens, measured from outside its process.

--nodes nodes (default 8) run headless at the ticket question, each in a fresh game directory
with its caller on a loopback TCP socket (the callers stay silent), and `sploshner --web` on a
loopback port over their console directory. For --seconds each, four periods:

  no browser     nobody has the page open: the server holds no node connection
  about:blank    chromium headless (bench/web_browser.mjs) on an empty page: the browser's
                 own cost, for the next period to be read against
  one browser    chromium headless has the page open, the wall showing every node; each
                 node's status line clock still ticks once a second
  after          the browser has gone again

For each: the server's CPU (/proc/PID/schedstat, as a share of one core), its wake-ups a second
(voluntary context switches) and its open descriptors; the nodes' together beside it; and in
the browser's period chromium's own (every process under the puppet, those there at both ends).

  python3 bench/web_idle.py BUILD_DIR [--seconds 30] [--nodes 8] [--no-browser]
"""
import argparse
import os
import time

from webconsole import Browser, load_average, tree_usage, web_console


def usage(groups, seconds):
    """{name: (share of a core in %, wake-ups a second)} of each group of pids over `seconds`."""
    before = {name: tree_usage(pids) for name, pids in groups.items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    out = {}
    for name, pids in groups.items():
        after = tree_usage(pids)
        both = [p for p in after if p in before[name]]
        cpu = sum(after[p][0] - before[name][p][0] for p in both)
        wake = sum(after[p][1] - before[name][p][1] for p in both)
        out[name] = (cpu / 1e9 / wall * 100, wake / wall, len(both))
    return out, wall


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def report(period, got, wall, server):
    print(f"{period} ({wall:.1f} s), load average {load_average()}:")
    for name, (share, wake, count) in got.items():
        what = f"{count} processes" if name != "web console" else f"{descriptors(server.pid)} fds"
        print(f"  {name:<12} {share:8.4f}% of a core  {wake:8.2f} wake-ups/s  ({what})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--nodes", type=int, default=8)
    ap.add_argument("--no-browser", action="store_true")
    a = ap.parse_args()
    with web_console(os.path.abspath(a.build), "web-idle-", a.nodes) as (nodes, server):
        time.sleep(2)
        groups = {"web console": [server.pid], "nodes": nodes.pids()}
        report("no browser", *usage(groups, a.seconds), server)
        if a.no_browser:
            return
        for mode, period in (("blank", "chromium on about:blank"),
                             ("watch", "one browser watching the wall")):
            browser = Browser(server, mode, a.nodes)
            try:
                browser.result()
                time.sleep(2)
                watched = dict(groups, chromium=browser.chromium_pids())
                report(period, *usage(watched, a.seconds), server)
            finally:
                browser.stop()
            time.sleep(3)
        report("after the browser left", *usage(groups, a.seconds), server)


if __name__ == "__main__":
    main()
