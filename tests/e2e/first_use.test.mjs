// What a new user does first, with the real pointer and keyboard (WebDriver actions) in the real
// app at the page's default zoom. Terminals open the way a user opens them: "Open side pane" or
// the pane's "+", then the picker's "Terminal". Words double-clicked at the corners and the
// centre of the widest terminal the window shows are the words selected, a drag copies exactly
// its text to the X clipboard with Ctrl+Shift+C, and Ctrl+Shift+V pastes the X clipboard without
// running it, a middle click pastes the X selection, find counts and steps through its matches, a
// rename field's Enter stays out of the shell; a terminal tab is named by the shell's title sequence, else its foreground
// program, else its folder; the spaces popover and the terminal's menu draw above the panes,
// close on Escape and on a press outside and give the focus back; the space button's caption
// says only its name; no button draws in the web view's native look; a relaunch brings back the tabs, their panes and the window's size.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, openTerminalTab, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const screen = (leaf) => inPage((t, l) => t.terminal.screen(l), String(leaf));
const selection = (leaf) => inPage((t, l) => t.terminal.selection(l), String(leaf));
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const x11 = () => ({ env: { ...process.env, DISPLAY: xvfb.display }, timeout: 3000 });
const clipboard = () => run("xclip", ["-o", "-selection", "clipboard"], x11()).then((r) => r.stdout, () => "");
const hasXclip = () => run("sh", ["-c", "command -v xclip"]).then(() => true, () => false);

const { boxOf, centre, hitIs, pointer, drag, clickOn, typeText } = realInput(() => browser);
// Typed with the real keyboard, then Enter.
async function typeLine(text) {
  await typeText(text);
  await browser.keys(["Enter"]);
}

const tabTitle = (id) => browser.execute((i) => document.querySelector(`[data-side-pane] [data-side-tab="${i}"] button`)?.textContent ?? null, String(id));
const gridOf = (leaf) => boxOf(`[data-pane-leaf="${leaf}"] .xterm-screen`);

const openTerminal = () => openTerminalTab(browser);

// The terminal's grid once its size has stopped changing: three equal looks 250 ms apart.
async function settledGrid(leaf) {
  let last = null;
  let same = 0;
  return until(
    async () => {
      const g = await gridOf(leaf);
      const key = g && `${Math.round(g.width)}x${Math.round(g.height)}`;
      same = key === last ? same + 1 : 0;
      last = key;
      await new Promise((r) => setTimeout(r, 250));
      return same >= 2 && g;
    },
    "the terminal's size settled",
    20000,
  );
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "alpha-dir"), { recursive: true });
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await openApp(driver, project);
  // A large window, as on a 1600 × 1000 display.
  const [main] = await until(async () => {
    const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
    return shown.length > 0 && shown;
  }, "the shown window", 20000);
  await run("xdotool", ["windowsize", main.id, "1600", "1000"], x11());
  await until(() => browser.execute(() => window.innerWidth >= 1500 && window.innerHeight >= 900), "the larger window", 15000);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("terminal pointer and clipboard at the page's zoom", () => {
  test("double-clicked words at the corners and the centre of the widest pane are those words; a drag copies exactly its text", async (t) => {
    if (!(await hasXclip())) return t.skip("xclip is not installed");
    assert.equal(await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--app-zoom").trim()), "1.05");
    const { leaf } = await openTerminal();
    // The side pane dragged as wide as the window lets it be.
    const handle = centre(await boxOf('[aria-label="Resize side pane"]'));
    await drag(handle, { x: 20, y: handle.y }, 6);
    await until(async () => (await boxOf("[data-side-pane]")).width > 1100, "the widened side pane", 10000);
    const grid = await settledGrid(leaf);
    await clickOn(`[data-pane-leaf="${leaf}"] .xterm-screen`);

    // The words at the pane's corners and centre, drawn by a script the user runs.
    writeFileSync(
      join(project, "words.sh"),
      [
        "set -- $(stty size); rows=$1; cols=$2",
        'echo "$rows $cols" > size',
        "clear",
        "mid=$((rows / 2)); half=$((cols / 2 - 5))",
        "printf '\\033[1;1Hnwcorner\\033[1;%dHnecorner' $((cols - 7))",
        "printf '\\033[%d;1Hswcorner\\033[%d;%dHsecorner' $rows $rows $((cols - 7))",
        "printf '\\033[%d;%dHcentreword\\033[%d;10Hfirst second third' $mid $half $((mid + 4))",
        // No prompt afterwards to scroll the screen.
        "sleep 600",
        "",
      ].join("\n"),
    );
    await typeLine("sh words.sh");
    const size = join(project, "size");
    const [rows, cols] = await until(() => {
      try {
        const m = /^(\d+) (\d+)\n$/.exec(readFileSync(size, "utf8"));
        return m && [Number(m[1]), Number(m[2])];
      } catch {
        return null;
      }
    }, "the pane's size");
    // The chat column keeps its minimum width beside the widest side pane.
    assert.ok(cols >= 120 && rows >= 40, `a large pane: ${cols} × ${rows}`);
    const mid = Math.floor(rows / 2);
    const words = [
      { word: "nwcorner", row: 1, col: 1 },
      { word: "necorner", row: 1, col: cols - 7 },
      { word: "swcorner", row: rows, col: 1 },
      { word: "secorner", row: rows, col: cols - 7 },
      { word: "centreword", row: mid, col: Math.floor(cols / 2) - 5 },
    ];
    await until(async () => {
      const shown = await screen(leaf);
      return words.every((w) => shown.includes(w.word)) && shown.includes("first second third");
    }, "the words drawn");
    const cell = { w: grid.width / cols, h: grid.height / rows };
    const point = (row, col) => ({ x: grid.left + (col - 0.5) * cell.w, y: grid.top + (row - 0.5) * cell.h });

    for (const w of words) {
      // On a letter near the word's end, where an error across the pane shows most.
      const p = point(w.row, w.col + w.word.length - 2);
      await pointer(p.x, p.y, 2);
      await until(async () => (await selection(leaf)) === w.word, `${w.word} selected`, 5000).catch(async () => {
        assert.fail(`double-click on ${w.word} selected ${JSON.stringify(await selection(leaf))}`);
      });
    }

    // From the first letter of "second" to the last of "third", then Ctrl+Shift+C.
    // A cell counts once the pointer passes its middle, as in desktop terminals: the drag runs
    // from the left part of the "s" to the right part of the "d".
    const at = (row, col, part) => ({ x: grid.left + (col - 1 + part) * cell.w, y: grid.top + (row - 0.5) * cell.h });
    await drag(at(mid + 4, 10 + "first ".length, 0.2), at(mid + 4, 10 + "first second thir".length, 0.8));
    await until(async () => (await selection(leaf)) === "second third", "the dragged selection", 5000).catch(async () => {
      assert.fail(`the drag selected ${JSON.stringify(await selection(leaf))}`);
    });
    await browser.keys(["Control", "Shift", "c", "Shift", "Control"]);
    await until(async () => (await clipboard()) === "second third", "the copied text in the X clipboard", 5000).catch(async () => {
      assert.fail(`the clipboard holds ${JSON.stringify(await clipboard())}`);
    });
    await browser.keys(["Control", "c", "Control"]);
    await until(async () => /[$#] ?$/m.test(await screen(leaf)), "the prompt back", 10000);
  });

  test("Ctrl+Shift+V pastes the X clipboard at the prompt and runs nothing", async (t) => {
    if (!(await hasXclip())) return t.skip("xclip is not installed");
    const { leaf } = await openTerminal();
    const clip = spawn("xclip", ["-quiet", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["pipe", "ignore", "ignore"] });
    try {
      clip.stdin.end("echo pasted-$((6*7))");
      await until(async () => (await clipboard()) === "echo pasted-$((6*7))", "the clipboard served");
      await browser.keys(["Control", "Shift", "v", "Shift", "Control"]);
      await until(async () => (await screen(leaf)).includes("echo pasted-$((6*7))"), "the pasted text at the prompt", 10000);
      // Nothing ran: the shell still waits at the pasted line, and Enter runs it.
      assert.ok(!(await screen(leaf)).includes("pasted-42"), "nothing ran");
      await browser.keys(["Enter"]);
      await until(async () => (await screen(leaf)).includes("pasted-42"), "the command run by Enter");
    } finally {
      clip.kill();
    }
  });

  test("a middle click pastes the X selection (PRIMARY), not the clipboard, and runs nothing", async (t) => {
    if (!(await hasXclip())) return t.skip("xclip is not installed");
    const { leaf } = await openTerminal();
    const serve = (selection, text) => {
      const p = spawn("xclip", ["-quiet", "-selection", selection], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["pipe", "ignore", "ignore"] });
      p.stdin.end(text);
      return p;
    };
    const primary = serve("primary", "echo from-primary-$((6*7))");
    const clip = serve("clipboard", "echo from-clipboard");
    try {
      await until(async () => (await run("xclip", ["-o", "-selection", "primary"], x11()).then((r) => r.stdout, () => "")) === "echo from-primary-$((6*7))", "PRIMARY served");
      await until(async () => (await clipboard()) === "echo from-clipboard", "the clipboard served");
      const grid = centre(await gridOf(leaf));
      await pointer(grid.x, grid.y, 1, 1);
      await until(async () => (await screen(leaf)).includes("echo from-primary-$((6*7))"), "PRIMARY's text at the prompt", 10000);
      assert.ok(!(await screen(leaf)).includes("from-clipboard"), "the clipboard was not pasted");
      assert.ok(!(await screen(leaf)).includes("from-primary-42"), "nothing ran");
      await browser.keys(["Control", "u", "Control"]);
    } finally {
      primary.kill();
      clip.kill();
    }
  });

  test("find in the terminal highlights and counts the matches, and Enter steps through them", async () => {
    const { leaf } = await openTerminal();
    // `clear` leaves only the two output lines on the screen.
    await typeLine("clear; echo needle-one; echo needle-two");
    await until(async () => /^needle-two$/m.test(await screen(leaf)), "the output", 10000);
    await browser.keys(["Control", "f", "Control"]);
    await until(() => browser.execute(() => document.activeElement?.matches("[data-find-box] input") ?? false), "the find field focused", 5000);
    await typeText("needle");
    const count = () => browser.execute(() => document.querySelector("[data-find-count]")?.textContent ?? "");
    const lit = () => browser.execute((l) => document.querySelectorAll(`[data-pane-leaf="${l}"] .xterm-find-result-decoration`).length, leaf);
    await until(async () => /^\d of 2$/.test(await count()), "a count of the two matches", 10000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await count())}`));
    assert.ok((await lit()) >= 2, `highlighted matches: ${await lit()}`);
    const first = await count();
    await browser.keys(["Enter"]);
    await until(async () => (await count()) !== first && /^\d of 2$/.test(await count()), "the next match current", 5000);
    await browser.keys(["Escape"]);
    await until(async () => (await lit()) === 0, "the highlights cleared", 5000);
  });

  test("renaming a session from the terminal's menu keeps its keys out of the shell", async () => {
    const { id, leaf } = await openTerminal();
    // The driver types letters in lower case.
    await typeText("echo renamekey");
    await until(async () => (await screen(leaf)).includes("echo renamekey"), "the half-typed line", 5000);
    const grid = centre(await gridOf(leaf));
    await pointer(grid.x, grid.y, 1, 2);
    const rename = '[role="menu"][aria-label="Terminal"] button:nth-child(5)';
    await until(async () => (await exists(rename)) && (await browser.$(rename).getText()) === "Rename Session", "Rename Session in the menu", 5000);
    await clickOn(rename);
    await until(() => browser.execute(() => document.activeElement?.matches("input[aria-label='Rename session']") ?? false), "the rename field", 5000);
    await browser.keys(["Control", "a", "Control"]);
    await typeText("named");
    await browser.keys(["Enter"]);
    await until(async () => (await tabTitle(id)) === "named", "the tab renamed", 5000);
    await new Promise((r) => setTimeout(r, 700));
    assert.ok(!/^renamekey$/m.test(await screen(leaf)), `the shell ran the line: ${JSON.stringify((await screen(leaf)).trim().slice(-120))}`);
    await browser.keys(["Control", "u", "Control"]);
  });

  test("a terminal tab is named by the title sequence, else its foreground program, else its folder", async () => {
    const { id, leaf } = await openTerminal();
    const reads = async (want, what) =>
      until(async () => (await tabTitle(id)) === want, what, 15000).catch(async () => {
        const shown = (await screen(leaf)).trim().split("\n").slice(-4).join(" / ");
        assert.fail(`${what}: the tab reads ${JSON.stringify(await tabTitle(id))}, not ${JSON.stringify(want)}; the pane shows ${JSON.stringify(shown)}`);
      });
    await reads("project", "the folder's name on the tab");
    await typeLine("cd alpha-dir");
    await reads("alpha-dir", "the new folder's name");
    await typeLine("sleep 300");
    await reads("sleep", "the foreground program's name");
    await browser.keys(["Control", "c", "Control"]);
    await reads("alpha-dir", "the folder again once the program ended");
    // A program's title sequence names the tab, and its own title outlives the program.
    await typeLine("printf '\\033]2;build watcher\\007'; sleep 300");
    await reads("build watcher", "the title the program set");
    await browser.keys(["Control", "c", "Control"]);
    await until(async () => /[$#] ?$/m.test(await screen(leaf)), "the prompt back", 10000);
    assert.equal(await tabTitle(id), "build watcher");
    // An empty title gives the name back to the folder.
    await typeLine("printf '\\033]0;\\007'");
    await reads("alpha-dir", "the folder after the title was cleared");
  });
});

describe("overlays", () => {
  const activeIs = (selector) => browser.execute((sel) => document.activeElement?.matches(sel) ?? false, selector);
  const onTop = async (sel) => hitIs(sel, centre(await boxOf(sel)));

  test("the spaces popover's rows are above the workspace; Escape and a press outside close it; the focus comes back", async () => {
    await inPage((t) => t.workbench.spaces.getState().create({ name: "Second", root: null }));
    const popover = '[role="dialog"][aria-label="Spaces"]';
    await clickOn(".space-switcher-button");
    await until(() => exists(popover), "the spaces popover", 5000);
    const rows = await browser.execute(() => [...document.querySelectorAll("[data-space-row]")].map((r) => r.getAttribute("data-space-row")));
    assert.ok(rows.length >= 2, `the rows: ${JSON.stringify(rows)}`);
    for (const id of rows) assert.equal(await onTop(`[data-space-row="${id}"]`), "top", `row ${id}`);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists(popover)), "closed by Escape");
    assert.equal(await activeIs(".space-switcher-button"), true, "the focus back on the space button");

    await clickOn(".space-switcher-button");
    await until(() => exists(popover), "the spaces popover again", 5000);
    const chat = await boxOf("[data-surface-main]");
    await pointer(chat.left + chat.width / 2, chat.top + chat.height - 60, 1);
    await until(async () => !(await exists(popover)), "closed by a press outside");
  });

  test("the terminal's menu draws above the panes; Escape closes it and the terminal has the keys again", async () => {
    const { leaf } = await openTerminal();
    const grid = centre(await gridOf(leaf));
    const menu = '[role="menu"][aria-label="Terminal"]';
    await pointer(grid.x, grid.y, 1, 2);
    await until(() => exists(menu), "the terminal's menu", 5000);
    const split = `${menu} button:nth-child(4)`;
    assert.equal(await browser.$(split).getText(), "Split Terminal");
    assert.equal(await onTop(split), "top");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists(menu)), "the menu closed");
    await until(() => browser.execute((l) => !!document.activeElement?.closest(`[data-pane-leaf="${l}"]`), leaf), "the focus back in the terminal", 5000);
    await typeLine("echo typed-back");
    await until(async () => /^typed-back$/m.test(await screen(leaf)), "typed into the terminal").catch(async () => {
      const focus = await browser.execute(() => `${document.activeElement?.tagName}.${document.activeElement?.className}`);
      assert.fail(`the keys went to ${focus}; the terminal shows ${JSON.stringify((await screen(leaf)).trim().slice(-200))}`);
    });

    // A press outside closes it too.
    await pointer(grid.x, grid.y, 1, 2);
    await until(() => exists(menu), "the menu again", 5000);
    const chat = await boxOf("[data-surface-main]");
    await pointer(chat.left + chat.width / 2, chat.top + chat.height / 2, 1);
    await until(async () => !(await exists(menu)), "the menu closed by a press outside");
  });

  test("the space button's caption says only the space's name", async () => {
    const button = await boxOf(".space-switcher-button");
    const c = centre(button);
    await pointer(c.x + 40, c.y + 200, 0);
    await pointer(c.x, c.y, 0);
    const caption = await until(() => browser.execute(() => document.querySelector('.button-caption[role="tooltip"]')?.textContent ?? null), "the caption", 5000);
    const name = await inPage((t) => {
      const s = t.workbench.spaces.getState();
      return s.spaces.find((x) => x.id === s.activeId).name;
    });
    assert.equal(caption, name);
    assert.equal(await browser.$(".space-switcher-button").getAttribute("aria-label"), name);
  });

  test("no button of the window draws in the web view's native look", async () => {
    // The native look is what a button gets with every style reverted to the web view's own.
    const found = await browser.execute(() => {
      const probe = document.createElement("button");
      probe.textContent = "probe";
      probe.style.all = "revert";
      document.body.append(probe);
      const native = getComputedStyle(probe);
      const look = { font: native.fontFamily, background: native.backgroundColor, border: native.borderTopStyle };
      probe.remove();
      const shown = [...document.querySelectorAll("button")].filter((b) => b.getClientRects().length && getComputedStyle(b).visibility === "visible");
      const off = shown
        .filter((b) => {
          const s = getComputedStyle(b);
          return s.fontFamily === look.font || (s.backgroundColor === look.background && s.borderTopStyle === look.border);
        })
        .map((b) => b.getAttribute("aria-label") || b.textContent.trim() || b.outerHTML.slice(0, 80));
      return { count: shown.length, off, look };
    });
    assert.ok(found.count > 5, `the window shows its buttons (${found.count})`);
    assert.deepEqual(found.off, [], `native-looking buttons (native: ${JSON.stringify(found.look)})`);
  });
});

describe("relaunch", () => {
  test("split from the terminal's menu and closed with the title bar's Close, the next start brings the tab, its panes and the window's size back", async () => {
    const { id, leaf } = await openTerminal();
    const grid = centre(await gridOf(leaf));
    await pointer(grid.x, grid.y, 1, 2);
    await clickOn('[role="menu"][aria-label="Terminal"] button:nth-child(4)');
    await until(async () => (await browser.execute((i) => document.querySelectorAll(`[data-host-tab="${i}"] [data-pane-leaf]`).length, id)) === 2, "the split", 10000);
    // Two files open in editors; one of them is gone by the next start.
    writeFileSync(join(project, "kept.ts"), "export const kept = 1;\n");
    writeFileSync(join(project, "gone.ts"), "export const gone = 1;\n");
    await inPage((t, dir) => {
      const m = t.workbench.tabs.getState();
      m.openFileTab(`${dir}/kept.ts`);
      m.openFileTab(`${dir}/gone.ts`);
    }, project);
    await until(() => exists('[data-editor-path$="gone.ts"][data-doc-state="ready"]'), "the second editor open", 15000);
    await clickOn('.titlebar-controls button[aria-label="Close"]');
    await until(async () => (await windowsWithRole(xvfb.display, "main")).length === 0, "the window gone", 20000);
    rmSync(join(project, "gone.ts"));
    await browser.deleteSession().catch(() => {});
    // The driver may still count the session of the window that closed under it.
    driver.stop();
    driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
    browser = await startSession(driver, [project]);
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.workbench)) === "object", "the workbench handle", 30000);
    await inPage((t) => t.hydrated());
    await until(() => inPage((t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
    const terminals = await inPage((t) => {
      const walk = (n) => (n.kind === "leaf" ? [n.id] : n.children.flatMap(walk));
      return t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.kind === "terminal")
        .map((x) => walk(x.paneTree).length);
    });
    assert.ok(terminals.includes(2), `terminal tabs and their panes: ${JSON.stringify(terminals)}`);
    const editors = await inPage((t) =>
      t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.kind === "editor")
        .map((x) => x.path.split("/").pop()),
    );
    assert.deepEqual(editors, ["kept.ts", "gone.ts"]);
    // The editor of the file that is gone says so.
    await inPage((t) => {
      const m = t.workbench.tabs.getState();
      m.activateTab(m.tabs.find((x) => x.kind === "editor" && x.path.endsWith("gone.ts")).id);
    });
    await until(
      () => browser.execute(() => document.querySelector('[data-editor-path$="gone.ts"] [role="alert"]')?.textContent ?? ""),
      "the gone file's sentence",
      15000,
    ).then((text) => assert.match(text, /gone\.ts — it no longer exists/));
    // The window comes back at the size it was closed at (1600 × 1000 above), not the default.
    await until(() => browser.execute(() => window.innerWidth >= 1500 && window.innerHeight >= 900), "the window's size restored", 15000);
  });
});
