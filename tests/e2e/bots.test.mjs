// Bots in the real page against the real bot store: the chip above a bot thread's composer
// creates a bot through the editor (a blank role becomes "Custom Specialist") and opens its
// thread; a role changed in the editor is still there after a reload.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const { clickOn } = realInput(() => browser);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const stored = () => inPage(async (t) => (await t.native.botsLoad()).bots);
const activeChip = async () => {
  const sel = await browser.execute(() => {
    const id = window.__torvanelTest.chat.store.getState().activeSessionId;
    return id ? `[data-chat-column="${id}"] [data-bot-chip]` : null;
  });
  return sel && (await exists(sel)) ? sel : null;
};

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
});

after(() => closeAll({ browser, driver, xvfb, home }));

describe("bots", () => {
  test("create from the chip, then change its role in the editor: the back end keeps it over a reload", async () => {
    await inPage((t) => void t.chat.store.getState().openBotThread("builtin:torv", "Torv"));
    const chip = await until(activeChip, "the bot chip of Torv's thread", 20000);
    assert.equal(await textOf(chip), "Torv");
    assert.equal(await browser.$(chip).getAttribute("title"), "Torv — Orchestrator");

    await clickOn(chip);
    await until(() => exists("[data-bot-menu] [data-bot-create]"), "the bot menu", 10000);
    assert.ok((await textOf("[data-bot-menu]")).startsWith("Torv · Orchestrator"));
    await clickOn("[data-bot-menu] [data-bot-create]");
    await until(() => exists('[data-bot-editor="new"]'), "the editor for a new bot", 10000);
    assert.ok((await textOf('[data-bot-editor="new"]')).includes("Create New Bot"));
    await browser.$('[data-bot-editor="new"] input[placeholder="e.g. DuskBot"]').setValue("Dusk");
    await clickOn('[data-bot-editor="new"] [data-bot-save]');
    await until(async () => !(await exists("[data-bot-editor]")), "the editor to close", 10000);

    const dusk = await until(async () => (await stored()).find((b) => b.name === "Dusk"), "Dusk in the bot store", 10000);
    assert.match(dusk.id, /^custom:/);
    assert.equal(dusk.role, "Custom Specialist");
    // Its thread is open, with its chip.
    await until(async () => (await inPage((t) => t.chat.store.getState().sessions.find((s) => s.id === t.chat.store.getState().activeSessionId)?.botId)) === dusk.id, "Dusk's thread", 10000);
    const duskChip = await until(async () => {
      const sel = await activeChip();
      return sel && (await textOf(sel)) === "Dusk" ? sel : null;
    }, "Dusk's chip", 10000);

    await clickOn(duskChip);
    await until(() => exists("[data-bot-menu] [data-bot-configure]"), "the menu's configure entry", 10000);
    assert.equal(await textOf("[data-bot-menu] [data-bot-configure]"), "Configure Dusk…");
    await clickOn("[data-bot-menu] [data-bot-configure]");
    const editor = `[data-bot-editor="${dusk.id}"]`;
    await until(() => exists(editor), "the editor on Dusk", 10000);
    assert.ok((await textOf(editor)).includes("Delete Bot"));
    await browser.$(`${editor} input[placeholder="e.g. PR Reviewer & QA"]`).setValue("PR Reviewer");
    await clickOn(`${editor} [data-bot-save]`);
    await until(async () => (await stored()).find((b) => b.id === dusk.id)?.role === "PR Reviewer", "the stored role", 10000);

    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.bots?.getState)) === "function", "the reloaded page", 30000);
    const after = await inPage(async (t, id) => {
      await t.bots.getState().hydrate();
      return t.bots.getState().getBot(id);
    }, dusk.id);
    assert.equal(after.role, "PR Reviewer");
    assert.equal(after.name, "Dusk");
  });
});
