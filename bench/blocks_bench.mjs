// Block terminals under a flood: `seq 1 1000000` in a Blocks tab that already holds 1,000
// finished blocks, beside the same command in a plain terminal tab of the same app in the same
// run (the peer). For each, the page's frame intervals while the output streams (p50, p95, max;
// the Blocks tab draws its bars over the view every frame), and for the Blocks tab the time of
// the visible-blocks walk its overlay makes per frame, with 1,000 blocks and after the flood.
//
//   node bench/blocks_bench.mjs [--build DIR] [--rounds N]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) => Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const rounds = option("--rounds", 2);
// How many finished blocks the Blocks tab holds before the flood.
const fill = option("--fill", 1000);
const { harness } = await import("./terminal_app.mjs");
const { pageValue, startDriver, startSession, startXvfb, tempHome, until } = harness;

const FLOOD = "seq 1 1000000";
const FLOOD_BYTES = 6888896; // what `seq 1 1000000 | wc -c` counts

const xvfb = await startXvfb();
const home = tempHome();
const project = join(home.home, "project");
mkdirSync(project);
// The finished blocks from one command: each prints its own command and end marks.
writeFileSync(
  join(project, "fill.sh"),
  `for i in $(seq ${fill}); do printf '\\033]133;C;echo %d\\033\\\\line %d\\n\\033]133;D;0\\033\\\\' \"$i\" \"$i\"; done\n`,
);
const driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
const browser = await startSession(driver, [project]);
const call = (body, ...args) => pageValue(browser, body, ...args);

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const fmt = (ms) => `${ms.toFixed(2).padStart(7)} ms`;

// Opens a tab (plain or Blocks) in the project and answers its leaf once the shell prompts.
async function openTab(blocks) {
  const leaf = await call(
    (t, b, cwd) => {
      const tabs = t.workbench.tabs.getState();
      const id = b ? tabs.newBlockTab(cwd) : tabs.newTab(cwd);
      return String(t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId);
    },
    blocks,
    project,
  );
  if (blocks)
    await until(
      async () => (await call((t, l) => t.terminal.blockMode(l), leaf)) === "prompt" && (await browser.$(`[data-shell-input="${leaf}"]`).isExisting()),
      "the Blocks tab's prompt",
      30000,
    );
  else await until(async () => /[$#%] *$/m.test(await call((t, l) => t.terminal.screen(l), leaf)), "the plain tab's prompt", 30000);
  return leaf;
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
      const ms = await t.terminal.timeOutput(l, asInput ? command : `${command}\r`, bytes, asInput);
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
  for (let i = 0; i < 20; i++) means.push((await call((t, l) => t.terminal.visibleBlocksTime(l, 200), leaf)) / 200);
  return `mean ${(means.reduce((a, b) => a + b, 0) / means.length).toFixed(4)} ms, slowest batch ${Math.max(...means).toFixed(4)} ms`;
};

try {
  await browser.setTimeout({ script: 900000 });
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle", 30000);
  await call((t) => t.hydrated());
  await until(() => call((t) => !!t.workbench?.tabs?.getState().booted), "the spaces restore", 60000);
  const rows = [];
  for (let round = 1; round <= rounds; round++) {
    const plain = await openTab(false);
    const p = await flood(plain, false);
    const blocks = await openTab(true);
    if (fill > 0) {
      await call((t, l) => t.terminal.submit(l, "sh fill.sh"), blocks);
      await until(
        async () =>
          (await call((t, l) => t.terminal.blocks(l).length, blocks)) >= Math.min(fill, 1000) &&
          (await call((t, l) => t.terminal.blockMode(l), blocks)) === "prompt",
        "the finished blocks",
        120000,
      );
    }
    const walkBefore = await walk(blocks);
    // At the prompt a Blocks tab's keys go to its shell input: the command is submitted.
    const b = await flood(blocks, true);
    const walkAfter = await walk(blocks);
    const line = (name, r) =>
      `${name.padEnd(8)} ${(r.ms / 1000).toFixed(2).padStart(6)} s, ${String(r.intervals.length).padStart(5)} frames: p50 ${fmt(quantile(r.intervals, 0.5))}, p95 ${fmt(quantile(r.intervals, 0.95))}, max ${fmt(Math.max(...r.intervals))}`;
    const ratio = quantile(b.intervals, 0.95) / quantile(p.intervals, 0.95);
    rows.push(
      `round ${round}: ${FLOOD}, the Blocks tab holding ${fill} finished blocks`,
      `  ${line("plain", p)}`,
      `  ${line("blocks", b)}`,
      `  blocks/plain frame p95: ${ratio.toFixed(2)}x`,
      `  visible-blocks walk, ${fill} blocks: ${walkBefore}`,
      `  visible-blocks walk, after the flood: ${walkAfter}`,
    );
    console.log(rows.slice(-6).join("\n"));
    await call((t) => {
      const tabs = t.workbench.tabs.getState();
      for (const tab of tabs.tabs.filter((x) => x.kind === "terminal")) tabs.closeTab?.(tab.id);
    });
  }
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  home.remove();
}
