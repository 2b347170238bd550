// The editor in the real page, each figure against a bare CodeMirror view with the same
// language, the same read and the same page in the same run:
// - a 3.9 MiB TypeScript file (coloured) opened in an editor tab until its first lines are
//   painted, and until they are coloured;
// - a 12 MiB one (past the read limit) from "Open anyway" to its first painted lines;
// - keystrokes typed into the first file until the frame that shows each (p50, p95).
// A small file opens first, so the editor's code is loaded on both sides, then a file as large
// as the first timed one on both sides, untimed: the large-text paths (the read's decoding,
// line splitting) are compiled for both before either is timed, not for the one timed second.
//   node bench/editor_bench.mjs [--keys 100]
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { openBenchPage } from "./page_bench.mjs";

const argv = process.argv.slice(2);
const keys = Number(argv.includes("--keys") ? argv[argv.indexOf("--keys") + 1] : 100);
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
    writeFileSync(join(home, "medium.ts"), typescript(Math.round(3.9 * MiB)));
    writeFileSync(join(home, "large.ts"), typescript(12 * MiB));
    writeFileSync(join(home, "warm.ts"), typescript(1024));
    writeFileSync(join(home, "warm-large.ts"), typescript(Math.round(3.9 * MiB)));
    return home;
  },
);
const { call } = page;
const bench = (name, ...args) => call(async (t, name, args) => (await t.views.editorBench())[name](...args), name, args);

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
  for (const [file, label] of [
    ["medium.ts", "editor-open-3.9MiB"],
    ["large.ts", "editor-open-12MiB-open-anyway"],
  ]) {
    const path = join(root, file);
    const ours = await bench("openUntilPainted", path);
    const peer = await bench("bareUntilPainted", path);
    const ourFigure = label.includes("3.9") ? (ours.colouredMs ?? ours.paintMs) : ours.paintMs;
    console.log(JSON.stringify({ bench: label, ours, peer, ratio: ourFigure / peer.paintMs }));
    if (file === "medium.ts") {
      const typedOurs = await bench("editorKeystrokes", path, keys);
      const typedPeer = await bench("bareKeystrokes", keys);
      console.log(JSON.stringify({ bench: "editor-keystroke-to-paint-3.9MiB", keys, ours: typedOurs, peer: typedPeer, p95Ratio: typedOurs.p95Ms / typedPeer.p95Ms }));
    }
    await bench("unmountBare");
  }
} finally {
  await page.close();
}
