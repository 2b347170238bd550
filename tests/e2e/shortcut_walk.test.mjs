// Every default binding of the shortcut table, pressed with the real keyboard in the real app
// where its rule lets it act: each press must change what the window shows or holds (tabs,
// panes, spaces, focus, an open overlay, zoom, the terminal's selection, the editor's text) or
// open a system dialog, and raise no uncaught error. Where the table's rule vetoes a binding
// (or an earlier definition shadows it) the key must pass through untouched. The walk fails
// when the table holds a binding it does not press or list as left out.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, systemDialog, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, chat;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn, typeText } = realInput(() => browser);

// Bindings the walk does not press, and why.
const LEFT_OUT = {
  "window.new": "opens a second program window with its own web view; the new-window command has its own test",
  "terminal.clear": "bound on macOS only",
  "view.toggleWordWrap": "has no default binding",
  "editor.aiComplete": "asks the configured completion model; without one there is nothing to show",
};

// What the window holds and shows, as one comparable text.
const fingerprint = () =>
  call((t) => {
    const m = t.workbench.tabs.getState();
    const active = m.tabs.find((x) => x.id === t.workbench.activeTabId());
    const leaf = active?.kind === "terminal" ? String(active.activeLeafId) : null;
    const prefs = t.preferences();
    const chatState = t.chat.store.getState();
    const el = document.activeElement;
    const focus = el ? [el.tagName, el.getAttribute("aria-label"), el.closest("[data-host-tab]")?.getAttribute("data-host-tab"), !!el.closest("[data-file-explorer]"), String(el.className?.baseVal ?? el.className)].join("|") : "";
    return JSON.stringify({
      tabs: JSON.stringify(m),
      space: t.workbench.spaces.getState().activeId,
      session: chatState.activeSessionId,
      zoom: prefs.zoomLevel,
      mini: JSON.stringify(chatState.mini),
      focusSignal: chatState.focusSignal,
      focus,
      overlays: document.querySelectorAll("[role=dialog],[role=menu],[role=listbox],[cmdk-root],[data-radix-popper-content-wrapper],.cm-panel,.cm-tooltip").length,
      sidebar: !!document.querySelector('[aria-label="Collapse Primary Sidebar"]'),
      selection: leaf ? t.terminal.selection(leaf) : null,
      editor: document.querySelector("[data-host-tab][data-shown] .cm-content")?.textContent ?? null,
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((x) => x.textContent).join("|"),
    });
  });

// A window key listener added after the app's: it hears a key only when no shortcut took it.
async function listenForPassThrough() {
  await browser.execute(() => {
    window.__walk = { heard: [], errors: [] };
    // Taken keys never reach this listener; a key the focused view takes (a terminal's Ctrl+B) is prevented later.
    window.addEventListener("keydown", (e) => window.__walk.heard.push({ key: e.key, prevented: e.defaultPrevented }), true);
    window.addEventListener("error", (e) => window.__walk.errors.push(String(e.message)));
    window.addEventListener("unhandledrejection", (e) => window.__walk.errors.push(String(e.reason)));
  });
}
// The non-modifier key of the last press reached the page untaken by any shortcut.
const passedThrough = () =>
  browser.execute(() => {
    const last = window.__walk.heard.filter((e) => !["Control", "Shift", "Alt", "Meta"].includes(e.key)).at(-1);
    return !!last && !last.prevented;
  });

const pressed = new Set();
// "Mod+Shift+]" as the driver's key list.
const keysOf = (binding) =>
  binding.split(/\+(?!$)/).map((part) => ({ Mod: "Control", Ctrl: "Control", Alt: "Alt", Shift: "Shift", Backslash: "\\", Space: " " })[part] ?? part);

// Presses `binding` of `id`; `expect` "change" (something visible changed, or the given system
// dialog opened) or "pass" (the key reached the page untaken).
async function press(id, binding, expect = "change", { dialog } = {}) {
  pressed.add(`${id} ${binding}`);
  const before = await fingerprint();
  await browser.execute(() => (window.__walk.heard.length = 0));
  await browser.keys(keysOf(binding));
  if (dialog) return systemDialog(xvfb.display, dialog);
  if (expect === "pass") {
    assert.ok(await passedThrough(), `${id} (${binding}) should pass through`);
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(await fingerprint(), before, `${id} (${binding}) changed something though its rule vetoes it`);
    return;
  }
  await until(async () => (await fingerprint()) !== before, `${id} (${binding}) to change something`, 5000).catch(async (error) => {
    const state = await call((t) => {
      const m = t.workbench.tabs.getState();
      const a = m.tabs.find((x) => x.id === t.workbench.activeTabId());
      const rects = [...document.querySelectorAll("[data-pane-leaf]")].map((el) => [el.dataset.paneLeaf, JSON.stringify(el.getBoundingClientRect())]);
      return JSON.stringify({ active: a, rects, focus: document.activeElement?.outerHTML.slice(0, 200) });
    });
    throw new Error(`${error.message}; the window: ${state}`);
  });
  assert.deepEqual(await browser.execute(() => window.__walk.errors), [], `${id} (${binding}) raised an error`);
}

async function escapeAll() {
  for (let i = 0; i < 3; i++) await browser.keys(["Escape"]);
}
const inChat = async () => {
  await call((t) => t.workbench.tabs.getState().openAgenticTab());
  await clickOn(`[data-chat-column="${chat}"] [data-composer-input]`);
};
const activeTab = () => call((t) => t.workbench.tabs.getState().tabs.find((x) => x.id === t.workbench.activeTabId()) ?? null);
async function inTerminal(kind = "newTab") {
  const id = await call((t, k, root) => t.workbench.tabs.getState()[k](root), kind, project);
  await until(() => exists(`[data-host-tab="${id}"][data-shown] .xterm`), "the terminal shown", 20000);
  await clickOn(`[data-host-tab="${id}"][data-shown] .xterm-screen`);
  return id;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src/a.ts"), "export const alpha = 1;\n");
  writeFileSync(join(project, "data.json"), '{"a":1,\n"b":[1,2]}\n');
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  chat = await call(async (t, root) => {
    await t.setPreference("onboardingComplete", true);
    const s = t.chat.store.getState();
    const sid = s.newSession();
    s.setSessionWorktree(sid, root, null);
    s.switchSession(sid);
    const spaces = t.workbench.spaces.getState();
    if (spaces.spaces.length < 2) spaces.create({ name: "Second", root: null, env: { kind: "local" } });
    return sid;
  }, project);
  await until(() => exists(`[data-chat-column="${chat}"] [data-composer-input]`), "the chat column", 20000);
  await listenForPassThrough();
});

after(() => closeAll({ browser, driver, xvfb, home }));

test("the general, view, space and AI bindings act from the chat", async () => {
  await inChat();
  await press("commandPalette.open", "Mod+p");
  await escapeAll();
  await press("commandPalette.content", "Mod+Shift+p");
  await escapeAll();
  await inChat();
  await press("file.open", "Mod+o", "change", { dialog: "Open File" });
  await inChat();
  await press("settings.open", "Mod+,");
  await call((t) => t.workbench.tabs.getState().leaveSettingsTab());
  await inChat();
  await press("tab.newEditor", "Mod+e");
  await escapeAll();
  await inChat();
  await press("search.focus", "Mod+f");
  await inChat();
  await press("ai.toggle", "Mod+i");
  await escapeAll();
  await call((t) => t.workbench.tabs.getState().leaveSettingsTab());
  await inChat();
  await press("ai.toggleMini", "Mod+Shift+i");
  await escapeAll();
  await call((t) => t.workbench.tabs.getState().leaveSettingsTab());
  await inChat();
  await press("ai.askSelection", "Mod+j");
  await inChat();
  await press("sidebar.toggle", "Mod+b");
  await until(() => exists("[data-file-explorer]"), "the file tree", 10000);
  await press("explorer.focus", "Mod+Shift+e");
  await press("explorer.search", "Mod+Shift+f");
  await press("explorer.focus", "Mod+Shift+e");
  await press("sidebar.toggle", "Mod+Shift+b");
  await inChat();
  for (const b of ["Mod+=", "Mod+Shift++", "Mod+Shift+=", "Mod++"]) await press("view.zoomIn", b);
  for (const b of ["Mod+-", "Mod+Shift+_", "Mod+Shift+-"]) await press("view.zoomOut", b);
  await press("view.zoomReset", "Mod+0");
  // Zen mode folds the open sidebar away and brings it back.
  if (await exists('[aria-label="Expand Primary Sidebar"]')) await clickOn('[aria-label="Expand Primary Sidebar"]');
  await until(() => exists('[aria-label="Collapse Primary Sidebar"]'), "the sidebar open");
  await inChat();
  await press("view.zenMode", "Mod+Shift+'");
  await press("view.zenMode", "Mod+Shift+'");
  // No handler: the key goes on to the page.
  await press("view.agentic", "Mod+Shift+m", "pass");
  // Vetoed outside an editor, a terminal or a Blocks terminal.
  await press("editor.undo", "Mod+z", "pass");
  await press("pane.swapLeft", "Mod+Alt+ArrowLeft", "pass");
  await press("terminal.toggleInput", "Mod+u", "pass");
  // Shadowed by the pane swaps of the same keys, which are vetoed here.
  await press("workspacePane.splitRight", "Mod+Alt+ArrowRight", "pass");
  await press("workspacePane.splitDown", "Mod+Alt+ArrowDown", "pass");

  await press("space.next", "Mod+Shift+]");
  await press("space.prev", "Mod+Shift+[");
  await press("space.overview", "Mod+Shift+s");
  await escapeAll();
  await inChat();
  await press("space.quickSwitch", "Ctrl+Shift+Space");
  await escapeAll();
  await call((t, sid) => {
    const spaces = t.workbench.spaces.getState();
    const session = t.chat.store.getState().sessions.find((s) => s.id === sid);
    if (session?.spaceId && spaces.activeId !== session.spaceId) spaces.setActive(session.spaceId);
    t.chat.store.getState().switchSession(sid);
  }, chat);

  // A question waiting in another chat: the key jumps there.
  await call((t) => {
    const s = t.chat.store.getState();
    const other = s.newSession();
    s.switchSession(s.sessions.find((x) => x.id !== other && !x.isSideThread)?.id ?? other);
    void t.chat.questions.getState().ask(other, { question: "Which one?", options: ["a", "b"] }, "walk-q");
  });
  await inChat().catch(() => {});
  await press("agent.focusAttention", "Mod+Shift+a");
  await escapeAll();
});

test("the tab bindings open, step, pick and close tabs", async () => {
  // The chat column keeps room for its composer beside a side pane of preview width.
  if (await exists('[aria-label="Collapse Primary Sidebar"]')) await clickOn('[aria-label="Collapse Primary Sidebar"]');
  await inChat();
  await press("tab.new", "Mod+t");
  await inChat();
  await press("tab.newBlock", "Mod+Shift+t");
  await inChat();
  await press("tab.newPrivate", "Mod+r");
  await inChat();
  await press("tab.newPreview", "Mod+Shift+o");
  await inChat();
  await press("tab.next", "Ctrl+Tab");
  await inChat();
  await press("tab.prev", "Ctrl+Shift+Tab");
  await call((t) => {
    const m = t.workbench.tabs.getState();
    const last = m.tabs.filter((x) => x.kind === "terminal").at(-1);
    if (last) m.activateTab(last.id);
  });
  await press("tab.selectByIndex", "Mod+1");
  const before = (await activeTab()).id;
  await press("tab.close", "Mod+w");
  assert.equal(await call((t, id) => t.workbench.tabs.getState().tabs.some((x) => x.id === id), before), false);
});

test("the pane bindings split, focus, swap and close terminal panes; Mod+B and an empty selection pass into a terminal", async () => {
  await inTerminal();
  await press("sidebar.toggle", "Mod+b", "pass");
  await press("ai.askSelection", "Mod+j", "pass");
  await press("pane.splitRight", "Mod+d");
  await press("pane.splitDown", "Mod+Shift+d");
  await press("pane.focusNext", "Mod+]");
  await press("pane.focusPrev", "Mod+[");
  // Three panes: the first on the left, the second above the third on the right; the third is active.
  await press("pane.swapLeft", "Mod+Alt+ArrowLeft");
  await press("pane.swapRight", "Mod+Alt+ArrowRight");
  await press("pane.swapUp", "Mod+Alt+ArrowUp");
  await press("pane.swapDown", "Mod+Alt+ArrowDown");
  const panes = async () => (await activeTab()).paneTree;
  const was = JSON.stringify(await panes());
  await press("tab.close", "Mod+w");
  assert.notEqual(JSON.stringify(await panes()), was);
  await inChat();
  await press("pane.source", "Mod+g");
  await press("pane.source", "Mod+g");
});

test("the Blocks terminal's bindings toggle its input and walk its blocks", async () => {
  const id = await inTerminal("newBlockTab");
  const leaf = await call((t, tab) => String(t.workbench.tabs.getState().tabs.find((x) => x.id === tab).activeLeafId), id);
  await until(() => call((t, l) => t.terminal.blockMode(l), leaf), "the Blocks mode", 20000);
  for (const cmd of ["echo one", "echo two"]) await call((t, l, c) => t.terminal.submit(l, c), leaf, cmd);
  await until(async () => (await call((t, l) => t.terminal.blocks(l), leaf)).length >= 2, "two blocks", 20000);
  await clickOn(`[data-host-tab="${id}"][data-shown] .xterm-screen`);
  await press("blocks.prev", "Mod+ArrowUp");
  await press("blocks.prev", "Mod+ArrowUp");
  await press("blocks.next", "Mod+ArrowDown");
  await press("terminal.toggleInput", "Mod+u");
  await press("terminal.toggleInput", "Mod+u");
});

test("the editor bindings act on the shown editor, and split it into a workspace pane", async () => {
  const file = join(project, "src/a.ts");
  const id = await call((t, p) => t.workbench.tabs.getState().openFileTab(p, true), file);
  const content = `[data-host-tab="${id}"][data-shown] .cm-content`;
  await until(() => exists(content), "the editor", 20000);
  await clickOn(content);
  await browser.keys(["Control", "End"]);
  await typeText("x");
  await press("editor.undo", "Mod+z");
  await press("editor.redo", "Mod+y");
  await typeText(" al");
  await press("editor.codeComplete", "Ctrl+Space");
  await escapeAll();
  const json = await call((t, p) => t.workbench.tabs.getState().openFileTab(p, true), join(project, "data.json"));
  await until(() => exists(`[data-host-tab="${json}"][data-shown] .cm-content`), "the JSON editor", 20000);
  await clickOn(`[data-host-tab="${json}"][data-shown] .cm-content`);
  await press("editor.formatDocument", "Alt+Shift+f");

  await press("editor.splitRight", "Mod+Backslash");
  await press("workspacePane.focusPrev", "Mod+Alt+[");
  await press("workspacePane.focusNext", "Mod+Alt+]");
  await press("workspacePane.close", "Mod+Shift+w");
  await inChat();
  await press("workspacePane.openSecondary", "Mod+Alt+Shift+ArrowRight");
  await inChat();
  await press("workspacePane.closeSecondary", "Mod+Alt+Shift+ArrowLeft");
});

test("every binding of the table was pressed or is left out with a reason", async () => {
  const defs = await call((t) => t.shortcuts.definitions.map((d) => ({ id: d.id, defaults: d.defaults })));
  const missing = [];
  for (const d of defs) {
    if (LEFT_OUT[d.id]) continue;
    for (const b of d.defaults) if (!pressed.has(`${d.id} ${b}`)) missing.push(`${d.id} ${b}`);
    if (d.defaults.length === 0) missing.push(`${d.id} (no binding, not left out)`);
  }
  assert.deepEqual(missing, []);
});
