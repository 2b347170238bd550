// Editor tabs in the real app: a file opened from the explorer's tree by pointer, edited with
// real keys and saved with Ctrl+S keeps its CR LF line ends on disk; a file another program
// changed while the editor held unsaved changes is not overwritten until "Overwrite".
import assert from "node:assert/strict";
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const click = (sel) =>
  browser.execute((q) => {
    const el = document.querySelector(q);
    el?.click();
    return !!el;
  }, sel);
// A real click near the left of `sel` (a row's name), in viewport pixels: the box is scaled
// by the page's zoom.
async function pointerClick(sel) {
  const box = await realInput(() => browser).boxOf(sel);
  if (!box) return false;
  await browser.action("pointer").move({ x: Math.round(box.left + Math.min(box.width / 2, 40)), y: Math.round(box.top + box.height / 2), origin: "viewport" }).down().up().perform();
  return true;
}
const row = (path) => `[data-explorer-strip] [data-explorer-row="${path}"]`;
const editor = (path) => `[data-editor-path="${path}"]`;
const disk = (name) => readFileSync(join(project, name), "utf8");
const dirtyOf = (path) => inPage((t, p) => t.workbench.tabs.getState().tabs.find((x) => x.kind === "editor" && x.path === p)?.dirty ?? null, path);
const docText = (path) => browser.execute((q) => [...document.querySelectorAll(`${q} .cm-line`)].map((l) => l.textContent).join("\n"), editor(path));

// A pointer click on the tree's row, repeated while the panel may still be moving, until an
// editor tab of the path exists.
const pointerOpen = (path, opened = editor(path)) =>
  until(async () => {
    if (await exists(opened)) return true;
    await pointerClick(row(path));
    return exists(opened);
  }, `a click opening ${path}`, 15000);

async function openFromTree(name) {
  const path = `${project}/${name}`;
  await until(() => exists(row(path)), `${name} in the tree`, 15000);
  await pointerOpen(path);
  await until(() => exists(`${editor(path)}[data-doc-state=ready] .cm-content`), `${name} in an editor`, 15000);
  return path;
}

// A real click at the end of the editor's text, then the keys.
// A view that just appeared may still be sliding in, so the click is repeated until the
// editor has the focus.
async function typeAtEnd(path, keys) {
  const content = `${editor(path)} .cm-content`;
  const focused = () => browser.execute((q) => !!document.activeElement?.closest(q), content);
  await until(async () => {
    await pointerClick(content);
    return focused();
  }, "the editor focused by a click", 10000);
  await browser.keys(["Control", "End"]);
  await browser.keys(keys);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "proj");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "notes.txt"), "alpha\r\nbeta\r\n");
  writeFileSync(join(project, "shared.txt"), "base\n");
  writeFileSync(join(project, "sum.ts"), "const total = ");
  writeFileSync(join(project, ".env"), "KEY=abc\n");
  writeFileSync(join(project, "readme.md"), "# Title\n\nbody\n");
  // A 1×1 PNG.
  writeFileSync(join(project, "dot.png"), Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
  // Stand-in formatters on PATH: one strips leading blanks and logs its arguments, one only
  // sleeps (its process id written down).
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  const tool = (name, body) => (writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`), chmodSync(join(bin, name), 0o755));
  tool("shfmt", `for a in "$@"; do printf '%s\\n' "$a" >> '${join(home.home, "fmt.log")}'; last="$a"; done\nsed -i 's/^ *//' "$last"`);
  tool("slowfmt", `echo $$ > '${join(home.home, "slow.pid")}'\nexec sleep 60`);
  writeFileSync(join(project, "a;touch p1;.sh"), "  echo hi\n");
  writeFileSync(join(project, "slow.sh"), "echo slow\n");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH}` });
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

const showFiles = () =>
  inPage((t) => {
    const m = t.workbench.tabs.getState();
    m.activateTab(m.tabs.find((x) => x.kind === "panel" && x.view === "files").id);
  });

describe("editor documents", () => {
  test("a CR LF file opened from the tree, edited and saved with Ctrl+S keeps CR LF", async () => {
    const path = await openFromTree("notes.txt");
    assert.equal(await docText(path), "alpha\nbeta\n");
    await typeAtEnd(path, [..."delta"]);
    await until(async () => (await dirtyOf(path)) === true, "the tab dirty", 5000);
    await browser.keys(["Control", "s"]);
    await until(() => disk("notes.txt") === "alpha\r\nbeta\r\ndelta", "the file saved with CR LF", 10000).catch(() =>
      assert.fail(`on disk: ${JSON.stringify(disk("notes.txt"))}`),
    );
    await until(async () => (await dirtyOf(path)) === false, "the tab clean", 5000);
  });

  test("a file changed on disk while dirty is kept until Overwrite", async () => {
    await showFiles();
    const path = await openFromTree("shared.txt");
    await typeAtEnd(path, [..."mine"]);
    await until(async () => (await dirtyOf(path)) === true, "the tab dirty", 5000);
    appendFileSync(join(project, "shared.txt"), "outside\n");
    await browser.keys(["Control", "s"]);
    const toast = "[data-sonner-toast]";
    await until(() => browser.execute((q) => [...document.querySelectorAll(q)].some((t) => t.textContent.includes("File changed on disk")), toast), "the conflict toast", 10000);
    // Nothing was written, and the editor still holds its changes.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(disk("shared.txt"), "base\noutside\n");
    assert.equal(await dirtyOf(path), true);
    const overwrite = await browser.$('//*[@data-sonner-toast]//button[normalize-space()="Overwrite"]');
    await overwrite.click();
    await until(() => disk("shared.txt") === "base\nmine", "the user's version written", 10000).catch(() =>
      assert.fail(`on disk: ${JSON.stringify(disk("shared.txt"))}`),
    );
    await until(async () => (await dirtyOf(path)) === false, "the tab clean", 5000);
  });

  test("a PNG shows as an image, a deleted file as the sentence", async () => {
    await showFiles();
    const png = `${project}/dot.png`;
    await until(() => exists(row(png)), "dot.png in the tree", 15000);
    await pointerOpen(png);
    const loaded = () => browser.execute((q) => document.querySelector(`${q} [data-media=image] img`)?.naturalWidth ?? 0, editor(png));
    await until(async () => (await loaded()) === 1, "the image loaded", 15000);
    const gone = `${project}/gone.txt`;
    await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), gone);
    await until(() => exists(`${editor(gone)}[data-doc-state=error]`), "the error state", 10000);
    assert.equal(
      await browser.$(`${editor(gone)} [role=alert]`).getText(),
      "Could not open gone.txt — it no longer exists in this workspace. It may have been moved, renamed, or deleted.",
    );
  });

  test("a Markdown tab's Raw opens the editor; Rendered waits for a save while dirty", async () => {
    await showFiles();
    const md = `${project}/readme.md`;
    await until(() => exists(row(md)), "readme.md in the tree", 15000);
    await pointerOpen(md, "[data-slot=markdown-stack] [data-slot=markdown-switch]");
    // The switch's small buttons are clicked in the page: the window's zoom shifts the
    // driver's pointer off them.
    const raw = "[data-slot=markdown-stack] [data-slot=markdown-switch] button[aria-pressed=false]";
    await until(() => exists(raw), "the rendered view with its switch", 15000);
    assert.ok(await click(raw));
    await until(() => exists(`${editor(md)}[data-doc-state=ready] .cm-content`), "the raw editor", 15000);
    await typeAtEnd(md, ["x"]);
    const rendered = `${editor(md)} [data-slot=markdown-switch] button[aria-pressed=false]`;
    await until(() => browser.execute((q) => document.querySelector(q)?.disabled === true, rendered), "Rendered disabled while dirty", 5000);
    assert.equal(await browser.$(rendered).getAttribute("title"), "Save to preview");
    await browser.keys(["Control", "s"]);
    await until(() => disk("readme.md") === "# Title\n\nbody\nx", "the Markdown saved", 10000);
    await until(() => browser.execute((q) => document.querySelector(q)?.disabled === false, rendered), "Rendered enabled after the save", 5000);
    assert.ok(await click(rendered));
    await until(async () => (await inPage((t, p) => t.workbench.tabs.getState().tabs.find((x) => x.path === p)?.kind, md)) === "markdown", "back to rendered", 5000);
  });
});

describe("inline AI completion", () => {
  const MODEL = "fim-model";
  let fake;
  const posts = async () => (await fake.requests()).filter((r) => r.method === "POST");
  before(async () => {
    fake = await startFake();
    await inPage(
      async (t, url, model) => {
        await t.setPreference("ollamaBaseURL", url);
        await t.setPreference("ollamaModelId", model);
        await t.setPreference("autocompleteProvider", "ollama");
        await t.setPreference("autocompleteEnabled", true);
      },
      fake.url,
      MODEL,
    );
  });
  after(() => fake?.stop());

  test("typing shows the ghost text from the model and Tab takes it", async () => {
    await fake.script(MODEL, [{ text: "sum(a, b);" }]);
    await showFiles();
    const path = await openFromTree("sum.ts");
    await typeAtEnd(path, ["s"]);
    const ghost = () => browser.execute((q) => document.querySelector(`${q} .cm-ai-ghost`)?.textContent ?? null, editor(path));
    await until(async () => (await ghost()) === "um(a, b);", "the ghost text", 15000).catch(async () => assert.fail(`ghost: ${await ghost()}`));
    const [request] = await posts();
    assert.match(request.body, /PREFIX:/);
    assert.match(request.body, /Language: ts/);
    await browser.keys(["Tab"]);
    await until(async () => (await docText(path)) === "const total = sum(a, b);", "the suggestion taken", 5000);
    assert.equal(await ghost(), null);
  });

  test("a .env tab sends nothing, typed or asked for", async () => {
    // The chained request after the last accept may still arrive: only requests carrying this
    // file's text count.
    const path = `${project}/.env`;
    await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), path);
    await until(() => exists(`${editor(path)}[data-doc-state=ready] .cm-content`), ".env in an editor", 15000);
    await typeAtEnd(path, ["x"]);
    await browser.keys(["Alt", "\\"]);
    // Well past the pause after typing: still no request.
    await new Promise((r) => setTimeout(r, 1500));
    const leaked = (await posts()).filter((r) => r.body.includes("KEY=abc") || r.body.includes("/.env"));
    assert.deepEqual(leaked, []);
  });
});

describe("formatting on save", () => {
  const setPrefs = (prefs) =>
    inPage(async (t, prefs) => {
      for (const [k, v] of Object.entries(prefs)) await t.setPreference(k, v);
    }, prefs);
  after(() => setPrefs({ editorFormatOnSave: false, editorFormatterByLang: {} }));

  test("a built-in formatter gets the file name as one quoted word and its text is adopted", async () => {
    await setPrefs({ editorFormatOnSave: true, editorFormatterByLang: { sh: "shfmt" } });
    await showFiles();
    const name = "a;touch p1;.sh";
    const path = await openFromTree(name);
    await typeAtEnd(path, ["x"]);
    await browser.keys(["Control", "s"]);
    await until(async () => (await docText(path)) === "echo hi\nx", "the formatted text in the editor", 15000).catch(async () =>
      assert.fail(`editor: ${JSON.stringify(await docText(path))}, disk: ${JSON.stringify(disk(name))}`),
    );
    assert.equal(disk(name), "echo hi\nx");
    await until(async () => (await dirtyOf(path)) === false, "the tab clean", 5000);
    assert.deepEqual(readFileSync(join(home.home, "fmt.log"), "utf8").split("\n").filter(Boolean), ["-w", path]);
    assert.equal(existsSync(join(project, "p1")), false);
  });

  test("a formatter still running after 20 s is ended and reported", { timeout: 90000 }, async () => {
    await setPrefs({ editorFormatOnSave: true, editorFormatterByLang: { sh: "custom" }, editorCustomFormatCommand: "slowfmt" });
    await showFiles();
    const path = await openFromTree("slow.sh");
    await typeAtEnd(path, ["y"]);
    await browser.keys(["Control", "s"]);
    const pidFile = join(home.home, "slow.pid");
    await until(() => existsSync(pidFile), "the formatter started", 15000);
    const pid = readFileSync(pidFile, "utf8").trim();
    assert.ok(existsSync(`/proc/${pid}`));
    const toastText = () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent).join(" | "));
    await until(async () => (await toastText()).includes("custom timed out"), "the timed-out toast", 40000).catch(async () =>
      assert.fail(`toasts: ${await toastText()}`),
    );
    await until(() => !existsSync(`/proc/${pid}`), "the formatter ended", 10000);
    // The save itself went through before the formatter ran.
    assert.equal(disk("slow.sh"), "echo slow\ny");
  });
});
