// A window nobody touches draws nothing: the app opened on a folder with the default settings
// (the atmosphere on) shows the atmosphere as one still frame on this machine's software GL,
// runs no animation frame and no endless animation, a focused terminal at its prompt leaves
// the window unpainted, and an unmapped window draws nothing until it is shown again.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { closeAll, openTerminalTab, pageValue, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, trace;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const counters = () =>
  inPage((t) => ({ atmosphere: t.views.atmosphereStats(), animationFrames: t.idle.animationFrames(), pending: t.idle.pendingAnimationFrames() }));
const windowFrames = () => readFileSync(trace, "utf8").split("\n").filter((line) => line.startsWith("paint ")).length;
const canvasShown = () => browser.execute(() => !!document.querySelector("[data-surface-background] canvas[data-slot=atmosphere]"));

// Waits (bounded) until neither counter moved for a whole `quietMs` and no animation frame is
// still asked for: the page's start, its fonts and its first layouts are over (a one-off frame
// asked for at start runs only when the web view first renders, which can be seconds later).
async function settle(quietMs, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  let last = await counters();
  let since = Date.now();
  while (Date.now() - since < quietMs || last.pending > 0) {
    if (Date.now() > deadline) throw new Error(`the page never stayed still for ${quietMs} ms: ${JSON.stringify(last)}`);
    await sleep(200);
    const now = await counters();
    if (now.atmosphere.frames !== last.atmosphere.frames || now.animationFrames !== last.animationFrames) since = Date.now();
    last = now;
  }
  return last;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  // The default settings: the harness's home turns the atmosphere off.
  writeFileSync(join(home.home, ".local/share/app.torvanel/torvanel-settings.json"), "{}");
  const project = join(home.home, "project");
  mkdirSync(project);
  // The window's own frames, as its frame clock starts each one: the app marks them in this
  // file (one "paint" line a frame) when it is named at start.
  trace = join(home.home, "window-frames.trace");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", TORVANEL_HOP_TRACE: trace });
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.views?.atmosphereStats)) === "function", "the views handle", 30000);
  await until(canvasShown, "the atmosphere canvas behind the chat", 30000);
});

after(() => closeAll({ browser, driver, xvfb, home }));

test("with the default settings on software GL the page shows one still frame and then draws nothing", async () => {
  const hasGl = await browser.execute(() => !!document.createElement("canvas").getContext("webgl"));
  if (!hasGl) return console.warn("[e2e] no WebGL in this web view; the still frame is not measured");
  await until(async () => (await counters()).atmosphere.frames > 0, "the still frame");
  // A notice shown at start (this home has no keyring) animates as it leaves: start-up is over
  // once it has gone. It comes after the keyring's first read, which can end after the first
  // frame, so it is awaited (bounded: a home with a keyring shows none) before its leaving is.
  const toastShown = () => browser.execute(() => !!document.querySelector("[data-sonner-toast]"));
  await until(toastShown, "the start-up notice", 8000).catch(() => console.warn("[e2e] no start-up notice came"));
  await until(async () => !(await toastShown()), "the start-up notices gone", 20000);
  const start = await settle(1000);
  assert.match(String(start.atmosphere.still), /software GL renderer|over 4 ms/, "why the frame is still");
  await sleep(5000);
  const end = await counters();
  assert.equal(end.atmosphere.frames - start.atmosphere.frames, 0, "atmosphere frames in 5 idle seconds");
  assert.equal(end.animationFrames - start.animationFrames, 0, "animation frames in 5 idle seconds");
  assert.deepEqual(await inPage((t) => t.idle.endlessAnimations()), [], "endless animations at idle");
});

// The terminal takes its keys through a hidden text area whose caret the web view blinks: a
// blink that repainted the window would also hold a keystroke's echo back a frame.
test("a focused terminal at its prompt leaves the window unpainted", async () => {
  await openTerminalTab(browser);
  // The side pane's opening and the prompt's first frames are over first.
  await settle(1000);
  await sleep(1500);
  const first = windowFrames();
  await sleep(3000);
  assert.equal(windowFrames() - first, 0, "window frames in 3 idle seconds with the terminal focused");
});

test("an unmapped window draws no frame, and draws again once shown", async () => {
  // An animating canvas (as on a hardware renderer): remounted with the governor off.
  await inPage((t) => t.views.atmosphereGovernor(false));
  await inPage((t) => t.setPreference("atmosphereIntensity", "off"));
  await until(async () => !(await canvasShown()), "the canvas gone");
  await inPage((t) => t.setPreference("atmosphereIntensity", "full"));
  await until(canvasShown, "the canvas back");
  const framesOver = async (ms) => {
    const first = await counters();
    await sleep(ms);
    const last = await counters();
    return { atmosphere: last.atmosphere.frames - first.atmosphere.frames, animationFrames: last.animationFrames - first.animationFrames };
  };
  assert.ok((await framesOver(1000)).atmosphere > 0, "drawing while shown");
  const [main] = await until(async () => await windowsWithRole(xvfb.display, "main"), "the main window");
  const xdotool = (verb) => run("xdotool", [verb, String(parseInt(main.id, 16))], { env: { ...process.env, DISPLAY: xvfb.display } });
  await xdotool("windowunmap");
  try {
    await until(async () => (await browser.execute(() => document.visibilityState)) === "hidden", "the page hidden");
    // Whatever was in flight when the window went is over after one frame's time.
    await sleep(200);
    assert.deepEqual(await framesOver(2000), { atmosphere: 0, animationFrames: 0 }, "frames while unmapped");
  } finally {
    await xdotool("windowmap");
  }
  await until(async () => (await browser.execute(() => document.visibilityState)) === "visible", "the page shown again");
  await until(async () => (await framesOver(500)).atmosphere > 0, "drawing again once shown");
});
