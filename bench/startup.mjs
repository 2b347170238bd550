// Start-up: from `exec` to the window visible (its map seen on the X server, the same for every
// program), to the first view that takes keys (the sign-in screen on a first start; the chat's
// composer on a relaunch, whose side pane also brings back a terminal), and to the shell's first
// prompt (stamped by the shell's PROMPT_COMMAND in the test home, for every terminal alike; on a
// relaunch, of the terminal Ctrl+T opens as soon as the window takes keys).
// Each case launches the app `--runs` times on a private home, and the peers the same way in
// the same run: xterm, alacritty, and a bare WebKitGTK window loading the app's own page build
// from a table of Brotli-compressed files, as the app serves it (its first paint is its usable
// view). With the app's timing marks on, prints the median of every step after `exec`; its last
// line for each case is one JSON object of the medians.
//
//   node bench/startup.mjs [--build DIR] [--runs 10] [--only first-start|relaunch] [--steps]
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { createInterface } from "node:readline";
import { brotliCompressSync, constants as zlib } from "node:zlib";

import { harness, source } from "./terminal_app.mjs";

const { openTerminalTab, realInput, startDriver, windowsWithRole, startSession, startXvfb, tempHome, until } = harness;
const argv = process.argv.slice(2);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const runs = Number(option("--runs", 10));
const only = option("--only", null);
const steps = argv.includes("--steps");
const build = process.env.TORVANEL_BUILD_DIR;
const now = () => performance.timeOrigin + performance.now();
const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return v.length ? Math.round(v[Math.floor(v.length / 2)]) : null;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const work = mkdtempSync(join(tmpdir(), "torvanel-startup-"));
const watcher = join(work, "window_map_watch");
execFileSync("cc", ["-O2", "-o", watcher, join(source, "bench", "window_map_watch.c"), "-lX11"]);
const bare = join(work, "bare_webview");
const webkitFlags = execFileSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1", "libbrotlidec"]).toString().trim().split(/\s+/);
execFileSync("cc", ["-O2", "-o", bare, join(source, "bench", "bare_webview.c"), ...webkitFlags]);

// The bare window's page: the app's page build, each file Brotli-compressed as the app's table
// holds it.
const table = join(work, "table");
function packTable(from, into) {
  for (const name of readdirSync(from)) {
    const path = join(from, name);
    if (statSync(path).isDirectory()) packTable(path, into);
    else {
      const out = join(into, relative(join(source, "ui", "dist"), path) + ".br");
      mkdirSync(dirname(out), { recursive: true });
      writeFileSync(out, brotliCompressSync(readFileSync(path), { params: { [zlib.BROTLI_PARAM_QUALITY]: 9 } }));
    }
  }
}
packTable(join(source, "ui", "dist"), table);

const xvfb = await startXvfb();
const display = { ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: "", BARE_TABLE_DIR: table };
const maps = [];
const watch = spawn(watcher, [], { env: display, stdio: ["ignore", "pipe", "inherit"] });
await new Promise((resolve) =>
  createInterface({ input: watch.stdout }).on("line", (line) => {
    if (line.startsWith("ready")) resolve();
    else maps.push(Number(line.split(" ")[0]) / 1000);
  }),
);

// A private home whose shell stamps its prompts; `app` keeps the app's first-start files out.
function home({ app }) {
  const h = tempHome();
  if (!app) {
    rmSync(join(h.home, ".local/share/app.torvanel"), { recursive: true, force: true });
    mkdirSync(join(h.home, ".local/share/app.torvanel"), { recursive: true });
  }
  // A terminal may set HOME itself (alacritty takes the account's): the path is written out.
  writeFileSync(join(h.home, ".bashrc"), `PROMPT_COMMAND='printf "prompt %s\\n" "$EPOCHREALTIME" >> "${join(h.home, "prompts")}"'\nPS1='$ '\n`);
  return { ...h, env: { ...h.env, SHELL: "/bin/bash" } };
}

const readMarks = (file, t0) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => {
          const at = line.lastIndexOf(" ");
          return [line.slice(0, at), Number(line.slice(at + 1)) / 1000 - t0];
        })
    : [];
const firstPrompt = (h, t0) => {
  const file = join(h.home, "prompts");
  if (!existsSync(file)) return null;
  const at = readFileSync(file, "utf8").split("\n").filter(Boolean).map((l) => Number(l.split(" ")[1]) * 1000 - t0);
  return at.find((t) => t >= 0) ?? null;
};

// One launch: `done(marks)` says when what is measured has happened. Answers the times after
// exec, in ms, and every mark of the app's trace.
async function launch(program, args, h, { trace, done, timeoutMs = 20000 }) {
  rmSync(join(h.home, "prompts"), { force: true });
  if (trace) writeFileSync(trace, "");
  const t0 = now();
  const child = spawn(program, args, {
    cwd: h.home,
    env: { ...display, ...h.env, ...(trace ? { TORVANEL_HOP_TRACE: trace, BARE_HOP_TRACE: trace } : {}) },
    stdio: "ignore",
  });
  const exited = new Promise((r) => child.on("exit", r));
  const result = { visibleMs: null, marks: [] };
  const deadline = Date.now() + timeoutMs;
  try {
    for (;;) {
      const map = maps.find((m) => m >= t0);
      result.visibleMs = map === undefined ? null : map - t0;
      result.promptMs = firstPrompt(h, t0);
      result.marks = trace ? readMarks(trace, t0) : [];
      if (result.visibleMs !== null && done(result)) break;
      if (Date.now() > deadline) {
        const seen = [...new Set(result.marks.map(([n]) => n).filter((n) => !/^(call|ran|asset) /.test(n)))];
        throw new Error(`${program}: nothing usable after ${timeoutMs} ms (prompt ${result.promptMs}; marks: ${seen.join(", ")})`);
      }
      await sleep(20);
    }
  } finally {
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(10000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
  // The app writes its marks out within 50 ms of making them; the last ones are there by now.
  return result;
}

const markAt = (marks, name) => marks.find(([n]) => n === name)?.[1] ?? null;

// xterm and alacritty: a bash with the test home's start-up file, its prompt the usable view.
async function terminalPeer(name) {
  const h = home({ app: false });
  const args = ["-e", "bash", "--rcfile", join(h.home, ".bashrc"), "-i"];
  const rows = [];
  try {
    for (let i = 0; i < runs; i++) {
      const r = await launch(name, args, h, { done: (x) => x.promptMs !== null });
      rows.push({ visibleMs: r.visibleMs, usableMs: Math.max(r.visibleMs, r.promptMs), promptMs: r.promptMs });
    }
  } finally {
    h.remove();
  }
  return medians(rows);
}

// The bare WebKitGTK window on the app's page build: usable at its first paint.
async function barePeer() {
  const h = home({ app: false });
  const trace = join(work, "bare.trace");
  const rows = [];
  try {
    for (let i = 0; i < runs; i++) {
      const r = await launch(bare, ["1200", "800", "table", "never"], h, { trace, done: (x) => markAt(x.marks, "page-painted") !== null });
      rows.push({ visibleMs: r.visibleMs, usableMs: markAt(r.marks, "page-painted") });
    }
  } finally {
    h.remove();
  }
  return medians(rows);
}

function medians(rows) {
  const out = {};
  for (const key of Object.keys(rows[0] ?? {})) out[key] = median(rows.map((r) => r[key]));
  return out;
}

// The home of a relaunch: the sign-in skipped as a user would, a saved chat, and a terminal tab
// of the workbench, the active one; the app is then closed.
async function preparedHome() {
  const h = home({ app: true });
  const driver = await startDriver(xvfb.display, h.env, { cwd: h.home });
  const browser = await startSession(driver, [h.home]);
  try {
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat handle", 30000);
    await until(() => browser.execute(() => window.__torvanelTest.workbench.tabs.getState().booted), "the spaces restored", 30000);
    await browser.execute(() => {
      const chat = window.__torvanelTest.chat.store.getState();
      const id = chat.activeSessionId ?? chat.newSession();
      chat.persistMessages(id, [
        { id: "u1", role: "user", parts: [{ type: "text", text: "What does the build script do?" }] },
        { id: "a1", role: "assistant", parts: [{ type: "text", text: "It configures CMake and builds the program." }] },
      ]);
    });
    // A terminal in the side pane beside the chat, where the next start keeps it.
    await openTerminalTab(browser);
    await sleep(500);
    // Closed with the title bar's Close, as a user closes it: the workbench is saved on the way out.
    await realInput(() => browser).clickOn('.titlebar-controls button[aria-label="Close"]');
    await until(async () => (await windowsWithRole(xvfb.display, "main")).length === 0, "the window gone", 20000);
  } finally {
    await browser.deleteSession().catch(() => {});
    driver.stop();
    await sleep(1500);
  }
  return h;
}

// The app's own, `runs` launches on the homes `homeOf(i)` gives: `usable` names the marks of the
// view that takes keys (the first of them that comes); `prompt` waits for the shell's prompt too.
// With `prompt`, a terminal is asked for with Ctrl+T the moment the view takes keys, as a user
// who starts by typing a command would: the shell's prompt then measures a terminal's start
// on the loaded page (a restored terminal tab starts its shell only when it is shown).
async function appCase(name, homeOf, usable, { prompt = false, fresh = false } = {}) {
  const trace = join(work, `${name}.trace`);
  const wanted = (marks) => usable.map((u) => markAt(marks, u)).find((t) => t !== null) ?? null;
  const rows = [];
  const stepRows = [];
  for (let i = 0; i < runs; i++) {
    const h = homeOf(i);
    let asked = false;
    try {
      const r = await launch(join(build, "torvanel"), [h.home], h, {
        trace,
        done: (x) => {
          if (wanted(x.marks) === null) return false;
          if (prompt && !asked && x.promptMs === null) {
            asked = true;
            execFile("xdotool", ["key", "ctrl+t"], { env: display }, () => {});
          }
          return !prompt || x.promptMs !== null;
        },
      });
      rows.push({ visibleMs: r.visibleMs, usableMs: wanted(r.marks), promptMs: r.promptMs });
      const first = { "(window mapped)": r.visibleMs };
      if (r.promptMs !== null) first["(shell prompt)"] = r.promptMs;
      for (const [mark, at] of r.marks) if (!(mark in first)) first[mark] = at;
      stepRows.push(first);
    } finally {
      if (fresh) h.remove();
    }
  }
  if (steps) printSteps(name, stepRows);
  return medians(rows);
}

function printSteps(name, stepRows) {
  const names = new Set(stepRows.flatMap((r) => Object.keys(r)));
  const table = [...names]
    .map((n) => [n, median(stepRows.map((r) => r[n] ?? NaN)), stepRows.filter((r) => n in r).length])
    .filter(([, m, seen]) => m !== null && seen * 2 > stepRows.length)
    .sort((a, b) => a[1] - b[1]);
  console.log(`-- ${name}: median ms after exec of each step (${stepRows.length} launches)`);
  for (const [n, m] of table) console.log(`${String(m).padStart(6)}  ${n}`);
}

try {
  const peers = {
    xterm: await terminalPeer("xterm"),
    alacritty: await terminalPeer("alacritty"),
    webkit: await barePeer(),
  };
  console.log(`peers: ${JSON.stringify(peers)}`);
  const peerLine = { xterm: { promptMs: peers.xterm.promptMs }, alacritty: { promptMs: peers.alacritty.promptMs }, bareWebkit: { usableMs: peers.webkit.usableMs } };
  if (!only || only === "first-start") {
    // A fresh home for every launch: nothing stored yet, the sign-in screen first.
    const m = await appCase("first-start", () => home({ app: false }), ["skeleton-signin-painted", "signin-painted"], { fresh: true });
    console.log(JSON.stringify({ bench: "startup", case: "first-start", visibleMs: m.visibleMs, usableMs: m.usableMs, promptMs: null, peers: peerLine }));
  }
  if (!only || only === "relaunch") {
    const h = await preparedHome();
    try {
      // Usable at the first view that takes keys (the chat's composer, or a restored terminal
      // shown); the prompt is that of the terminal Ctrl+T opens then, unless one came first.
      const m = await appCase("relaunch", () => h, ["skeleton-composer-painted", "composer-painted", "terminal-output"], { prompt: true });
      console.log(JSON.stringify({ bench: "startup", case: "relaunch", visibleMs: m.visibleMs, usableMs: m.usableMs, promptMs: m.promptMs, peers: peerLine }));
    } finally {
      h.remove();
    }
  }
} finally {
  watch.kill();
  xvfb.stop();
  rmSync(work, { recursive: true, force: true });
}
