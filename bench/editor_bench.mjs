// The editor in the real page, each figure against a bare CodeMirror view with the same
// language, the same read and the same page in the same run:
// - a 3.9 MiB TypeScript file (coloured) opened in an editor tab until its first lines are
//   painted, and until they are coloured: several files of that size, each opened on both
//   sides in turn, the medians compared (one open is one sample of a noisy machine);
// - a 12 MiB one (past the read limit) from "Open anyway" to its first painted lines;
// - keystrokes typed into the last of those files until the frame that shows each (p50, p95).
// A small file opens first, so the editor's code is loaded on both sides, then a file as large
// as the first timed one on both sides, untimed: the large-text paths (the read's decoding,
// line splitting) are compiled for both before either is timed, not for the one timed second.
//   node bench/editor_bench.mjs [--keys 100] [--opens 5]
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const option = (name, fallback) => Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const keys = option("--keys", 100);
const opens = Math.max(1, option("--opens", 5));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MiB = 1024 * 1024;
const typescript = (bytes) => {
  const block = "export function add(a: number, b: number): number {\n  // the sum of both\n  return a + b;\n}\n";
  return block.repeat(Math.ceil(bytes / block.length)).slice(0, bytes);
};

let root = null;
const page = await openBenchPage(
  () => typeof window.__torvanelTest?.views?.editorBench === "function" && typeof window.__torvanelTest?.chat?.store === "function",
  "the test handle",
  (home) => {
    root = home;
    for (let i = 0; i < opens; i += 1) writeFileSync(join(home, `medium-${i}.ts`), typescript(Math.round(3.9 * MiB)));
    writeFileSync(join(home, "large.ts"), typescript(12 * MiB));
    writeFileSync(join(home, "warm.ts"), typescript(1024));
    writeFileSync(join(home, "warm-large.ts"), typescript(Math.round(3.9 * MiB)));
    return home;
  },
);
const { call } = page;
const bench = (name, ...args) => call(async (t, name, args) => (await t.views.editorBench())[name](...args), name, args);
// Each open finds the page as the first did: the editor tabs opened before are closed.
const closeFile = (path) =>
  call((t, path) => {
    const tab = t.workbench.tabs.getState().tabs.find((x) => x.kind === "editor" && x.path === path);
    if (tab) t.workbench.tabs.getState().closeTab(tab.id);
  }, path);

try {
  await call(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
  });
  // The editor's code and the language load once, on the first file: a small one opens first
  // so both sides start with them loaded.
  await bench("openUntilPainted", join(root, "warm.ts"));
  await bench("openUntilPainted", join(root, "warm-large.ts"));
  await bench("bareUntilPainted", join(root, "warm-large.ts"));
  await bench("unmountBare");
  const oursMs = [];
  const peerMs = [];
  let last = null;
  for (let i = 0; i < opens; i += 1) {
    last = join(root, `medium-${i}.ts`);
    const ours = await bench("openUntilPainted", last);
    oursMs.push(Math.round(ours.colouredMs ?? ours.paintMs));
    peerMs.push(Math.round((await bench("bareUntilPainted", last)).paintMs));
    if (i < opens - 1) {
      await closeFile(last);
      await bench("unmountBare");
    }
  }
  const ours = median(oursMs);
  const peer = median(peerMs);
  console.log(JSON.stringify({ bench: "editor-open-3.9MiB", opens, ours: { colouredMs: ours, each: oursMs }, peer: { paintMs: peer, each: peerMs }, ratio: +(ours / peer).toFixed(2) }));
  const typedOurs = await bench("editorKeystrokes", last, keys);
  const typedPeer = await bench("bareKeystrokes", keys);
  console.log(JSON.stringify({ bench: "editor-keystroke-to-paint-3.9MiB", keys, ours: typedOurs, peer: typedPeer, p95Ratio: typedOurs.p95Ms / typedPeer.p95Ms }));
  await bench("unmountBare");
  const path = join(root, "large.ts");
  const large = await bench("openUntilPainted", path);
  const largePeer = await bench("bareUntilPainted", path);
  console.log(JSON.stringify({ bench: "editor-open-12MiB-open-anyway", ours: large, peer: largePeer, ratio: large.paintMs / largePeer.paintMs }));
  await bench("unmountBare");
} finally {
  await page.close();
}
