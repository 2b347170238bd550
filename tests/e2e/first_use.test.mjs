// What a new user does first, with the real pointer and keyboard (WebDriver actions) in the real
// app at the page's default zoom: words double-clicked anywhere in a large terminal pane are the
// words selected, a drag copies exactly its text to the X clipboard with Ctrl+Shift+C, and
// Ctrl+Shift+V pastes the X clipboard without running it; a terminal tab is named after its
// folder; the spaces popover and the terminal's menu draw above the panes, close on Escape and
// on a press outside and give the focus back; the space button's caption says only its name;
// a relaunch brings back the tabs, their panes and the window's size.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const screen = (leaf) => inPage((t, l) => t.terminal.screen(l), String(leaf));
const selection = (leaf) => inPage((t, l) => t.terminal.selection(l), String(leaf));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x11 = () => ({ env: { ...process.env, DISPLAY: xvfb.display }, timeout: 3000 });
const clipboard = () => run("xclip", ["-o", "-selection", "clipboard"], x11()).then((r) => r.stdout, () => "");

// A pointer action at viewport coordinates: a move, then the given presses.
async function pointer(x, y, presses, button = 0) {
  let chain = browser.action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: Math.round(x), y: Math.round(y), origin: "viewport" });
  for (let i = 0; i < presses; i++) chain = chain.down({ button }).up({ button });
  await chain.perform();
}
async function drag(from, to) {
  await browser
    .action("pointer", { parameters: { pointerType: "mouse" } })
    .move({ x: Math.round(from.x), y: Math.round(from.y), origin: "viewport" })
    .down({ button: 0 })
    .move({ x: Math.round((from.x + to.x) / 2), y: Math.round(to.y), origin: "viewport", duration: 100 })
    .move({ x: Math.round(to.x), y: Math.round(to.y), origin: "viewport", duration: 100 })
    .up({ button: 0 })
    .perform();
}

// A new terminal tab in `cwd`, answered once its pane shows a prompt.
async function openTerminal(cwd) {
  const { id, leaf } = await inPage((t, c) => {
    const m = t.workbench.tabs.getState();
    const tabId = m.newTab(c);
    const tab = t.workbench.tabs.getState().tabs.find((x) => x.id === tabId);
    return { id: tabId, leaf: tab.activeLeafId };
  }, cwd);
  await until(async () => /[$#] ?$/m.test(await screen(leaf)), `a prompt in ${leaf}`, 20000);
  return { id, leaf };
}

// The viewport box of a pane's terminal cells and its grid.
const gridOf = (leaf) =>
  browser.execute((l) => {
    const el = document.querySelector(`[data-pane-leaf="${l}"] .xterm-screen`);
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, String(leaf));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "alpha-dir"), { recursive: true });
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.workbench)) === "object", "the workbench handle", 30000);
  await inPage((t) => t.hydrated());
  await until(() => inPage((t) => t.workbench.tabs.getState().booted), "the spaces restore");
  // A large window, as on a 1600 × 1000 display.
  const [main] = await until(async () => {
    const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
    return shown.length > 0 && shown;
  }, "the shown window", 20000);
  await run("xdotool", ["windowsize", main.id, "1600", "1000"], x11());
  await until(() => browser.execute(() => window.innerWidth >= 1500), "the larger window");
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("terminal pointer and clipboard at the page's zoom", () => {
  test("double-clicked words at the corners and the centre are those words; a drag copies exactly its text", async (t) => {
    const has = await run("sh", ["-c", "command -v xclip"]).then(() => true, () => false);
    if (!has) return t.skip("xclip is not installed");
    assert.equal(await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--app-zoom").trim()), "1.05");
    const { leaf } = await openTerminal(project);
    // Let the pane settle at the window's size, then note its grid.
    await sleep(800);
    const sizeFile = join(home.home, "size");
    await inPage((t, l, f) => t.terminal.type(l, `stty size > '${f}'\r`), String(leaf), sizeFile);
    await until(() => {
      try {
        return /^\d+ \d+\n$/.test(readFileSync(sizeFile, "utf8"));
      } catch {
        return false;
      }
    }, "the pane's size");
    const [rows, cols] = readFileSync(sizeFile, "utf8").trim().split(" ").map(Number);
    assert.ok(cols >= 120 && rows >= 30, `a large pane: ${cols} × ${rows}`);
    const mid = Math.floor(rows / 2);
    const words = [
      { word: "nwcorner", row: 1, col: 1 },
      { word: "necorner", row: 1, col: cols - 8 },
      { word: "swcorner", row: rows, col: 1 },
      { word: "secorner", row: rows, col: cols - 8 },
      { word: "centreword", row: mid, col: Math.floor(cols / 2) - 5 },
    ];
    const at = words.map((w) => `\\033[${w.row};${w.col}H${w.word}`).join("");
    // One more line to drag across, and no prompt afterwards to scroll the screen.
    const line = `\\033[${mid + 4};10Hfirst second third`;
    await inPage((t, l, text) => t.terminal.type(l, text), String(leaf), `clear; printf '${at}${line}'; sleep 600\r`);
    await until(async () => {
      const shown = await screen(leaf);
      return words.every((w) => shown.includes(w.word)) && shown.includes("first second third");
    }, "the words drawn");
    const grid = await gridOf(leaf);
    const cell = { w: grid.width / cols, h: grid.height / rows };
    const point = (row, col) => ({ x: grid.left + (col - 0.5) * cell.w, y: grid.top + (row - 0.5) * cell.h });

    for (const w of words) {
      const p = point(w.row, w.col + Math.floor(w.word.length / 2));
      await pointer(p.x, p.y, 2);
      await until(async () => (await selection(leaf)) === w.word, `${w.word} selected`, 3000).catch(async () => {
        assert.fail(`double-click on ${w.word} selected ${JSON.stringify(await selection(leaf))}`);
      });
    }

    // From the first letter of "second" to the last of "third", then Ctrl+Shift+C.
    await drag(point(mid + 4, 10 + 6), point(mid + 4, 10 + "first second thir".length));
    await until(async () => (await selection(leaf)) === "second third", "the dragged selection", 3000).catch(async () => {
      assert.fail(`the drag selected ${JSON.stringify(await selection(leaf))}`);
    });
    await browser.keys(["Control", "Shift", "c", "Shift", "Control"]);
    await until(async () => (await clipboard()) === "second third", "the copied text in the X clipboard", 5000).catch(async () => {
      assert.fail(`the clipboard holds ${JSON.stringify(await clipboard())}`);
    });
    await inPage((t, l) => t.terminal.type(l, "\x03"), String(leaf));
  });

  test("Ctrl+Shift+V pastes the X clipboard at the prompt and runs nothing", async (t) => {
    const has = await run("sh", ["-c", "command -v xclip"]).then(() => true, () => false);
    if (!has) return t.skip("xclip is not installed");
    const { leaf } = await openTerminal(project);
    const clip = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["pipe", "ignore", "ignore"] });
    try {
      clip.stdin.end("echo pasted-$((6*7))");
      await until(async () => (await clipboard()) === "echo pasted-$((6*7))", "the clipboard served");
      const grid = await gridOf(leaf);
      await pointer(grid.left + grid.width / 2, grid.top + grid.height / 2, 1);
      await browser.keys(["Control", "Shift", "v", "Shift", "Control"]);
      await until(async () => (await screen(leaf)).includes("echo pasted-$((6*7))"), "the pasted text at the prompt", 5000);
      await sleep(500);
      assert.ok(!(await screen(leaf)).includes("pasted-42"), "nothing ran");
      await browser.keys(["Enter"]);
      await until(async () => (await screen(leaf)).includes("pasted-42"), "the command run by Enter");
    } finally {
      clip.kill();
    }
  });

  test("a terminal tab is named after the folder its shell is in", async () => {
    const { id, leaf } = await openTerminal(project);
    const title = () => browser.execute((tab) => document.querySelector(`[data-tab-id="${tab}"] .tab-title`)?.textContent ?? null, id);
    await until(async () => (await title()) === "project", "the folder's name on the tab");
    await browser.$(`[data-pane-leaf="${leaf}"]`).click();
    await browser.keys("cd alpha-dir".split(""));
    await browser.keys(["Enter"]);
    await until(async () => (await title()) === "alpha-dir", "the new folder's name on the tab", 10000).catch(async () => {
      assert.fail(`the tab reads ${JSON.stringify(await title())}`);
    });
  });
});

describe("overlays", () => {
  // The element drawn at the centre of `selector`'s box lies inside it.
  const onTop = (selector) =>
    browser.execute((sel) => {
      const el = document.querySelector(sel);
      if (!el) return "missing";
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el.contains(hit) ? "top" : `covered by ${hit?.className ?? hit?.tagName}`;
    }, selector);
  const activeIs = (selector) => browser.execute((sel) => document.activeElement?.matches(sel) ?? false, selector);

  test("the spaces popover's rows are above the workspace; Escape and a press outside close it; the focus comes back", async () => {
    await inPage((t) => {
      const s = t.workbench.spaces.getState();
      s.create({ name: "Second", root: null });
    });
    const button = await browser.$(".space-switcher-button");
    await button.click();
    await browser.$('[role="dialog"][aria-label="Spaces"]').waitForExist({ timeout: 5000 });
    for (const row of await browser.$$("[data-space-row]")) {
      const id = await row.getAttribute("data-space-row");
      assert.equal(await onTop(`[data-space-row="${id}"]`), "top", `row ${id}`);
    }
    await browser.keys(["Escape"]);
    await until(async () => !(await browser.$('[role="dialog"][aria-label="Spaces"]').isExisting()), "closed by Escape");
    assert.equal(await activeIs(".space-switcher-button"), true, "the focus back on the space button");

    await button.click();
    await browser.$('[role="dialog"][aria-label="Spaces"]').waitForExist({ timeout: 5000 });
    const main = await browser.execute(() => {
      const r = document.querySelector("main.workspace").getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height - 40 };
    });
    await pointer(main.x, main.y, 1);
    await until(async () => !(await browser.$('[role="dialog"][aria-label="Spaces"]').isExisting()), "closed by a press outside");
  });

  test("the terminal's menu draws above the panes; Escape closes it and the terminal has the keys again", async () => {
    const { leaf } = await openTerminal(project);
    const grid = await gridOf(leaf);
    await pointer(grid.left + grid.width / 2, grid.top + grid.height / 2, 1, 2);
    const menu = '[role="menu"][aria-label="Terminal"]';
    await browser.$(menu).waitForExist({ timeout: 5000 });
    assert.equal(await onTop(`${menu} button:nth-child(4)`), "top");
    assert.equal(await browser.$(`${menu} button:nth-child(4)`).getText(), "Split Terminal");
    await browser.keys(["Escape"]);
    await until(async () => !(await browser.$(menu).isExisting()), "the menu closed");
    await until(() => activeIs(`[data-pane-leaf="${leaf}"] textarea`), "the focus back in the terminal", 3000);
    await browser.keys("echo back-$((7*6))".split(""));
    await browser.keys(["Enter"]);
    await until(async () => (await screen(leaf)).includes("back-42"), "typed into the terminal");

    // A press outside closes it too.
    await pointer(grid.left + grid.width / 2, grid.top + grid.height / 2, 1, 2);
    await browser.$(menu).waitForExist({ timeout: 5000 });
    await pointer(grid.left + 20, grid.top + 20, 1);
    await until(async () => !(await browser.$(menu).isExisting()), "the menu closed by a press outside");
  });

  test("the space button's caption says only the space's name", async () => {
    const button = await browser.$(".space-switcher-button");
    const box = await browser.execute(() => {
      const r = document.querySelector(".space-switcher-button").getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await pointer(box.x + 40, box.y + 200, 0);
    await pointer(box.x, box.y, 0);
    const caption = await until(
      () => browser.execute(() => document.querySelector('.button-caption[role="tooltip"]')?.textContent ?? null),
      "the caption",
      5000,
    );
    assert.equal(caption, await inPage((t) => t.workbench.spaces.getState().spaces.find((s) => s.id === t.workbench.spaces.getState().activeId).name));
    assert.equal(await button.getAttribute("aria-label"), caption);
  });
});

describe("relaunch", () => {
  test("closed with the title bar's Close at once after a split, the next start brings the terminal tab and its panes back", async () => {
    const { id } = await openTerminal(project);
    await inPage((t, tabId) => t.workbench.tabs.getState().splitActivePane(tabId, "row"), id);
    await browser.$('.titlebar-controls button[aria-label="Close"]').click();
    await until(async () => (await windowsWithRole(xvfb.display, "main")).length === 0, "the window gone", 15000);
    await browser.deleteSession().catch(() => {});
    // The driver may still count the session of the window that closed under it.
    driver.stop();
    driver = await startDriver(xvfb.display, home.env);
    browser = await startSession(driver, [project]);
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.workbench)) === "object", "the workbench handle", 30000);
    await inPage((t) => t.hydrated());
    await until(() => inPage((t) => t.workbench.tabs.getState().booted), "the spaces restore");
    const terminals = await inPage((t) => {
      const walk = (n) => (n.kind === "leaf" ? [n.id] : n.children.flatMap(walk));
      return t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.kind === "terminal")
        .map((x) => walk(x.paneTree).length);
    });
    assert.ok(terminals.includes(2), `terminal tabs and their panes: ${JSON.stringify(terminals)}`);
    // The window comes back at the size it was closed at (1600 × 1000 above), not the default.
    await until(() => browser.execute(() => window.innerWidth >= 1500 && window.innerHeight >= 900), "the window's size restored", 10000);
  });
});
