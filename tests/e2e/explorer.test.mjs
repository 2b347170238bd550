// The file explorer in the real app, opened the way a user does: "Open side pane", then the
// picker's "Files", on a git repository with untracked, modified, staged and deleted files.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const git = (...args) => execFileSync("git", args, { cwd: project, stdio: "pipe" });
const row = (path) => `[data-explorer-strip] [data-explorer-row="${path}"]`;
const gitOf = (path) => browser.execute((q) => document.querySelector(q)?.getAttribute("data-git") ?? null, row(path));
const click = async (sel) =>
  assert.ok(
    await browser.execute((q) => {
      const el = document.querySelector(q);
      el?.click();
      return !!el;
    }, sel),
    sel,
  );
const contextMenu = (sel) =>
  browser.execute((q) => {
    const el = document.querySelector(q);
    const box = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));
  }, sel);
const menuTexts = () => browser.execute(() => [...document.querySelectorAll("[data-explorer-menu] [role=menuitem]")].map((b) => b.textContent));
const input = realInput(() => browser);
const centreOf = async (sel) => input.centre(await input.boxOf(sel));
// The host reports drags from the desktop in physical pixels, to this window only.
const emitDrag = (event, payload) =>
  inPage(
    (t, ev, p) => {
      const i = window.__TORVANEL_INTERNALS__;
      return i.invoke("plugin:event|emit_to", { target: i.label, event: ev, payload: p });
    },
    event,
    payload,
  );
const physical = (p) => browser.execute((x, y) => ({ x: Math.round(x * window.devicePixelRatio), y: Math.round(y * window.devicePixelRatio) }), p.x, p.y);
const editorTabs = () => inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "editor").map((x) => x.path));

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "repo");
  mkdirSync(join(project, "src", "deep"), { recursive: true });
  mkdirSync(join(project, "old"));
  mkdirSync(join(project, "abdir"));
  mkdirSync(join(project, "twin"));
  for (const [file, text] of [
    ["tracked.txt", "one\n"],
    ["src/deep/mod.ts", "export {};\n"],
    ["old/gone.txt", "bye\n"],
    ["old/keep.txt", "stay\n"],
    ["abdir/inner.txt", "x\n"],
    ["a.txt", "outer\n"],
    ["twin/a.txt", "inner\n"],
  ])
    writeFileSync(join(project, file), text);
  mkdirSync(join(project, "hay"));
  for (let i = 1; i <= 7; i += 1) writeFileSync(join(project, "hay", `haystack-${i}.txt`), "haystack one\nhaystack two\n");
  git("init", "-q");
  git("-c", "user.name=t", "-c", "user.email=t@example.com", "add", ".");
  git("-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm", "base");
  writeFileSync(join(project, "untracked.txt"), "new\n");
  writeFileSync(join(project, "tracked.txt"), "two\n");
  writeFileSync(join(project, "src", "deep", "mod.ts"), "export const x = 1;\n");
  writeFileSync(join(project, "src", "fresh.ts"), "\n");
  writeFileSync(join(project, "added.txt"), "staged\n");
  writeFileSync(join(project, "abc.txt"), "to delete\n");
  git("add", "added.txt");
  rmSync(join(project, "old", "gone.txt"));
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await openApp(driver, project);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("file explorer", () => {
  test("the picker's Files shows the space's folder with git colours", async () => {
    await inPage((t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    await until(() => exists('[data-surface-buttons] [aria-label="Open side pane"]'), "the button row", 15000);
    await click('[data-surface-buttons] [aria-label="Open side pane"]');
    await until(() => exists("[data-side-pane] [data-panel-action=files]"), "Files in the picker", 10000);
    // The count is the number of entries at the root (.git is hidden).
    await until(async () => (await browser.$("[data-side-pane] [data-panel-action=files]").getText()).trim() .replace(/\s+/g, " ") === "Files 10", "the root's entry count", 10000);
    await click("[data-side-pane] [data-panel-action=files]");
    await until(() => exists(row(`${project}/tracked.txt`)), "the tree's rows", 15000);
    await until(async () => (await gitOf(`${project}/tracked.txt`)) === "M", "git colours", 10000);
    assert.deepEqual(
      [await gitOf(`${project}/untracked.txt`), await gitOf(`${project}/added.txt`), await gitOf(`${project}/old`), await gitOf(`${project}/src`)],
      ["U", "A", "D", "M"],
    );
    assert.equal(await gitOf(`${project}/abdir`), null);
    // The folder takes the strongest code: modified below beats untracked beside it.
    await click(row(`${project}/src`));
    await until(() => exists(row(`${project}/src/fresh.ts`)), "src opened", 10000);
    assert.deepEqual([await gitOf(`${project}/src/fresh.ts`), await gitOf(`${project}/src/deep`)], ["U", "M"]);
  });

  test("the filter lists hits, opens files but not folders, and Mod+Shift+F toggles its focus", async () => {
    const filter = await browser.$("[data-explorer-strip] [data-explorer-filter]");
    await filter.click();
    await browser.keys(["a"]);
    await new Promise((r) => setTimeout(r, 400));
    assert.ok(await exists("[data-explorer-strip] [data-explorer-tree]"), "one character keeps the tree");
    await browser.keys(["b", "d"]);
    await until(() => exists(`[data-explorer-strip] [data-explorer-hit="${project}/abdir"]`), "the folder hit", 10000);
    await contextMenu(`[data-explorer-strip] [data-explorer-hit="${project}/abdir"]`);
    await until(() => exists("[data-explorer-menu]"), "the hit's menu", 5000);
    assert.deepEqual(await menuTexts(), ["Open in Terminal", "Reveal in File Manager", "Copy Path", "Attach to Agent"]);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-explorer-menu]")), "the hit's menu closed", 5000);
    assert.equal(await browser.$("[data-explorer-strip] [data-explorer-filter]").getValue(), "abd", "Escape closed the menu only");
    const before = await editorTabs();
    await browser.keys(["Enter"]);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await editorTabs(), before, "Enter on a folder opens nothing");
    await browser.keys(["Backspace", "c"]);
    await until(() => exists(`[data-explorer-strip] [data-explorer-hit="${project}/abc.txt"]`), "the file hit", 10000);
    await browser.keys(["Enter"]);
    await until(async () => (await editorTabs()).includes(`${project}/abc.txt`), "abc.txt opened", 10000);
    // The opened file took the pane; back to Files, where Escape clears the filter.
    await inPage((t) => {
      const m = t.workbench.tabs.getState();
      m.activateTab(m.tabs.find((x) => x.kind === "panel" && x.view === "files").id);
    });
    await until(() => browser.$("[data-explorer-strip] [data-explorer-filter]").isDisplayed(), "Files shown again", 10000);
    await browser.$("[data-explorer-strip] [data-explorer-filter]").click();
    await browser.keys(["Escape"]);
    await until(() => exists(row(`${project}/abc.txt`)), "the tree back", 10000);
    const focused = () => browser.execute(() => document.activeElement?.hasAttribute("data-explorer-filter") ?? false);
    await browser.keys(["Control", "Shift", "f"]);
    await until(focused, "the filter focused", 5000);
    await browser.keys(["Control", "Shift", "f"]);
    await until(async () => !(await focused()), "the filter blurred", 5000);
  });

  test("Delete asks once more, forgets when the menu closes, then deletes and closes the clean tab", async () => {
    const target = row(`${project}/abc.txt`);
    await contextMenu(target);
    await until(() => exists("[data-explorer-menu]"), "the menu", 5000);
    assert.ok((await menuTexts()).includes("Reveal in File Manager"));
    await click("[data-explorer-menu] [data-explorer-delete]");
    assert.equal(await browser.$("[data-explorer-menu] [data-explorer-delete]").getText(), "Click again to confirm");
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-explorer-menu]")), "the menu closed", 5000);
    await contextMenu(target);
    await until(() => exists("[data-explorer-menu]"), "the menu again", 5000);
    assert.equal(await browser.$("[data-explorer-menu] [data-explorer-delete]").getText(), "Delete");
    await click("[data-explorer-menu] [data-explorer-delete]");
    await click("[data-explorer-menu] [data-explorer-delete]");
    await until(() => !existsSync(join(project, "abc.txt")), "abc.txt deleted", 10000);
    await until(async () => !(await editorTabs()).includes(`${project}/abc.txt`), "its tab closed", 10000);
    await until(async () => !(await exists(target)), "its row gone", 10000);
  });

  test("rows dragged with the pointer: into a folder it moves, onto its own subfolder it stays, onto the composer it attaches", async () => {
    await until(() => exists(row(`${project}/src/deep`)), "src still open", 10000);
    await input.drag(await centreOf(row(`${project}/src`)), await centreOf(row(`${project}/src/deep`)), 4);
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(existsSync(join(project, "src", "deep", "mod.ts")), "the folder stayed");
    assert.ok(!(await exists("[data-explorer-drag-label]")), "the drag label went");
    // A file moves into the folder under the pointer.
    await input.drag(await centreOf(row(`${project}/untracked.txt`)), await centreOf(row(`${project}/abdir`)), 4);
    await until(() => existsSync(join(project, "abdir", "untracked.txt")), "untracked.txt moved into abdir", 10000);
    assert.ok(!existsSync(join(project, "untracked.txt")));
    // Into a folder not loaded yet that holds the same name: nothing is replaced.
    await input.drag(await centreOf(row(`${project}/a.txt`)), await centreOf(row(`${project}/twin`)), 3);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(readFileSync(join(project, "a.txt"), "utf8"), "outer\n");
    assert.equal(readFileSync(join(project, "twin", "a.txt"), "utf8"), "inner\n");
    // Over the composer the row's path becomes an attachment; nothing moves.
    await until(() => exists("[data-ai-drop]"), "the composer", 10000);
    await input.drag(await centreOf(row(`${project}/tracked.txt`)), await centreOf("[data-ai-drop]"), 6);
    await until(() => exists('[data-ai-drop] [data-attachment="tracked.txt"]'), "tracked.txt attached", 10000);
    assert.ok(existsSync(join(project, "tracked.txt")));
  });

  test("Duplicate on a folder makes \"<name> copy\" and leaves no staging folder", async () => {
    await contextMenu(row(`${project}/abdir`));
    await until(() => exists("[data-explorer-menu]"), "the menu", 5000);
    const pressed = await browser.execute(() => {
      const item = [...document.querySelectorAll("[data-explorer-menu] [role=menuitem]")].find((b) => b.textContent === "Duplicate");
      item?.click();
      return !!item;
    });
    assert.ok(pressed, "Duplicate in the menu");
    await until(() => existsSync(join(project, "abdir copy", "inner.txt")), "abdir copy made", 10000);
    await until(() => exists(row(`${project}/abdir copy`)), "its row", 10000);
    assert.deepEqual(readdirSync(project).filter((n) => n.startsWith(".torvanel-dup-")), []);
  });

  test("files dropped from the desktop onto a file row are copied into its folder; a name already there overwrites nothing", async () => {
    const outside = join(home.home, "outside");
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "dropped.txt"), "from the desktop\n");
    writeFileSync(join(outside, "mod.ts"), "would overwrite\n");
    const target = await physical(await centreOf(row(`${project}/src/fresh.ts`)));
    await emitDrag("torvanel://drag-enter", { paths: [join(outside, "dropped.txt")], position: target });
    await until(() => exists(`[data-explorer-row="${project}/src"][data-drop-target]`), "src highlighted as the target", 10000);
    await emitDrag("torvanel://drag-drop", { paths: [join(outside, "dropped.txt")], position: target });
    await until(() => existsSync(join(project, "src", "dropped.txt")), "dropped.txt copied into src", 10000);
    await until(() => exists(row(`${project}/src/dropped.txt`)), "its row", 10000);
    // deep/mod.ts exists: the copy is refused and the file keeps its text.
    const deep = await physical(await centreOf(row(`${project}/src/deep`)));
    await emitDrag("torvanel://drag-drop", { paths: [join(outside, "mod.ts")], position: deep });
    await until(() => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes("Copy failed: "))), "the failure shown", 10000);
    assert.equal(readFileSync(join(project, "src", "deep", "mod.ts"), "utf8"), "export const x = 1;\n");
  });

  test("the explorer strip collapses to an expand button and comes back", async () => {
    await input.clickOn('[data-explorer-strip] [aria-label="Collapse file explorer"]');
    await until(() => exists('[aria-label="Expand file explorer"]'), "the expand button", 5000);
    assert.equal(await browser.execute(() => document.querySelector("[data-explorer-strip]").getBoundingClientRect().width), 0);
    await input.clickOn('[aria-label="Expand file explorer"]');
    await until(async () => (await browser.execute(() => document.querySelector("[data-explorer-strip]").getBoundingClientRect().width)) > 150, "the strip back", 5000);
  });

  test("an open folder removed from a shell leaves the tree", async () => {
    rmSync(join(project, "src", "deep"), { recursive: true });
    await until(async () => !(await exists(row(`${project}/src/deep`))), "the removed folder's row gone", 15000);
  });

  test("Mod+E opens New file: a path outside the root is refused, a name inside is created and opened", async () => {
    await input.clickOn(`[data-explorer-strip] [data-explorer-tree]`);
    await browser.keys(["Control", "e"]);
    await until(() => exists("[data-new-file-dialog] [data-new-file-name]"), "the New file dialog", 10000);
    const hint = () => browser.execute(() => document.querySelector("[data-new-file-hint=error]")?.textContent ?? null);
    for (const name of ["/etc/x", "../x", "a/../../x"]) {
      await browser.keys(["Control", "a"]);
      await input.typeText(name);
      await browser.keys(["Enter"]);
      await until(async () => (await hint()) === "Path must be relative", `${name} refused`, 5000);
    }
    assert.ok(!existsSync("/etc/x") && !existsSync(join(home.home, "x")));
    await browser.keys(["Control", "a"]);
    await input.typeText(`${project}/new.ts`);
    await browser.keys(["Enter"]);
    await until(() => existsSync(join(project, "new.ts")), "new.ts created", 10000);
    await until(async () => (await editorTabs()).includes(`${project}/new.ts`), "new.ts opened in a tab", 10000);
  });

  test("a name with a right-to-left override or a newline shows them as escapes in the tree, the editor's header, the window title and search hits", async () => {
    const liar = "evil\u202Etxt.exe";
    const shown = "evil<U+202E>txt.exe";
    mkdirSync(join(project, "names"));
    writeFileSync(join(project, "names", liar), "payload\n");
    writeFileSync(join(project, "names", "two\nlines.txt"), "x\n");
    await until(() => exists(row(`${project}/names`)), "the new folder's row", 15000);
    await input.clickOn(row(`${project}/names`));
    await until(() => exists(row(`${project}/names/${liar}`)), "the file's row", 10000);
    const rowText = (path) =>
      browser.execute(
        (p) => [...document.querySelectorAll("[data-explorer-strip] [data-explorer-row]")].find((r) => r.getAttribute("data-explorer-row") === p)?.querySelector(".tv-explorer-name")?.textContent ?? null,
        path,
      );
    assert.equal(await rowText(`${project}/names/${liar}`), shown);
    assert.equal(await rowText(`${project}/names/two\nlines.txt`), "two<U+000A>lines.txt");
    await input.clickOn(row(`${project}/names/${liar}`));
    await until(async () => (await editorTabs()).includes(`${project}/names/${liar}`), "the file opened", 10000);
    const headers = () => browser.execute(() => [...document.querySelectorAll(".tv-editor-name")].map((e) => e.textContent));
    await until(async () => (await headers()).includes(shown), "the editor's header", 10000).catch(async (e) => assert.fail(`${e.message}: ${JSON.stringify(await headers())}`));
    await until(async () => (await browser.getTitle()).endsWith(shown), "the window title", 10000);
    assert.ok(!(await browser.getTitle()).includes("\u202E"));
  });

  test("the picker's Search lists file and code hits, Escape clears and then closes it", async () => {
    const panelTabs = () => inPage((t) => t.workbench.tabs.getState().tabs.filter((x) => x.kind === "panel" && x.view === "search").length);
    await click('[data-side-pane] [aria-label="New tab in the side pane"]');
    await until(() => exists("[data-side-pane] [data-new-tab] [data-panel-action=search]"), "Search in the picker", 10000);
    await click("[data-side-pane] [data-new-tab] [data-panel-action=search]");
    await until(() => browser.execute(() => document.activeElement?.hasAttribute("data-search-input") ?? false), "the search box focused", 10000);
    // No letter twice in a row: the driver may merge a repeated key.
    await browser.keys([..."haystack"]);
    const counts = () =>
      browser.execute(() => ({
        files: document.querySelectorAll("[data-search-panel] [data-search-file-hit]").length,
        code: document.querySelectorAll("[data-search-panel] [data-search-code-hit]").length,
        more: [...document.querySelectorAll("[data-search-panel] [data-search-view-all]")].map((b) => b.textContent),
      }));
    await until(async () => JSON.stringify(await counts()) === JSON.stringify({ files: 6, code: 10, more: ["view all 7 →", "view all 14 →"] }), "six file hits and ten code hits", 15000).catch(
      async (error) => assert.fail(`${error.message}: ${JSON.stringify(await counts())}`),
    );
    // A lying name shows escaped among the hits.
    await browser.keys(["Control", "a"]);
    await browser.keys([..."evil"]);
    const hitText = () => browser.execute(() => document.querySelector("[data-search-panel] [data-search-file-hit] span")?.textContent ?? null);
    await until(async () => (await hitText()) === "evil<U+202E>txt.exe", "the escaped file hit", 15000);
    await browser.keys(["Escape"]);
    await until(async () => (await browser.$("[data-search-panel] [data-search-input]").getValue()) === "", "the query cleared", 5000);
    assert.equal(await panelTabs(), 1);
    await browser.keys(["Escape"]);
    await until(async () => (await panelTabs()) === 0, "the panel closed", 5000);
  });
});

describe("installed extensions", () => {
  test("an extension installed from a folder adds its formatter after a reload; a manifest over 64 KiB is refused", async () => {
    const manifest = (id, extra = {}) => ({ id, name: id, version: "1.0.0", engines: { torvanel: "*" }, ...extra });
    const good = join(home.home, "fmt-ext");
    const big = join(home.home, "big-ext");
    mkdirSync(good);
    mkdirSync(big);
    writeFileSync(join(good, "torvanel-ext.json"), JSON.stringify(manifest("test.fmt", { contributes: { formatters: [{ id: "test-fmt", command: "cat", languages: ["txt"] }] } })));
    writeFileSync(join(big, "torvanel-ext.json"), JSON.stringify(manifest("test.big", { description: "x".repeat(70 * 1024) })));
    const install = (path) =>
      inPage(async (t, p) => {
        try {
          await window.__TORVANEL_INTERNALS__.invoke("extension_install_from_file", { path: p });
          return "installed";
        } catch (error) {
          return String(error?.message ?? error);
        }
      }, path);
    assert.equal(await install(good), "installed");
    assert.match(await install(big), /Failed to read manifest: file is larger than 65536 bytes/);
    assert.ok(!(await inPage((t) => t.extensions.formatterIds())).includes("test-fmt"), "nothing before the reload");
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.extensions?.formatterIds)) === "function", "the handle after the reload", 30000);
    await until(async () => (await inPage((t) => t.extensions.formatterIds())).includes("test-fmt"), "the installed formatter", 15000);
    const ids = await inPage((t) => t.extensions.installedIds());
    assert.ok(ids.includes("test.fmt"));
    assert.ok(!ids.includes("test.big"), "the oversized manifest is not installed");
  });
});
