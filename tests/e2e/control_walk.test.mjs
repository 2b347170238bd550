// Every enabled control of the window's main views, pressed one at a time with the real pointer
// from a fresh state of its view: the title bar, the left column, the chat's button row and
// composer, the side pane's picker, the processes, artifacts and context panels, the welcome
// card and the settings window's page list. Each press must change what the page shows (a tab, panel, menu, dialog or
// toast opens, a list or a value changes, the focus moves) or open a system dialog, and raise
// no uncaught error; a control that changes nothing fails the walk. The controls left out are
// listed below with the reason.
import { after, before, test } from "node:test";

import { closeAll, pageValue, realInput, until } from "./harness.mjs";
import { controlWalk, openChatOnProject } from "./walk.mjs";

let xvfb, driver, browser, home, chat;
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

const { trapErrors, walk } = controlWalk({ browser: () => browser, display: () => xvfb.display, leftOut: LEFT_OUT, dialogs: DIALOGS });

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
  ({ xvfb, home, driver, browser, chat } = await openChatOnProject({ files: { "src/a.ts": "export const a = 1;\n" } }));
  await trapErrors();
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
