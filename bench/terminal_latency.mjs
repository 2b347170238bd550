// Type-to-echo latency (a key through XTest, as xdotool key sends it, to the first change of
// the window's pixels) at a shell prompt in the real app, with the atmosphere off and with the
// default settings, each in a pane laid over the page and in a tab of the workbench (where a
// user types); beside alacritty, xterm, two bare WebKitGTK pages (the key written into the
// page at once, and after one trip to the host and back) and a bare xterm.js page (the same
// trip, written into the terminal view alone; also in a see-through window, as the app's is),
// all under the same Xvfb. Prints p50 and p99 in milliseconds. With --hops, the app runs with
// timing marks on every hop of a keystroke (the key sent, the key reaching the window, the page's
// key event, the write leaving the page, the main loop, the IPC thread, the write into the
// terminal, the echo read, the flush, the delivery script, the page's channel, the view's write
// callback, the echo's rows rendered and laid out, the page's next rendering update and the task
// after it, the window's next frame, the page drawn into the window, the change seen) and the
// median of each hop is printed.
//
//   node bench/terminal_latency.mjs [--build DIR] [--count N] [--hops] [--only off|default|tab|bare]
//                                   [--renderer webgl|dom|auto]
// --only bare: the bare pages alone, each also with the key's own change of the page.
// --renderer: the terminal's renderer (auto: the app's own choice for this GL renderer).
// LATENCY_TIMELINE=1 with --hops also prints every mark around the slowest keys.
// LATENCY_TRIAL_CSS=RULES adds a style sheet to the app's page before measuring (a trial of
// what the page's paint costs).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const { harness, source, startAppPane, startAppTab } = await import("./terminal_app.mjs");
const { startXvfb, until, windowsWithRole } = harness;
const count = Number(option("--count", 200));
const hops = argv.includes("--hops");
const renderer = option("--renderer", "auto");

const work = mkdtempSync(join(tmpdir(), "torvanel-latency-"));
const probe = join(work, "key_echo_latency");
execFileSync("cc", ["-O2", "-o", probe, join(source, "bench", "key_echo_latency.c"), "-lX11", "-lXtst"]);
const bare = join(work, "bare_webview");
const webkitFlags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"]).toString().trim().split(/\s+/);
execFileSync("cc", ["-O2", "-o", bare, join(source, "bench", "bare_webview.c"), ...webkitFlags]);
// The app's own copy of the terminal view, for the bare xterm.js page.
const xtermDir = join(source, "ui", "node_modules", "@xterm", "xterm");
const xvfb = await startXvfb();
const env = { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Keys typed first in every terminal and not counted: the first after the window takes the
// focus runs code paths for the first time (17-23 ms in the app's page, where later keys take 7-9).
const WARMUP_KEYS = 4;
function measure(window, trace = "") {
  const out = execFileSync(probe, [window, String(count), String(WARMUP_KEYS)], { env: { ...env, KEY_ECHO_TRACE: trace } }).toString().trim().split("\n").map(Number);
  const missed = out.filter((v) => v < 0).length;
  const ms = out.filter((v) => v >= 0).map((v) => v / 1000).sort((a, b) => a - b);
  const at = (q) => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))];
  return { p50: at(0.5), p99: at(0.99), n: ms.length, missed };
}
const print = (name, r) =>
  console.log(`${name.padEnd(26)} p50 ${r.p50.toFixed(1)} ms  p99 ${r.p99.toFixed(1)} ms  (${r.n} keys, ${r.missed} without a change)`);

const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : NaN);
const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};

// The road of one key, in order; each key's hop is the first mark of that name after the
// previous hop's and before the next key.
const ROAD = ["xsend", "uikey", "key", "send", "scheme", "ipc", "written", "read", "flush", "eval", "deliver", "parsed", "rows", "laid", "update", "updated", "paint", "drawn", "xseen"];
const CLOCK_SLACK_US = 1000;
// The bare pages' road: their window's side of the same marks.
const BARE_ROAD = ["xsend", "uikey", "scheme", "paint", "drawn", "xseen"];
function hopMedians(marks, road = ROAD) {
  marks.sort((a, b) => a[1] - b[1]);
  const keys = marks.filter(([hop]) => hop === road[0]).map(([, at]) => at);
  const gaps = Object.fromEntries(road.slice(1).map((hop) => [hop, []]));
  const totals = [];
  keys.forEach((start, i) => {
    const end = keys[i + 1] ?? Infinity;
    let at = start;
    const times = [start];
    for (const hop of road.slice(1)) {
      // The page's clock ticks in whole milliseconds: its marks may read up to one early.
      const found = marks.find(([name, t]) => name === hop && t >= at - CLOCK_SLACK_US && t < end);
      if (!found) return;
      times.push(Math.max(found[1], at));
      at = Math.max(found[1], at);
    }
    road.slice(1).forEach((hop, j) => gaps[hop].push((times[j + 1] - times[j]) / 1000));
    totals.push((times[times.length - 1] - start) / 1000);
  });
  // A key whose window changed before its echo was drawn (the cursor shown again) has no
  // road: its change is seen before the echo's frame.
  // The page's marks count whole ms, so its hops' medians are whole too; their means are finer.
  console.log(`  hops (median and mean ms over ${totals.length} of ${keys.length} keys whose every hop was seen in order):`);
  const both = (xs) => `${median(xs).toFixed(2).padStart(6)} ${mean(xs).toFixed(2).padStart(6)}`;
  road.slice(1).forEach((hop, j) => console.log(`    ${`${road[j]} → ${hop}`.padEnd(22)} ${both(gaps[hop])}`));
  console.log(`    ${`${road[0]} → ${road[road.length - 1]}`.padEnd(22)} ${both(totals)}`);
  // The window's frames from one key to the next: one is the echo's, any other a redraw the key
  // did not need (and a frame just before the echo's holds the echo back to the next).
  const frames = keys.map((start, i) => marks.filter(([name, t]) => name === "paint" && t >= start && t < (keys[i + 1] ?? Infinity)).length);
  console.log(`  window frames a key: median ${median(frames)}, mean ${mean(frames).toFixed(2)}`);
  // The slowest keys' own hops show where a tail comes from, which a median hides.
  const slowest = totals.map((total, i) => [total, i]).sort((a, b) => b[0] - a[0]).slice(0, 3);
  for (const [total, i] of slowest)
    console.log(`  a slow key, ${total.toFixed(2)} ms: ${road.slice(1).map((hop) => `${hop} ${gaps[hop][i].toFixed(2)}`).join(", ")}`);
  // LATENCY_TIMELINE: every mark around the slowest keys, from one key's gap before them on:
  // a frame just before the echo's (the window's "paint") is what holds an echo back a frame.
  if (process.env.LATENCY_TIMELINE) {
    const spans = keys.map((start, i) => {
      const seen = marks.find(([name, t]) => name === road[road.length - 1] && t >= start && t < (keys[i + 1] ?? Infinity));
      return [seen ? seen[1] - start : 0, start, i];
    });
    for (const [span, start, i] of spans.sort((a, b) => b[0] - a[0]).slice(0, 6)) {
      const around = marks.filter(([, t]) => t >= start - 70000 && t <= start + span);
      console.log(`  key ${i}, ${(span / 1000).toFixed(1)} ms: ${around.map(([name, t]) => `${name}@${((t - start) / 1000).toFixed(1)}`).join(" ")}`);
    }
  }
}

const readMarks = (trace) =>
  readFileSync(trace, "utf8")
    .trim()
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(" "))
    .map(([hop, at]) => [hop, Number(at)]);

async function nativeTerminal(name, args, label = name, { road } = {}) {
  const trace = road && hops ? join(work, `hops-${label.replace(/\W+/g, "-")}.trace`) : "";
  const child = spawn(name, args, { env: { ...env, BARE_HOP_TRACE: trace, BARE_XTERM_DIR: xtermDir }, stdio: "ignore" });
  try {
    const id = await until(() => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env }).toString().trim().split("\n").pop() || null;
      } catch {
        return null;
      }
    }, `the ${name} window`, 20000);
    await sleep(1500);
    print(label, measure(id, trace));
    if (trace) hopMedians(readMarks(trace), road);
  } finally {
    child.kill("SIGTERM");
  }
}

// `tab`: the terminal is a tab of the app's own workbench, not a pane over the page.
async function app(label, settings, { tab = false } = {}) {
  const trace = join(work, `hops-${label.replace(/\W+/g, "-")}.trace`);
  const prefs = renderer === "dom" ? { ...settings, terminalWebglEnabled: false } : settings;
  const options = { settings: prefs, env: hops ? { TORVANEL_HOP_TRACE: trace } : {} };
  const { browser, call, stop } = tab ? await startAppTab(xvfb, options) : await startAppPane(xvfb, "latency", options);
  try {
    if (renderer === "webgl") await call((t) => t.terminal.forceWebgl(true));
    // The test pane is see-through: the page under it would count as a change of the terminal.
    if (!tab)
      await browser.execute(() => {
        const pane = document.querySelector("[data-test-pane]");
        pane.style.background = "black";
        pane.querySelector("textarea")?.focus();
      });
    else
      await browser.execute(() => {
        const shown = [...document.querySelectorAll("[data-torvanel-slot]")].find((slot) => slot.offsetParent !== null);
        shown?.querySelector("textarea")?.focus();
      });
    // A trial style sheet for the page (LATENCY_TRIAL_CSS), to test what its paint costs.
    if (process.env.LATENCY_TRIAL_CSS)
      await browser.execute((css) => {
        const style = document.createElement("style");
        style.textContent = css;
        document.head.append(style);
      }, process.env.LATENCY_TRIAL_CSS);
    const [main] = await until(() => windowsWithRole(xvfb.display, "main"), "the main window");
    await sleep(1500);
    if (hops) await call((t) => t.terminal.hopTrace.start());
    const used = await call((t) => t.terminal.renderers?.() ?? null);
    print(`torvanel ${label}${used ? ` (${used.join(",")})` : ""}`, measure(main.id, hops ? trace : ""));
    if (hops) {
      const page = await call((t) => t.terminal.hopTrace.take());
      // The app writes its marks out within 50 ms of making them.
      await sleep(150);
      hopMedians([...page, ...readMarks(trace)]);
    }
  } finally {
    await stop();
  }
}

const only = option("--only", null);
try {
  if (only === "bare") {
    // The bare pages alone, the key's own change of the page before its echo beside none.
    for (const mode of ["roundtrip", "roundtrip-keydom", "roundtrip-keyframe", "echo", "echo-keydom", "xterm"])
      await nativeTerminal(bare, ["960", "600", mode, "never"], `bare WebKitGTK, ${mode}`, { road: BARE_ROAD });
    await nativeTerminal(bare, ["960", "600", "xterm", "never", "clear"], "bare xterm.js, see-through", { road: BARE_ROAD });
  } else await everyPeer();
} finally {
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}

async function everyPeer() {
  await nativeTerminal("alacritty", ["-e", "bash", "--norc", "-i"]);
  try {
    execFileSync("sh", ["-c", "command -v xterm"]);
    await nativeTerminal("xterm", ["-e", "bash", "--norc", "-i"]);
  } catch {
    console.log("xterm: not installed, skipped");
  }
  // The floors for any page in this web view, the size of the app's window and painted
  // without GL compositing as the app is on a software GL renderer: a bare page that writes
  // the key into itself, and one that first sends it to its own process and back.
  await nativeTerminal(bare, ["960", "600", "echo", "never"], "bare WebKitGTK, echo");
  await nativeTerminal(bare, ["960", "600", "roundtrip", "never"], "bare WebKitGTK, round trip", { road: BARE_ROAD });
  // The same round trip into a bare xterm.js view: what the terminal view costs without the app.
  await nativeTerminal(bare, ["960", "600", "xterm", "never"], "bare xterm.js page", { road: BARE_ROAD });
  // The same in a see-through window, as the app's is.
  await nativeTerminal(bare, ["960", "600", "xterm", "never", "clear"], "bare xterm.js, see-through", { road: BARE_ROAD });
  if (!only || only === "off") await app("atmosphere off", { atmosphereIntensity: "off" });
  if (!only || only === "default") await app("default settings", {});
  // The terminal as a user types into it: a tab of the workbench, under either setting.
  if (!only || only === "tab") {
    await app("atmosphere off, a workbench tab", { atmosphereIntensity: "off" }, { tab: true });
    await app("default settings, a workbench tab", {}, { tab: true });
  }
}
