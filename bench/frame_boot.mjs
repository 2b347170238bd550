// Boot of the page frame: time from starting the app to its window mapped, and to the
// frame's first paint; against the same ui/dist served by `python3 -m http.server` and loaded
// into the same web view in the same run. Prints one JSON line per run and the medians.
//   node bench/frame_boot.mjs [--build build] [--runs 5]
import { spawn } from "node:child_process";
import { join } from "node:path";

import { harness, source } from "./terminal_app.mjs";

const { freePort, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } = harness;
const argv = process.argv.slice(2);
const runs = argv.includes("--runs") ? Number(argv[argv.indexOf("--runs") + 1]) : 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// First contentful paint of the page now loaded, in ms after its navigation started.
const firstPaint = (browser) =>
  until(
    () =>
      browser.execute(() => {
        const entry = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
        return entry ? entry.startTime : null;
      }),
    "a paint entry",
    15000,
  );

const xvfb = await startXvfb();
const port = await freePort();
const server = spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1", "--directory", join(source, "ui", "dist")], { stdio: "ignore" });
const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const home = tempHome();
    const driver = await startDriver(xvfb.display, home.env);
    const started = performance.now();
    const browser = await startSession(driver, [home.home]);
    try {
      await until(async () => (await windowsWithRole(xvfb.display, "main")).some((w) => w.mapped), "the window mapped", 20000);
      const mapped = performance.now() - started;
      const app = await firstPaint(browser);
      await browser.url(`http://127.0.0.1:${port}/`);
      const served = await firstPaint(browser);
      const row = { mappedMs: Math.round(mapped), appPaintMs: Math.round(app), servedPaintMs: Math.round(served), ratio: +(app / served).toFixed(2) };
      results.push(row);
      console.log(JSON.stringify(row));
    } finally {
      await browser.deleteSession().catch(() => {});
      driver.stop();
      home.remove();
    }
  }
  console.log(
    JSON.stringify({
      median: {
        mappedMs: median(results.map((r) => r.mappedMs)),
        appPaintMs: median(results.map((r) => r.appPaintMs)),
        servedPaintMs: median(results.map((r) => r.servedPaintMs)),
        ratio: median(results.map((r) => r.ratio)),
      },
    }),
  );
} finally {
  server.kill();
  xvfb.stop();
}
