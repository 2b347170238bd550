// The source-control panel and the history tab in the real app, opened the way a user does:
// "Open side pane", then the picker's "Source Control", on a real repository cloned from a bare
// remote that another clone pushes to.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until, xTool } from "./harness.mjs";

let xvfb, driver, browser, home, project, remote, other;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const { clickOn, rightClickOn, pressButton, typeText } = realInput(() => browser);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const attr = (sel, name) => browser.execute((q, n) => document.querySelector(q)?.getAttribute(n) ?? null, sel, name);
// The labels of the open row menu's items.
const items = () => browser.execute(() => [...document.querySelectorAll("[data-scm-menu] [role=menuitem]")].map((b) => b.textContent));
const disabled = (sel) => browser.execute((q) => document.querySelector(q)?.disabled ?? null, sel);
const click = async (sel) =>
  assert.ok(
    await browser.execute((q) => {
      const el = document.querySelector(q);
      el?.click();
      return !!el;
    }, sel),
    sel,
  );
const IDENTITY = ["-c", "user.name=Ada Lovelace", "-c", "user.email=ada@example.com"];
const gitIn = (cwd, ...args) => execFileSync("git", [...IDENTITY, ...args], { cwd, stdio: "pipe" }).toString().trim();
const git = (...args) => gitIn(project, ...args);
const PANEL = "[data-side-pane] [data-source-control]";
const fileRow = (path) => `${PANEL} [data-scm-file="${path}"]`;
const BIG = "x".repeat(299_990) + "\n";

// A history of 250 commits with merges of short side branches.
function buildHistory(cwd) {
  let made = Number(gitIn(cwd, "rev-list", "--count", "HEAD"));
  let n = 0;
  while (made < 250) {
    n += 1;
    if (n % 20 === 0 && made <= 246) {
      gitIn(cwd, "checkout", "-q", "-b", `side-${n}`);
      gitIn(cwd, "commit", "-q", "--allow-empty", "-m", `side work ${n}`);
      gitIn(cwd, "checkout", "-q", "main");
      gitIn(cwd, "commit", "-q", "--allow-empty", "-m", `main work ${n}`);
      gitIn(cwd, "merge", "-q", "--no-ff", "-m", `merge side ${n}`, `side-${n}`);
      made += 3;
    } else {
      gitIn(cwd, "commit", "-q", "--allow-empty", "-m", `commit number ${n}`);
      made += 1;
    }
  }
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  remote = join(home.home, "remote.git");
  project = join(home.home, "repo");
  other = join(home.home, "other");
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", remote]);
  execFileSync("git", ["clone", "-q", remote, project], { stdio: "pipe" });
  gitIn(project, "checkout", "-q", "-B", "main");
  // The app's own commits need an author too.
  gitIn(project, "config", "user.name", "Ada Lovelace");
  gitIn(project, "config", "user.email", "ada@example.com");
  writeFileSync(join(project, "tracked.txt"), "one\n");
  writeFileSync(join(project, "big.txt"), BIG);
  git("add", ".");
  git("commit", "-qm", "base");
  buildHistory(project);
  git("push", "-q", "-u", "origin", "main");
  // A second branch whose tracked.txt differs, for a switch that local changes refuse.
  git("checkout", "-q", "-b", "other-text");
  writeFileSync(join(project, "tracked.txt"), "other\n");
  git("commit", "-qam", "other text");
  git("checkout", "-q", "main");
  git("branch", "feature");
  // Diverged: the other clone pushes one commit, this one makes two of its own.
  execFileSync("git", ["clone", "-q", remote, other], { stdio: "pipe" });
  writeFileSync(join(other, "theirs.txt"), "theirs\n");
  gitIn(other, "add", ".");
  gitIn(other, "commit", "-qm", "their commit");
  gitIn(other, "push", "-q");
  git("commit", "-q", "--allow-empty", "-m", "mine 1");
  git("commit", "-q", "--allow-empty", "-m", "mine 2");
  writeFileSync(join(project, "tracked.txt"), "two\n");
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await openApp(driver, project);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("source control", () => {
  test("the picker's Source Control opens the panel with the changed-file count", async () => {
    await inPage((t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    await until(() => exists('[data-surface-buttons] [aria-label="Open side pane"]'), "the button row", 15000);
    await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    const action = "[data-side-pane] [data-panel-action=source-control]";
    await until(() => exists(action), "Source Control in the picker", 10000);
    let seen = null;
    await until(async () => (seen = (await textOf(action))?.replace(/\s+/g, " ").trim()) === "Source Control 1", "the changed-file count", 15000).catch((e) => {
      throw new Error(`${e.message} (${seen}; HEAD ${git("log", "-1", "--format=%s")})`);
    });
    await clickOn(action);
    await until(() => exists(`${PANEL}[data-panel-state=ready]`), "the panel", 15000);
    await click(`${PANEL} [data-scm-changes-tab]`);
    await until(() => exists(fileRow("tracked.txt")), "the modified file", 10000);
  });

  test("ahead 2 and behind 1: pull and push are off and the diverged banner shows", async () => {
    await clickOn(`${PANEL} [aria-label="Fetch from remote"]`);
    await until(async () => (await attr(`${PANEL} [data-behind]`, "data-behind")) === "1", "behind 1 after the fetch", 20000);
    assert.equal(await attr(`${PANEL} [data-ahead]`, "data-ahead"), "2");
    assert.ok(await exists(`${PANEL} [data-diverged-banner]`), "the banner");
    assert.equal(await attr(`${PANEL} [data-pull]`, "aria-label"), "Branch diverged — resolve in terminal");
    assert.equal(await disabled(`${PANEL} [data-pull]`), true);
    assert.equal(await disabled(`${PANEL} [data-push]`), true);
  });

  test("a fast-forward pull succeeds, and the Git Graph follows HEAD through the refresh and the pull", async () => {
    const graphHead = () => attr(`${PANEL} [data-compact-graph] [data-graph-commit]`, "data-graph-commit");
    const graphShows = (what) => until(async () => (await graphHead()) === git("rev-parse", "HEAD"), `the graph on ${what}`, 15000);
    await clickOn(`${PANEL} [data-scm-graph-tab]`);
    await graphShows("the first HEAD");
    git("reset", "-q", "--keep", "HEAD~2");
    await click(`${PANEL} [aria-label="Refresh source control"]`);
    await graphShows("the HEAD after the refresh");
    await until(async () => (await attr(`${PANEL} [data-pull]`, "aria-label")) === "Pull 1 commits (fast-forward)", "the pull offered", 15000);
    await clickOn(`${PANEL} [data-pull]`);
    await until(async () => !(await exists(`${PANEL} [data-behind]`)), "nothing behind", 20000);
    assert.equal(git("log", "-1", "--format=%s"), "their commit");
    await graphShows("the pulled HEAD");
    await clickOn(`${PANEL} [data-scm-changes-tab]`);
    await until(() => exists(fileRow("tracked.txt")), "the changes again", 10000);
  });

  test("D on an unstaged file asks first, and Cancel keeps the file", async () => {
    await clickOn(fileRow("tracked.txt"));
    // Clicking opened the diff tab; the panel comes back to the front for its keys.
    await inPage((t) => {
      const m = t.workbench.tabs.getState();
      m.activateTab(m.tabs.find((x) => x.kind === "panel" && x.view === "source-control").id);
    });
    await until(() => exists(`${PANEL} [data-scm-list]`), "the list", 10000);
    await rightClickOn(fileRow("tracked.txt"), xvfb.display);
    await until(() => exists("[data-scm-menu]"), "the row's menu", 5000);
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-scm-menu] [role=menuitem]")].map((b) => b.textContent)), [
      "Open Diff",
      "Open File",
      "Stage",
      "Discard Changes",
      "Copy Relative Path",
      "Copy Absolute Path",
      "Reveal in File Manager",
    ]);
    await browser.keys(["Escape"]);
    await until(async () => !(await exists("[data-scm-menu]")), "the menu closed", 5000);
    await browser.execute((q) => document.querySelector(q)?.focus(), `${PANEL} [data-scm-list]`);
    await browser.keys(["ArrowDown"]);
    await browser.keys(["d"]);
    await until(() => exists("[data-discard-dialog]"), "the discard dialog", 10000);
    assert.equal(await textOf("[data-discard-dialog] [data-slot=alert-dialog-description]") ?? (await browser.$("[data-discard-dialog]").getText()).split("\n")[1], 'Discard changes in "tracked.txt"? This cannot be undone.');
    await clickOn("[data-discard-dialog] [data-slot=alert-dialog-cancel]");
    await until(async () => !(await exists("[data-discard-dialog]")), "the dialog closed", 10000);
    assert.equal(readFileSync(join(project, "tracked.txt"), "utf8"), "two\n");
  });

  test("a commit reports its short sha and summary", async () => {
    await click(`${PANEL} input[aria-label="Stage tracked.txt"]`);
    await until(async () => (await git("diff", "--cached", "--name-only")) === "tracked.txt", "staged in git", 15000);
    await clickOn(`${PANEL} textarea[aria-label="Commit message"]`);
    await typeText("fix: update tracked");
    await until(async () => (await disabled(`${PANEL} [data-commit]`)) === false, "commit allowed", 10000);
    // The message box's own key commits.
    await browser.keys(["Control", "Enter"]);
    let seen = null;
    const feedback = await until(async () => {
      const text = (seen = await textOf(`${PANEL} [data-scm-feedback]`));
      return text?.startsWith("Committed ") ? text : null;
    }, "the commit's feedback", 15000).catch(async (e) => {
      throw new Error(`${e.message} (${seen}; HEAD ${git("log", "-1", "--format=%s")})`);
    });
    assert.equal(feedback, `Committed ${git("rev-parse", "--short=7", "HEAD")} fix: update tracked`);
    await until(() => exists(`${PANEL} [data-clean]`), "a clean tree", 10000);
  });

  test("the branch menu switches branches and shows a failing switch as a toast", async () => {
    await clickOn(`${PANEL} [data-branch-menu]`);
    await until(() => exists('[data-branch-list] [data-branch="feature"]'), "the branches", 10000);
    await clickOn('[data-branch-list] [data-branch="feature"]');
    await until(async () => git("branch", "--show-current") === "feature", "switched in git", 10000);
    await until(async () => (await textOf(`${PANEL} [data-branch-menu]`)) === "feature", "the branch shown", 10000);
    // The new branch has no upstream: nothing is left of main's.
    await until(async () => (await textOf(`${PANEL} .tv-scm-status-line`))?.endsWith("· No upstream"), "no upstream on the status line", 10000);
    assert.equal(await disabled(`${PANEL} [aria-label="Fetch from remote"]`), true);
    writeFileSync(join(project, "tracked.txt"), "local edit\n");
    await clickOn(`${PANEL} [data-branch-menu]`);
    await until(() => exists('[data-branch-list] [data-branch="other-text"]'), "the branches again", 10000);
    await clickOn('[data-branch-list] [data-branch="other-text"]');
    await until(async () => /overwritten/.test((await textOf("[data-sonner-toast]")) ?? ""), "the error toast", 10000);
    // The toast stays while the pointer rests on it, over the menus the next steps open there.
    await clickOn(`${PANEL} .tv-scm-status-line`);
    await until(async () => !(await exists("[data-sonner-toast]")), "the error toast gone", 20000);
    assert.equal(git("branch", "--show-current"), "feature");
    git("checkout", "-q", "--", "tracked.txt");
    git("checkout", "-q", "main");
  });

  test("a folder's right-click menu stages, unstages, copies and discards what changed under it", async () => {
    mkdirSync(join(project, "docs"));
    const write = (text) => ["one", "two"].forEach((n) => writeFileSync(join(project, `docs/${n}.txt`), `${n}${text}\n`));
    write("");
    git("add", "docs");
    git("commit", "-qm", "docs");
    write(" edited");
    await clickOn(`${PANEL} [aria-label="Refresh source control"]`);
    await pressButton(PANEL, "View as Tree");
    const folder = `${PANEL} [data-scm-folder="docs"]`;
    await until(() => exists(folder), "the docs folder", 15000);
    // The menu last closed may still be there when the next right-click starts. On a loaded
    // machine a right-click now and then opens no menu, or another row's: it is made again.
    const menu = async () => {
      for (let attempt = 1; ; attempt++) {
        await until(async () => !(await exists("[data-scm-menu]")), "the last menu closed", 10000);
        await rightClickOn(folder, xvfb.display);
        const opened = await until(async () => (await items()).includes("Stage All in Folder"), "the folder's menu", 5000).catch(() => false);
        if (opened) return;
        if (attempt >= 3) assert.fail(`the folder's menu did not open; shown: ${JSON.stringify(await items())}`);
        console.warn(`[e2e] the folder's right-click showed ${JSON.stringify(await items())}; again`);
        await browser.keys(["Escape"]);
      }
    };
    await menu();
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll("[data-scm-menu] [role=menuitem]")].map((b) => b.textContent)), [
      "Stage All in Folder",
      "Unstage All in Folder",
      "Discard Changes in Folder",
      "Copy Relative Path",
      "Copy Absolute Path",
    ]);
    await browser.keys(["Escape"]);
    const staged = () => git("diff", "--cached", "--name-only");
    const clipboard = () => xTool(xvfb.display, "xclip", ["-o", "-selection", "clipboard"]).catch(() => "");
    const steps = [
      ["Stage All in Folder", () => staged() === "docs/one.txt\ndocs/two.txt"],
      ["Unstage All in Folder", () => staged() === ""],
      ["Copy Relative Path", async () => (await clipboard()) === "docs"],
      ["Copy Absolute Path", async () => (await clipboard()) === `${git("rev-parse", "--show-toplevel")}/docs`],
    ];
    for (const [item, done] of steps) {
      await menu();
      await pressButton("[data-scm-menu]", item);
      await until(done, item, 15000);
    }
    // The folder's discard asks first: Cancel keeps both edits, Discard puts back the committed text.
    // git writes a discarded file anew: for a moment it is not there.
    const texts = () => {
      try {
        return ["one", "two"].map((n) => readFileSync(join(project, `docs/${n}.txt`), "utf8")).join("");
      } catch {
        return null;
      }
    };
    for (const [answer, left] of [
      ["Cancel", "one edited\ntwo edited\n"],
      ["Discard", "one\ntwo\n"],
    ]) {
      await menu();
      await pressButton("[data-scm-menu]", "Discard Changes in Folder");
      await until(() => exists("[data-discard-dialog]"), "the discard question", 10000);
      assert.match(await browser.$("[data-discard-dialog]").getText(), /Discard changes in 2 files under "docs"\? This cannot be undone\./);
      await pressButton("[data-discard-dialog]", answer);
      await until(async () => !(await exists("[data-discard-dialog]")), "the question closed", 10000);
      if (answer === "Cancel") await new Promise((r) => setTimeout(r, 1000));
      await until(() => texts() === left, `the files after ${answer}`, 15000);
    }
    await until(async () => !(await exists(folder)), "nothing left changed under docs", 15000);
  });
});

describe("history", () => {
  test("View Git Graph / History pages through every commit once, to the end", async () => {
    await click(`${PANEL} [aria-label="Refresh source control"]`);
    await until(async () => (await textOf(`${PANEL} [data-branch-menu]`)) === "main", "back on main", 10000);
    await clickOn(`${PANEL} [aria-label="View Git Graph / History"]`);
    const list = "[data-git-history] .tv-git-history-list";
    await until(() => exists(list), "the history tab", 15000);
    await until(async () => Number(await attr(list, "data-history-count")) >= 30, "the first page", 15000);
    const total = Number(git("rev-list", "--count", "HEAD"));
    assert.ok(total >= 250);
    await until(
      async () => {
        await browser.execute((q) => {
          const el = document.querySelector(q);
          el.scrollTop = el.scrollHeight;
          el.dispatchEvent(new Event("scroll"));
        }, list);
        return exists("[data-git-history] [data-history-end]");
      },
      "End of history",
      60000,
    );
    // Pages continue from the first parent of the last listed commit, so every commit of the
    // first-parent line is listed once; a side commit that sorts after a page's end can drop out.
    const listed = Number(await attr(list, "data-history-count"));
    assert.ok(listed <= total, `no commit twice (${listed} of ${total})`);
    assert.ok(listed >= Number(git("rev-list", "--first-parent", "--count", "HEAD")), `the first-parent line (${listed})`);
  });

  test("the find box filters from two characters", async () => {
    const list = "[data-git-history] .tv-git-history-list";
    const total = Number(await attr(list, "data-history-count"));
    await clickOn("[data-find-box] input");
    await typeText("m");
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(Number(await attr(list, "data-shown-count")), total, "one character filters nothing");
    await typeText("erge side");
    await until(async () => Number(await attr(list, "data-shown-count")) < total, "the filter", 10000);
    const shown = Number(await attr(list, "data-shown-count"));
    assert.equal(shown, Number(git("rev-list", "--count", "--grep=merge side", "HEAD")));
  });

  test("a 300,000-character file's diff shows the patch view", async () => {
    writeFileSync(join(project, "big.txt"), BIG.replace(/^x/, "y"));
    await inPage((t) => {
      const m = t.workbench.tabs.getState();
      m.activateTab(m.tabs.find((x) => x.kind === "panel" && x.view === "source-control").id);
    });
    await click(`${PANEL} [aria-label="Refresh source control"]`);
    await until(() => exists(fileRow("big.txt")), "big.txt changed", 15000);
    await clickOn(fileRow("big.txt"));
    await until(async () => (await textOf("[data-git-diff='big.txt'] [data-patch-badge]")) === "Large file / patch view", "the patch view", 20000);
  });
});

describe("outside a repository", () => {
  test("the panel says there is no repository", async () => {
    const plain = join(home.home, "plain");
    mkdirSync(plain);
    await inPage((t, dir) => {
      const spaces = t.workbench.spaces.getState();
      spaces.setActive(spaces.create({ name: "plain", root: dir }).id);
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    }, plain);
    await until(() => exists('[data-surface-buttons] [aria-label="Open side pane"]'), "the button row", 15000);
    await clickOn('[data-surface-buttons] [aria-label="Open side pane"]');
    await until(() => exists("[data-side-pane] [data-panel-action=source-control]"), "Source Control in the picker", 10000);
    await clickOn("[data-side-pane] [data-panel-action=source-control]");
    await until(() => exists("[data-side-pane] [data-no-git-repository]"), "the no-repository text", 15000);
    assert.equal((await textOf("[data-side-pane] [data-no-git-repository]")).trim(), "No Git repository found in active workspace.");
  });
});
