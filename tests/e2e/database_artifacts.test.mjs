// The workspace database and the artifacts page in the real app, opened the way a user does:
// "Open side pane", then the picker's "Local DB" and the panel's "Open Database Studio", or the
// picker's "Assets & Artifacts" and the compact panel's "Open gallery". The database lives in the window's IndexedDB and must outlive
// a restart; exports go through the page's download into the download folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until, windowsWithRole } from "./harness.mjs";

let xvfb, driver, browser, home, project, downloads;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const { clickOn, typeText } = realInput(() => browser);
// A button of `scope` by its text, marked so that a selector names it alone.
const buttonSel = async (scope, text) => {
  const found = await browser.execute(
    (s, t) => {
      for (const old of document.querySelectorAll("[data-e2e-target]")) old.removeAttribute("data-e2e-target");
      const b = [...document.querySelectorAll(`${s} button`)].find((x) => x.textContent.trim() === t);
      b?.setAttribute("data-e2e-target", "");
      return !!b;
    },
    scope,
    text,
  );
  assert.ok(found, `${text} in ${scope}`);
  return "[data-e2e-target]";
};
const clickButton = async (scope, text) => clickOn(await buttonSel(scope, text));

async function launch() {
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", XDG_DOWNLOAD_DIR: downloads });
  browser = await openApp(driver, project);
}

// A fresh chat with its side pane open on the picker.
async function openPicker() {
  await inPage((t) => {
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
  });
  const open = '[data-surface-buttons] [aria-label="Open side pane"]';
  const newTab = '[data-side-pane] [aria-label="New tab in the side pane"]';
  await until(async () => (await exists(open)) || (await exists(newTab)), "a way into the side pane", 15000);
  // A pane already open gets a new tab, which offers the same picker.
  await clickOn((await exists(open)) ? open : newTab);
  await until(() => exists("[data-side-pane] [data-panel-action=database]"), "Local DB in the picker", 10000);
}

async function openStudio() {
  await openPicker();
  assert.equal((await textOf("[data-side-pane] [data-panel-action=database]")).trim(), "Local DB");
  await clickOn("[data-side-pane] [data-panel-action=database]");
  await until(() => exists("[data-side-pane] [data-db-panel]"), "the database panel", 15000);
  await clickButton("[data-side-pane] [data-db-panel]", "Open Database Studio");
  await until(() => exists("[data-side-pane] [data-db-studio]"), "the studio", 20000);
}

async function runSql(sql, finished = (line) => line.startsWith("✓") || line.startsWith("Error")) {
  await browser.execute((text) => {
    const box = document.querySelector("[data-side-pane] [data-db-studio] textarea");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }, sql);
  await clickButton("[data-side-pane] [data-db-studio]", "Execute Query");
  return until(
    async () => {
      const line = await textOf("[data-side-pane] [data-db-result]");
      return line && finished(line) ? line : null;
    },
    "the query's result line",
    30000,
  );
}

const tableCount = (name) => textOf(`[data-side-pane] [data-db-table="${name}"] .tv-muted`);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "repo");
  downloads = join(home.home, "Downloads");
  mkdirSync(join(project, "docs", "plans"), { recursive: true });
  writeFileSync(join(project, "docs", "plans", "auth-plan.md"), "# Auth plan\n");
  writeFileSync(join(project, ".gitignore"), "node_modules\n");
  execFileSync("git", ["init", "-q", project]);
  await launch();
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("local database", () => {
  test("rows inserted in the studio are exported as CSV twice without overwriting, and survive a restart", async () => {
    await openStudio();
    // The badge names the major version once the engine has loaded and said it. Compiling the
    // engine's WebAssembly alone takes over 30 s on a machine busy with the whole suite.
    await until(async () => /^PGlite WASM \(PostgreSQL \d+\)$/.test(await textOf("[data-side-pane] [data-db-engine]")), "the engine's version", 90000);
    const line = await runSql(`CREATE TABLE notes (id serial primary key, body text); INSERT INTO notes (body) VALUES ('say "hi"'), ('plain')`);
    assert.match(line, /^✓ Success: /);
    await until(async () => (await tableCount("notes")) === "2", "notes listed with 2 rows", 15000);
    await clickOn('[data-side-pane] [data-db-table="notes"]');
    await clickButton("[data-side-pane] [data-db-studio] [role=tablist]", "Table Data Grid");
    await until(
      async () => (await browser.execute(() => document.querySelectorAll("[data-side-pane] .tv-db-data tbody tr").length)) === 2,
      "the grid's rows",
      15000,
    );

    await clickButton("[data-side-pane] [data-db-studio] .tv-db-data", "CSV");
    const first = join(downloads, "notes.csv");
    await until(() => existsSync(first) && readFileSync(first, "utf8").length > 0, "notes.csv", 20000);
    const firstText = readFileSync(first, "utf8");
    assert.ok(firstText.includes(`"say ""hi"""`), firstText);
    assert.ok(firstText.indexOf('"say') < firstText.indexOf('"plain"'), firstText);
    // Sorted by body in the grid, the next export is sorted the same way.
    await clickOn('[data-side-pane] .tv-db-data th[data-column="body"]');
    await until(async () => (await textOf('[data-side-pane] .tv-db-data th[data-column="body"]'))?.includes("▲"), "the grid sorted", 10000);
    await clickButton("[data-side-pane] [data-db-studio] .tv-db-data", "CSV");
    const second = join(downloads, "notes (2).csv");
    await until(() => existsSync(second) && readFileSync(second, "utf8").length > 0, "notes (2).csv", 20000);
    assert.equal(readFileSync(first, "utf8"), firstText);
    const secondText = readFileSync(second, "utf8");
    assert.deepEqual(secondText.split("\n").sort(), firstText.split("\n").sort(), "the same rows");
    assert.ok(secondText.indexOf('"plain"') < secondText.indexOf('"say'), secondText);
    assert.deepEqual(readdirSync(downloads).sort(), ["notes (2).csv", "notes.csv"]);

    // The next app opens the same database files: the first one must have let them go.
    const [main] = await windowsWithRole(xvfb.display, "main");
    const firstApp = Number(main?._NET_WM_PID);
    await browser.deleteSession().catch(() => {});
    driver.stop();
    if (firstApp) await until(() => !existsSync(`/proc/${firstApp}`), "the first app ended", 30000);
    await launch();
    await openStudio();
    // The restarted window compiles the engine again before it can list the tables.
    await until(async () => (await tableCount("notes")) === "2", "notes after the restart", 90000);
  });

  test("a long statement leaves typing free, one past the time limit is cancelled, and a large result is cut", async () => {
    await openStudio();
    await inPage((t) => t.database.setStatementTimeLimit(5000));
    const box = "[data-side-pane] [data-db-studio] textarea";
    const value = () => browser.execute((q) => document.querySelector(q).value, box);
    await browser.execute((q) => {
      const el = document.querySelector(q);
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(el, "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) SELECT count(*) FROM t");
      el.dispatchEvent(new Event("input", { bubbles: true }));
    }, box);
    await clickButton("[data-side-pane] [data-db-studio]", "Execute Query");
    await new Promise((r) => setTimeout(r, 1000));
    await clickOn(box);
    await browser.keys(["End"]);
    const typed = Date.now();
    await typeText(" -- typed");
    await until(async () => (await value()).endsWith(" -- typed"), "the typed text while the statement runs", 3000);
    assert.ok(Date.now() - typed < 3000, `typing took ${Date.now() - typed} ms`);
    const line = await until(async () => ((await textOf("[data-side-pane] [data-db-result]")) ?? "").startsWith("Error") && textOf("[data-side-pane] [data-db-result]"), "the cancelled statement", 30000);
    assert.equal(line.trim(), "Error: The statement ran longer than 5 s and was cancelled.");
    // The engine came back for the next statement; a large result is cut with a note.
    assert.match(await runSql("SELECT n FROM generate_series(1, 20000) AS n", (l) => l.startsWith("✓ Success: 10000")), /^✓ Success: 10000 rows returned .* Only the first 10000 rows are shown: the result has more than 10000 rows\.$/);
    await inPage((t) => t.database.setStatementTimeLimit(0));
  });
});

describe("artifacts page", () => {
  test("empty at first; a recorded plan shows as Plan/Created, Screenshots filters it out, Enter opens it", async () => {
    await openPicker();
    await clickOn("[data-side-pane] [data-panel-action=artifacts]");
    await until(() => exists("[data-side-pane] [data-artifacts-panel]"), "the compact artifacts panel", 15000);
    await clickOn("[data-side-pane] [data-artifacts-gallery]");
    await until(() => exists("[data-side-pane] [data-artifacts-page]"), "the artifacts page", 15000);
    await until(async () => (await textOf("[data-side-pane] [data-artifacts-page]"))?.includes("Nothing produced yet"), "the empty state", 15000);

    const recorded = await invokeInPage(browser, "harness_record_artifact", {
      input: { workspaceRoot: project, path: "docs/plans/auth-plan.md", kind: "report" },
    });
    assert.ok(recorded.ok, JSON.stringify(recorded));
    await browser.execute(() => window.dispatchEvent(new Event("focus")));
    const card = '[data-side-pane] [data-artifacts-page] [data-artifact="docs/plans/auth-plan.md"]';
    await until(() => exists(card), "the plan's card", 15000);
    assert.equal(await textOf(`${card} [data-category]`), "Plan");
    assert.equal(await textOf(`${card} [data-kind]`), "Created");

    await clickOn("[data-side-pane] [data-artifact-filter=screenshot]");
    await until(
      async () => !(await exists(card)) && (await textOf("[data-side-pane] [data-artifacts-page]")).includes("No matching artifacts"),
      "filtered out",
      10000,
    );
    await clickOn("[data-side-pane] [data-artifact-filter=all]");
    await until(() => exists(card), "the card again", 10000);

    await browser.execute((q) => document.querySelector(q).focus(), card);
    await browser.keys(["Enter"]);
    const path = join(project, "docs", "plans", "auth-plan.md");
    await until(
      () => inPage((t, p) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "editor" && x.path === p), path),
      "the plan open in the editor",
      15000,
    );

    // A path written with backslashes still shows its file name alone.
    const recordedBack = await invokeInPage(browser, "harness_record_artifact", { input: { workspaceRoot: project, path: "docs\\notes.txt", kind: "report" } });
    assert.ok(recordedBack.ok, JSON.stringify(recordedBack));
    await browser.execute(() => window.dispatchEvent(new Event("focus")));
    const nameOf = () =>
      browser.execute(
        () => [...document.querySelectorAll("[data-side-pane] [data-artifacts-page] [data-artifact]")].find((c) => c.dataset.artifact.endsWith("notes.txt"))?.querySelector(".tv-art-name")?.textContent ?? null,
      );
    await until(async () => (await nameOf()) !== null, "the notes card", 15000);
    assert.equal(await nameOf(), "notes.txt");
  });
});
