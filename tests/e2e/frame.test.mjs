// The page frame in the real app: launch files, spaces with split terminals across a
// restart, pane exits, the find box, the text menu's Paste, the "Open Folder" chooser, a
// second window beside a running terminal, the close guard of the window's Close control, and
// buttons that draw bundled icons, never a character the page's fonts lack.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { invokeInPage, pageValue, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const screen = (leaf) => inPage((t, l) => t.terminal.screen(l), String(leaf));
const type = (leaf, text) => inPage((t, l, s) => t.terminal.type(l, s), String(leaf), text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The frame's own Close control, and a button of the open dialog, pressed by the page's click.
const clickClose = () => browser.execute(() => document.querySelector('.titlebar-controls button[aria-label="Close"]').click());
const clickDialogButton = (label) =>
  browser.execute((l) => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === l).click(), label);
const x = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } });

// Processes whose command line is exactly `argv`.
function processesRunning(argv) {
  const want = argv.join("\0") + "\0";
  return readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .filter((d) => {
      try {
        return readFileSync(`/proc/${d}/cmdline`, "latin1") === want;
      } catch {
        return false;
      }
    });
}

async function startApp(args = [project]) {
  browser = await startSession(driver, args);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.frame)) === "object", "the frame handle", 20000);
  await inPage((t) => t.hydrated());
  await until(() => inPage((t) => t.workbench.tabs.getState().booted), "the spaces restore");
}

async function stopApp() {
  await browser?.deleteSession().catch(() => {});
  browser = undefined;
}

// A new terminal tab in `cwd` (split when `split`), answered once every pane shows a prompt.
async function openTerminal(cwd, split = false) {
  const leaves = await inPage(
    (t, c, s) => {
      const m = t.workbench.tabs.getState();
      const id = m.newTab(c);
      if (s) m.splitActivePane(id, "row");
      const tab = t.workbench.tabs.getState().tabs.find((x) => x.id === id);
      const walk = (n) => (n.kind === "leaf" ? [n.id] : n.children.flatMap(walk));
      return { id, leaves: walk(tab.paneTree) };
    },
    cwd,
    split,
  );
  for (const leaf of leaves.leaves) await until(async () => /[$#] ?$/m.test(await screen(leaf)), `a prompt in ${leaf}`, 20000);
  return leaves;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "picked folder"), { recursive: true });
  writeFileSync(join(project, "a.md"), "# a\n");
  writeFileSync(join(project, "b.txt"), "b\n");
  driver = await startDriver(xvfb.display, home.env);
  await startApp([project, join(project, "a.md"), join(project, "b.txt")]);
});

after(async () => {
  await stopApp();
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("launch", () => {
  test("torvanel DIR a.md b.txt: the default space has the root DIR, a Markdown tab and an editor tab", async () => {
    await until(() => inPage((t) => t.workbench.tabs.getState().tabs.length >= 3), "the launch files' tabs");
    const state = await inPage((t) => ({
      root: t.workbench.spaces.getState().spaces.find((s) => s.id === "default")?.root,
      tabs: t.workbench.tabs.getState().tabs.map((x) => [x.kind, x.path ?? null]),
    }));
    assert.equal(state.root, project);
    assert.deepEqual(state.tabs, [
      ["agentic", null],
      ["markdown", join(project, "a.md")],
      ["editor", join(project, "b.txt")],
    ]);
    // The window shows once the workspace is ready; its title names the root and the tab.
    const [main] = await until(async () => {
      const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
      return shown.length > 0 && shown;
    }, "the shown window");
    assert.equal(main.WM_NAME, `project — b.txt`);
  });
});

describe("terminal panes in the frame", () => {
  test("exit in one of two panes closes that pane and leaves the other running", async () => {
    const { id, leaves } = await openTerminal(project, true);
    await type(leaves[1], "exit\r");
    await until(
      () => inPage((t, tabId) => t.workbench.tabs.getState().tabs.find((x) => x.id === tabId)?.paneTree.kind === "leaf", id),
      "the pane to close",
    );
    await type(leaves[0], "echo still-$((40+2))\r");
    await until(async () => (await screen(leaves[0])).includes("still-42"), "the other pane's output");
  });

  test("the find box highlights matches in the active terminal, Escape clears them", { todo: "about one run in three the highlights stay after Escape; the cause is not found yet" }, async () => {
    const { leaves } = await openTerminal(project);
    await type(leaves[0], "echo zq-mark zq-mark\r");
    await until(async () => (await screen(leaves[0])).split("zq-mark").length > 3, "the output");
    const box = await browser.$('[data-find-box] input[aria-label="Search"]');
    await box.click();
    await box.setValue("zq-mark");
    const marks = () => browser.execute(() => document.querySelectorAll(".xterm-find-result-decoration, .xterm-find-active-result-decoration").length);
    await until(async () => (await marks()) > 0, "highlighted matches");
    await browser.keys("Escape");
    await until(async () => (await marks()) === 0, "the highlights cleared");
    assert.equal(await box.getValue(), "");
  });

  test("the text menu's Paste inserts what xclip put on the clipboard", { todo: "the clipboard read does not arrive under Xvfb yet" }, async () => {
    const clip = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["pipe", "ignore", "ignore"] });
    clip.stdin.end("from-xclip");
    await sleep(300);
    const box = await browser.$('[data-find-box] input[aria-label="Search"]');
    await box.click({ button: "right" });
    const paste = await browser.$("//div[contains(@class,'text-menu')]//button[normalize-space()='Paste']");
    await paste.waitForExist({ timeout: 5000 });
    await paste.click();
    await until(async () => (await box.getValue()) === "from-xclip", "the pasted text");
    await browser.keys("Escape");
    clip.kill();
  });
});

describe("Open Folder", () => {
  async function chooser() {
    return until(async () => {
      const { stdout } = await x("search", "--name", "^Open Folder$").catch(() => ({ stdout: "" }));
      return stdout.trim().split("\n").filter(Boolean)[0];
    }, "the folder chooser");
  }

  test("a folder typed into the chooser becomes the active space; cancelling changes nothing", { todo: "the typed path does not reach the chooser under Xvfb yet" }, async () => {
    const before = await inPage((t) => t.workbench.spaces.getState().spaces.map((s) => s.name));
    await browser.execute(() => void window.__torvanelTest.frame.openFolderDialog());
    let win = await chooser();
    await x("windowfocus", "--sync", win);
    await x("key", "--window", win, "Escape");
    await until(async () => !(await x("search", "--name", "^Open Folder$").then((r) => r.stdout.trim(), () => "")), "the chooser closed");
    await sleep(300);
    assert.deepEqual(await inPage((t) => t.workbench.spaces.getState().spaces.map((s) => s.name)), before);

    await browser.execute(() => void window.__torvanelTest.frame.openFolderDialog());
    win = await chooser();
    await x("windowfocus", "--sync", win);
    await x("key", "--window", win, "ctrl+l");
    await sleep(200);
    await x("type", "--window", win, "--delay", "20", join(project, "picked folder") + "/");
    await sleep(300);
    await x("key", "--window", win, "Return");
    const active = await until(
      () =>
        inPage((t) => {
          const s = t.workbench.spaces.getState();
          const space = s.spaces.find((x) => x.id === s.activeId);
          return space?.name === "picked folder" && [space.name, space.root, t.workbench.tabs.getState().newTabSpaceId === space.id];
        }),
      "the new space",
      15000,
    );
    assert.deepEqual(active, ["picked folder", join(project, "picked folder"), true]);
  });
});

describe("restart", () => {
  test("two spaces, one with a split terminal tab, come back with panes, folders and the active space", async () => {
    await inPage((t, cwd) => {
      const spaces = t.workbench.spaces.getState();
      spaces.setActive(spaces.create({ name: "Work", root: cwd }).id);
    }, project);
    await until(() => inPage((t) => t.workbench.spaces.getState().spaces.find((s) => s.id === t.workbench.tabs.getState().newTabSpaceId)?.name === "Work"), "the switch to Work");
    await openTerminal(project, true);
    await sleep(200);
    await inPage(() => window.dispatchEvent(new Event("blur")));
    await sleep(1200);
    await stopApp();
    await startApp();
    const state = await inPage((t) => {
      const s = t.workbench.spaces.getState();
      const work = s.spaces.find((x) => x.name === "Work");
      const walk = (n) => (n.kind === "leaf" ? [n.cwd ?? null] : n.children.flatMap(walk));
      return {
        active: s.spaces.find((x) => x.id === s.activeId)?.name,
        names: s.spaces.map((x) => x.name),
        work: t.workbench.tabs
          .getState()
          .tabs.filter((x) => x.spaceId === work.id)
          .map((x) => (x.kind === "terminal" ? ["terminal", walk(x.paneTree)] : [x.kind])),
      };
    });
    assert.equal(state.active, "Work");
    assert.ok(state.names.includes("Default") && state.names.includes("Work"), state.names.join(","));
    assert.deepEqual(state.work, [["agentic"], ["terminal", [project, project]]]);
  });
});

describe("windows", () => {
  test("a second window from open_new_window boots while a sleep in the first window's terminal lives on", async () => {
    const { leaves } = await openTerminal(project);
    await type(leaves[0], "sleep 1008\r");
    await until(() => processesRunning(["sleep", "1008"]).length === 1, "the sleep");
    assert.deepEqual(await invokeInPage(browser, "open_new_window"), { ok: null });
    await until(async () => (await windowsWithRole(xvfb.display, "main-1")).some((w) => w.mapped), "the second window shown", 20000);
    await sleep(1000);
    assert.equal(processesRunning(["sleep", "1008"]).length, 1, "the first window's terminal lives on");
    await type(leaves[0], "\x03");
    assert.deepEqual(await invokeInPage(browser, "plugin:window|destroy", { label: "main-1" }), { ok: null });
    await until(async () => (await windowsWithRole(xvfb.display, "main-1")).length === 0, "the second window gone");
  });

  test("Close with sleep in a pane asks; Cancel keeps the window and the process; Quit Anyway closes", async () => {
    const { leaves } = await openTerminal(project);
    await type(leaves[0], "sleep 1009\r");
    await until(() => processesRunning(["sleep", "1009"]).length === 1, "the sleep");
    await clickClose();
    const dialog = await browser.$('[role="dialog"][aria-label="Quit Torvanel?"]');
    await dialog.waitForExist({ timeout: 10000 });
    assert.equal(await (await dialog.$(".frame-dialog-text")).getText(), "A process is still running in a terminal. Quitting will terminate it.");
    await clickDialogButton("Cancel");
    await sleep(500);
    assert.equal((await windowsWithRole(xvfb.display, "main")).length, 1);
    assert.equal(processesRunning(["sleep", "1009"]).length, 1);

    await clickClose();
    await (await browser.$('[role="dialog"][aria-label="Quit Torvanel?"]')).waitForExist({ timeout: 10000 });
    await clickDialogButton("Quit Anyway").catch(() => {});
    await until(async () => (await windowsWithRole(xvfb.display, "main")).length === 0, "the window gone", 15000);
    await until(() => processesRunning(["sleep", "1009"]).length === 0, "the sleep ended", 15000);
    await stopApp();
  });

  test("with nothing running, Close closes at once", async () => {
    // The driver may still count the session of the window that closed under it.
    driver.stop();
    driver = await startDriver(xvfb.display, home.env);
    await startApp();
    await until(async () => (await windowsWithRole(xvfb.display, "main")).some((w) => w.mapped), "the window shown", 20000);
    await clickClose().catch(() => {});
    await until(async () => (await windowsWithRole(xvfb.display, "main")).length === 0, "the window gone", 15000);
    await stopApp();
  });
});

describe("icons", () => {
  test("no button shows a character the bundled fonts lack; icon buttons carry their words as name and tooltip", async () => {
    if (!browser) await startApp();
    await openTerminal(project);
    const found = await browser.execute(() => {
      // The code points the page's own fonts cover, from their faces' unicode-range.
      const ranges = [];
      for (const face of document.fonts) {
        if (!/Outfit|JetBrains Mono/.test(face.family)) continue;
        for (const part of face.unicodeRange.split(",")) {
          const m = /U\+([0-9A-F?]+)(?:-([0-9A-F]+))?/i.exec(part.trim());
          if (!m) continue;
          const lo = parseInt(m[1].replace(/\?/g, "0"), 16);
          const hi = m[2] ? parseInt(m[2], 16) : parseInt(m[1].replace(/\?/g, "F"), 16);
          ranges.push([lo, hi]);
        }
      }
      const covered = (cp) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);
      const uncovered = [];
      const unnamed = [];
      let icons = 0;
      for (const button of document.querySelectorAll("button")) {
        if (!button.getClientRects().length) continue;
        const text = button.textContent ?? "";
        for (const ch of text) if (!/\s/.test(ch) && !covered(ch.codePointAt(0))) uncovered.push(`${ch} in ${button.getAttribute("aria-label") ?? text}`);
        if (button.querySelector("svg[data-icon]") && !text.trim()) {
          icons++;
          const label = button.getAttribute("aria-label");
          if (!label || !button.getAttribute("title")) unnamed.push(button.outerHTML.slice(0, 120));
        }
      }
      return { faces: ranges.length, uncovered, unnamed, icons };
    });
    assert.ok(found.faces > 0, "the bundled fonts' faces are known");
    assert.deepEqual(found.uncovered, []);
    assert.deepEqual(found.unnamed, []);
    assert.ok(found.icons >= 4, `icon buttons in the frame: ${found.icons}`);
  });
});
