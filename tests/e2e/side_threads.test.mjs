// Side threads in the real page: "Open side thread" in the chat's button row opens the side
// pane on a new side thread whose turns go to the provider as its own conversation, and the
// sub-agent button opens a failed delegated run as a read-only transcript.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const { clickOn: click } = realInput(() => browser);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("side threads", () => {
  test("Open side thread: a new side thread in the side pane takes its own turn; the main chat stays empty", async () => {
    const main = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      return id;
    });
    const button = '[data-surface-buttons] [aria-label="Open side thread"]';
    await until(() => exists(button), "the button row", 20000);
    await click(button);
    await until(() => exists("[data-side-pane] [data-side-thread]"), "the side-thread panel", 20000);
    const side = await browser.execute(() => document.querySelector("[data-side-pane] [data-side-thread]").getAttribute("data-side-thread"));
    const record = await inPage((t, id) => t.chat.store.getState().sessions.find((s) => s.id === id), side);
    assert.equal(record.isSideThread, true);
    assert.equal(record.parentSessionId, main);
    assert.equal(await inPage((t) => t.chat.store.getState().sideThreadSessionId), side);
    // A single side thread shows no switcher.
    assert.equal(await exists("[data-side-thread-switcher]"), false);

    await fake.script(MODEL, [{ text: "Answer in the side thread." }]);
    const before = (await fake.requests()).filter((r) => r.method === "POST").length;
    const box = await browser.$(`[data-side-thread="${side}"] [data-composer-input]`);
    await box.click();
    await box.addValue("quick side question");
    await browser.keys(["Enter"]);
    await until(async () => (await textOf(`[data-side-thread="${side}"]`)).includes("Answer in the side thread."), "the side thread's answer", 45000);
    const posts = (await fake.requests()).filter((r) => r.method === "POST").slice(before);
    assert.equal(posts.length, 1);
    assert.ok(posts[0].body.includes("quick side question"), posts[0].body);
    assert.equal(await inPage((t, id) => t.chat.store.getState().isSessionEmpty(id), main), true);
    await until(
      async () => {
        const stored = await inPage((t, id) => t.native.sessionLoadMessages(id), side);
        return Array.isArray(stored) && stored.some((m) => m.role === "user" && JSON.stringify(m.parts).includes("quick side question"));
      },
      "the side thread's stored turn",
      10000,
    );
    const mainStored = await inPage((t, id) => t.native.sessionLoadMessages(id), main);
    assert.ok(!mainStored?.length, JSON.stringify(mainStored));
  });

  test("a failed sub-agent run: the button reads 1 failed and its run opens read-only with the error", async () => {
    const main = await inPage((t) => t.chat.store.getState().activeSessionId);
    await click('[data-side-pane] [aria-label="Collapse side pane"]');
    await inPage(
      (t, id) => {
        t.chat.store.getState().upsertSubagent({ subagentId: "r1", role: "explorer", objective: "Map the project", status: "failed", error: "The provider refused the request." }, id);
      },
      main,
    );
    const menu = "[data-surface-buttons] [data-subagent-menu-button]";
    await until(() => exists(menu), "the sub-agent button", 20000);
    assert.equal(await textOf(menu), "1 failed");
    assert.equal(await browser.$(menu).getAttribute("aria-label"), "Open sub-agent menu, 1 failed");
    await click(menu);
    await until(() => exists('[data-subagent-run="r1"]'), "the run in the menu", 10000);
    assert.match(await textOf("[data-subagent-menu]"), /Agent tree \(1\)Explorer: r1Failed/);
    await click('[data-subagent-run="r1"]');
    await until(() => exists('[data-side-pane] [data-side-thread="side_sub_r1"]'), "the transcript in the side pane", 20000);
    const shown = '[data-side-thread="side_sub_r1"]';
    await until(async () => (await textOf(shown)).includes("Execution Error"), "the error heading", 10000);
    assert.ok((await textOf(shown)).includes("The provider refused the request."));
    assert.ok((await textOf(shown)).includes("Read-only transcript. This side thread records the sub-agent's work"));
    assert.equal(await exists(`${shown} [data-composer-input]`), false);
    // Two side threads now: the switcher lists both.
    assert.equal(await exists("[data-side-thread-switcher]"), true);
  });
});
