// The shared views in the real page, each against a peer in the same run: highlighting a
// 2,000-line TypeScript block against highlight.js 11; a 200 KB reply's first render and its
// streaming frames against plain react-markdown + remark-gfm; and the idle CPU of the app's
// process tree with the atmosphere canvas against the static backdrop alone.
//   node bench/views_bench.mjs [--build build] [--seconds 5]
import { readdirSync, readFileSync } from "node:fs";

import { openBenchPage } from "./page_bench.mjs";
import { harness } from "./terminal_app.mjs";

const { until, windowsWithRole } = harness;
const argv = process.argv.slice(2);
const seconds = argv.includes("--seconds") ? Number(argv[argv.indexOf("--seconds") + 1]) : 5;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU seconds used so far by `root` and every process below it.
function treeCpuSeconds(root) {
  const parent = new Map();
  const ticks = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(name), Number(fields[1]));
      ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
    } catch {}
  }
  const inTree = (pid) => {
    for (let p = pid, n = 0; p > 1 && n < 64; p = parent.get(p) ?? 0, n++) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const [pid, t] of ticks) if (inTree(pid)) total += t;
  return total / 100; // USER_HZ
}

const page = await openBenchPage(() => typeof window.__torvanelTest?.views === "object", "the views' test handle");
const { call, xvfb } = page;
try {
  const highlight = await call(async (t) => (await t.views.bench()).benchHighlight(2000));
  console.log(JSON.stringify({ bench: "highlight-2000-lines-ts", ...highlight }));
  const replyBytes = argv.includes("--reply-bytes") ? Number(argv[argv.indexOf("--reply-bytes") + 1]) : 200000;
  const reply = {};
  for (const measure of ["first-ours", "first-peer", "stream-ours", "stream-peer"])
    reply[measure] = await call(async (t, m, n) => (await t.views.bench()).benchReply(m, n), measure, replyBytes);
  console.log(JSON.stringify({ bench: `reply-${replyBytes}-bytes`, ...reply, firstRatio: reply["first-ours"] / reply["first-peer"], streamRatio: reply["stream-ours"] / reply["stream-peer"] }));

  const [main] = await until(async () => (await windowsWithRole(xvfb.display, "main")).filter((w) => w._NET_WM_PID), "the main window");
  const pid = Number(String(main._NET_WM_PID).trim());
  const idle = async (name) => {
    await call((t, n) => t.views.mount("bench", n, { style: { position: "absolute", inset: 0 } }), name);
    await sleep(1000);
    const before = treeCpuSeconds(pid);
    await sleep(seconds * 1000);
    const used = treeCpuSeconds(pid) - before;
    await call((t) => t.views.unmount("bench"));
    return (100 * used) / seconds;
  };
  const backdrop = await idle("backdrop");
  const canvas = await idle("atmosphere");
  console.log(JSON.stringify({ bench: "atmosphere-idle-cpu-percent", backdrop, canvas, canvasOverBackdrop: canvas - backdrop }));
} finally {
  await page.close();
}
