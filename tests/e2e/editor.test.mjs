// Editor tabs in the real app: a file opened from the explorer's tree by pointer, edited with
// real keys and saved with Ctrl+S keeps its CR LF line ends on disk; a file another program
// changed while the editor held unsaved changes is not overwritten until "Overwrite". The
// context menu's syntax commands work from a real right-click and their keys; a 60 MiB file
// cannot be opened, a 12 MiB one opens uncoloured on "Open anyway" and saves whole. An
// agent's write, once allowed, shows in a clean editor of the file and leaves a dirty one's
// text alone.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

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
  // The first line, not the content's centre, which lies off screen in a long file.
  await until(async () => {
    await pointerClick(`${content} .cm-line`);
    return focused();
  }, "the editor focused by a click", 10000);
  await browser.keys(["Control", "End"]);
  // One key a call: the driver drops the second of two equal keys sent together.
  for (const key of keys) await browser.keys([key]);
}

const FOLD_TS = ["function outer() {", "  if (a) {", "    b();", "  }", "  return [", "    1,", "  ];", "}", ""].join("\n");

// What xclip reads from the X clipboard for `target` ("" when nothing is there).
const clipboard = (target) =>
  new Promise((resolve) => {
    const args = ["-o", "-selection", "clipboard", ...(target ? ["-t", target] : [])];
    const p = spawn("xclip", args, { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    const timer = setTimeout(() => p.kill(), 3000);
    p.on("close", () => (clearTimeout(timer), resolve(out)));
    p.on("error", () => (clearTimeout(timer), resolve("")));
  });

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "proj");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "notes.txt"), "alpha\r\nbeta\r\n");
  writeFileSync(join(project, "shared.txt"), "base\n");
  writeFileSync(join(project, "sum.ts"), "const total = ");
  writeFileSync(join(project, "word.ts"), "let result = ");
  writeFileSync(join(project, ".env"), "KEY=abc\n");
  writeFileSync(join(project, "readme.md"), "# Title\n\nbody\n");
  writeFileSync(join(project, "fold.ts"), FOLD_TS);
  writeFileSync(join(project, "site.scss"), ".card { color: red; }\n");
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
    // The watcher tells the editor of the outside change before the user saves.
    await new Promise((r) => setTimeout(r, 1500));
    await browser.keys(["Control", "s"]);
    const toast = "[data-sonner-toast]";
    await until(() => browser.execute((q) => [...document.querySelectorAll(q)].some((t) => t.textContent.includes("File changed on disk")), toast), "the conflict toast", 10000);
    // Nothing was written, and the editor still holds its changes.
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(disk("shared.txt"), "base\noutside\n");
    assert.equal(await dirtyOf(path), true);
    // One real click on the toast's button writes the user's version.
    await realInput(() => browser).clickOn("[data-sonner-toast] button[data-button]");
    await until(() => disk("shared.txt") === "base\nmine", "the user's version written", 10000).catch(() =>
      assert.fail(`on disk: ${JSON.stringify(disk("shared.txt"))}`),
    );
    await until(async () => (await dirtyOf(path)) === false, "the tab clean", 5000);
  });

  test("a file whose language only an extension contributes opens coloured", async () => {
    await showFiles();
    const path = await openFromTree("site.scss");
    await until(() => exists(`${editor(path)} .cm-line span`), "the file coloured", 10000);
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

  test("Ctrl+ArrowRight takes the ghost's next word and keeps the rest", async () => {
    await fake.script(MODEL, [{ text: "compute(a, b);" }]);
    await showFiles();
    const path = await openFromTree("word.ts");
    await typeAtEnd(path, ["c"]);
    const ghost = () => browser.execute((q) => document.querySelector(`${q} .cm-ai-ghost`)?.textContent ?? null, editor(path));
    await until(async () => (await ghost()) === "ompute(a, b);", "the ghost text", 15000).catch(async () => assert.fail(`ghost: ${await ghost()}`));
    await browser.keys(["Control", "ArrowRight"]);
    // The line's text without the ghost's widget.
    const typed = () =>
      browser.execute((q) => {
        const line = document.querySelector(`${q} .cm-line`)?.cloneNode(true);
        line?.querySelectorAll(".cm-ai-ghost").forEach((g) => g.remove());
        return line?.textContent ?? null;
      }, editor(path));
    await until(async () => (await typed()) === "let result = compute", "one word taken", 5000).catch(async () => assert.fail(`text: ${await typed()}`));
    assert.equal(await ghost(), "(a, b);");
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

describe("syntax commands", () => {
  const menuItem = (path, id) => `[data-editor-menu] [data-menu-item="${id}"]`;
  // A real right-click on the editor's first line, then a real click on the menu's item.
  async function fromMenu(path, id) {
    const line = `${editor(path)} .cm-line`;
    // Earlier toasts sit over the bottom right, where the menu of an editor in the side pane
    // opens: they are let go first (a pointer resting on them would hold them).
    await browser.action("pointer").move({ x: 2, y: 2, origin: "viewport" }).perform();
    await until(() => browser.execute(() => !document.querySelector("[data-sonner-toast]")), "the toasts gone", 30000);
    await until(
      async () => {
        const box = await realInput(() => browser).boxOf(line);
        if (!box) return false;
        const at = { x: Math.round(box.left + Math.min(box.width / 2, 40)), y: Math.round(box.top + box.height / 2), origin: "viewport" };
        await browser.action("pointer").move(at).down({ button: 2 }).up({ button: 2 }).perform();
        return exists(menuItem(path, id));
      },
      "the context menu",
      10000,
    );
    // A window shorter than the menu scrolls it: the item is brought into its view first.
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "nearest" }), menuItem(path, id));
    await pointerClick(menuItem(path, id));
    await until(async () => !(await exists("[data-editor-menu]")), "the menu closed", 5000).catch(async () => {
      const where = await browser.execute(
        (q) => ({ item: document.querySelector(q)?.getBoundingClientRect().toJSON(), menu: document.querySelector("[data-editor-menu]")?.getBoundingClientRect().toJSON(), h: innerHeight, w: innerWidth }),
        menuItem(path, id),
      );
      assert.fail(`the menu stayed open: ${JSON.stringify(where)}`);
    });
  }
  const selection = () => browser.execute(() => document.getSelection()?.toString() ?? "");
  const placeholders = (path) => browser.execute((q) => document.querySelectorAll(`${q} .cm-foldPlaceholder`).length, editor(path));

  test("Expand and Shrink Selection by keys, Fold and Unfold Recursively from the menu", async () => {
    await showFiles();
    const path = await openFromTree("fold.ts");
    await until(() => exists(`${editor(path)} .cm-line span`), "the file coloured", 10000);
    await typeAtEnd(path, []);
    // Before "b" of "    b();".
    const activeLine = () => browser.execute((q) => document.querySelector(`${q} .cm-activeLine`)?.textContent ?? null, editor(path));
    await browser.keys(["Control", "Home"]);
    await until(async () => {
      if ((await activeLine()) === "    b();") return true;
      await browser.keys(["ArrowDown"]);
      return (await activeLine()) === "    b();";
    }, "the cursor on b's line", 5000);
    await browser.keys(["End"]);
    for (let i = 0; i < 4; i += 1) await browser.keys(["ArrowLeft"]);
    const steps = [];
    for (const keys of [
      ["Shift", "Alt", "ArrowRight"],
      ["Shift", "Alt", "ArrowRight"],
      ["Shift", "Alt", "ArrowLeft"],
    ]) {
      await browser.keys(keys);
      await new Promise((r) => setTimeout(r, 100));
      steps.push(await selection());
    }
    assert.deepEqual(steps, ["b", "b()", "b"]);

    await browser.keys(["Control", "Home"]);
    await fromMenu(path, "fold-recursively");
    await until(async () => (await placeholders(path)) === 1, "the outer range folded", 5000);
    await browser.keys(["Control", "Home"]);
    await fromMenu(path, "unfold-recursively");
    // The outer range opens; the two nested ones stay folded.
    await until(async () => (await placeholders(path)) === 2, "the nested ranges still folded", 5000).catch(async () =>
      assert.fail(`placeholders: ${await placeholders(path)}`),
    );
    await fromMenu(path, "unfold-all");
    await until(async () => (await placeholders(path)) === 0, "Unfold All", 5000);
  });

  test("Copy with Syntax Highlighting puts coloured HTML and the plain text on the clipboard", async (t) => {
    if (!existsSync("/usr/bin/xclip")) return t.skip("xclip is not installed");
    const path = `${project}/fold.ts`;
    await inPage((t, p) => t.workbench.tabs.getState().openFileTab(p, true), path);
    await until(() => browser.execute((q) => !!document.querySelector(`[data-host-tab][data-shown] ${q}`), editor(path)), "fold.ts shown", 10000);
    await typeAtEnd(path, []);
    await fromMenu(path, "copy-highlighted");
    await until(async () => (await clipboard()) === FOLD_TS, "the plain text on the clipboard", 10000).catch(async () =>
      assert.fail(`clipboard: ${JSON.stringify(await clipboard())}`),
    );
    const html = await clipboard("text/html");
    // The web view adds its own styles to the pre; the monospace font stays.
    assert.match(html, /^<pre style="[^"]*font-family: monospace/);
    assert.match(html, /<span class="tok-keyword[^"]*">function<\/span>/);
  });
});

describe("large files", () => {
  const MiB = 1024 * 1024;
  // Lines of TypeScript up to `bytes`, so colouring would show if it were applied.
  const typescript = (bytes) => {
    const line = 'export const value = "some text";\n';
    return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes - 1) + "\n";
  };
  before(() => {
    writeFileSync(join(project, "huge.ts"), typescript(60 * MiB));
    writeFileSync(join(project, "big.ts"), typescript(12 * MiB));
  });

  test("a 60 MiB file shows File too large with no way to open it", async () => {
    await showFiles();
    const path = `${project}/huge.ts`;
    await until(() => exists(row(path)), "huge.ts in the tree", 15000);
    await pointerOpen(path, `${editor(path)}[data-doc-state=toolarge]`);
    const shown = await browser.execute((q) => document.querySelector(`${q} [data-nontext]`)?.textContent ?? "", editor(path));
    assert.match(shown, /File too large/);
    assert.match(shown, /60\.0 MB/);
    assert.equal(await exists(`${editor(path)} [data-nontext] button`), false);
  });

  test("a 12 MiB file opens uncoloured on Open anyway, takes keys and saves every byte", { timeout: 120000 }, async () => {
    await showFiles();
    const path = `${project}/big.ts`;
    await until(() => exists(row(path)), "big.ts in the tree", 15000);
    await pointerOpen(path, `${editor(path)}[data-doc-state=toolarge]`);
    const open = `${editor(path)} [data-nontext] button`;
    assert.equal(await browser.$(open).getText(), "Open anyway");
    await pointerClick(open);
    await until(() => exists(`${editor(path)}[data-doc-state=ready] .cm-line`), "the file open", 60000);
    // No colouring: the lines hold bare text.
    assert.equal(await browser.execute((q) => document.querySelectorAll(`${q} .cm-line span`).length, editor(path)), 0);
    await typeAtEnd(path, [..."// end"]);
    await until(async () => (await dirtyOf(path)) === true, "the typed keys taken", 20000);
    await until(
      () => browser.execute((q) => [...document.querySelectorAll(`${q} .cm-line`)].some((l) => l.textContent === "// end"), editor(path)),
      "the typed line painted",
      20000,
    );
    await browser.keys(["Control", "s"]);
    const expected = typescript(12 * MiB) + "// end";
    await until(() => statSync(join(project, "big.ts")).size === expected.length, "the file saved", 60000);
    assert.ok(disk("big.ts") === expected, "every byte saved");
    await until(async () => (await dirtyOf(path)) === false, "the tab clean", 10000);
  });
});

describe("an approved AI change", () => {
  const MODEL = "agent-model";
  let fake;
  before(async () => {
    writeFileSync(join(project, "agent.txt"), "old\n");
    writeFileSync(join(project, "mine.txt"), "base\n");
    fake = await startFake();
    await inPage((t) => t.setPreference("autocompleteEnabled", false));
    await useFakeModel(browser, fake.url, MODEL, "ask");
  });
  after(() => fake?.stop());

  // Allows the pending write of `path` (the approval's own views are tested with the chat).
  const allow = (path) =>
    until(
      () =>
        inPage((t, p) => {
          const a = t.chat.approvals.getState();
          const hit = Object.values(a.pending).find((x) => String(x.scope ?? "").includes(p));
          if (hit) void a.approve(hit.id);
          return !!hit;
        }, path),
      `the write of ${path} asked for`,
      30000,
    );

  test("a clean editor shows the approved text; a dirty one keeps the user's and stays dirty", { timeout: 90000 }, async () => {
    const clean = await openFromTree("agent.txt");
    await showFiles();
    const dirty = await openFromTree("mine.txt");
    await typeAtEnd(dirty, ["x"]);
    await until(async () => (await dirtyOf(dirty)) === true, "mine.txt dirty", 5000);
    const write = (id, path, content) => ({ toolCalls: [{ id, name: "write_file", arguments: { path, content } }] });
    await fake.script(MODEL, [write("call_a", clean, "new\n"), write("call_b", dirty, "theirs\n"), { text: "Written." }]);
    await inPage(
      async (t, root) => {
        const s = t.chat.store.getState();
        const sid = s.newSession();
        s.setSessionWorktree(sid, root, null);
        s.switchSession(sid);
        await t.chat.runtime.sendMessage("Change both files");
      },
      project,
    );

    await allow(clean).catch(async (e) => {
      const pending = await inPage((t) => JSON.stringify(Object.values(t.chat.approvals.getState().pending)));
      throw new Error(`${e.message}: ${pending}`);
    });
    await until(() => disk("agent.txt") === "new\n", "agent.txt written", 20000);
    await until(async () => (await docText(clean)) === "new\n", "the clean editor reloaded", 10000).catch(async () =>
      assert.fail(`editor: ${JSON.stringify(await docText(clean))}`),
    );
    assert.equal(await dirtyOf(clean), false);

    await allow(dirty);
    await until(() => disk("mine.txt") === "theirs\n", "mine.txt written", 20000);
    // Long enough for a reload to have landed, had it not been refused.
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await docText(dirty), "base\nx");
    assert.equal(await dirtyOf(dirty), true);
  });
});
