// Block terminals under a flood: `seq 1 1000000` in a Blocks tab that already holds 1,000
// finished blocks, beside the same in a plain terminal tab of the same app in the same run (the
// peer). Both tabs first print the same 1,000 blocks' output, so their buffers hold the same
// lines and differ only in the block model. Each round floods a fresh plain tab and a fresh
// Blocks tab in turn, `--floods` times each; the page's frame intervals over every flood of a
// kind are taken together (a flood of a million lines lasts about 40 frames, too few for a
// p95 of its own; with three floods the p95 is still only the sixth-slowest frame and swings
// from round to round, so eight floods are the default). A first round warms the page up and
// is not counted. For the Blocks tab, the time of the visible-blocks walk its overlay makes per
// frame, with 1,000 blocks and after the flood.
//
//   node bench/blocks_bench.mjs [--build DIR] [--rounds N] [--floods N] [--fill N] [--lines N]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) =>
  Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const rounds = option("--rounds", 3);
const floods = option("--floods", 8);
// How many finished blocks the Blocks tab holds before each flood.
const fill = option("--fill", 1000);
const lines = option("--lines", 1000000);
const { harness, readyWorkbench } = await import("./terminal_app.mjs");
const { pageValue, startDriver, startSession, startXvfb, tempHome, until } =
  harness;

const FLOOD = `seq 1 ${lines}`;
// What `seq 1 N | wc -c` counts.
let FLOOD_BYTES = 0;
for (let digits = 1, from = 1; from <= lines; digits++, from *= 10)
  FLOOD_BYTES += (Math.min(lines, from * 10 - 1) - from + 1) * (digits + 1);
const SLOW_MS = 50;

const xvfb = await startXvfb();
const home = tempHome();
const project = join(home.home, "project");
mkdirSync(project);
// The finished blocks from one command: each prints its own command and end marks.
writeFileSync(
  join(project, "fill.sh"),
  `for i in $(seq ${fill}); do printf '\\033]133;C;echo %d\\033\\\\line %d\\n\\033]133;D;0\\033\\\\' \"$i\" \"$i\"; done\necho filled\n`,
);
const driver = await startDriver(xvfb.display, {
  ...home.env,
  SHELL: "/bin/bash",
});
const browser = await startSession(driver, [project]);
const call = (body, ...args) => pageValue(browser, body, ...args);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const fmt = (ms) => `${ms.toFixed(2).padStart(7)} ms`;

const atPrompt = async (leaf, blocks) =>
  blocks
    ? (await call((t, l) => t.terminal.blockMode(l), leaf)) === "prompt" &&
      (await browser.$(`[data-shell-input="${leaf}"]`).isExisting())
    : /[$#%] *$/m.test(await call((t, l) => t.terminal.screen(l), leaf));

// Opens a tab (plain or Blocks) in the project and answers its leaf once the shell prompts.
async function openTab(blocks) {
  const leaf = await call(
    (t, b, cwd) => {
      const tabs = t.workbench.tabs.getState();
      const id = b ? tabs.newBlockTab(cwd) : tabs.newTab(cwd);
      return String(
        t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId,
      );
    },
    blocks,
    project,
  );
  await until(
    () => atPrompt(leaf, blocks),
    blocks ? "the Blocks tab's prompt" : "the plain tab's prompt",
    30000,
  );
  return leaf;
}

const closeTabs = () =>
  call((t) => {
    const tabs = t.workbench.tabs.getState();
    for (const tab of tabs.tabs.filter((x) => x.kind === "terminal"))
      tabs.closeTab?.(tab.id);
  });

// Both tabs print the fill's lines; in the Blocks tab they become finished blocks.
async function runFill(leaf, blocks) {
  if (fill <= 0) return;
  if (blocks) await call((t, l) => t.terminal.submit(l, "sh fill.sh"), leaf);
  else await call((t, l) => t.terminal.type(l, "sh fill.sh\r"), leaf);
  await until(
    async () =>
      /^filled\s*$/m.test(await call((t, l) => t.terminal.screen(l), leaf)) &&
      (await atPrompt(leaf, blocks)) &&
      (!blocks ||
        (await call((t, l) => t.terminal.blocks(l).length, leaf)) >=
          Math.min(fill, 1000)),
    "the filled tab",
    120000,
  );
}

// The frame intervals while the flood streams into the leaf's view.
function flood(leaf, submit) {
  return call(
    async (t, l, command, bytes, asInput) => {
      const intervals = [];
      let last = performance.now();
      let on = true;
      const frame = (now) => {
        intervals.push(now - last);
        last = now;
        if (on) requestAnimationFrame(frame);
      };
      requestAnimationFrame((now) => {
        last = now;
        requestAnimationFrame(frame);
      });
      const ms = await t.terminal.timeOutput(
        l,
        asInput ? command : `${command}\r`,
        bytes,
        asInput,
      );
      on = false;
      return { ms, intervals };
    },
    leaf,
    FLOOD,
    FLOOD_BYTES,
    submit,
  );
}

// The walk's mean over batches of 200, and the slowest batch's mean.
const walk = async (leaf) => {
  const means = [];
  for (let i = 0; i < 20; i++)
    means.push(
      (await call((t, l) => t.terminal.visibleBlocksTime(l, 200), leaf)) / 200,
    );
  return {
    mean: means.reduce((a, b) => a + b, 0) / means.length,
    slowest: Math.max(...means),
  };
};

// One flood in a fresh tab of the kind, after the fill; the Blocks tab's walks around it.
async function measure(blocks) {
  const leaf = await openTab(blocks);
  await runFill(leaf, blocks);
  const before = blocks ? await walk(leaf) : null;
  // At the prompt a Blocks tab's keys go to its shell input: the command is submitted.
  const r = await flood(leaf, blocks);
  await until(
    () => atPrompt(leaf, blocks),
    "the prompt after the flood",
    60000,
  );
  const after = blocks ? await walk(leaf) : null;
  await closeTabs();
  return { ...r, before, after };
}

const stats = (runs) => {
  const intervals = runs.flatMap((r) => r.intervals);
  return {
    seconds: runs.reduce((a, r) => a + r.ms, 0) / runs.length / 1000,
    frames: intervals.length,
    p50: quantile(intervals, 0.5),
    p95: quantile(intervals, 0.95),
    max: Math.max(...intervals),
    slow: intervals.filter((ms) => ms > SLOW_MS).length,
  };
};
const line = (name, s) =>
  `${name.padEnd(8)} ${s.seconds.toFixed(2).padStart(6)} s a flood, ${String(s.frames).padStart(5)} frames: p50 ${fmt(s.p50)}, p95 ${fmt(s.p95)}, max ${fmt(s.max)}, ${s.slow} over ${SLOW_MS} ms`;
const walkLine = (runs, key) => {
  const w = runs.map((r) => r[key]);
  return `mean ${(w.reduce((a, x) => a + x.mean, 0) / w.length).toFixed(4)} ms, slowest batch ${Math.max(...w.map((x) => x.slowest)).toFixed(4)} ms`;
};

try {
  await readyWorkbench(browser, call);
  const ratios = [];
  for (let round = 0; round <= rounds; round++) {
    const plain = [];
    const blocks = [];
    // Plain and Blocks in turn, so a slower stretch of the shared machine falls on both.
    for (let i = 0; i < (round === 0 ? 1 : floods); i++) {
      plain.push(await measure(false));
      blocks.push(await measure(true));
    }
    const p = stats(plain);
    const b = stats(blocks);
    if (round === 0) {
      console.log(
        `warm-up: plain p95 ${fmt(p.p95)}, blocks p95 ${fmt(b.p95)} (not counted)`,
      );
      continue;
    }
    ratios.push(b.p95 / p.p95);
    console.log(
      [
        `round ${round}: ${FLOOD} ${plain.length} times a kind, the Blocks tab holding ${fill} finished blocks`,
        `  ${line("plain", p)}`,
        `  ${line("blocks", b)}`,
        `  blocks/plain frame p95: ${(b.p95 / p.p95).toFixed(2)}x`,
        `  visible-blocks walk, ${fill} blocks: ${walkLine(blocks, "before")}`,
        `  visible-blocks walk, after the flood: ${walkLine(blocks, "after")}`,
      ].join("\n"),
    );
  }
  console.log(
    `blocks/plain frame p95 by round: ${ratios.map((r) => `${r.toFixed(2)}x`).join(", ")}`,
  );
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  home.remove();
}
