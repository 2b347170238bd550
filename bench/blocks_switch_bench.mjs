// A Blocks tab's switch between its shell input and a running command: the tab holds 1,000
// finished blocks and runs `sleep 0.3` again and again; each command's start (the input gives
// the terminal the keys) and end (the input takes them back) is one switch. Reported: the page's
// frame interval holding each switch, by kind, against the median interval of the same run.
// A switch is seen as the change of the input's class list, which every switch makes.
//
// To weigh a change, run it for the build before and the build after in turn, several times
// in the same period (the figures of a shared machine drift):
//
//   node bench/blocks_switch_bench.mjs [--build DIR] [--commands N] [--fill N]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) =>
  Number(argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const commands = option("--commands", 20);
const fill = option("--fill", 1000);
const { harness, readyWorkbench } = await import("./terminal_app.mjs");
const { pageValue, startDriver, startSession, startXvfb, tempHome, until } =
  harness;

const xvfb = await startXvfb();
const home = tempHome();
const project = join(home.home, "project");
mkdirSync(project);
writeFileSync(
  join(project, "fill.sh"),
  `for i in $(seq ${fill}); do printf '\\033]133;C;echo %d\\033\\\\line %d\\n\\033]133;D;0\\033\\\\' "$i" "$i"; done\necho filled\n`,
);
const driver = await startDriver(xvfb.display, {
  ...home.env,
  SHELL: "/bin/bash",
});
const browser = await startSession(driver, [project]);
const call = (body, ...args) => pageValue(browser, body, ...args);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const quantile = (xs, q) =>
  [...xs].sort((a, b) => a - b)[
    Math.min(xs.length - 1, Math.floor(q * xs.length))
  ];

try {
  await readyWorkbench(browser, call);
  const leaf = await call((t, cwd) => {
    const tabs = t.workbench.tabs.getState();
    const id = tabs.newBlockTab(cwd);
    return String(
      t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId,
    );
  }, project);
  const atPrompt = async () =>
    (await call((t, l) => t.terminal.blockMode(l), leaf)) === "prompt" &&
    (await browser.$(`[data-shell-input="${leaf}"]`).isExisting());
  const inputFocused = () =>
    browser.execute(
      () => !!document.activeElement?.closest?.("[data-shell-input]"),
    );
  await until(atPrompt, "the Blocks tab's prompt", 30000);
  await call((t, l) => t.terminal.submit(l, "sh fill.sh"), leaf);
  await until(
    async () =>
      /^filled\s*$/m.test(await call((t, l) => t.terminal.screen(l), leaf)) &&
      (await atPrompt()) &&
      (await call((t, l) => t.terminal.blocks(l).length, leaf)) >=
        Math.min(fill, 1000),
    "the filled tab",
    120000,
  );
  await until(inputFocused, "the input focused", 10000);
  await pause(1000);

  await call((_t, l) => {
    const trace = { switches: [], frames: [], stop: false };
    let last = performance.now();
    const frame = (now) => {
      trace.frames.push([last, now - last]);
      last = now;
      if (!trace.stop) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const input = document.querySelector(`[data-shell-input="${l}"]`);
    new MutationObserver(() => trace.switches.push(performance.now())).observe(
      input,
      { attributes: true, attributeFilter: ["class"] },
    );
    window.__blockSwitchTrace = trace;
  }, leaf);
  for (let i = 0; i < commands; i++) {
    await call((t, l) => t.terminal.submit(l, "sleep 0.3"), leaf);
    await pause(150);
    await until(atPrompt, "the prompt after the command", 10000);
    await until(inputFocused, "the input focused after the command", 5000);
    await pause(300);
  }
  const { held, median } = await call(() => {
    const trace = window.__blockSwitchTrace;
    trace.stop = true;
    // The interval holding a switch: the first that ends after it.
    const held = trace.switches.map(
      (at) =>
        trace.frames.find(([start, ms]) => start + ms >= at)?.[1] ?? Number.NaN,
    );
    const all = trace.frames.map(([, ms]) => ms).sort((a, b) => a - b);
    return { held, median: all[Math.floor(all.length / 2)] };
  });
  const starts = held.filter((_, i) => i % 2 === 0);
  const ends = held.filter((_, i) => i % 2 === 1);
  const line = (name, xs) =>
    `${name.padEnd(22)} ${String(xs.length).padStart(3)} switches: mean ${mean(xs).toFixed(1).padStart(5)} ms, p90 ${quantile(xs, 0.9).toFixed(0).padStart(3)} ms, max ${Math.max(
      ...xs,
    )
      .toFixed(0)
      .padStart(3)} ms (${(mean(xs) / median).toFixed(2)}x the median frame)`;
  console.log(
    `${commands} commands in a Blocks tab holding ${fill} finished blocks; median frame ${median.toFixed(1)} ms`,
  );
  console.log(line("to the command", starts));
  console.log(line("back to the input", ends));
} finally {
  await browser.deleteSession().catch(() => {});
  driver.stop();
  xvfb.stop();
  home.remove();
}
