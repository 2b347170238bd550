// Block terminals in the real app: Mod+Shift+T opens one, commands typed into its shell input
// run in a real bash, and each becomes a block whose header shows its folder and exit code.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { LESS_CASE, lessCase, PASTE_CASE, pasteCase, writePages } from "./block_cases.mjs";
import { closeAll, openTerminalTab, pageValue, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const blocks = (leaf) => inPage((t, l) => t.terminal.blocks(l), leaf);

// WebKitWebDriver's key actions drop a key that repeats the one before it: the commands typed
// here have no doubled letters.
async function typeCommand(text) {
  await browser.keys([...text]);
  await browser.keys(["Enter"]);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(home.home, ".bash_history"), "ls\ngit status\n");
  writePages(project);
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle");
  await inPage((t) => t.hydrated());
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("block terminals", () => {
  let leaf;

  test("Mod+Shift+T opens a Blocks terminal whose shell input has the keys at the prompt", async () => {
    // The frame binds its keys once the window's page is set up: pressed again until it opens.
    const input = await browser.$(".terminal-pane.blocks [data-shell-input]");
    await until(
      async () => {
        await browser.keys(["Control", "Shift", "t", "Shift", "Control"]);
        return input.waitForExist({ timeout: 2000 }).then(
          () => true,
          () => false,
        );
      },
      "a Blocks terminal",
      30000,
    );
    const tabs = await inPage((t) =>
      t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.kind === "terminal")
        .map((x) => [x.blocks, x.cwd]),
    );
    assert.deepEqual(tabs, [[true, project]]);
    leaf = await input.getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the shell input focused", 20000);
    assert.equal(await inPage((t, l) => t.terminal.blockMode(l), leaf), "prompt");
  });

  test("false gives a failed block with its exit code; a second command a green one headed by its folder", async () => {
    await typeCommand("false");
    const failed = await browser.$('[data-block-exit="1"]');
    await failed.waitForExist({ timeout: 20000 });
    assert.equal(await failed.$(".bt-exit").getProperty("textContent"), "exit 1");
    assert.ok(await failed.$(".bt-divider-fail").isExisting(), "a failed block's divider is marked");

    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input back at the prompt", 20000);
    await typeCommand("echo blocks-ok");
    await until(async () => (await blocks(leaf)).length === 2, "two blocks", 20000);
    const list = await blocks(leaf);
    assert.deepEqual(
      list.map((b) => [b.command, b.exitCode]),
      [
        ["false", 1],
        ["echo blocks-ok", 0],
      ],
    );
    assert.equal(list[1].cwd, project);
    const ok = await browser.$(`[data-block-id="${list[1].id}"]`);
    await ok.waitForExist({ timeout: 10000 });
    assert.equal(await ok.getAttribute("data-block-exit"), "0");
    assert.equal(await ok.$(".bt-cwd").getProperty("textContent"), "~/project");
    assert.equal(await ok.$(".bt-exit").isExisting(), false);
  });

  test("Run again on the failed block runs its command once more", async () => {
    const [first] = await blocks(leaf);
    await browser.$(`[data-block-id="${first.id}"] button[aria-label="Run again"]`).click();
    await until(async () => (await blocks(leaf)).length === 3, "a third block", 20000);
    const third = (await blocks(leaf))[2];
    assert.deepEqual([third.command, third.exitCode], ["false", 1]);
  });

});

describe("a hidden block terminal", () => {
  // The rows the view draws against the rows its box holds at the view's own cell height.
  const fit = (leaf) =>
    browser.execute((l) => {
      const pane = document.querySelector(`[data-pane-leaf="${l}"] .terminal-view`);
      const rows = pane?.querySelector(".xterm-rows");
      const screen = pane?.querySelector(".xterm-screen");
      if (!pane || !rows || !screen || rows.children.length === 0) return null;
      const cell = screen.getBoundingClientRect().height / rows.children.length;
      return { drawn: rows.children.length, fits: Math.floor(pane.getBoundingClientRect().height / cell), text: rows.textContent };
    }, leaf);

  test("shown again after the terminal font size changed, it fills its box and draws new output", async () => {
    const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    const tabId = await inPage((t) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "terminal" && x.blocks).id);
    // Another terminal in the same pane hides it.
    const other = await openTerminalTab(browser);
    await until(async () => !(await browser.execute((id) => !!document.querySelector(`[data-host-tab="${id}"][data-shown]`), tabId)), "the block terminal hidden", 10000);
    const size = await inPage((t) => t.preferences().terminalFontSize);
    await inPage((t, n) => t.setPreference("terminalFontSize", n), size === 20 ? 12 : 20);
    await new Promise((r) => setTimeout(r, 500));
    await inPage((t, id) => t.workbench.tabs.getState().activateTab(id), tabId);
    await until(
      async () => {
        const f = await fit(leaf);
        return f && Math.abs(f.drawn - f.fits) <= 1;
      },
      "the view fitted to its box",
      10000,
    ).catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await fit(leaf))}`));
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    await typeCommand("echo drawn-after-change");
    await until(async () => (await fit(leaf))?.text.includes("drawn-after-change"), "the new output drawn", 15000);
    await inPage((t, n) => t.setPreference("terminalFontSize", n), size);
    await inPage((t, id) => t.workbench.tabs.getState().closeTab(Number(id)), other.id);
    await inPage((t, id) => t.workbench.tabs.getState().activateTab(id), tabId);
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt again", 20000);
  });
});

describe("a long block", () => {
  let leaf;
  before(async () => {
    leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    await typeCommand("seq 1024");
    await until(async () => (await blocks(leaf)).some((b) => b.command === "seq 1024"), "the seq block", 20000);
  });

  test("scrolled above the view, its sticky header reads its command", async () => {
    const sticky = await browser.$("[data-block-sticky] .bt-sticky-cmd");
    await sticky.waitForExist({ timeout: 10000 });
    assert.equal(await sticky.getProperty("textContent"), "seq 1024");
  });

  test("Attach to AI chat from its Block actions puts it into the composer as a terminal selection", async () => {
    const seq = (await blocks(leaf)).find((b) => b.command === "seq 1024");
    // Back to the top of the scrollback, where the block's bar is.
    const view = await browser.$(".terminal-pane.blocks .xterm-screen");
    await until(
      async () => {
        await browser.action("wheel").scroll({ origin: view, deltaY: -20000 }).perform();
        return browser.$(`[data-block-id="${seq.id}"] .bt-bar`).isExisting();
      },
      "the seq block's bar in view",
      20000,
    );
    const actions = await browser.$(`[data-block-id="${seq.id}"] button[aria-label="Block actions"]`);
    await actions.waitForClickable({ timeout: 10000 });
    await actions.click();
    await browser.$("button=Attach to AI chat").click();
    // The shortening itself ("$ seq 1024", 60 lines, the cut, 240 lines) is the rules' test.
    await browser.$('[data-attachment="Terminal selection"]').waitForExist({ timeout: 10000 });
    assert.equal(await inPage((t) => t.chat.store.getState().pendingSelections.length), 0);
  });

  test("Mod+U moves the focus to the composer and back to the shell input", async () => {
    await browser.keys(["Escape"]);
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the shell input focused", 10000).catch(async () => {
      await browser.execute(() => document.querySelector("[data-shell-input] .cm-content")?.focus());
    });
    await browser.keys(["Control", "u", "Control"]);
    await until(() => browser.execute(() => document.activeElement?.hasAttribute("data-composer-input")), "the composer focused", 10000);
    await browser.keys(["Control", "u", "Control"]);
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the shell input focused", 10000);
  });
});

describe("the shell input", () => {
  test("with git status in the shell's history, git s shows the ghost tatus; ArrowRight takes it and Enter runs it", async () => {
    const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    await browser.keys([..."git s"]);
    const ghost = await browser.$("[data-shell-input] .cm-ghost");
    await ghost.waitForExist({ timeout: 10000 });
    assert.equal(await ghost.getProperty("textContent"), "tatus");
    await browser.keys(["ArrowRight"]);
    await until(async () => (await browser.$("[data-shell-input] .cm-content").getProperty("textContent")) === "git status", "the ghost taken");
    await browser.keys(["Enter"]);
    await until(async () => (await blocks(leaf)).at(-1)?.command === "git status", "the git status block", 20000);
  });

  test("the completion list is drawn in the window's colours, and the input follows the terminal's font and size", async () => {
    const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    await browser.keys([..."gi"]);
    await browser.keys(["Tab"]);
    await browser.$(".cm-tooltip-autocomplete").waitForExist({ timeout: 10000 });
    const look = () =>
      browser.execute((l) => {
        const luminance = (css) => {
          const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((n) => Number(n) / 255);
          const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
          return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        };
        const list = document.querySelector(".cm-tooltip-autocomplete");
        const probe = document.createElement("div");
        probe.style.background = "var(--popover)";
        document.body.append(probe);
        const popover = getComputedStyle(probe).backgroundColor;
        probe.remove();
        const [a, b] = [luminance(getComputedStyle(list).backgroundColor), luminance(getComputedStyle(list, "::after").color)];
        const editor = document.querySelector(`[data-shell-input="${l}"] .cm-editor`);
        return {
          background: getComputedStyle(list).backgroundColor,
          popover,
          footer: getComputedStyle(list, "::after").content,
          contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05),
          size: getComputedStyle(editor).fontSize,
          family: getComputedStyle(editor).fontFamily,
          glyph: getComputedStyle(document.querySelector(`[data-shell-input="${l}"] .shell-input-glyph`)).fontSize,
        };
      }, leaf);
    const first = await look();
    assert.equal(first.background, first.popover);
    assert.match(first.footer, /complete/);
    assert.ok(first.contrast >= 4.5, JSON.stringify(first));
    const term = { size: await inPage((t, l) => t.terminal.viewOption(l, "fontSize"), leaf), family: await inPage((t, l) => t.terminal.viewOption(l, "fontFamily"), leaf) };
    assert.equal(first.size, `${term.size}px`);
    assert.equal(first.glyph, `${term.size}px`);
    assert.equal(first.family.replaceAll(/["' ]/g, ""), term.family.replaceAll(/["' ]/g, ""));
    await browser.keys(["Escape"]);
    await browser.keys(["Control", "a", "Control"]);
    await browser.keys(["Backspace"]);
    const setting = await inPage((t) => t.preferences().terminalFontSize);
    await inPage((t, n) => t.setPreference("terminalFontSize", n), setting + 3);
    const editorSize = () => browser.execute((l) => getComputedStyle(document.querySelector(`[data-shell-input="${l}"] .cm-editor`)).fontSize, leaf);
    const viewSize = () => inPage((t, l) => t.terminal.viewOption(l, "fontSize"), leaf);
    await until(async () => (await viewSize()) !== term.size && (await editorSize()) === `${await viewSize()}px`, "the input at the new size", 10000).catch(async (error) =>
      assert.fail(`${error.message}: ${await editorSize()} against ${await viewSize()}`),
    );
    await inPage((t, n) => t.setPreference("terminalFontSize", n), setting);
  });

  test("a two-line command made with Shift-Enter reaches bash whole: both lines run, in order", async () => {
    const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    const before = (await blocks(leaf)).length;
    await browser.keys([..."echo first-line"]);
    await browser.keys(["Shift", "Enter", "Shift"]);
    await browser.keys([..."echo second-line"]);
    await browser.keys(["Enter"]);
    await until(async () => (await blocks(leaf)).slice(before).some((b) => b.exitCode === 0), "the lines run", 20000);
    assert.equal((await blocks(leaf))[before].command, "echo first-line");
    const screen = await inPage((t, l) => t.terminal.screen(l), leaf);
    const output = screen.slice(screen.lastIndexOf("echo second-line") + "echo second-line".length);
    assert.match(output, /^\s*first-line\s+second-line\s*$/, screen.slice(-400));
  });
});

const inputFocused = () => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]"));
const pane = async () => {
  const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
  return { browser, inPage, leaf, blocks: () => blocks(leaf), inputFocused, project, display: xvfb.display };
};

describe("a full-screen program", () => {
  test(LESS_CASE, async () => lessCase(await pane()));
});

describe("pasting into the shell input", () => {
  test(PASTE_CASE, async (t) => {
    if (!(await pasteCase(await pane()))) t.skip("xclip is not installed");
  });
});

describe("the terminal view's own input", () => {
  test("at the prompt what the terminal view sends reaches no shell; while a command runs it does", async () => {
    const leaf = await browser.$(".terminal-pane.blocks [data-shell-input]").getAttribute("data-shell-input");
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the input at the prompt", 20000);
    const sent = () => inPage((t, l) => t.terminal.inputSince(l), leaf);
    const before = (await blocks(leaf)).length;
    await inPage((t, l) => t.terminal.startInputTap(l), leaf);
    await inPage((t, l) => t.terminal.type(l, "echo leaked\r"), leaf);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await sent(), "");
    assert.equal((await blocks(leaf)).length, before);

    await inPage((t, l) => t.terminal.submit(l, "cat"), leaf);
    await until(async () => (await inPage((t, l) => t.terminal.blockMode(l), leaf)) === "running", "cat running", 20000);
    await inPage((t, l) => t.terminal.type(l, "typed-into-cat\r"), leaf);
    await until(async () => /^typed-into-cat$/m.test(await inPage((t, l) => t.terminal.screen(l), leaf)), "cat's echo", 10000);
    await inPage((t, l) => t.terminal.type(l, "\x04"), leaf);
    await until(async () => (await inPage((t, l) => t.terminal.blockMode(l), leaf)) === "prompt", "back at the prompt", 20000);
    const list = await blocks(leaf);
    assert.deepEqual(
      list.slice(before).map((b) => b.command),
      ["cat"],
    );
    assert.ok((await sent()).endsWith("typed-into-cat\r\x04"), JSON.stringify(await sent()));
    await until(() => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]")), "the shell input focused again", 10000);
  });
});
