// The app window resized for 2 s (xdotool under Xvfb) while the side pane's preview shows a
// page, and, frame by frame, how far the page's own viewport trails the pane's rectangle: ours
// is another site in the back end's web view over the pane, the peer the same page of a dev
// server in the pane's frame, in the same pane and the same run (rounds alternate).
//
// Each side keeps its own frame clock: the app page records the pane's rectangle in window
// pixels (its CSS pixels × the app's zoom, as the pane sends it), the shown page its viewport
// size, both stamped on the same wall clock. A page frame that shows the size the pane had k
// app frames before is k frames behind.
//   node bench/preview_window_resize_bench.mjs [--rounds 2] [--ms 2000] [--zoom 1.2]
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { promisify } from "node:util";

import { openBenchPage } from "./page_bench.mjs";
import { harness } from "./terminal_app.mjs";

const argv = process.argv.slice(2);
const arg = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const rounds = arg("--rounds", 2);
const resizeMs = arg("--ms", 2000);
const zoom = arg("--zoom", 0);
const run = promisify(execFile);

// Records its viewport size on every frame and hands the records to its server in batches.
const PROBE = `<!doctype html><html><head><title>probe</title><style>html,body{margin:0;height:100%;background:#f0f}</style></head><body><script>
  let seen = [];
  const tick = (t) => {
    seen.push([performance.timeOrigin + t, innerWidth, innerHeight]);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  setInterval(() => {
    if (!seen.length) return;
    const body = JSON.stringify(seen);
    seen = [];
    fetch("/report", { method: "POST", body }).catch(() => {});
  }, 200);
</script></body></html>`;

let reports = [];
const handler = (req, res) => {
  if (req.method === "POST" && req.url === "/report") {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      try {
        reports.push(...JSON.parse(body));
      } catch {}
      res.writeHead(204).end();
    });
    return;
  }
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  res.end(PROBE);
};
// The frame shows loopback dev servers; any other host goes to the web view.
const listenOn = (host) =>
  new Promise((resolve) => {
    const server = createServer(handler);
    server.listen(0, host, () => resolve(server));
  });
const local = await listenOn("127.0.0.1");
const other = await listenOn("127.0.0.2");
const urls = { frame: `http://localhost:${local.address().port}/`, native: `http://127.0.0.2:${other.address().port}/` };

const page = await openBenchPage(() => typeof window.__torvanelTest?.chat === "object", "the chat handle");
const { browser, xvfb } = page;
const { until, windowsWithRole, realInput } = harness;
const x11 = { env: { ...process.env, DISPLAY: xvfb.display } };

// The pane's rectangle in window pixels on every app frame until stopped.
const startRecording = (sel) =>
  browser.execute((q) => {
    const zoom = Number(getComputedStyle(document.documentElement).getPropertyValue("--app-zoom")) || 1;
    window.__paneRects = [];
    window.__recording = true;
    const tick = (t) => {
      const el = document.querySelector(q);
      if (el) {
        const r = el.getBoundingClientRect();
        window.__paneRects.push([performance.timeOrigin + t, r.width * zoom, r.height * zoom]);
      }
      if (window.__recording) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, sel);
const stopRecording = () => browser.execute(() => ((window.__recording = false), window.__paneRects));

// One process resizes the window along a triangle of sizes, a step each frame or so.
function resizeChain(id, ms) {
  const steps = Math.round(ms / 16);
  const args = [];
  for (let i = 0; i <= steps; i++) {
    const phase = 1 - Math.abs((((i / steps) * 4) % 2) - 1);
    args.push("windowsize", id, String(Math.round(1300 + 300 * phase)), String(Math.round(800 + 150 * phase)), "sleep", "0.016");
  }
  return args;
}

// How many app frames the shown page's size trails the pane's: for each page frame during the
// resize, the latest app frame at or before it, and how far back the pane last had that size.
function lag(paneRects, pageFrames, from, to) {
  const same = (a, w, h) => Math.abs(a[1] - w) <= 1 && Math.abs(a[2] - h) <= 1;
  const behind = [];
  let unmatched = 0;
  for (const [t, w, h] of pageFrames) {
    if (t < from || t > to) continue;
    // Stamps of one frame taken in two documents differ by their time origins' rounding.
    const i = paneRects.findLastIndex((r) => r[0] <= t + 1);
    if (i < 0) continue;
    let k = i;
    while (k >= 0 && !same(paneRects[k], w, h)) k--;
    if (k < 0) unmatched++;
    // Behind by the time since the pane moved on from the size shown.
    else behind.push({ frames: i - k, ms: k === i ? 0 : t - paneRects[k + 1][0] });
  }
  const sorted = (key) => behind.map((b) => b[key]).sort((a, b) => a - b);
  const at = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(p * xs.length))] : null);
  const frames = sorted("frames");
  const ms = sorted("ms");
  return {
    pageFrames: behind.length + unmatched,
    unmatched,
    framesBehind: { p50: at(frames, 0.5), p95: at(frames, 0.95), max: frames.at(-1) ?? null },
    msBehind: { p50: at(ms, 0.5), p95: at(ms, 0.95), max: ms.at(-1) ?? null },
  };
}

try {
  const exists = (q) => browser.execute((sel) => !!document.querySelector(sel), q);
  await harness.openBrowserPane(browser);
  const [main] = await until(
    async () => {
      const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
      return shown.length > 0 && shown;
    },
    "the shown window",
    20000,
  );
  await run("xdotool", ["windowsize", main.id, "1300", "800"], x11);
  if (zoom) await browser.execute((z) => document.documentElement.style.setProperty("--app-zoom", String(z)), zoom);
  const { typeText } = realInput(() => browser);

  async function round(kind) {
    await browser.execute(() => {
      const box = document.querySelector("[data-preview-address]");
      box.focus();
      box.select();
    });
    await browser.keys(["Backspace"]);
    await typeText(urls[kind]);
    await browser.keys(["Enter"]);
    const sel = kind === "frame" ? "[data-side-pane] iframe[data-preview-frame]" : "[data-side-pane] [data-preview-native]";
    await until(() => exists(sel), `the ${kind} engine`, 20000);
    reports = [];
    await until(() => reports.length > 30, `the ${kind} page's frames`, 20000);
    await new Promise((r) => setTimeout(r, 500));
    await startRecording(sel);
    reports = [];
    const from = Date.now();
    await run("xdotool", resizeChain(main.id, resizeMs), x11);
    const to = Date.now();
    await new Promise((r) => setTimeout(r, 700));
    const paneRects = await stopRecording();
    const pageFrames = reports.slice();
    const during = paneRects.filter((r) => r[0] >= from && r[0] <= to);
    // The pane must have changed size for the figures to mean anything.
    const sizes = new Set(during.map((r) => `${Math.round(r[1])}x${Math.round(r[2])}`)).size;
    const range = (i) => [Math.round(Math.min(...during.map((r) => r[i]))), Math.round(Math.max(...during.map((r) => r[i])))];
    return {
      kind,
      resizeMs: to - from,
      appFrames: during.length,
      paneSizes: sizes,
      widths: range(1),
      heights: range(2),
      ...lag(paneRects, pageFrames, from, to),
    };
  }

  const results = [];
  for (let i = 0; i < rounds; i++) for (const kind of ["frame", "native"]) results.push(await round(kind));
  const of = (kind) => results.filter((r) => r.kind === kind);
  const worst = (kind, key) => Math.max(...of(kind).map((r) => r.framesBehind[key] ?? Infinity));
  console.log(
    JSON.stringify({
      bench: "preview-window-resize",
      zoom: await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--app-zoom").trim()),
      rounds: results,
      peerFramesBehindP95: worst("frame", "p95"),
      oursFramesBehindP95: worst("native", "p95"),
      oursFramesBehindP50: worst("native", "p50"),
    }),
  );
} finally {
  await page.close();
  local.close();
  other.close();
}
