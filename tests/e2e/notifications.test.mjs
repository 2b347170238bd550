// Agent notifications in the real page: a turn that finishes in a chat the user is not looking
// at lands in the bell (and as a toast); the bell lists it, opens its chat, and leads to the
// Notifications settings.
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
const { clickOn } = realInput(() => browser);
const bell = '[data-slot="notifications"]';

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

describe("notifications", () => {
  test("a turn finishing in another chat: one bell entry with its answer; the entry opens that chat", async () => {
    assert.equal(await browser.$(bell).getAttribute("aria-label"), "Torvanel notifications");
    // The answer streams for a while, so the user has moved to another chat when it ends.
    await fake.script(MODEL, [{ text: "The build is green again.", pieces: 30, delayMs: 100 }]);
    const busy = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      return id;
    });
    const box = `[data-chat-column="${busy}"] [data-composer-input]`;
    await until(() => exists(box), "the chat's composer", 20000);
    await clickOn(box);
    await browser.keys("fix the build".split(""));
    await browser.keys(["Enter"]);
    await until(async () => ["thinking", "streaming"].includes(await inPage((t, id) => t.chat.store.getState().sessionAgentMeta[id]?.status, busy)), "the turn to start", 20000);
    const other = await inPage((t) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.switchSession(id);
      return id;
    });
    await until(async () => (await browser.$(bell).getAttribute("aria-label")) === "Torvanel notifications, 1 unread", "the unread entry", 45000);
    assert.equal(await inPage((t) => t.chat.store.getState().activeSessionId), other);

    await clickOn(bell);
    await until(() => exists("[data-bell-popover] [data-notice]"), "the bell's list", 10000);
    const entry = await textOf("[data-bell-popover] [data-notice]");
    assert.ok(entry.startsWith("Torv finished"), entry);
    assert.ok(entry.includes("The build is green again."), entry);
    await clickOn("[data-bell-popover] [data-notice]");
    await until(async () => (await inPage((t) => t.chat.store.getState().activeSessionId)) === busy, "the finished chat to open", 10000);
    await until(async () => (await browser.$(bell).getAttribute("aria-label")) === "Torvanel notifications", "the entry read", 10000);
  });

  test("Notification settings in the bell opens the Notifications page", async () => {
    await clickOn(bell);
    await until(() => exists('[data-bell-popover] [aria-label="Notification settings"]'), "the settings button", 10000);
    await clickOn('[data-bell-popover] [aria-label="Notification settings"]');
    const title = () => browser.execute(() => document.querySelector("[data-settings-window] .settings-page-title")?.textContent ?? null);
    await until(async () => (await title()) === "Notifications", "the settings window at Notifications", 10000);
  });
});
