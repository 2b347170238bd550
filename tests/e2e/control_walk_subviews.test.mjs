// The controls inside the views a control of a working view opens: the terminal's find bar,
// rename field and the title bar's search box, the editor's find panel, the preview's region
// picker, screenshot dialog and console. Each
// press, with the real pointer and keys, must change what the page shows or what lies outside it
// (the clipboard, the download folder), and raise no uncaught error. The controls left out are
// listed below.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openTerminalTab, until } from "./harness.mjs";
import { walkViewsApp } from "./walk_views.mjs";

// Controls not pressed, by view and label, and why.
const LEFT_OUT = {
  "preview console": { All: "the filter the console opens on" },
};
const app = walkViewsApp({ leftOut: LEFT_OUT });
const { exists, boxOf, drag, clickOn, rightClickOn, pressButton, typeText, walk, pageErrors, freshChat, editor, kept, showPage } = app;
const browser = () => app.browser();
const valueOf = (sel) => browser().execute((q) => document.querySelector(q)?.value ?? null, sel);
const textOf = (sel) => browser().execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const focusIs = (sel) => until(() => browser().execute((q) => !!document.activeElement?.matches(q), sel), `the focus in ${sel}`, 10000);

before(app.start);
after(app.stop);

// A terminal alone in the side pane, with a few matches of "hit" on its screen; answers its tab
// and leaf.
let term = null;
async function terminal() {
  if (term && (await kept(`[data-side-pane] [data-pane-leaf="${term.leaf}"]`))) return term;
  await freshChat();
  term = await openTerminalTab(browser());
  await typeText("clear; echo hit hit hit");
  await browser().keys(["Enter"]);
  await until(() => app.call((t, l) => /^hit hit hit$/m.test(t.terminal.screen(l)), term.leaf), "the output", 10000);
  return term;
}
// An item of the terminal's right-click menu, pressed.
async function fromTerminalMenu(leaf, label) {
  await rightClickOn(`[data-pane-leaf="${leaf}"] .xterm-screen`);
  await until(() => exists('[role=menu][aria-label="Terminal"]'), "the terminal's menu", 10000);
  await pressButton('[role=menu][aria-label="Terminal"]', label);
}
const tabTitle = (id) => textOf(`[data-side-pane] [data-side-tab="${id}"] button`);

test("the terminal's find bar: previous, next and close each act", async () => {
  await walk("terminal find bar", async () => {
    const { leaf } = await terminal();
    const bar = `[data-pane-leaf="${leaf}"] .pane-find`;
    if (!(await exists(bar))) {
      await fromTerminalMenu(leaf, "Find");
      await focusIs(`${bar} input`);
      await typeText("hit");
    }
    await until(async () => /^\d+ of [2-9]\d*$/.test((await textOf(`${bar} [data-find-count]`)) ?? ""), "the matches counted", 10000);
    return bar;
  });
});

test("the terminal's rename field: Enter keeps the name, Escape and × drop it", async () => {
  const { id, leaf } = await terminal();
  const field = `[data-pane-leaf="${leaf}"] input[aria-label="Rename session"]`;
  const finishes = [
    ["Enter", "kept", () => browser().keys(["Enter"])],
    ["Escape", "dropped", () => browser().keys(["Escape"])],
    ["×", "dropped too", () => clickOn(`[data-pane-leaf="${leaf}"] [aria-label="Cancel rename"]`)],
  ];
  for (const [how, name, finish] of finishes) {
    const was = await tabTitle(id);
    await fromTerminalMenu(leaf, "Rename Session");
    await focusIs(field);
    await browser().keys(["Control", "a", "Control"]);
    await typeText(name);
    await finish();
    await until(async () => !(await exists(field)), `the field closed by ${how}`, 5000);
    const want = how === "Enter" ? name : was;
    await until(async () => (await tabTitle(id)) === want, `the tab reads "${want}" after ${how}`, 5000).catch(async (e) =>
      assert.fail(`${e.message}, not "${await tabTitle(id)}"`),
    );
    // The keys went to the field, not to the shell.
    assert.ok(!(await app.call((t, l) => t.terminal.screen(l), leaf)).includes(name), `"${name}" reached the shell`);
  }
  assert.deepEqual(await pageErrors(), []);
});

test("the title bar's search box: Enter and Shift+Enter step, Clear search and Escape clear", async () => {
  const { leaf } = await terminal();
  const box = "[data-find-box] input";
  const count = () => textOf("[data-find-box] [data-find-count]");
  const lit = () => browser().execute((l) => document.querySelectorAll(`[data-pane-leaf="${l}"] .xterm-find-result-decoration`).length, leaf);
  const counted = async () => /^\d+ of [2-9]\d*$/.test((await count()) ?? "");
  async function search() {
    await clickOn(`[data-pane-leaf="${leaf}"] .xterm-screen`);
    await browser().keys(["Control", "f", "Control"]);
    await focusIs(box);
    await typeText("hit");
    await until(counted, "the matches counted", 10000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await count())}`));
    await until(async () => (await lit()) >= 2, "the matches highlighted", 5000);
  }
  await search();
  for (const [how, keys] of [
    ["Enter", ["Enter"]],
    ["Shift+Enter", ["Shift", "Enter", "Shift"]],
  ]) {
    const was = await count();
    await browser().keys(keys);
    await until(async () => (await counted()) && (await count()) !== was, `${how} steps off "${was}"`, 5000);
  }
  const ends = [
    ["Clear search", () => clickOn('[data-find-box] [aria-label="Clear search"]'), null],
    ["Escape", () => browser().keys(["Escape"]), `[data-pane-leaf="${leaf}"] .xterm-helper-textarea`],
  ];
  for (const [how, end, focus] of ends) {
    if (how !== ends[0][0]) await search();
    await end();
    await until(async () => (await valueOf(box)) === "" && (await count()) === null && (await lit()) === 0, `the search cleared by ${how}`, 5000).catch(async (e) =>
      assert.fail(`${e.message}: "${await valueOf(box)}", ${JSON.stringify(await count())}, ${await lit()} highlighted`),
    );
    if (focus) await focusIs(focus);
  }
  assert.deepEqual(await pageErrors(), []);
});

// The editor's find panel, opened with Ctrl+F, searching for `query`.
const PANEL = "[data-side-pane] [data-editor-tab] .cm-search";
async function findPanel(query, replacement = "") {
  const scope = await editor();
  if (!(await exists(PANEL))) {
    await clickOn(`${scope} .cm-line`);
    await browser().keys(["Control", "f", "Control"]);
    await focusIs(`${PANEL} input[name=search]`);
  }
  for (const [name, text] of [
    ["search", query],
    ["replace", replacement],
  ]) {
    if ((await valueOf(`${PANEL} input[name=${name}]`)) === text) continue;
    // Pasted, as the driver's keys type capitals in lower case.
    app.setClipboard(text);
    await clickOn(`${PANEL} input[name=${name}]`);
    await browser().keys(["Control", "a", "Control", "Backspace"]);
    if (text) await browser().keys(["Control", "v", "Control"]);
    await until(async () => (await valueOf(`${PANEL} input[name=${name}]`)) === text, `"${text}" in the ${name} field`, 5000);
  }
  return PANEL;
}
const matches = () => browser().execute(() => document.querySelectorAll("[data-side-pane] [data-editor-tab] .cm-searchMatch").length);

test("the editor's find panel: each toggle changes what matches, and turns back", async () => {
  // The file reads "export function alpha() { return [1, 2, 3].map((n) => n * 2); }".
  const cases = [
    ["case", "N", "a capital letter matches only capitals"],
    ["re", "n.", "a dot matches any letter"],
    ["word", "n", "only the lone n"],
  ];
  for (const [toggle, query, why] of cases) {
    await findPanel(query);
    const box = `${PANEL} input[type=checkbox][name=${toggle}]`;
    const isOn = () => browser().execute((q) => document.querySelector(q).checked, box);
    assert.equal(await isOn(), false, `${toggle} starts off`);
    const off = await until(matches, `matches of "${query}"`, 5000).catch(() => 0);
    await clickOn(box);
    await until(isOn, `${toggle} on`, 5000);
    await until(async () => (await matches()) !== off, `${toggle} on: ${why} (still ${off} matches)`, 5000);
    await clickOn(box);
    await until(async () => !(await isOn()) && (await matches()) === off, `${toggle} off again: ${off} matches`, 5000);
  }
  assert.deepEqual(await pageErrors(), []);
});

test("the editor's find panel: every button acts", async () => {
  // The replacement holds the query, so every press finds matches still.
  await walk("editor find panel", () => findPanel("n", "nn"));
});

// The preview of the fixture page in its copy (the frame's own origin is out of the pane's reach).
async function previewCopy(path) {
  const copy = "[data-side-pane] [data-host-tab][data-shown] iframe[data-preview-frame][src^='torvanel-preview://']";
  if ((await kept(copy)) && (await valueOf("[data-side-pane] [data-preview-address]"))?.endsWith(`:${app.port()}${path}`)) return;
  await showPage(path);
  await clickOn("[data-side-pane] .tv-preview-strip button:nth-child(2)");
  await until(() => exists(copy), "the page's copy", 20000);
}

test("the preview's screenshot dialog: every button acts", async () => {
  await walk("screenshot dialog", async () => {
    const dialog = "[data-screenshot-dialog=page]";
    if (await exists(`${dialog} [data-screenshot-image]`)) return dialog;
    await previewCopy("");
    await clickOn("[data-side-pane] [data-preview-screenshot]");
    await until(() => exists(`${dialog} [data-screenshot-image]`), "the Captured Screenshot dialog", 20000);
    return dialog;
  });
});

test("the preview's region picker: a drag pictures the region, a slip waits, Escape and the button give up", async () => {
  const button = "[data-side-pane] [data-preview-screenshot-region]";
  const layer = "[data-side-pane] [data-preview-region-picker]";
  const dialog = "[data-screenshot-dialog=page]";
  const pressed = () => browser().execute((q) => document.querySelector(q)?.getAttribute("aria-pressed"), button);
  async function pick() {
    await previewCopy("");
    await clickOn(button);
    await until(async () => (await exists(layer)) && (await pressed()) === "true", "the layer to drag on", 10000);
  }
  for (const [how, giveUp] of [
    ["Escape", () => browser().keys(["Escape"])],
    ["a second press of the button", () => clickOn(button)],
  ]) {
    await pick();
    await giveUp();
    await until(async () => !(await exists(layer)) && (await pressed()) === "false", `the layer gone after ${how}`, 5000);
    assert.equal(await exists(dialog), false, `${how} took a picture`);
  }

  await pick();
  const f = await boxOf(layer);
  const at = (x, y) => ({ x: f.left + x, y: f.top + y });
  await drag(at(20, 20), at(23, 22));
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await exists(dialog), false, "a slip of the hand took a picture");
  assert.equal(await exists(layer), true, "a slip of the hand ended the picking");
  await drag(at(20, 20), at(140, 100), 4);
  const image = `${dialog} [data-screenshot-image]`;
  await until(() => exists(image), "the Captured Screenshot dialog", 15000);
  assert.equal(await exists(layer), false);
  const size = await until(() => browser().execute((q) => (document.querySelector(q)?.naturalWidth ? [document.querySelector(q).naturalWidth, document.querySelector(q).naturalHeight] : null), image), "the picture", 5000);
  assert.ok(Math.abs(size[0] - 120) <= 1 && Math.abs(size[1] - 80) <= 1, `the picture is ${size}, not the 120 × 80 dragged`);
  await pressButton(dialog, "Attach to chat");
  await until(() => exists('[data-attachment^="torvanel-screenshot-"]'), "the region attached to the chat", 10000);
  assert.deepEqual(await pageErrors(), []);
});

// The console of the noisy page, on "All" with no text, holding the page's three entries.
async function consolePanel() {
  await previewCopy("/noisy");
  const panel = "[data-side-pane] [data-preview-console]";
  if (!(await exists(panel))) await clickOn("[data-side-pane] [data-preview-console-toggle]");
  await until(() => exists(panel), "the console", 10000);
  const entries = () => browser().execute((q) => document.querySelectorAll(`${q} [data-console-entry]`).length, panel);
  if ((await valueOf(`${panel} input`)) !== "") {
    await clickOn(`${panel} input`);
    await browser().keys(["Control", "a", "Control", "Backspace"]);
  }
  await pressButton(panel, "All");
  // Cleared: the page logs again when it is loaded again.
  if (!(await until(async () => (await entries()) >= 3, "the entries", 3000).catch(() => false))) await clickOn('[data-side-pane] [title="Reload Preview"]');
  await until(async () => (await entries()) >= 3, "the page's entries", 20000);
  return panel;
}

test("the preview's console: every button acts", async () => {
  await walk("preview console", consolePanel);
});

test("the preview's console: typed text filters the entries, and a press on an entry opens it out", async () => {
  const panel = await consolePanel();
  // The levels shown, each once: the page may have logged more than once.
  const shown = () =>
    browser().execute((q) => [...new Set([...document.querySelectorAll(`${q} [data-console-entry]`)].map((e) => e.getAttribute("data-level")))].sort(), panel);
  const cases = [
    ["warning", ["warn"]],
    ["walk", ["error", "log", "warn"]],
    ["nothing-like-it", []],
  ];
  for (const [text, levels] of cases) {
    await clickOn(`${panel} input`);
    await browser().keys(["Control", "a", "Control", "Backspace"]);
    await typeText(text);
    await until(async () => JSON.stringify(await shown()) === JSON.stringify(levels), `"${text}" shows ${levels}`, 5000).catch(async (e) =>
      assert.fail(`${e.message}, not ${JSON.stringify(await shown())}`),
    );
  }
  assert.match(await textOf(`${panel} ol`), /No logs match the current filter\./);

  await clickOn(`${panel} input`);
  await browser().keys(["Control", "a", "Control", "Backspace"]);
  const entry = `${panel} [data-console-entry][data-level=warn]`;
  await until(() => exists(entry), "the entries back", 5000);
  const clamped = () => browser().execute((q) => document.querySelector(`${q} span`).classList.contains("tv-preview-console-clamp"), entry);
  assert.equal(await clamped(), true);
  await clickOn(`${entry} time`);
  await until(async () => !(await clamped()), "the entry opened out", 5000);
  await clickOn(`${entry} time`);
  await until(clamped, "the entry folded again", 5000);
  assert.deepEqual(await pageErrors(), []);
});

test("no press raised an error", async () => {
  assert.deepEqual(await pageErrors(), []);
});
