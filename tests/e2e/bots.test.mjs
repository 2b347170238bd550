// Bots in the real page against the real bot store: the chip above a bot thread's composer
// creates a bot through the editor (a blank role becomes "Custom Specialist") and opens its
// thread; a role changed in the editor is still there after a reload. The Bots & Memory page,
// reached from the bell's "Notification settings" and the page list: "Configure →" on Planner
// edits it for good, the permanent default bot's switch turns Torv off, and the memory scan
// reads the pinned chat through the fake provider.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

let xvfb, driver, browser, home, project, fake;
const MODEL = "qwen3";
const inPage = (body, ...args) => pageValue(browser, body, ...args);
const { clickOn, boxOf, centre, pointer } = realInput(() => browser);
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
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

// A row of the settings page brought into view, then clicked for real.
async function clickInPage(sel) {
  await until(() => exists(sel), sel, 10000);
  await browser.execute((q) => document.querySelector(q).scrollIntoView({ block: "center" }), sel);
  await clickOn(sel);
}

// The bell's "Notification settings", then "Bots & Memory" in the settings window's page list.
async function openBotsPage() {
  // From the workspace: a settings view left open by a case before covers the title bar.
  if (await exists(".tv-settings-back")) await clickOn(".tv-settings-back");
  await until(() => exists('[data-slot="notifications"]'), "the bell", 10000);
  await clickOn('[data-slot="notifications"]');
  await until(() => exists('[data-bell-popover] [aria-label="Notification settings"]'), "the bell's settings button", 10000);
  await clickOn('[data-bell-popover] [aria-label="Notification settings"]');
  await until(() => exists('nav[aria-label="Settings pages"] [data-settings-page="bots"]'), "the page list", 10000);
  await clickOn('nav[aria-label="Settings pages"] [data-settings-page="bots"]');
  await until(() => exists(".tv-bots-page"), "the Bots & Memory page", 10000);
}

describe("bots", () => {
  test("create from the chip, then change its role in the editor: the back end keeps it over a reload", async () => {
    // A chat without a bot has the chip too.
    await inPage((t) => {
      const s = t.chat.store.getState();
      s.switchSession(s.newSession());
    });
    const plain = await until(activeChip, "the bot chip of a chat without a bot", 20000);
    assert.equal(await textOf(plain), "No Bot");
    await inPage((t) => void t.chat.store.getState().openBotThread("builtin:torv", "Torv"));
    const chip = await until(activeChip, "the bot chip of Torv's thread", 20000);
    assert.equal(await textOf(chip), "Torv");
    assert.equal(await browser.$(chip).getAttribute("title"), "Torv — Orchestrator");

    await clickOn(chip);
    await until(() => exists("[data-bot-menu] [data-bot-create]"), "the bot menu", 10000);
    assert.ok((await textOf("[data-bot-menu]")).startsWith("Torv · Orchestrator"));
    const openNew = async () => {
      await clickOn(chip);
      await until(() => exists("[data-bot-menu] [data-bot-create]"), "the bot menu", 10000);
      await clickOn("[data-bot-menu] [data-bot-create]");
      await until(() => exists('[data-bot-editor="new"]'), "the editor for a new bot", 10000);
    };
    const pressBeside = async () => {
      const [, height] = await browser.execute(() => [innerWidth, innerHeight]);
      await pointer(8, height - 8, 1);
    };
    const nameField = '[data-bot-editor="new"] input[placeholder="e.g. DuskBot"]';
    await clickOn("[data-bot-menu] [data-bot-create]");
    await until(() => exists('[data-bot-editor="new"]'), "the editor for a new bot", 10000);
    assert.ok((await textOf('[data-bot-editor="new"]')).includes("Create New Bot"));
    // Untouched, a press beside it just closes it.
    await pressBeside();
    await until(async () => !(await exists("[data-bot-editor]")), "the untouched editor closed", 10000);
    assert.equal(await exists("[data-discard-bot]"), false);
    // Once something is typed, a press beside it asks first: Keep editing keeps the text, Discard
    // closes it and creates nothing.
    await openNew();
    await browser.$(nameField).setValue("Gone");
    await pressBeside();
    await until(() => exists("[data-discard-bot]"), "the discard question", 10000);
    assert.match(await textOf("[data-discard-bot]"), /Discard this new bot\?/);
    await clickOn("[data-discard-bot] [data-slot=alert-dialog-cancel]");
    await until(async () => !(await exists("[data-discard-bot]")), "the question gone", 10000);
    assert.equal(await browser.$(nameField).getValue(), "Gone");
    await pressBeside();
    await until(() => exists("[data-discard-bot]"), "the discard question again", 10000);
    await clickOn("[data-discard-bot] [data-slot=alert-dialog-action]");
    await until(async () => !(await exists("[data-bot-editor]")), "the discarded editor closed", 10000);
    assert.equal((await stored()).some((b) => b.name === "Gone"), false);
    await openNew();
    await browser.$(nameField).setValue("Dusk");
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

  test("the bell's Notification settings, then Bots & Memory (Torv first): Configure → on Planner edits it for good", async () => {
    await openBotsPage();
    const planner = '.tv-bots-page [data-bot-row="builtin:planner"]';
    await until(() => exists(planner), "Planner among the configured bots", 10000);
    // The back end's order, the orchestrator first.
    assert.equal(await browser.execute(() => document.querySelector(".tv-bots-page [data-bot-row]")?.getAttribute("data-bot-row")), "builtin:torv");
    await clickInPage(`${planner} .tv-bots-configure`);
    const editor = '[data-bot-editor="builtin:planner"]';
    await until(() => exists(editor), "the editor on Planner", 10000);
    await browser.$(`${editor} input[placeholder="e.g. PR Reviewer & QA"]`).setValue("Release Planner");
    await clickOn(`${editor} [data-bot-save]`);
    await until(async () => (await stored()).find((b) => b.id === "builtin:planner")?.role === "Release Planner", "Planner's stored role", 10000);
    await until(async () => (await textOf(planner)).includes("Release Planner"), "the row showing the new role", 10000);

    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.bots?.getState)) === "function", "the reloaded page", 30000);
    const planned = await inPage(async (t) => {
      await t.bots.getState().hydrate();
      return t.bots.getState().getBot("builtin:planner");
    });
    assert.equal(planned.role, "Release Planner");
  });

  test("Permanent default bot (Torv) off writes the setting and disables Torv", async () => {
    await openBotsPage();
    const row = '.tv-bots-page [aria-label="Permanent default bot (Torv)"]';
    await until(() => exists(row), "the permanent default bot's switch", 10000);
    assert.equal(await browser.$(row).getAttribute("aria-checked"), "true");
    await clickInPage(row);
    await until(async () => (await browser.$(row).getAttribute("aria-checked")) === "false", "the switch off", 10000);
    await until(async () => (await stored()).find((b) => b.id === "builtin:torv")?.enabled === false, "Torv disabled in the bot store", 10000);
    const settings = join(home.env.XDG_DATA_HOME, "app.torvanel", "torvanel-settings.json");
    await until(() => JSON.parse(readFileSync(settings, "utf8")).permanentDefaultBotEnabled === false, "the setting written", 10000);
  });

  test("the memory scan reads the pinned chat through the model and reports one note", async () => {
    // The reload of the first case left the page without the fake model's preset.
    await useFakeModel(browser, fake.url, MODEL, "full");
    await inPage(
      (t, id) =>
        t.native.sessionSaveMessages(id, [
          { id: "scan-u1", role: "user", parts: [{ type: "text", text: "Please remember that this project's database is PostgreSQL 16, running in the compose file's db service, and that migrations live in db/migrations." }] },
          { id: "scan-a1", role: "assistant", parts: [{ type: "text", text: "Noted: PostgreSQL 16 in the compose db service, with the migrations kept in db/migrations. I will use that when I touch the schema." }] },
        ]),
      "ask-torvanel-eternal",
    );
    const note = [{ kind: "fact", title: "Database is PostgreSQL 16", content: "The project runs PostgreSQL 16 in the compose db service.", tags: ["db"], importance: 0.8 }];
    await fake.script(MODEL, [{ text: JSON.stringify(note) }]);
    // The test homes start with memory off; its own switch on the page turns it on.
    const enable = '.tv-bots-page [aria-label="Enable memory"]';
    await until(() => exists(enable), "the memory switch", 10000);
    if ((await browser.$(enable).getAttribute("aria-checked")) !== "true") await clickInPage(enable);
    await until(async () => (await inPage(async (t) => (await t.native.harnessMemoryGetState())?.enabled)) === true, "memory on", 10000);
    const scan = ".tv-bots-page [data-memory-scan]";
    await until(() => exists(scan), "the memory panel's scan", 10000);
    await clickInPage(scan);
    await until(async () => (await textOf(".tv-bots-page [data-memory-scan-result]")) !== "", "the scan's report", 30000);
    assert.equal(await textOf(".tv-bots-page [data-memory-scan-result]"), "Added 1 note from 1 conversation.");

    // An edit made on the page is the back end's too, and so is still there after a reload.
    const backItems = () => inPage(async (t) => (await t.native.harnessMemoryGetState()).items.map((i) => ({ id: i.id, content: i.content, source: i.source })));
    const [kept] = await until(async () => {
      const items = await backItems();
      return items.length === 1 && items;
    }, "the scanned note in the back end", 10000);
    const noteRow = `.tv-bots-page [data-memory-note="${kept.id}"]`;
    // The page's row takes the back end's id once the back end has answered the save.
    await until(() => exists(noteRow), "the note's row under the back end's id", 10000).catch(async (error) => {
      const rows = await browser.execute(() => [...document.querySelectorAll("[data-memory-note]")].map((e) => e.getAttribute("data-memory-note")));
      throw new Error(`${error.message}; rows: ${rows.join(", ")}`);
    });
    // The row's actions show while the pointer is over it.
    const hover = async () => {
      await browser.execute((q) => document.querySelector(q).scrollIntoView({ block: "center" }), noteRow);
      const c = centre(await boxOf(noteRow));
      await pointer(c.x, c.y, 0);
    };
    // In a window 600 px tall, the buttons that answer an edit or a delete come into view
    // within the panel's own list, with no scrolling inside it: they are pressed where they are.
    const size = await browser.getWindowSize();
    await browser.setWindowSize(size.width, 600);
    await until(async () => (await browser.execute(() => innerHeight)) <= 600, "the short window", 10000);
    const inView = (sel) =>
      browser.execute((q) => {
        const el = document.querySelector(q);
        if (!el) return "missing";
        const r = el.getBoundingClientRect();
        for (let box = el.parentElement; box; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (!/(auto|scroll|hidden)/.test(style.overflowY)) continue;
          const b = box.getBoundingClientRect();
          if (r.top < b.top - 1 || r.bottom > b.bottom + 1) return `outside ${box.className} (${Math.round(r.top)}–${Math.round(r.bottom)} in ${Math.round(b.top)}–${Math.round(b.bottom)})`;
        }
        return r.top >= 0 && r.bottom <= innerHeight ? "shown" : `outside the window (${Math.round(r.top)}–${Math.round(r.bottom)})`;
      }, sel);
    const pressShown = async (sel, what) => {
      await until(async () => (await inView(sel)) === "shown", what, 5000).catch(async (error) => {
        throw new Error(`${error.message}: ${await inView(sel)}`);
      });
      await clickOn(sel);
    };
    try {
      await hover();
      await clickOn(`${noteRow} [aria-label="Edit Database is PostgreSQL 16"]`);
      await browser.$(`${noteRow} textarea[aria-label="Content"]`).setValue("The project runs PostgreSQL 17 since the upgrade.");
      await pressShown(`${noteRow} [data-memory-save]`, "Save in view");
      await until(async () => (await backItems())[0]?.content === "The project runs PostgreSQL 17 since the upgrade.", "the edit in the back end", 10000);
      await hover();
      await clickOn(`${noteRow} [aria-label="Delete Database is PostgreSQL 16"]`);
      await pressShown(`${noteRow} [role="alertdialog"] button:not([data-memory-delete])`, "the question's Cancel in view");
      await until(async () => !(await exists(`${noteRow} [role="alertdialog"]`)), "the question gone", 5000);
    } finally {
      await browser.setWindowSize(size.width, size.height);
    }
    await until(async () => (await backItems())[0]?.content === "The project runs PostgreSQL 17 since the upgrade.", "the edit in the back end", 10000);
    assert.deepEqual(await backItems(), [{ id: kept.id, content: "The project runs PostgreSQL 17 since the upgrade.", source: "manual" }]);
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat)) === "object", "the reloaded page", 30000);
    await openBotsPage();
    await until(async () => (await textOf(noteRow)).includes("PostgreSQL 17 since the upgrade."), "the edited note after the reload", 15000);
    assert.ok((await textOf(noteRow)).includes("edited"));

    // A delete confirmed on the page leaves the back end without the note.
    await hover();
    await clickInPage(`${noteRow} [aria-label="Delete Database is PostgreSQL 16"]`);
    await until(() => exists(`${noteRow} [role="alertdialog"]`), "the delete question", 5000);
    await clickInPage(`${noteRow} [data-memory-delete]`);
    await until(async () => (await backItems()).length === 0, "the note gone from the back end", 10000);
  });
});
