// The file explorer in the real page, each figure against a peer in the same run:
// - a folder of 50,000 files, from pressing the picker's "Files" to the first rows painted,
//   against `ls -f` listing it;
// - the 50,000 rows scrolled 480 px a frame, frame times against the same virtualiser over
//   plain rows of the same size in the same page;
// - the content search's first batch over the kernel corpus (bench/corpus.sh), against
//   ripgrep's first line for the same fixed string.
//   node bench/explorer_bench.mjs [--files 50000] [--pattern EXPORT_SYMBOL_GPL] [--no-corpus]
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const files = Number(option("--files", 50000));
const pattern = option("--pattern", "EXPORT_SYMBOL_GPL");
const sourceDir = process.env.TORVANEL_SOURCE_DIR ?? process.cwd();
const buildDir = process.env.TORVANEL_BUILD_DIR ?? join(sourceDir, "build");

let big = null;
const page = await openBenchPage(
  () => typeof window.__torvanelTest?.views?.explorerBench === "function" && typeof window.__torvanelTest?.chat?.store === "function",
  "the test handle",
  (home) => {
    big = join(home, "big");
    mkdirSync(big);
    for (let i = 0; i < files; i++) writeFileSync(join(big, `f${String(i).padStart(5, "0")}.txt`), "");
    return big;
  },
);
const { call, browser } = page;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The first line another program prints, timed from its start.
function firstLineMs(command, args) {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "ignore"] });
    child.stdout.once("data", () => {
      resolve(performance.now() - start);
      child.kill();
    });
    child.on("error", reject);
    child.on("exit", () => resolve(performance.now() - start));
  });
}

try {
  await call(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
  });
  await browser.execute(() => document.querySelector('[data-surface-buttons] [aria-label="Open side pane"]')?.click());
  // The picker counts the folder's entries with a listing of its own: it is waited for, so
  // the figure is the explorer's alone.
  const counted = () => browser.execute((n) => /\d+/.exec(document.querySelector("[data-side-pane] [data-panel-action=files]")?.textContent ?? "")?.[0] === String(n), files);
  for (let i = 0; i < 300 && !(await counted()); i++) await new Promise((r) => setTimeout(r, 100));

  const open = await call(async (t) => (await t.views.explorerBench()).openFilesUntilRows());
  const ls = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    spawnSync("ls", ["-f", big], { stdio: ["ignore", "pipe", "ignore"], maxBuffer: 64 << 20 });
    ls.push(performance.now() - start);
  }
  console.log(JSON.stringify({ bench: `explorer-open-${files}`, paintMs: open.paintMs, lsMedianMs: median(ls), ratio: open.paintMs / median(ls) }));

  const ours = await call(async (t) => (await t.views.explorerBench()).scrollFrames("[data-explorer-strip] [data-explorer-tree]"));
  await call(async (t, n) => (await t.views.explorerBench()).mountPlainRows(n), files);
  const peer = await call(async (t) => (await t.views.explorerBench()).scrollFrames("[data-bench-plain]"));
  await call(async (t) => (await t.views.explorerBench()).unmountPlainRows());
  console.log(JSON.stringify({ bench: `explorer-scroll-${files}`, ours, peer, p95Ratio: ours.frameP95 / peer.frameP95 }));

  if (!argv.includes("--no-corpus")) {
    // Hard links of the corpus outside the checkout, whose .gitignore hides the build folder
    // from ripgrep and from us alike.
    const source = spawnSync("bash", [join(sourceDir, "bench/corpus.sh"), buildDir], { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] }).stdout.trim();
    const corpus = join(dirname(big), "linux");
    spawnSync("cp", ["-al", source, corpus], { stdio: "inherit" });
    const search = [];
    const rg = [];
    for (let i = 0; i < 5; i++) {
      search.push(await call(async (t, p, root) => (await t.views.explorerBench()).contentSearchFirstBatch(p, root), pattern, corpus));
      rg.push(await firstLineMs("rg", ["--fixed-strings", "--max-count", "1", pattern, corpus]));
    }
    const ourFirst = median(search.map((s) => s.firstBatchMs));
    console.log(JSON.stringify({ bench: "explorer-content-search-first-batch", pattern, firstBatchMedianMs: ourFirst, rgFirstLineMedianMs: median(rg), ratio: ourFirst / median(rg), runs: search }));
  }
} finally {
  await page.close();
}
