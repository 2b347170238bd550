// The editor's language client in the real app against the real typescript-language-server:
// a .ts file opened from the explorer's tree, its server switched on by the footer's "Enable",
// shows the server's type error underlined and counted, and a hover over a symbol shows its
// doc comment as Markdown while the comment's markup creates no element.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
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
});
