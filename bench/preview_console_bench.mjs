// A previewed page that logs 10,000 console messages in one second, and the app window's
// frame times meanwhile, against a peer in the same run: the same page in the pane's live
// frame, whose document the pane cannot reach, so that no inspector reports its console.
// Ours is the pane's snapshot copy, whose inspector posts every message to the pane's console.
//   node bench/preview_console_bench.mjs [--messages 10000]
import { createServer } from "node:http";

import { openBenchPage } from "./page_bench.mjs";
import { harness } from "./terminal_app.mjs";

const argv = process.argv.slice(2);
const messages = argv.includes("--messages") ? Number(argv[argv.indexOf("--messages") + 1]) : 10000;

// Starts logging when its parent asks: `messages` lines spread evenly over 1 s.
const PAGE = `<!doctype html><html><head><title>flood</title></head><body><h1>flood</h1><script>
  addEventListener("message", (e) => {
    if (e.data !== "flood") return;
    let n = 0;
    const start = performance.now();
    const t = setInterval(() => {
      // Timers in a frame may fire late: each tick catches up with the clock.
      const due = Math.min(${messages}, Math.ceil(((performance.now() - start) / 1000) * ${messages}));
      while (n < due) console.log("line " + n++ + " of the flood");
      if (n < ${messages}) return;
      clearInterval(t);
      parent.postMessage({ type: "flood-done", ms: performance.now() - start }, "*");
    }, 10);
  });
</script></body></html>`;

const server = createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(PAGE);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://localhost:${server.address().port}/`;

const page = await openBenchPage(() => typeof window.__torvanelTest?.chat === "object", "the chat handle");
const { browser } = page;
const until = async (fn, what, ms = 20000) => {
  const start = Date.now();
  while (!(await fn())) {
    if (Date.now() - start > ms) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};
const frameSrc = () => browser.execute(() => document.querySelector("[data-preview-frame]")?.getAttribute("src") ?? "");

// The app window's frames while the page logs: their mean, 95th percentile and longest
// interval; and how long the page took to log it all (1 s when nothing holds it up).
const measure = () =>
  browser.executeAsync((done) => {
    const gaps = [];
    let last = performance.now();
    let on = true;
    const tick = (t) => {
      gaps.push(t - last);
      last = t;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // Frames are counted until the page has logged its last line.
    const onDone = (e) => {
      if (e.data?.type !== "flood-done") return;
      on = false;
      removeEventListener("message", onDone);
      const sorted = [...gaps].sort((a, b) => a - b);
      const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
      done({ frames: gaps.length, meanMs: mean, p95Ms: sorted[Math.floor(sorted.length * 0.95)], maxMs: sorted.at(-1), floodMs: e.data.ms });
    };
    addEventListener("message", onDone);
    document.querySelector("[data-preview-frame]").contentWindow.postMessage("flood", "*");
  });

try {
  // The side pane's "Browser", and the address typed into its bar.
  const click = (q) => browser.execute((sel) => document.querySelector(sel)?.click() ?? null, q);
  const open = '[data-surface-buttons] [aria-label="Open side pane"]';
  await until(() => browser.execute((q) => !!document.querySelector(q), open), "the button row");
  await click(open);
  await until(() => browser.execute(() => !!document.querySelector("[data-side-pane] [data-panel-action=browser]")), "Browser in the picker");
  await click("[data-side-pane] [data-panel-action=browser]");
  await until(() => browser.execute(() => !!document.querySelector("[data-preview-address]")), "the preview");
  await browser.execute(() => document.querySelector("[data-preview-address]").focus());
  await harness.realInput(() => browser).typeText(url);
  await browser.keys(["Enter"]);
  await until(async () => (await frameSrc()) === url, "the live frame").catch(async (e) => {
    const seen = await browser.execute(() => [
      document.querySelectorAll("[data-preview-pane]").length,
      document.querySelector("[data-preview-frame]")?.getAttribute("src"),
    ]);
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  });
  await new Promise((r) => setTimeout(r, 1500));
  const peer = await measure();

  // The mode strip's "Snapshot view".
  await browser.execute(() => document.querySelector(".tv-preview-strip button:nth-child(2)").click());
  await until(async () => (await frameSrc()).startsWith("torvanel-preview://"), "the snapshot frame");
  await new Promise((r) => setTimeout(r, 1500));
  const ours = await measure();
  // The console keeps its newest 200: the pane heard the flood to its end.
  await new Promise((r) => setTimeout(r, 1000));
  await browser.execute(() => document.querySelector("[data-preview-console-toggle]").click());
  const last = await browser.execute(() => [...document.querySelectorAll("[data-console-entry]")].at(-1)?.textContent ?? "");
  console.log(
    JSON.stringify({
      bench: `preview-console-${messages}`,
      peer,
      ours,
      lastEntry: last,
      meanRatio: ours.meanMs / peer.meanMs,
      p95Ratio: ours.p95Ms / peer.p95Ms,
    }),
  );
} finally {
  await page.close();
  server.close();
}
