// The source-control panel in the real page on a repository with 5,000 changed files: from
// choosing "Source Control" in the side pane's picker, through the status load, to the Changes
// list drawn with its count, against `git status --porcelain` on the same repository in the
// same run.
//   node bench/scm_panel_bench.mjs [--files 5000]
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { harness } from "./terminal_app.mjs";

const {
  closeAll,
  pageValue,
  startDriver,
  startSession,
  startXvfb,
  tempHome,
  until,
} = harness;
const argv = process.argv.slice(2);
const files = argv.includes("--files")
  ? Number(argv[argv.indexOf("--files") + 1])
  : 5000;

const xvfb = await startXvfb();
const home = tempHome();
const repo = join(home.home, "repo");
mkdirSync(repo);
execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });
for (let i = 0; i < files; i++) {
  const folder = join(repo, `dir${i % 50}`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `file${i}.txt`), `${i}\n`);
}
const driver = await startDriver(xvfb.display, home.env);
const browser = await startSession(driver, [repo]);
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) =>
  browser.execute((q) => !!document.querySelector(q), sel);
try {
  await browser.setTimeout({ script: 600000 });
  await until(
    async () =>
      (await browser.execute(
        () => typeof window.__torvanelTest?.chat?.runtime,
      )) === "object",
    "the chat handle",
    30000,
  );
  await call(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
    window.localStorage.setItem("torvanel:scm:panelTab", "changes");
  });
  await until(
    () => call((t) => t.workbench.tabs.getState().booted),
    "the spaces restore",
    20000,
  );
  await call((t) => {
    const s = t.chat.store.getState();
    s.switchSession(s.newSession());
  });
  await until(
    () => exists('[data-surface-buttons] [aria-label="Open side pane"]'),
    "the button row",
    15000,
  );
  await browser.execute(() =>
    document
      .querySelector('[data-surface-buttons] [aria-label="Open side pane"]')
      .click(),
  );
  await until(
    () => exists("[data-side-pane] [data-panel-action=source-control]"),
    "the picker",
    15000,
  );
  // Timed in the page: the press, the load and the first frame with the list and its count.
  const ms = await call(
    (t, n) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        document
          .querySelector("[data-side-pane] [data-panel-action=source-control]")
          .click();
        const check = () => {
          const tab = document.querySelector(
            "[data-side-pane] [data-scm-changes-tab]",
          );
          const rows = document.querySelectorAll(
            "[data-side-pane] [data-scm-file]",
          ).length;
          if (tab && tab.textContent.includes(String(n)) && rows > 0)
            requestAnimationFrame(() => resolve(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        check();
      }),
    files,
  );
  // The status command alone, through the same bridge.
  const commandMs = await browser.executeAsync(function (cwd, done) {
    const t0 = performance.now();
    window.__TORVANEL_INTERNALS__
      .invoke("git_panel_snapshot", { cwd, workspace: { kind: "local" } })
      .then(
        () => done(performance.now() - t0),
        () => done(-1),
      );
  }, repo);
  const t1 = performance.now();
  spawnSync("git", ["status", "--porcelain"], { cwd: repo, stdio: "ignore" });
  const gitMs = performance.now() - t1;
  console.log(
    JSON.stringify({
      bench: `scm-panel-${files}`,
      panel_ms: Math.round(ms),
      command_ms: Math.round(commandMs),
      git_status_ms: Math.round(gitMs),
      ratio: Number((ms / gitMs).toFixed(2)),
    }),
  );
} finally {
  await closeAll({ browser, driver, xvfb, home });
}
