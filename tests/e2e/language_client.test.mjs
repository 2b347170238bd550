// The editor's language client in the real app against the real typescript-language-server
// (and clangd and bash-language-server in their own cases):
// a .ts file opened from the explorer's tree, its server switched on by the footer's "Enable",
// shows the server's type error underlined and counted, and a hover over a symbol shows its
// doc comment as Markdown while the comment's markup creates no element.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

const source = process.env.TORVANEL_SOURCE_DIR ?? process.cwd();
const serverBin = join(source, "tests/modules/lsp/servers/node_modules/.bin");

let xvfb, driver, browser, home, project;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const click = (sel) =>
  browser.execute((q) => {
    const el = document.querySelector(q);
    el?.click();
    return !!el;
  }, sel);
async function pointerClick(sel) {
  const box = await realInput(() => browser).boxOf(sel);
  if (!box) return false;
  await browser.action("pointer").move({ x: Math.round(box.left + Math.min(box.width / 2, 40)), y: Math.round(box.top + box.height / 2), origin: "viewport" }).down().up().perform();
  return true;
}
const row = (path) => `[data-explorer-strip] [data-explorer-row="${path}"]`;
const editor = (path) => `[data-editor-path="${path}"]`;

// The viewport centre of the first occurrence of `word` in the editor's text (scaled by the
// page's zoom as the harness does for elements).
const wordCentre = (path, word) =>
  browser.execute(
    (q, w) => {
      const content = document.querySelector(q);
      if (!content) return null;
      const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const at = n.textContent.indexOf(w);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(n, at);
        range.setEnd(n, at + w.length);
        const r = range.getBoundingClientRect();
        let zoom = 1;
        for (let e = n.parentElement; e; e = e.parentElement) zoom *= Number(getComputedStyle(e).zoom) || 1;
        return { x: Math.round((r.left + r.width / 2) * zoom), y: Math.round((r.top + r.height / 2) * zoom) };
      }
      return null;
    },
    `${editor(path)} .cm-content`,
    word,
  );

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "proj");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "package.json"), '{ "name": "proj", "private": true }\n');
  writeFileSync(join(project, "tsconfig.json"), '{ "compilerOptions": { "strict": true, "noEmit": true } }\n');
  writeFileSync(
    join(project, "main.ts"),
    [
      "/**",
      " * Adds **two** numbers.",
      ' * <img src=x onerror="window.__lspProbe = 1">',
      " * <script>window.__lspProbe = 2</script>",
      " */",
      "export function addNumbers(a: number, b: number): number {",
      "  return a + b;",
      "}",
      'const wrong: number = "text";',
      "addNumbers(wrong, 2);",
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(project, "use.ts"),
    ['import { addNumbers } from "./main";', "export const three = addNumbers(1, 2);", "export const six = addNumbers(three, three);", ""].join("\n"),
  );
  writeFileSync(join(project, "CMakeLists.txt"), "project(p C)\nadd_executable(p bad.c)\n");
  writeFileSync(join(project, "bad.c"), "int main(void) {\n  return undeclared_name;\n}\n");
  // A shell script whose error shellcheck reports through bash-language-server, and the file
  // it sources; the shell server's root is the repository's.
  execFileSync("git", ["init", "-q", project]);
  writeFileSync(join(project, "lib.sh"), '#!/bin/bash\n# Greets the user by name.\ngreet_user() {\n  echo "hello $1"\n}\n');
  writeFileSync(join(project, "run.sh"), '#!/bin/bash\nsource ./lib.sh\ngreet_user "$USER"\nexport =value\n');
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", PATH: `${serverBin}:${process.env.PATH}` });
  browser = await openApp(driver, project);
  await inPage((t) => {
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
  });
  await until(() => exists('[data-surface-buttons] [aria-label="Open side pane"]'), "the button row", 15000);
  await click('[data-surface-buttons] [aria-label="Open side pane"]');
  await until(() => exists("[data-side-pane] [data-panel-action=files]"), "Files in the picker", 10000);
  await click("[data-side-pane] [data-panel-action=files]");
});

after(() => closeAll({ browser, driver, xvfb, home }));

// The file of the editor the tab host shows.
const activePath = () =>
  browser.execute(() => document.querySelector("[data-host-tab][data-shown] [data-editor-path]")?.getAttribute("data-editor-path") ?? null);

// Runs `press` (a key, with what it needs first) again until `done` holds within 5 s of one: a
// server still loading its project may answer no place at first, and the editor then does
// nothing.
async function pressUntil(press, done, what, timeoutMs) {
  await until(
    async () => {
      if (await done()) return true;
      await press();
      return until(done, what, 5000).then(
        () => true,
        () => false,
      );
    },
    what,
    timeoutMs,
  );
}

// A click on the tree's row, repeated while the panel may still be moving, until the shown
// editor holds the file.
async function openFromTree(path) {
  const ready = async () => (await activePath()) === path && (await exists(`${editor(path)}[data-doc-state=ready] .cm-content`));
  await until(() => exists(row(path)), `${path} in the tree`, 15000);
  await until(
    async () => {
      if (await ready()) return true;
      await pointerClick(row(path));
      return ready();
    },
    `a click opening ${path}`,
    15000,
  );
}
const showFiles = () =>
  inPage((t) => {
    const m = t.workbench.tabs.getState();
    m.activateTab(m.tabs.find((x) => x.kind === "panel" && x.view === "files").id);
  });
const docText = (path) => browser.execute((q) => [...document.querySelectorAll(`${q} .cm-line`)].map((l) => l.textContent).join("\n"), editor(path));
const activeLine = (path) => browser.execute((q) => document.querySelector(`${q} .cm-activeLine`)?.textContent ?? null, editor(path));

// A real click on the first `word` of the editor, until the editor has the focus.
async function clickWord(path, word) {
  await until(
    async () => {
      const at = await wordCentre(path, word);
      if (!at) return false;
      await browser.action("pointer").move({ x: at.x, y: at.y, origin: "viewport" }).down().up().perform();
      return browser.execute((q) => !!document.activeElement?.closest(q), `${editor(path)} .cm-content`);
    },
    `a click on ${word}`,
    10000,
  );
}

describe("language client", () => {
  test("Enable in the footer starts the server: the type error is underlined and counted, a hover shows the doc comment safely", async () => {
    const path = `${project}/main.ts`;
    await until(() => exists(row(path)), "main.ts in the tree", 15000);
    await until(
      async () => {
        if (await exists(editor(path))) return true;
        await pointerClick(row(path));
        return exists(editor(path));
      },
      "a click opening main.ts",
      15000,
    );
    const footer = `${editor(path)} [data-lsp-preset]`;
    await until(() => exists(`${footer}[data-lsp-state=off] [data-lsp-enable]`), "the footer offering Enable", 15000);
    // The first server serving .ts is the one without a detected command; pick TypeScript's.
    const preset = await browser.execute((q) => document.querySelector(q)?.getAttribute("data-lsp-preset"), footer);
    if (preset !== "typescript") {
      await pointerClick(`${footer} [data-lsp-dismiss]`);
      await until(() => exists(`${editor(path)} [data-lsp-preset=typescript][data-lsp-state=off]`), "TypeScript offered next", 10000);
    }
    await pointerClick(`${editor(path)} [data-lsp-preset=typescript] [data-lsp-enable]`);
    await until(() => exists(`${editor(path)} [data-lsp-state=running]`), "the server running", 60000).catch(async () =>
      assert.fail(`footer: ${await browser.execute((q) => document.querySelector(q)?.outerHTML, footer)}`),
    );
    await until(() => exists(`${editor(path)} .cm-lintRange-error`), "the type error underlined", 60000);
    const errors = await browser.execute((q) => Number(document.querySelector(q)?.getAttribute("data-lsp-errors")), `${editor(path)} [data-lsp-errors]`);
    assert.ok(errors >= 1, `errors counted: ${errors}`);
    const underlined = await browser.execute((q) => [...document.querySelectorAll(q)].map((e) => e.textContent).join("|"), `${editor(path)} .cm-lintRange-error`);
    assert.match(underlined, /wrong/);

    // A real pointer resting on the declaration's name shows the hover.
    const hover = `${editor(path)} .cm-lsp-hover`;
    await until(
      async () => {
        const at = await wordCentre(path, "addNumbers");
        if (!at) return false;
        await browser.action("pointer").move({ x: at.x - 4, y: at.y, origin: "viewport" }).move({ x: at.x, y: at.y, origin: "viewport" }).perform();
        return until(() => exists(hover), "a hover", 3000).then(
          () => true,
          () => false,
        );
      },
      "the hover over addNumbers",
      30000,
    );
    const shown = await browser.execute((q) => document.querySelector(q)?.textContent ?? "", hover);
    assert.match(shown, /addNumbers/);
    assert.match(shown, /Adds two numbers/);
    const unsafe = await browser.execute(
      (q) => ({ img: document.querySelectorAll(`${q} img`).length, script: document.querySelectorAll(`${q} script`).length, probe: window.__lspProbe ?? null }),
      hover,
    );
    assert.deepEqual(unsafe, { img: 0, script: 0, probe: null });
  });

  test("references, definition, rename and a completion from real keys in a second file", async () => {
    await showFiles();
    const use = `${project}/use.ts`;
    const main = `${project}/main.ts`;
    await openFromTree(use);
    await until(() => exists(`${editor(use)} [data-lsp-state=running]`), "the shared server attached", 30000);

    // Shift+F12 lists the references in both files.
    const picker = `${editor(use)} .cm-lsp-picker`;
    await pressUntil(
      async () => {
        await clickWord(use, "addNumbers");
        await browser.keys(["Shift", "F12"]);
      },
      () => exists(picker),
      "Shift+F12 answered",
      40000,
    );
    const title = await browser.execute((q) => document.querySelector(`${q} .cm-lsp-picker-title`)?.textContent ?? "", picker);
    const rows = await browser.execute((q) => [...document.querySelectorAll(`${q} [role=option]`)].map((li) => li.textContent), picker);
    assert.match(title, /^References \(\d+\)$/);
    assert.ok(rows.length >= 4, rows.join(" | "));
    assert.ok(rows.some((r) => r.startsWith("use.ts")) && rows.some((r) => r.startsWith("main.ts")), rows.join(" | "));
    await browser.keys(["Escape"]);
    await until(async () => !(await exists(picker)), "the picker closed", 5000);

    // F12 on the imported name opens main.ts at the declaration's line.
    await pressUntil(
      async () => {
        await clickWord(use, "addNumbers");
        await browser.keys(["F12"]);
      },
      async () => (await activePath()) === main,
      "main.ts opened by F12",
      40000,
    );
    await until(async () => /export function addNumbers/.test((await activeLine(main)) ?? ""), "the declaration's line", 10000).catch(async () =>
      assert.fail(`active line: ${await activeLine(main)}`),
    );

    // F2 renames the symbol everywhere in the file.
    await showFiles();
    await openFromTree(use);
    await clickWord(use, "three");
    await browser.keys(["F2"]);
    await until(() => exists(`${editor(use)} .cm-lsp-rename input`), "the rename field", 10000);
    await browser.keys([..."total", "Enter"]);
    await until(async () => (await docText(use)).split("total").length === 4, "three renamed to total", 20000).catch(async () =>
      assert.fail(`text: ${await docText(use)}`),
    );
    assert.doesNotMatch(await docText(use), /three/);

    // A completion from the server, taken with Tab.
    await browser.keys(["Control", "End"]);
    await browser.keys([..."total.toFi"]);
    const option = `${editor(use)} .cm-tooltip-autocomplete [role=option]`;
    await until(
      () => browser.execute((q) => [...document.querySelectorAll(q)].some((o) => o.textContent.includes("toFixed")), option),
      "toFixed offered",
      30000,
    );
    // The list takes no key in its first moments after an update (the editor's guard against
    // accepting a list that just changed under the user): the same list is waited out first.
    await new Promise((r) => setTimeout(r, 400));
    await until(
      () => browser.execute((q) => [...document.querySelectorAll(q)].some((o) => o.textContent.includes("toFixed")), option),
      "toFixed offered",
      30000,
    );
    await browser.keys(["Tab"]);
    await until(async () => (await docText(use)).split("\n").includes("total.toFixed"), "the completion taken", 10000).catch(async () =>
      assert.fail(`text: ${await docText(use)}`),
    );
  });

  test(
    "clangd, when installed, underlines and counts a C file's error",
    {
      skip: !["/usr/bin/clangd", "/usr/local/bin/clangd"].some(existsSync) && "clangd is not installed",
    },
    async () => {
      await showFiles();
      const path = `${project}/bad.c`;
      await openFromTree(path);
      await until(() => exists(`${editor(path)} [data-lsp-preset=clangd][data-lsp-state=off] [data-lsp-enable]`), "clangd offered", 15000);
      await pointerClick(`${editor(path)} [data-lsp-preset=clangd] [data-lsp-enable]`);
      await until(() => exists(`${editor(path)} [data-lsp-state=running]`), "clangd running", 60000);
      await until(() => exists(`${editor(path)} .cm-lintRange-error`), "the error underlined", 60000);
      const underlined = await browser.execute(
        (q) => [...document.querySelectorAll(q)].map((e) => e.textContent).join("|"),
        `${editor(path)} .cm-lintRange-error`,
      );
      assert.match(underlined, /undeclared_name/);
      const errors = await browser.execute((q) => Number(document.querySelector(q)?.getAttribute("data-lsp-errors")), `${editor(path)} [data-lsp-errors]`);
      assert.ok(errors >= 1, `errors counted: ${errors}`);
    },
  );

  test("bash-language-server underlines and counts a script's error, and F12 on a sourced function opens its file at its line", async () => {
    await showFiles();
    const path = `${project}/run.sh`;
    const lib = `${project}/lib.sh`;
    await openFromTree(path);
    await until(() => exists(`${editor(path)} [data-lsp-preset=bash-ls][data-lsp-state=off] [data-lsp-enable]`), "the Shell server offered", 15000);
    await pointerClick(`${editor(path)} [data-lsp-preset=bash-ls] [data-lsp-enable]`);
    await until(() => exists(`${editor(path)} [data-lsp-state=running]`), "bash-language-server running", 60000).catch(async () =>
      assert.fail(`footer: ${await browser.execute((q) => document.querySelector(q)?.outerHTML, `${editor(path)} [data-lsp-preset]`)}`),
    );
    await until(() => exists(`${editor(path)} .cm-lintRange-error`), "the error underlined", 60000);
    const errors = await browser.execute((q) => Number(document.querySelector(q)?.getAttribute("data-lsp-errors")), `${editor(path)} [data-lsp-errors]`);
    assert.ok(errors >= 1, `errors counted: ${errors}`);
    const line = await browser.execute((q) => document.querySelector(q)?.closest(".cm-line")?.textContent ?? "", `${editor(path)} .cm-lintRange-error`);
    assert.equal(line, "export =value");

    await clickWord(path, "greet_user");
    await pressUntil(
      () => browser.keys(["F12"]),
      async () => (await activePath()) === lib,
      "F12 answered",
      30000,
    );
    await until(async () => /^greet_user\(\)/.test((await activeLine(lib)) ?? ""), "the function's line", 10000).catch(async () =>
      assert.fail(`active line: ${await activeLine(lib)}`),
    );
  });
});
