// The side pane's artifacts panel in the real app, opened the way the agent opens it: a scripted
// model turn calls ide_sidepane for the "artifacts" view. The panel lists what was recorded in
// the workspace, and a click on a row opens that file in the editor.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, invokeInPage, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake, chatId;
const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? null, sel);
const { clickOn } = realInput(() => browser);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(join(project, "docs/plans"), { recursive: true });
  mkdirSync(join(project, "out"), { recursive: true });
  writeFileSync(join(project, "docs/plans/auth-plan.md"), "# Auth plan\n");
  writeFileSync(join(project, "out/report.csv"), "a,b\n1,2\n");
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
  chatId = await call((t, root) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.setSessionWorktree(id, root, null);
    s.switchSession(id);
    return id;
  }, project);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("the artifacts panel", () => {
  test("a turn's ide_sidepane opens it on what the agent recorded, by kind, and a row opens its file", async () => {
    for (const path of ["docs/plans/auth-plan.md", "out/report.csv"]) {
      const recorded = await invokeInPage(browser, "harness_record_artifact", {
        input: { workspaceRoot: project, path, kind: "report" },
      });
      assert.ok(recorded.ok, JSON.stringify(recorded));
    }
    await fake.script(MODEL, [
      {
        toolCalls: [
          {
            id: "call_panel",
            name: "ide_sidepane",
            arguments: { action: "open_panel", view: "artifacts" },
          },
        ],
      },
      { text: "Here is what I made." },
    ]);
    assert.equal(await call((t, message) => t.chat.runtime.sendMessage(message), "Show me what you made"), true);
    const panel = "[data-side-pane] [data-artifacts-panel]";
    await until(
      async () => {
        await call((t) => {
          for (const p of Object.values(t.chat.approvals.getState().pending)) void t.chat.approvals.getState().approve(p.id);
        });
        return exists(panel);
      },
      "the artifacts panel",
      45000,
    );
    const plan = `${panel} [data-artifact="docs/plans/auth-plan.md"]`;
    await until(() => exists(plan), "the plan's row", 15000);
    assert.equal(await textOf(`${plan} strong`), "auth-plan.md");
    assert.equal(await textOf(`${plan} [data-category]`), "Plan");
    assert.equal(await textOf(`${panel} [data-artifact-tab=all]`), "All 2");
    assert.equal(await textOf(`${panel} [data-artifact-tab=data]`), "Data 1");

    // Shots: none made, which is not a search that found nothing.
    await clickOn(`${panel} [data-artifact-tab=screenshot]`);
    await until(async () => (await textOf(`${panel} [data-artifacts-empty] h3`)) === "Nothing yet", "the empty tab", 10000);
    await clickOn(`${panel} [data-artifact-tab=all]`);
    await until(() => exists(plan), "the plan's row again", 10000);

    await clickOn(plan);
    const path = join(project, "docs", "plans", "auth-plan.md");
    await until(
      () => call((t, p) => t.workbench.tabs.getState().tabs.some((x) => x.kind === "editor" && x.path === p), path),
      "the plan open in the editor",
      15000,
    );
    assert.equal(await call((t, id) => t.chat.messages(id).at(-1)?.role ?? null, chatId), "assistant");
  });
});
