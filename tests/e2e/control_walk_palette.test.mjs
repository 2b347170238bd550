// Every entry of the command palette, opened with its shortcut and run by pressing its row with
// the real pointer, in the chat and, for what the chat refuses, with a terminal in front; and every enabled button of the dialogs a user meets
// most: the close guard's question, "Run headless" and "New file". Each must change what the window shows or holds and raise no
// uncaught error. The entries left out are listed below with the reason.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openTerminalTab, realInput, until } from "./harness.mjs";
import { walkViewsApp } from "./walk_views.mjs";

// Controls not pressed, by view and label, and why.
const LEFT_OUT = {
  // Each source-control walk opens the panel on its own tab.
  "source control": { "Git Graph": "the tab the walk opens" },
  "source control changes": { "Changes 2": "the tab the walk opens" },
  spaces: { "Delete space": "one row is the space the walk runs in; Scratch's row is walked on its own, its deletion with it" },
  // The staged file's menu differs from the edited file's only in its Unstage.
  "a staged file's menu": Object.fromEntries(
    ["Open Diff", "Open File", "Copy Relative Path", "Copy Absolute Path", "Reveal in File Manager"].map((l) => [l, "pressed on the edited file's menu"]),
  ),
};
const app = walkViewsApp({ leftOut: LEFT_OUT });
const { call, exists, clickOn, rightClickOn, pressButton, typeText, walk, pageErrors, freshChat, editor, openPalette, fromPalette } = app;
const browser = () => app.browser();

before(app.start);
after(app.stop);

test("the dialogs: every button acts", async () => {
  // The close guard's question, asked when a tab with unsaved edits is closed.
  await walk("close guard", async () => {
    await editor();
    await clickOn("[data-side-pane] [data-editor-tab] .cm-line");
    await typeText("x");
    await until(() => call((t) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "editor" && x.dirty)), "the edit unsaved", 10000);
    await clickOn('[data-side-pane] [aria-label="Close a.ts"]');
    await until(() => exists(".frame-dialog[role=dialog]"), "the close guard", 10000);
    return ".frame-dialog[role=dialog]";
  });
  await walk("run headless", async () => {
    await freshChat();
    await fromPalette("headless");
    await until(() => exists("[data-run-headless] textarea"), "the run headless dialog", 10000);
    await clickOn("[data-run-headless] textarea");
    await typeText("list files");
    return "[data-run-headless]";
  });
  // The spaces overview over the walk's space and a second one, "Scratch"; then the controls of
  // Scratch's own row, its deletion among them.
  const overview = async () => {
    await freshChat();
    await call((t) => {
      const spaces = t.workbench.spaces.getState();
      if (!spaces.spaces.some((x) => x.id === "scratch")) spaces.create({ id: "scratch", name: "Scratch", root: null, env: { kind: "local" } });
    });
    await fromPalette("overview");
    await until(() => exists('[role=dialog][aria-label="Spaces"] [data-space-row="scratch"]'), "the spaces overview", 10000);
    return '[role=dialog][aria-label="Spaces"]';
  };
  await walk("spaces", overview);
  await walk("a space's row", async () => `${await overview()} [data-space-row="scratch"]`);
  await walk("new file", async () => {
    await freshChat();
    await fromPalette("new editor");
    await until(() => exists("[data-new-file-dialog] [data-new-file-name]"), "the new file dialog", 10000);
    await clickOn("[data-new-file-dialog] [data-new-file-name]");
    await typeText("src/b.ts");
    return "[data-new-file-dialog]";
  });
});

// The palette's entries as a user reads them, scrolled from the top to the bottom: id, title,
// and the reason it gives when it cannot run here.
const paletteEntries = () =>
  browser().executeAsync(function (done) {
    const list = document.querySelector("[data-command-palette] [cmdk-list]");
    const seen = new Map();
    const take = () => {
      for (const row of list.querySelectorAll("[data-palette-item]"))
        seen.set(row.getAttribute("data-palette-item"), {
          id: row.getAttribute("data-palette-item"),
          title: row.querySelector(".tv-palette-title")?.textContent ?? "",
          reason: row.querySelector(".tv-palette-reason")?.textContent ?? null,
        });
    };
    const step = (y) => {
      list.scrollTop = y;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          take();
          if (y >= list.scrollHeight - list.clientHeight) return ((list.scrollTop = 0), done([...seen.values()]));
          step(y + list.clientHeight / 2);
        }),
      );
    };
    step(0);
  });
// What the window holds and shows outside the palette, as one comparable text. The palette's
// own text counts only while it stays open: an entry may put a search's sigil there.
const windowState = () =>
  call((t) => {
    const m = t.workbench.tabs.getState();
    const palette = document.querySelector("[data-command-palette]");
    const input = document.getElementById("torvanel-command-palette-input");
    const el = document.activeElement;
    return JSON.stringify({
      tabs: JSON.stringify(m),
      space:
        t.workbench.spaces
          .getState()
          .spaces.map((s) => s.id)
          .join() + t.workbench.spaces.getState().activeId,
      session: t.chat.store.getState().activeSessionId,
      composer: document.querySelector("[data-surface-main] [data-composer-input]")?.textContent ?? "",
      prefs: JSON.stringify(t.preferences()),
      palette: palette ? `${input?.value}|${input?.placeholder}` : null,
      focus:
        el && !palette?.contains(el)
          ? [
              el.tagName,
              el.getAttribute("aria-label"),
              el.closest("[data-host-tab]")?.getAttribute("data-host-tab"),
              !!el.closest("[data-file-explorer]"),
            ].join("|")
          : "",
      overlays: [...document.querySelectorAll("[role=dialog],[role=alertdialog],[role=menu],[data-settings-window]")].filter(
        (d) => !d.closest("[data-command-palette]") && !d.querySelector("[data-command-palette]"),
      ).length,
      sidebar: !!document.querySelector('[aria-label="Collapse Primary Sidebar"]'),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((x) => x.textContent).join("|"),
    });
  });

// Entries the palette walk does not run, and why.
const PALETTE_LEFT_OUT = {
  "window.new": "opens a second program window with its own web view; the new-window command has its own test",
};

// Runs each entry the palette offers in `context` (the state `fresh` makes), by pressing its row
// with the real pointer, only those of `only` when given; answers the ids it refused there.
async function runPalette(context, fresh, only = null) {
  await fresh();
  await openPalette();
  const entries = (await paletteEntries()).filter((e) => !PALETTE_LEFT_OUT[e.id] && (!only || only.has(e.id)));
  assert.ok(entries.length > 0, `${context}: the palette lists nothing`);
  const dead = [];
  for (const entry of entries.filter((e) => !e.reason)) {
    await fresh();
    const before = await windowState();
    await openPalette();
    const row = `[data-command-palette] [data-palette-item="${entry.id}"]`;
    await until(
      () =>
        browser().execute(
          (q, id) => {
            const list = document.querySelector("[data-command-palette] [cmdk-list]");
            const el = list.querySelector(q);
            if (el) return (el.scrollIntoView({ block: "center" }), true);
            list.scrollTop += list.clientHeight / 2;
            if (list.scrollTop >= list.scrollHeight - list.clientHeight) list.scrollTop = 0;
            return false;
          },
          row,
          entry.id,
        ),
      `${context}: the row of ${entry.id}`,
      10000,
    );
    await clickOn(row);
    const acted = await until(async () => (await windowState()) !== before, `${context}: ${entry.id}`, 5000).catch(() => false);
    if (!acted) dead.push(entry.title);
    assert.deepEqual(await pageErrors(), [], `${context}: "${entry.title}" raised an error`);
  }
  assert.deepEqual(dead, [], `${context}: palette entries that changed nothing`);
  return { refused: entries.filter((e) => e.reason).map((e) => e.id) };
}

test("the command palette: every entry acts, in the chat or with a terminal in front", async () => {
  const { refused } = await runPalette("the chat", freshChat);
  // With only the chat open the palette offers no terminal to split and no tab to close or
  // search, and says so on the row; those run again with a terminal in front.
  const kinds = refused.map((id) => (id.startsWith("spaces.switch.") ? "spaces.switch (the current space)" : id)).sort();
  assert.deepEqual(kinds, ["pane.splitDown", "pane.splitRight", "search.focus", "spaces.switch (the current space)", "tab.close"]);
  const inTerminal = await runPalette(
    "a terminal",
    async () => {
      await freshChat();
      await openTerminalTab(app.browser());
    },
    new Set(refused.filter((id) => !id.startsWith("spaces.switch."))),
  );
  assert.deepEqual(inTerminal.refused, [], "entries refused with a terminal in front too");
});

// The project's changes as each press of the source-control walk finds them: nothing staged,
// a.ts edited anew, a new file untracked (a Discard or a commit takes them away).
let edits = 0;
const git = (...args) => execFileSync("git", ["-C", app.project(), ...args]).toString();
function changeTheProject() {
  const root = app.project();
  git("reset", "-q");
  writeFileSync(join(root, "src/a.ts"), `export function alpha() {\n  return ${++edits};\n}\n`);
  writeFileSync(join(root, "src/new.ts"), "export const fresh = true;\n");
}

test("the git views the palette opens: every control acts on the project's repository", async () => {
  const panel = "[data-side-pane] [data-source-control]";
  // The panel opens on the tab last chosen: each walk picks its own.
  const sourceControl = async (tab, { staged = false } = {}) => {
    changeTheProject();
    if (staged) git("add", "src/a.ts");
    await freshChat();
    await fromPalette("source control");
    const chosen = `${panel} [data-scm-${tab}-tab][aria-selected=true]`;
    await until(() => exists(`${panel} [data-scm-${tab}-tab]`), "the source control panel", 20000);
    if (!(await exists(chosen))) await clickOn(`${panel} [data-scm-${tab}-tab]`);
    await until(() => exists(chosen), `the ${tab} tab`, 10000);
    if (tab === "changes") await until(() => exists(`${panel} [data-scm-file="src/new.ts"]`), "the changes listed", 20000);
    return panel;
  };
  await walk("source control", () => sourceControl("graph"));
  await walk("source control changes", () => sourceControl("changes"));
  // A changed file's right-click menu, opened with the X server's pointer; it must open at the
  // pointer, above everything else, however the panel's tab fares.
  const rowMenu = async ({ staged = false } = {}) => {
    await sourceControl("changes", { staged });
    const row = `${panel} [data-scm-file="src/a.ts"]`;
    await until(() => exists(staged ? `${row} input:checked` : `${row} input:not(:checked)`), "a.ts listed", 20000);
    const at = await rightClickOn(row);
    await until(() => exists("[data-scm-menu]"), "the row's menu", 10000);
    return { at, scope: "[data-scm-menu]" };
  };
  const { at } = await rowMenu();
  const box = await realInput(browser).boxOf("[data-scm-menu]");
  // Its corner is at the pointer, unless the window's right edge pushed it back over the pointer.
  const width = await browser().execute(() => window.innerWidth);
  const pushedBack = box.left < at.x && Math.abs(box.left + box.width - width) <= 6;
  assert.ok(Math.abs(box.top - at.y) <= 2 && (Math.abs(box.left - at.x) <= 2 || pushedBack), `the menu at the pointer (${JSON.stringify({ at, box, width })})`);
  assert.deepEqual(await browser().execute(() => [...document.querySelectorAll("[data-scm-menu] [role=menuitem]")].map((b) => b.textContent)), [
    "Open Diff",
    "Open File",
    "Stage",
    "Discard Changes",
    "Copy Relative Path",
    "Copy Absolute Path",
    "Reveal in File Manager",
  ]);
  await walk("an edited file's menu", async () => (await rowMenu()).scope);
  await walk("a staged file's menu", async () => (await rowMenu({ staged: true })).scope);
  // "Discard Changes" asks first: Cancel keeps the edit, Discard puts the committed text back.
  for (const answer of ["Cancel", "Discard"]) {
    await rowMenu();
    const edited = readFileSync(join(app.project(), "src/a.ts"), "utf8");
    await pressButton("[data-scm-menu]", "Discard Changes");
    await until(() => exists("[data-discard-dialog]"), "the discard question", 10000);
    assert.match(await browser().$("[data-discard-dialog]").getText(), /Discard changes in "src\/a\.ts"\? This cannot be undone\./);
    await pressButton("[data-discard-dialog]", answer);
    await until(async () => !(await exists("[data-discard-dialog]")), "the question closed", 10000);
    if (answer === "Cancel") {
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(readFileSync(join(app.project(), "src/a.ts"), "utf8"), edited, "Cancel keeps the edit");
    } else {
      const committed = git("show", "HEAD:src/a.ts");
      await until(() => readFileSync(join(app.project(), "src/a.ts"), "utf8") === committed, "a.ts restored", 15000);
      await until(async () => !(await exists(`${panel} [data-scm-file="src/a.ts"]`)), "a.ts no longer listed", 15000);
    }
  }
  await walk("git graph", async () => {
    await freshChat();
    await fromPalette("git graph");
    await until(() => exists("[data-git-history] [data-commit]"), "the commits", 20000);
    // The graph's rows are pressed for their commit's card, where its controls are.
    await clickOn("[data-git-history] [data-commit]");
    await until(() => exists("[data-commit-popover]"), "the commit's card", 10000);
    return "[data-commit-popover]";
  });
});

test("no press raised an error", async () => {
  assert.deepEqual(await pageErrors(), []);
});
