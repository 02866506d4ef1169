// A headless chromium steered one command at a time: each line on stdin is a JSON object
// {"cmd": NAME, ...}, each answer one JSON line on stdout: {"ok": true, "value": ...} or
// {"ok": false, "error": "..."}. The C++ end-to-end tests drive it; the logic is theirs, this only
// does what it is told. Commands:
//   launch                       chromium ($CHROMIUM, else `chromium` on PATH), headless, one page
//   goto {url}                   load url in the current page (value: the HTTP status)
//   waitFor {selector}           until an element matches
//   waitUntil {expr}             until a JS expression is truthy in the page
//   eval {expr}                  a JS expression's value (JSON; a promise is awaited)
//   click {selector}             click the element
//   press {key, selector?}       one key by name ("F7", "Escape", "Enter", "a"), into the element
//                                when given, else wherever the focus is
//   type {text, selector?}       text typed key by key
//   newPage                      a new tab in the same browser, now the current one
//   closePage                    the current tab closed (as a user closes it: no unload prompt);
//                                the newest other tab becomes current
//   screenshot {path, selector?} a PNG of the page or of one element
//   pngStats {path, colours?}    a PNG read back through a canvas in a blank tab: width, height,
//                                distinct colours, the most common ones [rgba hex, count] and
//                                how many pixels have each of the colours asked for (rgba hex)
//   messages                     console messages, page errors and CSP violations seen since the
//                                last call (then forgotten)
//   downloads                    the files the page saved since the last call: [{name, path}]
//                                (the browser's copy, gone once it quits)
//   quit                         the browser closed, the puppet ends
// Every waiting command takes "timeout" (ms, default 30000).
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

let browser = null;
let context = null;
const pages = [];
let collected = { console: [], errors: [], csp: [] };
let downloads = [];

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

function current() {
  const page = pages[pages.length - 1];
  if (!page) throw new Error("no page open");
  return page;
}

function watch(page) {
  page.on("console", (m) => collected.console.push({ type: m.type(), text: m.text() }));
  page.on("pageerror", (e) => collected.errors.push(String(e && e.message ? e.message : e)));
  page.on("download", (d) => downloads.push(d));
  page.on("close", () => {
    const at = pages.indexOf(page);
    if (at >= 0) pages.splice(at, 1);
  });
  pages.push(page);
  return page;
}

async function launch() {
  const args = [
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
  context = await browser.newContext({
    viewport: { width: 1400, height: 1000 },
    acceptDownloads: true,
  });
  // Violations reach the test through a binding, which the page's own policy cannot block.
  await context.exposeBinding("__puppetCspViolation", (_source, v) => collected.csp.push(v));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__puppetCspViolation({
        directive: e.violatedDirective,
        blocked: e.blockedURI,
        source: e.sourceFile,
        line: e.lineNumber,
        sample: e.sample,
      }),
    );
  });
  watch(await context.newPage());
  return chromium.name();
}

async function pngStats(path, colours) {
  const data = "data:image/png;base64," + readFileSync(path).toString("base64");
  const page = await context.newPage();
  try {
    return await page.evaluate(async ([src, asked]) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
      const counts = new Map();
      for (let i = 0; i < px.length; i += 4) {
        const key = ((px[i] << 24) | (px[i + 1] << 16) | (px[i + 2] << 8) | px[i + 3]) >>> 0;
        counts.set(key, (counts.get(key) || 0) + 1);
      }
      const top = [...counts.entries()]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 8)
        .map(([k, n]) => [k.toString(16).padStart(8, "0"), n]);
      const count = {};
      for (const c of asked) count[c] = counts.get(parseInt(c, 16) >>> 0) || 0;
      return { width: canvas.width, height: canvas.height, distinct: counts.size, top, count };
    }, [data, colours || []]);
  } finally {
    await page.close();
  }
}

// Polls the expression from outside the page: playwright's own waiting evaluates a string in
// the page, which a policy without 'unsafe-eval' rightly forbids.
async function waitUntil(expr, timeout) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await current().evaluate(expr)) return true;
    if (Date.now() > end) throw new Error("not true within " + timeout + " ms: " + expr);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function run(c) {
  const timeout = c.timeout ?? 30000;
  switch (c.cmd) {
    case "launch":
      return launch();
    case "goto": {
      const r = await current().goto(c.url, { timeout });
      return r ? r.status() : null;
    }
    case "waitFor":
      await current().waitForSelector(c.selector, { timeout });
      return true;
    case "waitUntil":
      return waitUntil(c.expr, timeout);
    case "eval":
      return await current().evaluate(c.expr);
    case "click":
      await current().click(c.selector, { timeout });
      return true;
    case "press":
      if (c.selector) await current().press(c.selector, c.key, { timeout });
      else await current().keyboard.press(c.key);
      return true;
    case "type":
      if (c.selector) await current().type(c.selector, c.text, { timeout });
      else await current().keyboard.type(c.text);
      return true;
    case "newPage":
      watch(await context.newPage());
      return pages.length;
    case "closePage":
      await current().close({ runBeforeUnload: false });
      return pages.length;
    case "screenshot":
      if (c.selector) await current().locator(c.selector).screenshot({ path: c.path, timeout });
      else await current().screenshot({ path: c.path, timeout });
      return c.path;
    case "pngStats":
      return pngStats(c.path, c.colours);
    case "messages": {
      const out = collected;
      collected = { console: [], errors: [], csp: [] };
      return out;
    }
    case "downloads": {
      const done = downloads;
      downloads = [];
      return Promise.all(
        done.map(async (d) => ({ name: d.suggestedFilename(), path: await d.path() })),
      );
    }
    case "quit":
      if (browser) await browser.close();
      browser = null;
      return true;
    default:
      throw new Error("unknown command " + JSON.stringify(c.cmd));
  }
}

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    const c = JSON.parse(line);
    answer = { ok: true, value: (await run(c)) ?? null };
    if (c.cmd === "quit") {
      process.stdout.write(JSON.stringify(answer) + "\n");
      process.exit(0);
    }
  } catch (e) {
    answer = { ok: false, error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
if (browser) await browser.close();
