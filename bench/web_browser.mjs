// The browser side of the web console's benchmarks: chromium headless on the server's page,
// driven by playwright-core. Started by bench/webconsole.py; prints one JSON line.
//
//   node web_browser.mjs keys URL MODULES COUNT GAP_MS
//       opens node 1 large, F9 (the chat), types COUNT letters (Enter after every 60), each
//       GAP_MS after the last one showed, Esc;
//       for each letter the time from its keydown in the page to the large terminal's buffer
//       holding it, split at the page's WebSocket send and at the last screen message before
//       the echo was parsed: {"keys_ms": [...], "send_ms": [...], "wire_ms": [...]}, and the
//       wall-clock times (ms since the epoch) of each send and of that message: "sent_at",
//       "message_at"
//   node web_browser.mjs watch URL MODULES NODES
//       waits until the wall shows nodes 1..NODES, prints {"watching": NODES}, then keeps the
//       page open until its stdin closes
//   node web_browser.mjs blank URL MODULES
//       the same with about:blank instead of the page: the browser's own cost
//
// MODULES is a node_modules folder holding playwright-core (tests/browser/node_modules).
// CHROMIUM names the browser (default: chromium on PATH, else /usr/bin/chromium).
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [mode, url, modules, countArg, gapArg] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(modules), '..', 'package.json'));
const { chromium } = require('playwright-core');
const count = Number(countArg);
const gapMs = Number(gapArg || 0);

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    return '/usr/bin/chromium';
  }
}

// Before the page's own script: the times of its WebSocket sends and binary messages.
function watchSocket() {
  const Native = window.WebSocket;
  window.__wire = { sent: 0, message: 0 };
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (typeof e.data !== 'string') window.__wire.message = performance.now();
      });
    }
    send(data) {
      if (typeof data === 'string' && data.startsWith('keys ')) window.__wire.sent = performance.now();
      return super.send(data);
    }
  };
}

// In the page: a terminal's rows, and the wait for one key's echo.
function benchHelpers() {
  const rows = (t) => {
    const b = t.buffer.active;
    const out = [];
    for (let y = 0; y < t.rows; y++) {
      const line = b.getLine(b.viewportY + y);
      out.push(line ? line.translateToString(false) : '');
    }
    return out;
  };
  window.__bench = {
    shows(t, text) {
      return !!t && rows(t).some((r) => r.includes(text));
    },
    // Armed before the key is pressed: resolves when a cell of the large terminal that did not
    // hold the letter holds it.
    arm(letter) {
      const t = window.sploshnerWeb.largeTerminal();
      const before = rows(t);
      let down = null;
      window.addEventListener('keydown', () => { down = performance.now(); },
                              { capture: true, once: true });
      this.pending = new Promise((resolve, reject) => {
        const guard = setTimeout(() => { sub.dispose(); reject(new Error(`no echo of ${letter}`)); },
                                 10000);
        const check = () => {
          if (down === null) return;
          const now = rows(t);
          for (let y = 0; y < now.length; y++) {
            if (now[y] === before[y]) continue;
            for (let x = 0; x < now[y].length; x++) {
              if (now[y][x] === letter && before[y][x] !== letter) {
                const seen = performance.now();
                sub.dispose();
                clearTimeout(guard);
                const w = window.__wire;
                const epoch = performance.timeOrigin;
                resolve({ keys: seen - down, send: w.sent - down, wire: w.message - w.sent,
                          sentAt: epoch + w.sent, messageAt: epoch + w.message });
                return;
              }
            }
          }
        };
        const sub = (t.onWriteParsed || t.onRender).call(t, check);
      });
    },
  };
}

async function waitShows(page, which, text) {
  await page.waitForFunction(
    ([n, s]) => window.sploshnerWeb && window.__bench.shows(
      n ? window.sploshnerWeb.terminal(n) : window.sploshnerWeb.largeTerminal(), s),
    [which, text], { timeout: 20000 });
}

async function openLarge(page, node) {
  const opened = await page.evaluate((n) => {
    if (typeof window.sploshnerWeb.open !== 'function') return false;
    window.sploshnerWeb.open(n);
    return true;
  }, node);
  if (!opened) {
    const box = await page.evaluate((n) => {
      const r = window.sploshnerWeb.terminal(n).element.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }, node);
    await page.mouse.click(box.x, box.y);
  }
  await waitShows(page, 0, 'Buy it?');
  await page.evaluate(() => window.sploshnerWeb.largeTerminal().focus());
}

async function typeKeys(page) {
  const out = { keys_ms: [], send_ms: [], wire_ms: [], sent_at: [], message_at: [] };
  for (let i = 0; i < count; i++) {
    const letter = String.fromCharCode(97 + (i % 26));
    if (gapMs) await page.waitForTimeout(gapMs);
    await page.evaluate((k) => window.__bench.arm(k), letter);
    await page.keyboard.press(letter);
    const t = await page.evaluate(() => window.__bench.pending);
    out.keys_ms.push(t.keys);
    out.send_ms.push(t.send);
    out.wire_ms.push(t.wire);
    out.sent_at.push(t.sentAt);
    out.message_at.push(t.messageAt);
    if (i % 60 === 59) {
      await page.keyboard.press('Enter');
      await page.waitForTimeout(20);
    }
  }
  return out;
}

const args = ['--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(watchSocket);
  await page.addInitScript(benchHelpers);
  await page.goto(mode === 'blank' ? 'about:blank' : url);
  if (mode === 'keys') {
    await waitShows(page, 1, 'Buy it?');
    await openLarge(page, 1);
    await page.keyboard.press('F9');
    await waitShows(page, 0, 'Clear Window');
    await page.waitForTimeout(300);
    const out = await typeKeys(page);
    await page.keyboard.press('Escape');
    await waitShows(page, 0, 'Buy it?');
    console.log(JSON.stringify(out));
  } else if (mode === 'watch' || mode === 'blank') {
    const shown = mode === 'watch' ? count : 0;
    for (let n = 1; n <= shown; n++) await waitShows(page, n, 'Buy it?');
    console.log(JSON.stringify({ watching: shown }));
    process.stdin.resume();
    await new Promise((resolve) => process.stdin.on('end', resolve));
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
} finally {
  await browser.close();
}
