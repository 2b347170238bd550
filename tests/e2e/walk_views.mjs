// The app the view walks run in, with its fixture data: a project that is a git repository with
// one TypeScript file, web pages served on the loopback (one logs to its console), a download
// folder, and stand-ins for the system browser, the command-line tool and a device's adb that
// note what they were handed. Its `walk` counts a change of the X clipboard, of the download
// folder or of those notes as a press's effect too.
import { execFile, execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { promisify } from "node:util";

import { closeAll, openBrowserPane, pageValue, realInput, until } from "./harness.mjs";
import { controlWalk, openChatOnProject } from "./walk.mjs";

// `leftOut` maps a view to the labels its walk does not press, each with its reason.
export function walkViewsApp({ leftOut = {} } = {}) {
  const run = promisify(execFile);
  let xvfb, driver, browser, home, project, chat, server, outside;
  const call = (body, ...args) => pageValue(browser, body, ...args);
  const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
  const { boxOf, drag, clickOn, rightClickOn, pressButton, typeText } = realInput(() => browser);

  const { walk, trapErrors, pageErrors } = controlWalk({
    browser: () => browser,
    display: () => xvfb.display,
    leftOut,
    outside: () => outside(),
  });

  // What lies outside the page and a press may change: the X clipboard, the addresses handed to
  // the system browser, the keys and taps sent to the device.
  const clipboard = () =>
    run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display } }).then(
      (r) => r.stdout,
      () => "",
    );
  // xclip stays to serve the selection until another client takes it: it is not waited for.
  const setClipboard = (text) =>
    spawn("xclip", ["-i", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["pipe", "ignore", "ignore"] }).stdin.end(text);
  const read = (file) => (existsSync(file) ? readFileSync(file, "utf8") : "");

  // The window back to the walk's chat, every other tab closed, with a known text on the clipboard.
  async function freshChat() {
    setClipboard("echo from-the-clipboard");
    for (let i = 0; i < 2; i++) await browser.keys(["Escape"]);
    await call((t, sid) => {
      const m = t.workbench.tabs.getState();
      if (m.tabs.some((x) => x.kind === "settings")) m.leaveSettingsTab();
      const spaces = t.workbench.spaces.getState();
      const session = t.chat.store.getState().sessions.find((x) => x.id === sid);
      if (session?.spaceId && spaces.activeId !== session.spaceId) spaces.setActive(session.spaceId);
      t.chat.store.getState().switchSession(sid);
      m.openAgenticTab();
      // A split of the workspace (the palette's "Split editor right") is folded back to one pane.
      for (let i = 0; i < 4; i++) t.workbench.tabs.getState().closeSecondaryPane();
      for (const tab of t.workbench.tabs.getState().tabs) if (tab.kind !== "agentic") t.workbench.tabs.getState().closeTab(tab.id, { keepProcessAlive: false });
    }, chat);
    await until(async () => !(await exists("[data-side-pane]")), "the side pane folded", 10000);
    await clickOn(`[data-chat-column="${chat}"] [data-composer-input]`);
  }

  // A side-pane view opened from the picker: "Open side pane", then the entry.
  async function fromPicker(entry, scope) {
    await freshChat();
    await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    const action = `[data-side-pane] [data-host-tab][data-shown] [data-panel-action=${entry}]`;
    await until(() => exists(action), `${entry} in the picker`, 10000);
    await clickOn(action);
    await until(() => exists(scope), scope, 20000);
    return scope;
  }

  async function start() {
    const pages = {
      "/noisy": "<!doctype html><title>Noisy</title><h1>Noisy</h1><script>console.log('walk note');console.warn('walk warning');console.error('walk failure');</script>",
    };
    server = createServer((req, res) =>
      res.writeHead(200, { "content-type": "text/html" }).end(pages[req.url] ?? "<!doctype html><title>Walk page</title><h1>Walk page</h1><a href='/next'>next</a>"),
    );
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    ({ xvfb, home, project, driver, browser, chat } = await openChatOnProject({
      files: { "src/a.ts": "export function alpha() {\n  return [1, 2, 3].map((n) => n * 2);\n}\n" },
      prepare: ({ home, project }) => {
        const git = (...args) =>
          execFileSync("git", ["-C", project, ...args], {
            env: { ...process.env, HOME: home.home, GIT_AUTHOR_NAME: "W", GIT_AUTHOR_EMAIL: "w@x", GIT_COMMITTER_NAME: "W", GIT_COMMITTER_EMAIL: "w@x" },
          });
        git("init", "-q", "-b", "main");
        git("add", ".");
        git("commit", "-q", "-m", "first");
        // The system browser, and a device's adb, as stand-ins that note what they were handed.
        const bin = join(home.home, "bin");
        const sdk = join(home.home, "sdk");
        mkdirSync(bin);
        mkdirSync(join(sdk, "platform-tools"), { recursive: true });
        const opened = join(home.home, "opened.log");
        const downloads = join(home.home, "Downloads");
        mkdirSync(downloads);
        const adbLog = join(sdk, "platform-tools", "adb.log");
        writeFileSync(join(bin, "torvanel"), `#!/bin/sh\necho "ran: $*"\n`);
        chmodSync(join(bin, "torvanel"), 0o755);
        writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >>"${opened}"\n`);
        writeFileSync(
          join(sdk, "platform-tools", "adb"),
          `#!/bin/bash
  { for a in "$@"; do printf '[%s]' "$a"; done; echo; } >> "${adbLog}"
  if [ "$1 $2" = "devices -l" ]; then printf 'List of devices attached\\nemulator-5554          device product:sdk model:Pixel_8 device:emu transport_id:1\\n\\n'; exit 0; fi
  exit 0
  `,
        );
        chmodSync(join(bin, "xdg-open"), 0o755);
        chmodSync(join(sdk, "platform-tools", "adb"), 0o755);
        // The device is polled on its own; only what a press sends counts.
        outside = async () =>
          JSON.stringify([
            await clipboard(),
            read(opened),
            readdirSync(downloads),
            read(adbLog)
              .split("\n")
              .filter((l) => !/^\[(devices|-s\]\[emulator-5554\]\[exec-out\]\[screencap)/.test(l)),
          ]);
        return { PATH: `${bin}:${process.env.PATH}`, ANDROID_SDK_ROOT: sdk, ANDROID_HOME: "" };
      },
    }));
    await trapErrors();
  }
  async function stop() {
    server?.close();
    await closeAll({ browser, driver, xvfb, home });
  }

  // A view opened afresh before each press is slow: one the side pane shows alone (matched by
  // `sel`) is kept, with its menus closed and the clipboard's text put back.
  async function kept(sel) {
    const alone = await browser.execute((q) => document.querySelectorAll("[data-side-pane] [data-side-tab]").length === 1 && !!document.querySelector(q), sel);
    if (!alone) return false;
    setClipboard("echo from-the-clipboard");
    for (let i = 0; i < 2; i++) await browser.keys(["Escape"]);
    return true;
  }

  // A loopback page (`path` on the fixture server) in a fresh preview, typed into its address bar.
  async function showPage(path = "") {
    await freshChat();
    await openBrowserPane(browser);
    // Pasted, as the driver's keys may drop the colon's Shift under load.
    setClipboard(`localhost:${server.address().port}${path}`);
    await clickOn("[data-side-pane] [data-preview-address]");
    await browser.keys(["Control", "v"]);
    await browser.keys(["Control", "Enter"]);
    await until(() => exists("[data-side-pane] iframe[data-preview-frame]"), "the page shown", 20000).catch(async (e) => {
      throw new Error(
        `${e.message}: ${await browser.execute(() => document.querySelector("[data-side-pane] [data-preview-address]")?.value + " | " + document.querySelector("[data-side-pane]")?.innerHTML.slice(0, 3000))}`,
      );
    });
  }

  // A file of the project in the side pane's editor.
  async function editor() {
    if (await kept("[data-side-pane] [data-editor-tab][data-doc-state=ready] .cm-content")) return "[data-side-pane] [data-editor-tab]";
    await freshChat();
    await call((t, p) => t.workbench.tabs.getState().openFileTab(p, true), join(project, "src/a.ts"));
    await until(() => exists("[data-side-pane] [data-editor-tab][data-doc-state=ready] .cm-content"), "the editor", 15000);
    return "[data-side-pane] [data-editor-tab]";
  }

  async function openPalette() {
    await browser.keys(["Control", "p"]);
    await browser.keys(["Control"]);
    await until(() => browser.execute(() => document.activeElement?.id === "torvanel-command-palette-input"), "the palette focused", 10000);
  }
  // A palette entry run the way a user does: Ctrl+P, a few letters of its title, Enter.
  async function fromPalette(letters) {
    await openPalette();
    await typeText(letters);
    await browser.keys(["Enter"]);
  }

  return {
    browser: () => browser,
    project: () => project,
    port: () => server.address().port,
    call,
    exists,
    boxOf,
    drag,
    clickOn,
    rightClickOn: (sel) => rightClickOn(sel, xvfb.display),
    pressButton,
    typeText,
    setClipboard,
    walk,
    pageErrors,
    freshChat,
    fromPicker,
    editor,
    kept,
    showPage,
    openPalette,
    fromPalette,
    start,
    stop,
  };
}
