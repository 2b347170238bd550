// The command palette in the real app, driven by X key presses into the window: Ctrl+P and
// the ranked commands, Ctrl+, and the settings, "#" content search opening a hit at its
// line, ">" shell history put into the terminal unrun, a live theme preview undone by
// Escape, and "Run headless" handing a task to a `torvanel` stand-in as one literal argument.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, startDriver, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project, window;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const x = (...args) => run("xdotool", args, { env: { ...process.env, DISPLAY: xvfb.display } });
// Real key presses into the focused main window.
const key = async (...names) => {
  await x("windowfocus", "--sync", window);
  for (const name of names) await x("key", "--clearmodifiers", name);
};
const type = async (text) => {
  await x("windowfocus", "--sync", window);
  await x("type", "--delay", "30", text);
};
const paletteOpen = () => browser.execute(() => !!document.querySelector("[data-command-palette]"));
const paletteText = () => browser.execute(() => document.querySelector("[data-command-palette] [cmdk-list]")?.textContent ?? "");
const selectedItem = () => browser.execute(() => document.querySelector('[data-command-palette] [cmdk-item][data-selected="true"]')?.textContent ?? "");
// The commands list draws only the rows in view: it is read whole as a user would, scrolled
// from the top to the bottom (and back), its rows in order and each heading as "# Group".
const listedRows = () =>
  browser.executeAsync(function (done) {
    const list = document.querySelector("[data-command-palette] [cmdk-list]");
    if (!list) return done([]);
    const seen = new Map();
    const back = list.scrollTop;
    const read = () => {
      for (const el of list.querySelectorAll("[data-index]")) {
        const heading = el.querySelector("[data-palette-group]");
        seen.set(Number(el.dataset.index), heading ? `# ${heading.textContent}` : (el.querySelector(".tv-palette-title")?.textContent ?? ""));
      }
    };
    let y = 0;
    const step = () => {
      list.scrollTop = y;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          read();
          if (y >= list.scrollHeight - list.clientHeight) {
            list.scrollTop = back;
            return done([...seen].sort((a, b) => a[0] - b[0]).map(([, v]) => v));
          }
          y += list.clientHeight / 2;
          step();
        }),
      );
    };
    step();
  });
const rowTitles = async () => (await listedRows()).filter((r) => !r.startsWith("# "));
// The titles of one section's rows, in order.
const groupRows = async (group) => {
  const rows = await listedRows();
  const at = rows.indexOf(`# ${group}`);
  if (at < 0) return [];
  const end = rows.findIndex((r, i) => i > at && r.startsWith("# "));
  return rows.slice(at + 1, end < 0 ? rows.length : end);
};
const inputValue = () => browser.execute(() => document.getElementById("torvanel-command-palette-input")?.value ?? null);

async function openPalette() {
  await key("ctrl+p");
  await until(
    async () => (await paletteOpen()) && (await browser.execute(() => document.activeElement?.id === "torvanel-command-palette-input")),
    "the palette focused",
  );
}
async function closePalette() {
  await key("Escape");
  await until(async () => !(await paletteOpen()), "the palette closed");
}

// A terminal tab in the project, active and showing a prompt; its leaf.
async function terminalWithPrompt() {
  const leaf = await inPage((t, c) => {
    const m = t.workbench.tabs.getState();
    const id = m.newTab(c);
    return t.workbench.tabs.getState().tabs.find((x) => x.id === id).activeLeafId;
  }, project);
  await until(async () => /[$#] ?$/m.test(await inPage((t, l) => t.terminal.screen(l), String(leaf))), "a prompt", 20000);
  return leaf;
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src", "lib.txt"), "first line\nsecond line\nthe quokka-needle lives here\nlast line\n");
  writeFileSync(join(project, "notes.md"), "nothing\n");
  writeFileSync(join(home.home, ".bash_history"), "ls -la\necho zebra-history-one\ngit status\necho zebra-history-two\n");
  // The outside command-line tool, stood in by a script that prints its arguments.
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "torvanel"), `#!/usr/bin/env node\nprocess.stdout.write(JSON.stringify(process.argv.slice(2)));\n`);
  chmodSync(join(bin, "torvanel"), 0o755);
  driver = await startDriver(xvfb.display, { ...home.env, PATH: `${bin}:${process.env.PATH}` });
  browser = await openApp(driver, project);
  [window] = await until(async () => {
    const shown = (await windowsWithRole(xvfb.display, "main")).filter((w) => w.mapped);
    return shown.length > 0 && shown.map((w) => w.id);
  }, "the shown window");
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("opening", () => {
  test('Ctrl+P opens the palette; "nt" ranks New terminal first and Enter opens one', async () => {
    await openPalette();
    assert.match(await paletteText(), /Open settings/);
    const before = await inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "terminal").length);
    await type("nt");
    // Sections keep the group order; inside them the ranking decides.
    await until(async () => (await rowTitles()).includes("New terminal"), "the ranked list");
    const rows = await rowTitles();
    assert.ok(rows.indexOf("New terminal") < rows.indexOf("New block terminal"));
    assert.ok(rows.indexOf("New terminal") < rows.indexOf("Toggle AI agent"));
    assert.equal((await groupRows("Tabs"))[0], "New terminal");
    for (let i = 0; i < rows.length && !(await selectedItem()).startsWith("New terminal"); i++) await key("Down");
    await key("Return");
    await until(async () => !(await paletteOpen()), "the palette closed");
    await until(() => inPage((t, n) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "terminal").length === n + 1, before), "a new terminal");
    // A use is remembered: with no term the most recent leads its section.
    await openPalette();
    await type("block");
    await until(async () => (await selectedItem()).startsWith("New block terminal"), "the block terminal command");
    await key("Return");
    await until(async () => !(await paletteOpen()), "the palette closed");
    await openPalette();
    await until(async () => (await groupRows("Tabs")).slice(0, 2).join() === "New block terminal,New terminal", "the recent commands first");
    await closePalette();
  });

  test("Ctrl+, opens the settings", async () => {
    await key("ctrl+comma");
    const shown = () => browser.execute(() => !!document.querySelector("[data-settings-window]"));
    await until(shown, "the settings open");
    // Back to the workspace for the cases that follow.
    await browser.execute(() => document.querySelector("[data-settings-window] .tv-settings-back")?.click());
    await until(async () => !(await shown()), "the settings closed");
  });
});

describe("keys of the frame", () => {
  const activeTab = () => inPage((t) => t.workbench.activeTabId());
  const switcherOpen = () => browser.execute(() => !!document.querySelector('[data-quick-switch="Tabs"]'));
  // Ctrl held over `taps` presses of Tab (or Escape before the release).
  async function ctrlTab(taps, escape = false) {
    await x("windowfocus", "--sync", window);
    await x("keydown", "ctrl");
    for (let i = 0; i < taps; i++) await x("key", "Tab");
    await until(switcherOpen, "the tab switcher");
    if (escape) await x("key", "Escape");
    await x("keyup", "ctrl");
    await until(async () => !(await switcherOpen()), "the switcher closed");
  }

  test("Ctrl+Tab steps through the space's tabs by recent use and commits on the release of Ctrl", async () => {
    const ids = [];
    for (let i = 0; i < 3; i++) ids.push(await inPage((t, c) => t.workbench.tabs.getState().newTab(c), project));
    await until(async () => (await activeTab()) === ids[2], "the third terminal active");
    // Twice: the second entry after the active one, the tab used before the last one.
    await ctrlTab(2);
    await until(async () => (await activeTab()) === ids[0], "the tab two back in use");
    // Round to the first entry: nothing changes; Escape cancels.
    const order = await inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.spaceId === t.workbench.spaces.getState().activeId).length);
    await ctrlTab(order);
    assert.equal(await activeTab(), ids[0]);
    await ctrlTab(1, true);
    assert.equal(await activeTab(), ids[0]);
  });

  test("Ctrl+W on a terminal running sleep asks before closing it", async () => {
    const leaf = await terminalWithPrompt();
    const tab = await inPage((t, l) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "terminal" && x.activeLeafId === l)?.id, leaf);
    await until(() => inPage((t, id) => t.workbench.activeTabId() === id, tab), "the terminal active");
    await inPage((t, l) => t.terminal.type(l, "sleep 100\r"), String(leaf));
    await until(() => inPage((t, l) => t.terminal.screen(l).includes("sleep 100"), String(leaf)), "the command typed");
    await new Promise((r) => setTimeout(r, 300));
    await key("ctrl+w");
    const dialog = await until(() => inPage((t) => t.frame.dialog.getState().dialog?.title ?? null), "the close question");
    assert.equal(dialog, "Close Terminal?");
    await inPage((t) => t.frame.dialog.getState().close());
    await inPage((t, l) => t.terminal.type(l, "\x03"), String(leaf));
  });
});

describe("search modes", () => {
  test('"#a" asks for 2 characters; "#quokka" lists the hit, and Enter opens its file at the line', async () => {
    await openPalette();
    await type("#a");
    await until(async () => (await paletteText()).includes("Type at least 2 characters"), "the short-term note");
    await key("BackSpace");
    await type("quokka");
    await until(() => browser.execute(() => !!document.querySelector('[data-palette-hit="src/lib.txt:3"]')), "the hit");
    assert.match(await paletteText(), /the quokka-needle lives here/);
    await key("Return");
    const tab = await until(
      () => inPage((t) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "editor" && x.path.endsWith("src/lib.txt"))?.id ?? null),
      "the editor tab",
      20000,
    );
    assert.ok(tab);
    await until(
      () => browser.execute(() => document.querySelector(".cm-activeLine")?.textContent === "the quokka-needle lives here"),
      "the cursor on the hit's line",
      20000,
    );
  });

  test('">" without a terminal says so; in a terminal a history hit is put in unrun', async () => {
    await inPage((t) => t.workbench.tabs.getState().openAgenticTab());
    await openPalette();
    await type(">zebra");
    await until(async () => (await paletteText()).includes("Open a terminal to run history"), "the no-terminal note");
    await closePalette();

    const leaf = await terminalWithPrompt();
    await openPalette();
    await type(">zebra-history-t");
    await until(async () => (await selectedItem()) === "echo zebra-history-two", "the history hit");
    await key("Return");
    await until(async () => /echo zebra-history-two *$/m.test(await inPage((t, l) => t.terminal.screen(l), String(leaf))), "the command at the prompt");
    // Not run: no output line follows it.
    await new Promise((r) => setTimeout(r, 500));
    const screen = await inPage((t, l) => t.terminal.screen(l), String(leaf));
    assert.doesNotMatch(screen, /^zebra-history-two$/m);
    await inPage((t, l) => t.terminal.type(l, "\x03"), String(leaf));
  });

  test("a theme previewed under the selection is undone by Escape", async () => {
    await browser.execute(() => {
      window.__applied = [];
      window.addEventListener("torvanel:theme-applied", (e) => window.__applied.push(e.detail.id));
    });
    const current = await browser.execute(() => document.documentElement.style.getPropertyValue("--background"));
    await openPalette();
    await type("change theme");
    await until(async () => (await selectedItem()).startsWith("Change theme"), "the theme command");
    await key("Return");
    await until(async () => (await inputValue()) === "" && (await paletteText()).includes("Themes"), "the themes view");
    await key("Down", "Down", "Down");
    const previewed = await until(() => browser.execute(() => window.__applied.find((id) => id !== "torvanel") ?? null), "a previewed theme", 5000);
    assert.notEqual(previewed, "torvanel");
    await key("Escape");
    await until(() => browser.execute(() => window.__applied.at(-1) === "torvanel"), "the preview undone");
    assert.equal(await browser.execute(() => document.documentElement.style.getPropertyValue("--background")), current);
    assert.equal(await paletteOpen(), true);
    await closePalette();
  });
});

describe("run headless", () => {
  const result = () => browser.execute(() => document.querySelector("[data-headless-result]")?.textContent ?? null);
  const stdout = () => browser.execute(() => document.querySelector("[data-headless-stdout]")?.textContent ?? null);

  async function runTask(text) {
    await until(() => browser.execute(() => document.activeElement?.matches?.("[data-run-headless] textarea")), "the task field focused");
    await type(text);
    await key("ctrl+Return");
    await until(async () => /Exit code: \d+/.test((await result()) ?? ""), "the exit code", 20000);
    return JSON.parse(await stdout());
  }

  test("a task reaches the tool as one literal argument; nothing in it runs", async () => {
    await openPalette();
    await type("headless");
    await until(async () => (await selectedItem()).startsWith("Torvanel: Run headless"), "the headless command");
    await key("Return");
    assert.deepEqual(await runTask("fix the bug"), ["run", "--prompt", "fix the bug"]);
    assert.match(await result(), /Exit code: 0/);

    await browser.execute(() => [...document.querySelectorAll("[data-run-headless] button")].find((b) => b.textContent === "New Task").click());
    const tricky = "a'b $(touch p) x;touch q";
    assert.deepEqual(await runTask(tricky), ["run", "--prompt", tricky]);
    for (const dir of [project, home.home]) for (const f of ["p", "q"]) assert.equal(existsSync(join(dir, f)), false, `${f} in ${dir}`);
  });
});

// Last: it leaves a new space active.
describe("a space of one tab", () => {
  const switcherSeen = () => browser.execute(() => window.__switcherSeen);
  test("in a space with one tab Ctrl+Tab opens no switcher", async () => {
    await inPage((t) => t.frame.newSpace());
    await until(
      () => inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.spaceId === t.workbench.spaces.getState().activeId).length === 1),
      "a space with one tab",
    );
    // Once the switch to the new space has settled.
    const snapshot = () => inPage((t) => JSON.stringify([t.workbench.activeTabId(), t.workbench.spaces.getState().activeId]));
    let before = await snapshot();
    await until(async () => {
      await new Promise((r) => setTimeout(r, 300));
      const now = await snapshot();
      const settled = now === before;
      before = now;
      return settled;
    }, "the space switch settled");
    await browser.execute(() => {
      window.__switcherSeen = false;
      new MutationObserver(() => (window.__switcherSeen ||= !!document.querySelector("[data-quick-switch]"))).observe(document.body, {
        childList: true,
        subtree: true,
      });
    });
    await key("ctrl+Tab");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await switcherSeen(), false);
    assert.equal(await snapshot(), before);
  });
});
