// Block-terminal cases that read the same in every shell: a full-screen program on the
// alternate screen, and a paste that must run nothing. `pane` names the app and the block pane:
// { browser, inPage, leaf, blocks(), inputFocused(), project, display }; the project holds
// pages.txt, 300 lines "page line N".
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { until } from "./harness.mjs";

export function writePages(project) {
  writeFileSync(join(project, "pages.txt"), Array.from({ length: 300 }, (_, i) => `page line ${i + 1}`).join("\n") + "\n");
}

export const LESS_CASE = "less has the keys on the alternate screen, where there are no blocks; q gives the input back";

export async function lessCase({ browser, inPage, leaf, blocks, inputFocused }) {
  await until(inputFocused, "the input at the prompt", 20000);
  const before = (await blocks()).length;
  // Two key actions: the second "s" of "less" would be dropped as a repeat.
  await browser.keys([..."les"]);
  await browser.keys([..."s pages.txt"]);
  await browser.keys(["Enter"]);
  await until(async () => (await inPage((t, l) => t.terminal.blockMode(l), leaf)) === "alt", "less on the alternate screen", 20000);
  // The pane draws no block over the full-screen program; the blocks before it stay listed.
  const drawn = () =>
    browser.execute(() => document.querySelectorAll(".terminal-pane.blocks [data-block-id], .terminal-pane.blocks [data-block-sticky]").length);
  assert.equal(await drawn(), 0);
  assert.equal((await blocks()).length, before);
  await until(async () => /page line 1\b/.test(await inPage((t, l) => t.terminal.screen(l), leaf)), "the file's first page");
  // A key reaches less: G shows the file's end.
  await browser.keys(["G"]);
  await until(async () => /page line 300/.test(await inPage((t, l) => t.terminal.screen(l), leaf)), "the file's end shown by less", 10000);
  await browser.keys(["q"]);
  await until(async () => (await inPage((t, l) => t.terminal.blockMode(l), leaf)) === "prompt", "back at the prompt", 20000);
  await until(inputFocused, "the input focused after q", 10000);
  const list = await blocks();
  assert.equal(list.length, before + 1);
  assert.equal(list.at(-1).command, "less pages.txt");
  // What less drew stays on its own screen: no line of the file is in any block.
  assert.doesNotMatch(await inPage((t, l) => t.terminal.screen(l), leaf), /page line/);
}

export const PASTE_CASE = "a paste holding the paste-end sequence and a second line runs nothing; its submit sends one paste end, the closing one";

// False when xclip is missing (the caller skips). `runs`: whether the shell runs the submitted
// text (fish refuses it: the stray "[" left of the paste end is a syntax error there).
export async function pasteCase({ browser, inPage, leaf, blocks, inputFocused, project, display }, { runs = true } = {}) {
  const has = await new Promise((resolve) => spawn("sh", ["-c", "command -v xclip"]).on("exit", (code) => resolve(code === 0)));
  if (!has) return false;
  await until(inputFocused, "the input at the prompt", 20000);
  const before = (await blocks()).length;
  const clip = spawn("xclip", ["-i", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "ignore", "ignore"] });
  clip.stdin.end("echo pasted-text\x1b[201~\ntouch pwned\n");
  try {
    await inPage((t, l) => t.terminal.startInputTap(l), leaf);
    await until(
      async () => {
        await browser.keys(["Control", "v", "Control"]);
        return (await browser.$("[data-shell-input] .cm-content").getProperty("textContent")).includes("touch pwned");
      },
      "the pasted text in the input",
      20000,
    );
    assert.equal(await inPage((t, l) => t.terminal.inputSince(l), leaf), "", "a paste writes nothing to the shell");
    assert.equal((await blocks()).length, before);
    assert.equal(existsSync(join(project, "pwned")), false);

    await browser.keys(["Enter"]);
    await until(async () => (await inPage((t, l) => t.terminal.inputSince(l), leaf)).endsWith("\r"), "the submit written", 10000);
    const sent = await inPage((t, l) => t.terminal.inputSince(l), leaf);
    assert.equal(sent.split("\x1b[201~").length - 1, 1, JSON.stringify(sent));
    assert.ok(sent.startsWith("\x1b[200~") && sent.endsWith("\x1b[201~\r"), JSON.stringify(sent));
    if (runs) await until(async () => (await blocks()).length > before, "the submitted block", 20000);
  } finally {
    clip.kill();
  }
  return true;
}
