// Every enabled control of the window's working views, pressed one at a time with the real
// pointer from a fresh state of its view: the terminal's menu, the editor's buttons and menu,
// the preview, the database panel and studio, and the device panel. Each press must change what
// the page shows, or what lies outside it (the clipboard, the system browser, the device), and
// raise no uncaught error. Destructive controls act on fixture data: a git repository, the
// demo tables the studio seeds first, a stand-in device. The controls left out are listed below.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openTerminalTab, until } from "./harness.mjs";
import { walkViewsApp } from "./walk_views.mjs";

// Controls not pressed, by view and label, and why.
const LEFT_OUT = {
  // Database Studio opens on this tab.
  "database studio": { "SQL Query Runner": "the tab shown when the studio opens" },
};
const app = walkViewsApp({ leftOut: LEFT_OUT });
const { exists, clickOn, rightClickOn, pressButton, walk, pageErrors, freshChat, fromPicker, editor, kept } = app;
const browser = () => app.browser();

before(app.start);
after(app.stop);

test("the terminal's menu: every item acts", async () => {
  await walk("terminal menu", async () => {
    await freshChat();
    const { leaf } = await openTerminalTab(browser());
    await rightClickOn(`[data-pane-leaf="${leaf}"] .xterm-screen`);
    await until(() => exists('[role=menu][aria-label="Terminal"]'), "the terminal's menu", 10000);
    return '[role=menu][aria-label="Terminal"]';
  });
});

test("the editor: every button and menu item acts", async () => {
  // After "Enable" the footer looks for the language server: its "Dismiss" shows once that ends.
  await walk("editor", async () => {
    const scope = await editor();
    const state = () => browser().execute(() => document.querySelector("[data-side-pane] [data-lsp-state]")?.getAttribute("data-lsp-state"));
    await until(async () => (await state()) !== "starting", "the language server's state", 20000);
    return scope;
  });
  await walk("editor menu", async () => {
    await editor();
    await rightClickOn("[data-side-pane] [data-editor-tab] .cm-line");
    await until(() => exists("[data-editor-menu]"), "the editor's menu", 10000);
    return "[data-editor-menu]";
  });
});

test("the preview: every control acts", async () => {
  await walk("preview", async () => {
    const scope = "[data-side-pane] [data-host-tab][data-shown]";
    if (await kept(`${scope} iframe[data-preview-frame][src="http://localhost:${app.port()}"]`)) return scope;
    await app.showPage();
    return scope;
  });
});

test("the database panel and studio: every control acts", async () => {
  await walk("database panel", () => fromPicker("database", "[data-side-pane] [data-db-panel]"));
  await walk("database studio", async () => {
    await fromPicker("database", "[data-side-pane] [data-db-panel]");
    await pressButton("[data-side-pane] [data-db-panel]", "Open Database Studio");
    await until(() => exists("[data-side-pane] [data-db-studio]"), "the studio", 20000);
    return "[data-side-pane] [data-db-studio]";
  });
});

test("the device panel: every control reaches the device", async () => {
  await walk("device panel", async () => {
    const scope = await fromPicker("device", "[data-side-pane] [data-device-panel]");
    await until(() => browser().execute(() => document.querySelector("[aria-label='Android device']")?.value === "emulator-5554"), "the device chosen", 20000);
    return scope;
  });
});

test("no press raised an error", async () => {
  assert.deepEqual(await pageErrors(), []);
});
