// Every enabled control of the window's main views, pressed one at a time with the real pointer
// from a fresh state of its view: the title bar, the left column, the chat's button row and
// composer, the side pane's picker, the processes, artifacts and context panels, the welcome
// card and the settings window's page list. Each press must change what the page shows (a tab, panel, menu, dialog or
// toast opens, a list or a value changes, the focus moves) or open a system dialog, and raise
// no uncaught error; a control that changes nothing fails the walk. The controls left out are
// listed below with the reason.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, systemDialog, tempHome, until, xTool } from "./harness.mjs";

let xvfb, driver, browser, home, project, chat;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn, pressButton } = realInput(() => browser);

// Controls not pressed, by view and label, and why.
const LEFT_OUT = {
  "title bar": {
    Minimize: "hands the window to the window manager; the page does not change",
    Maximize: "hands the window to the window manager; the page does not change",
    Restore: "hands the window to the window manager; the page does not change",
    Close: "closes the window and ends the walk",
  },
  // The view opens on these: pressing the current choice keeps it.
  "artifacts panel": { "All 0": "the tab shown when the panel opens" },
  "left column": { Spaces: "the list the walk opens the column on" },
  "settings pages": { General: "the page shown when the settings open" },
  // Not walked: the chat list's row actions (fork, export, rename, archive, delete) act on the
  // chat the walk runs in (the chat-sessions suite presses them); the source-control panel shows
  // only its notice in the walk's folder, which has no repository (its suite presses its controls).
};
// Controls that open a system dialog (a window outside the page), by view and label: its title.
const DIALOGS = {
  welcome: { "Open FolderOpen a folder in a new space": "Open Folder" },
  "left column": {},
  composer: { "Attach images or context": "Attach files" },
};

// The view's enabled, shown controls under `scope`, each with a key made of its label and its
// place among controls of the same label.
const controlsOf = (scope) =>
  browser.execute((q) => {
    const root = document.querySelector(q);
    if (!root) return null;
    const seen = new Map();
    const shown = (el) => el.getClientRects().length > 0 && !el.closest("[inert],[aria-hidden=true]") && getComputedStyle(el).visibility !== "hidden";
    return [...root.querySelectorAll("button, [role=tab], [role=menuitem], [role=button], [role=switch], a[href]")]
      .filter((el) => shown(el) && !el.disabled && el.getAttribute("aria-disabled") !== "true")
      .map((el) => {
        const label = (el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title") || el.tagName).replace(/\s+/g, " ").slice(0, 60);
        const n = seen.get(label) ?? 0;
        seen.set(label, n + 1);
        return { label, key: `${label}#${n}` };
      });
  }, scope);

// Marks the control of `key` under `scope` as the press target; false when it is not there.
const mark = (scope, key) =>
  browser.execute(
    (q, k) => {
      document.querySelectorAll("[data-walk-target]").forEach((el) => el.removeAttribute("data-walk-target"));
      const root = document.querySelector(q);
      if (!root) return false;
      const seen = new Map();
      const shown = (el) => el.getClientRects().length > 0 && !el.closest("[inert],[aria-hidden=true]") && getComputedStyle(el).visibility !== "hidden";
      for (const el of root.querySelectorAll("button, [role=tab], [role=menuitem], [role=button], [role=switch], a[href]")) {
        if (!shown(el) || el.disabled || el.getAttribute("aria-disabled") === "true") continue;
        const label = (el.getAttribute("aria-label") || el.textContent.trim() || el.getAttribute("title") || el.tagName).replace(/\s+/g, " ").slice(0, 60);
        const n = seen.get(label) ?? 0;
        seen.set(label, n + 1);
        if (`${label}#${n}` === k) {
          el.scrollIntoView({ block: "center" });
          el.setAttribute("data-walk-target", "");
          return true;
        }
      }
      return false;
    },
    scope,
    key,
  );

// Counts what the page changes from now on, leaving out tooltips, animated inline styles and the
// target's own hover state.
const watch = () =>
  browser.execute(() => {
    window.__walkObserver?.disconnect();
    const target = document.querySelector("[data-walk-target]");
    const noise = (m) =>
      // Inline styles are how the page animates (a column easing into place), not what a control does.
      (m.type === "attributes" && (m.attributeName === "data-walk-target" || m.attributeName === "style" || (m.target === target && /^(data-state|aria-describedby|data-hover|data-pressed)$/.test(m.attributeName ?? "")))) ||
      !!(m.target instanceof Element ? m.target : m.target.parentElement)?.closest?.("[role=tooltip],[data-slot=tooltip-content]") ||
      [...m.addedNodes].some((n) => n instanceof Element && (n.matches("[role=tooltip]") || !!n.querySelector?.("[role=tooltip]")));
    window.__walkChanges = 0;
    window.__walkObserver = new MutationObserver((list) => (window.__walkChanges += list.filter((m) => !noise(m)).length));
    window.__walkObserver.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__walkFocus = document.activeElement;
  });
// The press itself moves the focus onto the control: only a focus elsewhere counts.
const changed = () =>
  browser.execute(() => {
    const now = document.activeElement;
    const target = document.querySelector("[data-walk-target]");
    return window.__walkChanges > 0 || (now !== window.__walkFocus && !(target && target.contains(now)) && now !== document.body);
  });
const pageErrors = () => browser.execute(() => window.__walkErrors.splice(0));
const xWindows = async () => (await xTool(xvfb.display, "xdotool", ["search", "--onlyvisible", "--name", "."]).catch(() => "")).trim().split("\n").filter(Boolean).length;

// Presses every control of a view; `open` brings the view back to its fresh state before each
// press and returns the scope to walk.
async function walk(view, open) {
  const scope = await open();
  const controls = await controlsOf(scope);
  assert.ok(controls?.length, `${view}: no controls found`);
  const left = LEFT_OUT[view] ?? {};
  const dialogs = DIALOGS[view] ?? {};
  const dead = [];
  for (const { label, key } of controls) {
    if (left[label]) continue;
    const where = await open();
    assert.ok(await mark(where, key), `${view}: "${label}" is gone after the view was opened again`);
    await watch();
    if (dialogs[label]) {
      await clickOn("[data-walk-target]");
      await systemDialog(xvfb.display, dialogs[label]);
      continue;
    }
    const windows = await xWindows();
    await clickOn("[data-walk-target]");
    const effect = await until(async () => (await changed()) || (await xWindows()) !== windows, `${view}: "${label}"`, 3000).catch(() => false);
    if (!effect) dead.push(label);
    assert.deepEqual(await pageErrors(), [], `${view}: "${label}" raised an error`);
    for (let i = 0; i < 2; i++) await browser.keys(["Escape"]);
  }
  assert.deepEqual(dead, [], `${view}: controls that changed nothing`);
}

// The window back to the walk's chat with nothing open beside or over it: every other tab is
// closed, so the side pane folds away.
async function freshChat() {
  await browser.keys(["Escape"]);
  await call((t, sid) => {
    const m = t.workbench.tabs.getState();
    if (m.tabs.some((x) => x.kind === "settings")) m.leaveSettingsTab();
    const spaces = t.workbench.spaces.getState();
    const session = t.chat.store.getState().sessions.find((x) => x.id === sid);
    if (session?.spaceId && spaces.activeId !== session.spaceId) spaces.setActive(session.spaceId);
    t.chat.store.getState().switchSession(sid);
    m.openAgenticTab();
    for (const tab of t.workbench.tabs.getState().tabs) if (tab.kind !== "agentic") t.workbench.tabs.getState().closeTab(tab.id, { keepProcessAlive: false });
  }, chat);
  await until(async () => !(await exists("[data-side-pane]")), "the side pane folded", 10000);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src/a.ts"), "export const a = 1;\n");
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  chat = await call(async (t, root) => {
    await t.setPreference("onboardingComplete", true);
    const s = t.chat.store.getState();
    const sid = s.newSession();
    s.setSessionWorktree(sid, root, null);
    s.switchSession(sid);
    return sid;
  }, project);
  await until(() => exists(`[data-chat-column="${chat}"] [data-composer-input]`), "the chat column", 20000);
  await browser.execute(() => {
    window.__walkErrors = [];
    window.addEventListener("error", (e) => window.__walkErrors.push(String(e.message)));
    window.addEventListener("unhandledrejection", (e) => window.__walkErrors.push(String(e.reason)));
  });
});

after(() => closeAll({ browser, driver, xvfb, home }));

for (const [view, scope] of [
  ["title bar", "header.titlebar"],
  ["left column", "aside.tv-surface-sidebar"],
  ["chat buttons", "[data-surface-buttons]"],
  ["composer", "[data-surface-main] [data-composer]"],
]) {
  test(`the ${view}: every control acts`, async () => {
    await walk(view, async () => {
      await freshChat();
      if (view === "left column") {
        if (await exists('[aria-label="Expand Primary Sidebar"]')) await clickOn('[aria-label="Expand Primary Sidebar"]');
        await until(() => exists(scope), `the ${view}`, 10000);
        // The column's own list shows the spaces.
        await pressButton(scope, "Spaces");
      }
      await until(() => exists(scope), `the ${view}`, 10000);
      return scope;
    });
  });
}

test("the side pane's picker: every entry opens what it names", async () => {
  await walk("picker", async () => {
    await freshChat();
    await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    const picker = "[data-side-pane] [data-host-tab][data-shown] [data-new-tab]";
    await until(() => exists(`${picker} [data-panel-action]`), "the picker", 10000);
    return picker;
  });
});

for (const [view, entry, scope] of [
  ["processes panel", "processes", "[data-processes-panel]"],
  ["artifacts panel", "artifacts", "[data-artifacts-panel]"],
  ["context panel", "context", "[data-side-pane] [data-host-tab][data-shown]"],
]) {
  test(`the ${view}: every control acts`, async () => {
    await walk(view, async () => {
      await freshChat();
      await call((t, v) => t.workbench.tabs.getState().openPanelTab(v), entry);
      await until(() => exists(`[data-side-pane] ${scope.replace("[data-side-pane] ", "")}`), `the ${view}`, 10000);
      return `[data-side-pane] ${scope.replace("[data-side-pane] ", "")}`;
    });
  });
}

test("the welcome card: every card acts", async () => {
  await walk("welcome", async () => {
    await freshChat();
    await call((t) => t.workbench.tabs.getState().newWelcomeTab());
    await until(() => exists("[data-side-pane] [data-welcome]"), "the welcome card", 10000);
    return "[data-side-pane] [data-welcome]";
  });
});

test("the settings window's page list: every page opens", async () => {
  await walk("settings pages", async () => {
    await freshChat();
    await call((t) => t.workbench.tabs.getState().openSettingsTab("general"));
    await until(() => exists("[data-settings-tab] nav[aria-label='Settings pages']"), "the settings pages", 10000);
    return "[data-settings-tab] nav[aria-label='Settings pages']";
  });
});
