// Block terminals on zsh and fish, whose integration scripts send the command text themselves:
// the history ghost, a green block headed by its folder, a failed one with its exit code run
// again from its bar, a Shift-Enter command of two lines as one block, the sticky header of a
// long block, and Mod+U between the input and the composer. Each shell gets an app and a home
// of its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { LESS_CASE, lessCase, PASTE_CASE, pasteCase, writePages } from "./block_cases.mjs";
import { closeAll, pageValue, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

const which = (name) => {
  try {
    return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
};

// Each shell's own history file, holding "git status".
const histories = {
  zsh: (home) => writeFileSync(join(home, ".zsh_history"), ": 1700000000:0;ls\n: 1700000001:0;git status\n"),
  fish: (home) => {
    mkdirSync(join(home, ".local/share/fish"), { recursive: true });
    writeFileSync(join(home, ".local/share/fish/fish_history"), "- cmd: ls\n  when: 1700000000\n- cmd: git status\n  when: 1700000001\n");
  },
};

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

for (const name of ["zsh", "fish"]) {
  const shell = which(name);
  describe(`a Blocks terminal on ${name}`, { skip: shell ? false : `${name} is not installed` }, () => {
    let driver, browser, home, project, leaf;
    const inPage = (body, ...args) => pageValue(browser, body, ...args);
    const blocks = () => inPage((t, l) => t.terminal.blocks(l), leaf);
    const inputFocused = () => browser.execute(() => !!document.activeElement?.closest?.("[data-shell-input]"));

    before(async () => {
      home = tempHome();
      project = join(home.home, "project");
      mkdirSync(project);
      // A repository, so that "git status" succeeds.
      execFileSync("git", ["init", "-q", project]);
      writePages(project);
      histories[name](home.home);
      driver = await startDriver(xvfb.display, { ...home.env, SHELL: shell });
      browser = await startSession(driver, [project]);
      await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle", 30000);
      await inPage((t) => t.hydrated());
      const input = await browser.$(".terminal-pane.blocks [data-shell-input]");
      // The frame binds its keys once the window's page is set up: pressed again until it opens.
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
      leaf = await input.getAttribute("data-shell-input");
      await until(inputFocused, "the shell input focused", 30000);
      await until(async () => (await inPage((t, l) => t.terminal.blockMode(l), leaf)) === "prompt", "the first prompt", 30000);
    });

    after(() => closeAll({ browser, driver, home }));
    const pane = () => ({ browser, inPage, leaf, blocks, inputFocused, project, display: xvfb.display });

    test("git s shows the history's ghost; ArrowRight and Enter run git status as a green block headed by its folder", async () => {
      await browser.keys([..."git s"]);
      const ghost = await browser.$("[data-shell-input] .cm-ghost");
      await ghost.waitForExist({ timeout: 10000 });
      assert.equal(await ghost.getProperty("textContent"), "tatus");
      await browser.keys(["ArrowRight"]);
      await until(async () => (await browser.$("[data-shell-input] .cm-content").getProperty("textContent")) === "git status", "the ghost taken");
      await browser.keys(["Enter"]);
      await until(async () => (await blocks()).at(-1)?.exitCode === 0, "the git status block ended", 20000);
      const block = (await blocks()).at(-1);
      assert.deepEqual([block.command, block.cwd], ["git status", project]);
      const bar = await browser.$(`[data-block-id="${block.id}"]`);
      await bar.waitForExist({ timeout: 10000 });
      assert.equal(await bar.getAttribute("data-block-exit"), "0");
      assert.equal(await bar.$(".bt-cwd").getProperty("textContent"), "~/project");
    });

    test("false gives a failed block with exit 1", async () => {
      await until(inputFocused, "the input at the prompt", 20000);
      await browser.keys([..."false", "Enter"]);
      await until(async () => (await blocks()).at(-1)?.command === "false", "the false block", 20000);
      const block = (await blocks()).at(-1);
      assert.equal(block.exitCode, 1);
      const bar = await browser.$(`[data-block-id="${block.id}"]`);
      await bar.waitForExist({ timeout: 10000 });
      assert.equal(await bar.$(".bt-exit").getProperty("textContent"), "exit 1");
      assert.ok(await bar.$(".bt-divider-fail").isExisting(), "a failed block's divider is marked");
      // Run again writes its command once: one more block, the same command and exit code.
      const count = (await blocks()).length;
      await until(inputFocused, "the input back at the prompt", 20000);
      await bar.$('button[aria-label="Run again"]').click();
      await until(async () => (await blocks()).length === count + 1 && (await blocks()).at(-1).exitCode !== null, "the block run again", 20000);
      const again = (await blocks()).at(-1);
      assert.deepEqual([again.command, again.exitCode], ["false", 1]);
      await until(inputFocused, "the input at the prompt after the run", 20000);
      assert.equal((await blocks()).length, count + 1);
    });

    test("a two-line command made with Shift-Enter is one block, its lines run in order", async () => {
      await until(inputFocused, "the input at the prompt", 20000);
      const before = (await blocks()).length;
      await browser.keys([..."echo first-line"]);
      await browser.keys(["Shift", "Enter", "Shift"]);
      await browser.keys([..."echo second-line"]);
      await browser.keys(["Enter"]);
      await until(async () => (await blocks()).length > before && (await blocks()).at(-1).exitCode === 0, "the command ended", 20000);
      await until(inputFocused, "the input back at the prompt", 20000);
      const list = (await blocks()).slice(before);
      assert.equal(list.length, 1, JSON.stringify(list));
      assert.match(list[0].command, /^echo first-line/);
      const screen = await inPage((t, l) => t.terminal.screen(l), leaf);
      assert.match(screen, /first-line\s+second-line/, screen.slice(-400));
    });

    test("a long block's sticky header reads its command; Mod+U moves the focus to the composer and back", async () => {
      await until(inputFocused, "the input at the prompt", 20000);
      await browser.keys([..."seq 1024", "Enter"]);
      await until(async () => (await blocks()).at(-1)?.command === "seq 1024" && (await blocks()).at(-1).exitCode === 0, "the seq block", 20000);
      const sticky = await browser.$("[data-block-sticky] .bt-sticky-cmd");
      await sticky.waitForExist({ timeout: 10000 });
      assert.equal(await sticky.getProperty("textContent"), "seq 1024");
      await until(inputFocused, "the input back at the prompt", 20000);
      await browser.keys(["Control", "u", "Control"]);
      await until(() => browser.execute(() => document.activeElement?.hasAttribute("data-composer-input")), "the composer focused", 10000);
      await browser.keys(["Control", "u", "Control"]);
      await until(inputFocused, "the shell input focused again", 10000);
    });

    test(LESS_CASE, async () => lessCase(pane()));

    test(PASTE_CASE, async (t) => {
      if (!(await pasteCase(pane(), { runs: name !== "fish" }))) t.skip("xclip is not installed");
    });
  });
}
