// The page's proxied fetch (`localProxyFetch` over `ai_http_stream`) against the page's own
// fetch to the same loopback fake provider, in the same page and run: throughput and time to
// the first byte of a streamed completion. Prints one JSON line per run and the medians.
//   node bench/chat_proxy_fetch.mjs [--build build] [--runs 5] [--mib 16] [--event-bytes 4096]
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { harness } from "./terminal_app.mjs";

const { inPage, startDriver, startSession, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) : fallback);
const runs = option("--runs", 5);
const mib = option("--mib", 16);
const eventBytes = option("--event-bytes", 4096);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const fake = spawn(join(harness.buildDir, "tests", "fake_provider_serve"), ["--bulk-bytes", String(mib << 20), "--event-bytes", String(eventBytes)], {
  stdio: ["pipe", "pipe", "inherit"],
});
const base = await new Promise((resolve, reject) => {
  createInterface({ input: fake.stdout }).once("line", resolve);
  fake.once("error", reject);
});
const xvfb = await startXvfb();
const home = tempHome();
mkdirSync(join(home.home, "project"));
const driver = await startDriver(xvfb.display, home.env);
const browser = await startSession(driver, [join(home.home, "project")]);

// One streamed completion read to its end; `proxied` picks the fetch.
const measure = (proxied) =>
  inPage(
    browser,
    async (t, url, useProxy) => {
      const go = useProxy ? t.chat.localProxyFetch : (...a) => fetch(...a);
      const started = performance.now();
      // text/plain keeps the page's own fetch a simple request (no preflight), as the proxy's is.
      const response = await go(url, {
        method: "POST",
        headers: { "content-type": "text/plain" },
        body: JSON.stringify({ model: "bulk", stream: true, messages: [{ role: "user", content: "go" }] }),
      });
      const reader = response.body.getReader();
      let first = null;
      let bytes = 0;
      let chunks = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (first === null) first = performance.now() - started;
        bytes += value.length;
        chunks++;
      }
      return { status: response.status, firstMs: first, totalMs: performance.now() - started, bytes, chunks };
    },
    `${base}/chat/completions`,
    proxied,
  ).then((r) => {
    if (r.failed) throw new Error(r.failed);
    return r.ok;
  });

const rows = [];
try {
  await browser.setTimeout({ script: 600000 });
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the chat test handle", 30000);
  await measure(true); // warm-up of both paths
  await measure(false);
  for (let i = 0; i < runs; i++) {
    const proxy = await measure(true);
    const direct = await measure(false);
    if (proxy.bytes !== direct.bytes) throw new Error(`the two reads differ: ${proxy.bytes} vs ${direct.bytes} bytes`);
    const mbps = (r) => r.bytes / 1e6 / (r.totalMs / 1000);
    const row = {
      bytes: proxy.bytes,
      proxyMBps: +mbps(proxy).toFixed(1),
      directMBps: +mbps(direct).toFixed(1),
      ratio: +(mbps(proxy) / mbps(direct)).toFixed(2),
      proxyFirstMs: +proxy.firstMs.toFixed(1),
      directFirstMs: +direct.firstMs.toFixed(1),
      proxyChunks: proxy.chunks,
      directChunks: direct.chunks,
      addedMsPerChunk: +((proxy.totalMs - direct.totalMs) / proxy.chunks).toFixed(3),
    };
    rows.push(row);
    console.log(JSON.stringify(row));
  }
  const m = (k) => median(rows.map((r) => r[k]));
  const summary = {
    median: {
      proxyMBps: m("proxyMBps"),
      directMBps: m("directMBps"),
      ratio: m("ratio"),
      proxyFirstMs: m("proxyFirstMs"),
      directFirstMs: m("directFirstMs"),
      addedMsPerChunk: m("addedMsPerChunk"),
    },
    targets: { ratio: ">= 0.8", addedMsPerChunk: "<= 0.2" },
  };
  summary.met = summary.median.ratio >= 0.8 && summary.median.addedMsPerChunk <= 0.2;
  console.log(JSON.stringify(summary));
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  fake.stdin.end();
  home.remove();
}
