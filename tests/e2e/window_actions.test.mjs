// The window's actions in the real app, pressed and typed as a user does: the agent's notify
// shows its toast; /context opens and closes the context panel, /export opens the save dialog
// and /background says why it cannot; "Open Folder" on the welcome card
// opens the system folder chooser. The shortcuts that used to do nothing: Shift
// bindings on a US layout, Ctrl+G and Ctrl+B as toggles, Ctrl+digit on the strip the user
// sees, and Ctrl+Shift+E into the file tree and back. Views that could not be reached: a
// split pane drawing source control, the picker's Review and processes panel, the composer's
// snippet chips and attach button, the account-gated page's sign-in.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, systemDialog, openApp, openSettingsWindowAt, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project, chat;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn, typeText, pressButton } = realInput(() => browser);
const toasts = () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent));
const activeTab = () => call((t) => t.workbench.tabs.getState().tabs.find((x) => x.id === t.workbench.activeTabId()) ?? null);
const input = () => `[data-chat-column="${chat}"] [data-composer-input]`;

async function slash(line) {
  await clickOn(input());
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await typeText(line);
  await until(async () => (await browser.execute(() => document.querySelector("[data-mentions] [role=option]")?.textContent ?? "")).startsWith(line), `${line} offered`, 10000);
  await browser.keys(["Enter"]);
}

const toastSays = (text, what) => until(async () => (await toasts()).some((t) => t.includes(text)), what, 15000);

// A file chooser opened after another was closed from the keyboard sometimes closes again by
// itself within a second on a loaded machine, as GTK's settings writes at a close show; the
// press is then made again.
async function pressForDialog(press, title) {
  for (let attempt = 1; ; attempt++) {
    await press();
    try {
      return await systemDialog(xvfb.display, title, attempt < 3 ? 20000 : 90000);
    } catch (error) {
      if (attempt >= 3) throw error;
      console.warn(`[e2e] the "${title}" dialog did not stay; pressing again`);
    }
  }
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src/a.ts"), "export const a = 1;\n");
  writeFileSync(join(project, "src/b.ts"), "export const b = 2;\n");
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  chat = await call(async (t, root) => {
    const s = t.chat.store.getState();
    const sid = s.newSession();
    s.setSessionWorktree(sid, root, null);
    s.switchSession(sid);
    return sid;
  }, project);
  await until(() => exists(input()), "the chat column", 20000);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("actions that reached nothing", () => {
  test("the agent's notify shows its toast", async () => {
    const answer = await call(
      (t, root, id) => t.chat.tools.execute({ tool: "gui_control", args: { action: "notify", message: "Build finished" }, workspaceRoot: root, cwd: root, sessionId: id, uiSessionId: id, callId: "c-n" }),
      project,
      chat,
    );
    assert.equal(answer.success, true, JSON.stringify(answer));
    await toastSays("Build finished", "the notify toast");
  });

  test("/context opens the context panel and closes it again; /background says why not", async () => {
    await slash("/context");
    await until(async () => (await activeTab())?.view === "context", "the context panel");
    await toastSays("Toggled the context panel.", "the /context reply");
    await slash("/context");
    await until(async () => !(await call((t) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "panel" && x.view === "context"))), "the context panel closed");

    await slash("/background");
    await toastSays("No floating chat is open", "the /background reply");
  });

  test('"Open Folder" on the welcome card opens the folder chooser; the card shows only keys that work', async () => {
    await call(async (t) => {
      await t.setPreference("onboardingComplete", true);
      t.workbench.tabs.getState().newWelcomeTab();
    });
    await until(() => exists("[data-welcome]"), "the welcome card");
    // Only keys that work are advertised: the new terminal's and the settings'.
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-welcome] kbd")].map((k) => k.textContent)), ["Ctrl+T", "Ctrl+,"]);
    await pressForDialog(() => pressButton("[data-welcome]", "Open FolderOpen a folder in a new space"), "Open Folder");
  });
});

describe("shortcuts that did nothing", () => {
  test("Ctrl+Shift+] and [ step the spaces on a US layout; Ctrl+Shift+' toggles zen mode", async () => {
    await call((t) => {
      const s = t.workbench.spaces.getState();
      if (s.spaces.length < 2) s.create({ name: "Second", root: null, env: { kind: "local" } });
    });
    const active = () => call((t) => t.workbench.spaces.getState().activeId);
    const first = await active();
    await clickOn(input());
    await browser.keys(["Control", "Shift", "]"]);
    await until(async () => (await active()) !== first, "the next space");
    await browser.keys(["Control", "Shift", "["]);
    await until(async () => (await active()) === first, "the space before");
    // Zen mode folds the open sidebar away and brings it back.
    if (await exists('[aria-label="Expand Primary Sidebar"]')) await clickOn('[aria-label="Expand Primary Sidebar"]');
    await until(() => exists('[aria-label="Collapse Primary Sidebar"]'), "the sidebar open");
    await clickOn(input());
    await browser.keys(["Control", "Shift", "'"]);
    await until(() => exists('[aria-label="Expand Primary Sidebar"]'), "zen mode");
    await browser.keys(["Control", "Shift", "'"]);
    await until(() => exists('[aria-label="Collapse Primary Sidebar"]'), "zen mode left");
  });

  test("Ctrl+G opens source control and closes it; Ctrl+Shift+B shows the file tree, Ctrl+Shift+E moves into it and back", async () => {
    await clickOn(input());
    await browser.keys(["Control", "g"]);
    await until(async () => (await activeTab())?.view === "source-control", "source control");
    await browser.keys(["Control", "g"]);
    await until(async () => (await activeTab())?.view !== "source-control", "source control closed");

    await clickOn(input());
    await browser.keys(["Control", "Shift", "b"]);
    await until(() => exists("[data-file-explorer] [data-explorer-row]"), "the file tree");
    await browser.keys(["Control", "Shift", "e"]);
    await until(() => browser.execute(() => !!document.activeElement?.closest("[data-file-explorer]")), "the focus in the file tree");
    await browser.keys(["Control", "Shift", "e"]);
    await until(() => browser.execute(() => !document.activeElement?.closest("[data-file-explorer]")), "the focus back");
    await browser.keys(["Control", "Shift", "b"]);
    await until(async () => !(await call((t) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "panel" && x.view === "files"))), "the file tree put away");
  });

  test("Ctrl+1 and Ctrl+2 pick the first and second tab of the side pane's strip", async () => {
    await call((t, root) => {
      const m = t.workbench.tabs.getState();
      m.openFileTab(`${root}/src/a.ts`, true);
      m.openFileTab(`${root}/src/b.ts`, true);
    }, project);
    const stripIds = () => browser.execute(() => [...document.querySelectorAll("[data-side-strip] [data-side-tab]")].map((el) => Number(el.getAttribute("data-side-tab"))));
    await until(async () => (await stripIds()).length >= 2, "the side pane's strip");
    const strip = await stripIds();
    await clickOn(`[data-side-strip] [data-side-tab="${strip[1]}"]`);
    await until(async () => (await activeTab())?.id === strip[1], "the second tab pressed");
    await browser.keys(["Control", "1"]);
    await until(async () => (await activeTab())?.id === strip[0], "the first tab");
    await browser.keys(["Control", "2"]);
    await until(async () => (await activeTab())?.id === strip[1], "the second tab");
  });
});

describe("views that could not be reached", () => {
  test("a split workspace pane draws the source-control panel as the unsplit surface does", async () => {
    const panel = await call((t) => t.workbench.tabs.getState().openPanelTab("source-control"));
    const pane = await call((t, id) => t.workbench.tabs.getState().splitPaneWith(id, "row").focusPaneId, panel);
    await until(() => exists("[data-surface-split]"), "the split panes");
    try {
      // The folder has no repository: the panel says so, where the split pane used to stay empty.
      await until(() => exists(`[data-slot-host="${panel}"] [data-no-git-repository]`), "source control drawn in its pane");
    } finally {
      await call((t, p) => t.workbench.tabs.getState().closePaneById(p), pane);
      await until(async () => !(await exists("[data-surface-split]")), "the row back");
    }
  });

  test("with the side pane open, Open side thread is still in reach and opens the side threads", async () => {
    await call((t, root) => t.workbench.tabs.getState().openFileTab(`${root}/src/a.ts`, true), project);
    await until(() => exists("[data-side-pane]"), "the side pane open");
    await clickOn("[data-surface-buttons] [data-open-side-thread]");
    await until(async () => (await activeTab())?.view === "side-thread", "the side-thread panel");
  });

  test("the picker's Review says when nothing waits; Sub-Agents & Processes lists a background process, opens its log and stops it", async () => {
    await call((t, id) => {
      const m = t.workbench.tabs.getState();
      m.openAgenticTab();
      t.workbench.tabs.getState().openNewTab();
    }, chat);
    const picker = "[data-side-pane] [data-host-tab][data-shown] [data-new-tab]";
    await until(() => exists(`${picker} [data-panel-action=review]`), "Review in the picker");
    await clickOn(`${picker} [data-panel-action=review]`);
    await toastSays("No agent changes are waiting for review.", "the Review reply");

    const spawned = await invokeInPage(browser, "shell_bg_spawn", { command: "sleep 60", cwd: project });
    assert.ok(spawned.ok !== undefined, JSON.stringify(spawned));
    await clickOn(`${picker} [data-panel-action=processes]`);
    await until(async () => (await activeTab())?.view === "processes", "the processes panel in place of the new tab");
    const row = "[data-side-pane] [data-processes-panel] [data-processes-process]";
    await until(() => exists(row), "the background process listed");
    assert.match(await browser.execute((q) => document.querySelector(q).textContent, row), /Sleep 60.*Running/);
    await clickOn(row);
    await until(async () => (await activeTab())?.kind === "terminal", "the process's log tab");
    await call((t) => t.workbench.tabs.getState().openPanelTab("processes"));
    await clickOn("[data-side-pane] [data-processes-panel] [data-processes-stop]");
    await until(async () => /Exited/.test(await browser.execute((q) => document.querySelector(q)?.textContent ?? "", row)), "the process stopped");
  });

  test("a picked snippet shows as a chip in the composer; removing the chip takes its #handle out of the text", async () => {
    await call((t) => t.workbench.tabs.getState().openAgenticTab());
    // The chat column gets the row's width back.
    if (await exists('[data-side-strip] [aria-label="Collapse side pane"]')) await clickOn('[data-side-strip] [aria-label="Collapse side pane"]');
    await until(async () => !(await exists("[data-side-pane]")), "the side pane collapsed");
    await call((t) => t.snippets.getState().upsert({ id: "sn-1", handle: "tone", name: "Tone", description: "Answer briefly", content: "Answer in two sentences." }));
    await clickOn(input());
    await browser.keys(["Control", "a"]);
    await browser.keys(["Backspace"]);
    await typeText("#ton");
    await until(async () => (await browser.execute(() => document.querySelector("[data-mentions] [role=option]")?.textContent ?? "")).includes("#tone"), "the snippet offered", 10000);
    await browser.keys(["Enter"]);
    const chip = `[data-chat-column="${chat}"] [data-snippet-chip="tone"]`;
    await until(() => exists(chip), "the snippet chip");
    await clickOn(`${chip} [aria-label="Remove snippet"]`);
    await until(async () => !(await exists(chip)), "the chip removed");
    assert.equal(await browser.execute((q) => document.querySelector(q).value, input()), "");
  });

  test("the composer's attach button opens the file chooser", async () => {
    await call((t) => t.workbench.tabs.getState().openAgenticTab());
    await pressForDialog(() => clickOn(`[data-chat-column="${chat}"] [data-attach-button]`), "Attach files");
  });

  test("signed out, the MCP page's Continue with Google starts the browser sign-in", async () => {
    await openSettingsWindowAt(browser, "mcp");
    await until(() => exists("[data-account-gate] button"), "the sign-in buttons");
    assert.equal(await browser.execute(() => [...document.querySelectorAll("[data-account-gate] button")].some((b) => b.disabled)), false);
    await pressButton("[data-account-gate]", "Continue with Google");
    await until(() => exists('[data-account-gate] [data-signin-waiting="google"]'), "the sign-in waiting for the browser");
    await pressButton("[data-account-gate]", "Cancel");
    await until(async () => !(await exists("[data-signin-waiting]")), "the sign-in cancelled");
    await browser.keys(["Escape"]);
  });
});

// Last: on a loaded machine, a file chooser opened after a save dialog was closed from the
// keyboard may close again by itself (see pressForDialog).
describe("a save dialog", () => {
  test("/export opens the save dialog; a cancel says the chat was not exported", async () => {
    await call((t) => t.workbench.tabs.getState().openAgenticTab());
    await slash("/export");
    await systemDialog(xvfb.display, "Export session");
    await toastSays("The chat was not exported.", "the /export reply after a cancel");
  });
});
