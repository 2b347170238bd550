// Terminals and themes in the real app: panes share at most five views, hidden panes keep
// their screens, full-screen programs redraw, a failed start retries on Enter, the exit code
// arrives, OSC 52 reaches the X clipboard, theme files behave, and every offered theme applies and stays.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, openSettingsWindowAt, pageValue, realInput, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

const run = promisify(execFile);
let xvfb, driver, browser, home, project;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const term = (method, ...args) =>
  inPage((t, m, rest) => t.terminal[m](...rest), method, args);
const screen = (leaf) => term("screen", leaf);
const waitScreen = (leaf, pattern, what, ms = 15000) =>
  until(async () => pattern.test(await screen(leaf)), what ?? `${leaf} shows ${pattern}`, ms);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { press } = realInput(() => browser);

async function startApp() {
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title");
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the test handle");
  await inPage((t) => t.hydrated());
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(home.home, ".zshrc"), "");
  driver = await startDriver(xvfb.display, home.env);
  await startApp();
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("terminal panes", () => {
  test("ten panes switched quickly never make more than five views; a hidden pane keeps its screen and what arrived meanwhile", async () => {
    const counts = [];
    await term("mount", "p0", true);
    await waitScreen("p0", /\$|#/, "the first prompt");
    await term("submit", "p0", "echo first-$((6*7))");
    await waitScreen("p0", /first-42/);
    for (let i = 1; i < 10; i++) {
      await term("show", `p${i - 1}`, false);
      await term("mount", `p${i}`, true);
      counts.push(await term("slotCount"));
      if (i === 3) await term("submit", "p0", "echo hidden-$((6*8))");
      await sleep(40);
    }
    await sleep(1500);
    counts.push(await term("slotCount"));
    assert.ok(Math.max(...counts) <= 5, `views: ${counts}`);
    await term("show", "p9", false);
    await term("show", "p0", true);
    await waitScreen("p0", /first-42[\s\S]*hidden-48/, "p0's earlier screen and its hidden output");
    assert.ok((await term("slotCount")) <= 5);
    for (let i = 0; i < 10; i++) await term("dispose", `p${i}`);
  });

  test("vim redraws after its pane gets a view back, and what it printed meanwhile is dropped", async () => {
    await term("mount", "vim", true);
    await waitScreen("vim", /\$|#/, "a prompt");
    await term("submit", "vim", "vim -u NONE -N");
    await until(() => term("isAltScreen", "vim"), "vim on the alternate screen");
    await waitScreen("vim", /^~/m, "vim's empty-line marks");
    await inPage((t) => t.terminal.detach("vim"));
    await term("write", "vim", "ihello-from-vim\x1b");
    await sleep(500);
    await inPage((t) => t.terminal.reattach("vim"));
    await term("show", "vim", true);
    await waitScreen("vim", /hello-from-vim/, "vim redrawn with the text typed while it had no view");
    await term("write", "vim", ":q!\r");
    await until(async () => !(await term("isAltScreen", "vim")), "vim gone");
    await term("dispose", "vim");
  });

  test("a shell that cannot start shows the red message; Enter starts it", async () => {
    await term("failNextOpens", 2);
    await term("mount", "broken", true);
    await waitScreen("broken", /\[torvanel\] failed to start shell: [\s\S]*press Enter to retry/, "the failure message");
    await term("type", "broken", "\r");
    await until(async () => (await term("ptyOf", "broken")) !== null, "a new terminal");
    await term("submit", "broken", "echo alive-$((2*21))");
    await waitScreen("broken", /alive-42/);
    await term("dispose", "broken");
  });

  test("exit 3 reaches onExit", async () => {
    await term("mount", "ex", true);
    await waitScreen("ex", /\$|#/, "a prompt");
    await term("submit", "ex", "exit 3");
    await until(async () => (await term("exits", "ex")).length === 1, "the exit payload");
    assert.deepEqual(await term("exits", "ex"), [3]);
    await term("dispose", "ex");
  });

  test("a prompt printed while its pane is being resized is not left doubled once the shell hears of the size", async () => {
    const leaf = "narrowing";
    await term("mount", leaf, true);
    await waitScreen(leaf, /\$|#/, "a prompt");
    const prompt = "bash-prompt-marker-0123456789-abcdefghij> ";
    await term("submit", leaf, `exec env PS1='${prompt}' bash --norc --noprofile`);
    await until(async () => (await term("buffer", leaf, 5)).trimEnd().endsWith(prompt.trimEnd()), "bash's prompt");
    await term("submit", leaf, "clear");
    await until(async () => (await term("buffer", leaf, 5)).trim() === prompt.trim(), "a cleared screen");
    const widen = (px) => inPage((_t, id, w) => void (document.querySelector(`[data-test-pane="${id}"]`).style.width = `${w}px`), leaf, px);
    // Each width is held for less than the shell's size update would take if it lagged behind the
    // view; at every step the shell prints a fresh prompt, as after a finished command.
    const widths = [300, 240, 900, 260, 700];
    for (const px of widths) {
      await widen(px);
      await sleep(40);
      await term("write", leaf, "\r");
      await sleep(60);
    }
    await sleep(800);
    const text = await term("buffer", leaf, 60);
    const lines = text.split("\n").map((l) => l.trimEnd()).filter(Boolean);
    assert.deepEqual(lines, Array(widths.length + 1).fill(prompt.trimEnd()), `only whole prompts in ${JSON.stringify(text)}`);
    await term("dispose", leaf);
  });

  test("the buffer read back gives a line wider than the pane whole, with its blanks", async () => {
    await term("mount", "wide", true);
    await waitScreen("wide", /\$|#/, "a prompt");
    const line = Array.from({ length: 100 }, (_, i) => `w${i}`).join("  ");
    await term("submit", "wide", `printf '%s\\n' '${line}'`);
    // The typed command holds the words too: wait for the printed line itself.
    let text = "";
    await until(async () => (text = await term("buffer", "wide", 50)).split("\n").includes(line), "the long line whole").catch(() => {
      assert.fail(`no whole line in ${JSON.stringify(text)}`);
    });
    await term("dispose", "wide");
  });

  test("OSC 52 printed by a shell lands in the X clipboard with a notice; Undo takes it back; the setting turns writes off", async (t) => {
    const has = await run("sh", ["-c", "command -v xclip"]).then(() => true, () => false);
    if (!has) return t.skip("xclip is not installed");
    const clip = async () =>
      (await run("xclip", ["-o", "-selection", "clipboard"], { env: { ...process.env, DISPLAY: xvfb.display }, timeout: 3000 }).catch(() => ({ stdout: "" }))).stdout;
    const notice = () =>
      browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].find((n) => n.textContent.includes("A program in this terminal set the clipboard")) ?? null);
    const osc52 = (text) => term("submit", "clip", `printf '\\033]52;c;%s\\007' "$(printf '${text}' | base64)"`);
    await term("mount", "clip", true);
    await waitScreen("clip", /\$|#/, "a prompt");
    await osc52("copied by shell");
    await until(async () => (await clip()) === "copied by shell", "the clipboard text");
    await until(async () => !!(await notice()), "the notice");
    await osc52("replaced by a program");
    await until(async () => (await clip()) === "replaced by a program", "the second text");
    await realInput(() => browser).pressButton("[data-sonner-toast]", "Undo");
    await until(async () => (await clip()) === "copied by shell", "the clipboard put back");
    // Turned off: nothing changes, nothing shows.
    await until(async () => !(await notice()), "the notice gone", 30000);
    await pageValue(browser, (tv) => tv.setPreference("terminalClipboardWrites", false));
    await osc52("not allowed");
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await clip(), "copied by shell");
    assert.equal(await notice(), null);
    await pageValue(browser, (tv) => tv.setPreference("terminalClipboardWrites", true));
    await term("dispose", "clip");
  });
});

describe("themes", () => {
  const background = () => browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--background").trim());

  test("a theme file saved from the editor with a syntax error is not applied, and says why", async () => {
    const before = await background();
    await browser.execute(() => {
      window.__themeLog = [];
      const warn = console.warn;
      console.warn = (...args) => {
        window.__themeLog.push(args.map(String).join(" "));
        warn(...args);
      };
    });
    const folder = join(home.env.XDG_CONFIG_HOME, "app.torvanel", "themes");
    mkdirSync(folder, { recursive: true });
    const path = join(folder, "broken.torvanel-theme");
    const written = await invokeInPage(browser, "fs_write_file", {
      path,
      content: '{"id": "broken-one", "name": "Broken",',
      source: "editor",
      workspace: { kind: "local" },
    });
    assert.ok(!written.error, JSON.stringify(written));
    await until(async () => (await browser.execute(() => window.__themeLog)).some((l) => l.startsWith("[torvanel] theme not applied:")), "the log line");
    assert.equal(await background(), before);
  });

  test("a valid theme file saved from the editor is stored and, being the current theme, applied", async () => {
    const folder = join(home.env.XDG_CONFIG_HOME, "app.torvanel", "themes");
    mkdirSync(folder, { recursive: true });
    const theme = { id: "saved-from-editor", name: "Saved", variants: { dark: { colors: { background: "#123456" } } } };
    await inPage((t) => t.setPreference("themeId", "saved-from-editor"));
    const written = await invokeInPage(browser, "fs_write_file", {
      path: join(folder, "saved-from-editor.torvanel-theme"),
      content: JSON.stringify(theme),
      source: "editor",
      workspace: { kind: "local" },
    });
    assert.ok(!written.error, JSON.stringify(written));
    await until(async () => (await background()) === "#123456", "the saved theme's background");
    const storeFile = join(home.env.XDG_DATA_HOME, "app.torvanel", "torvanel-custom-themes.json");
    const storedIds = () => {
      try {
        return JSON.parse(readFileSync(storeFile, "utf8")).themes.map((t) => t.id);
      } catch {
        return [];
      }
    };
    await until(async () => storedIds().includes("saved-from-editor"), "the theme in the custom-themes store");
  });

  test("Create theme in Appearance starts a theme file in the editor and applies it; the file's saves rename it", async () => {
    await openSettingsWindowAt(browser, "appearance");
    await press('[data-settings-row="custom-theme"] button:last-child');
    await until(async () => /^my-theme-/.test(await inPage((t) => t.preferences().themeId)), "the new theme chosen", 10000);
    const id = await inPage((t) => t.preferences().themeId);
    await until(async () => (await background()) === "#0d0d10", "the new theme's background", 5000);
    const path = join(home.env.XDG_CONFIG_HOME, "app.torvanel", "themes", `${id}.torvanel-theme`);
    assert.equal(JSON.parse(readFileSync(path, "utf8")).name, "My Theme");
    const editor = `[data-editor-path="${path}"][data-doc-state=ready] .cm-content`;
    await until(() => browser.execute((q) => !!document.querySelector(q), editor), "the theme file in an editor", 10000);
    // The editor's tab is shown in place of the settings.
    await until(() => browser.execute(() => !document.querySelector("[data-settings-window]")), "the settings closed", 5000);
    // In the file: the end of the name's line, before its closing quote and comma.
    await press(`${editor} .cm-line:nth-child(3)`);
    await browser.keys(["End"]);
    await browser.keys(["ArrowLeft"]);
    await browser.keys(["ArrowLeft"]);
    for (const key of " Two") await browser.keys([key]);
    await browser.keys(["Control", "s", "Control"]);
    await until(async () => JSON.parse(readFileSync(path, "utf8")).name === "My Theme Two", "the file saved", 10000);
    await openSettingsWindowAt(browser, "appearance");
    await until(
      () => browser.execute(() => [...document.querySelectorAll(".tv-settings-row-title")].some((t) => t.textContent === "My Theme Two")),
      "the renamed theme in Appearance",
      10000,
    );
    assert.match(await browser.execute(() => document.querySelector('[data-settings-row="custom-theme"]')?.textContent ?? ""), /Edit My Theme Two/);
    await browser.keys(["Escape"]);
  });

  test("every theme Appearance offers applies when chosen, is marked as current, and is still the theme after a reload", async () => {
    const themes = [
      ["Torvanel Slate", "#0d0e14"],
      ["Tokyo Night", "#1a1b26"],
      ["Kanagawa Wave", "#1f1f28"],
      ["Catppuccin Mocha", "#1e1e2e"],
      ["Torvanel Dark", "oklch(0.130 0.022 300)"],
      ["Torvanel", "#060613"],
      ["Torvanel Slate", "#0d0e14"],
    ];
    await openSettingsWindowAt(browser, "appearance");
    const rowOf = (name) =>
      browser.execute((n) => {
        document.querySelectorAll("[data-test-row]").forEach((el) => el.removeAttribute("data-test-row"));
        const row = [...document.querySelectorAll('[data-settings-section="appearance"] button.tv-settings-row')].find((b) => b.querySelector(".tv-settings-row-title")?.textContent === n);
        row?.setAttribute("data-test-row", "");
        return row ? row.getAttribute("aria-pressed") : null;
      }, name);
    for (const [name, ground] of themes) {
      assert.notEqual(await rowOf(name), null, `a row for ${name}`);
      await press("[data-test-row]");
      await until(async () => (await background()) === ground, `${name}'s background`, 5000).catch(async (e) => assert.fail(`${e.message}: ${await background()}`));
      assert.equal(await rowOf(name), "true", `${name} marked as current`);
    }
    await until(async () => (await inPage((t) => t.preferences().themeId)) === "torvanel-mid", "the stored choice");
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.terminal)) === "object", "the page again");
    await inPage((t) => t.hydrated());
    await until(async () => (await background()) === "#0d0e14", "Torvanel Slate after the reload");
    assert.equal(await inPage((t) => t.preferences().themeId), "torvanel-mid");
  });
});
