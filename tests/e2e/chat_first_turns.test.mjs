// A new user's first turns in the real app, with the fake provider and real keys and clicks: the
// live timer counts from the turn's start, not from when the chat opened; a turn stopped with
// the Stop button keeps its text and says it stopped; a command refused with Escape shows as
// denied in its trace row, not as a failed run; and a turn refused for want of a model links
// its "Settings → Models" to the Models & Keys page of the settings tab.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const call = (body, ...args) => pageValue(browser, body, ...args);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const chatStatus = (id) => call((t, sid) => t.chat.chatStatus(sid), id);
const column = (id) => `[data-chat-column="${id}"]`;
const { clickOn, typeText } = realInput(() => browser);

// A new chat in the project's space under `mode`, shown in the app's chat column.
async function openChat(mode) {
  const id = await call(
    async (t, root, m) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      await t.chat.permissionState.writeSessionMode(sid, m);
      return sid;
    },
    project,
    mode,
  );
  await until(() => exists(`${column(id)} [data-composer-input]`), "the chat column", 20000);
  return id;
}

// Typed into the composer and sent with Enter, as a user does.
async function type(id, text) {
  await clickOn(`${column(id)} [data-composer-input]`);
  await until(() => browser.execute((q) => !!document.activeElement?.closest(q), column(id)), "the composer focused", 5000);
  await typeText(text);
  await browser.keys(["Enter"]);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await startSession(driver, [project]);
  await until(async () => (await browser.getTitle()) === "Torvanel", "the page title", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
  await browser.setTimeout({ script: 60000 });
  // A chat made before the saved ones are back would be replaced by them.
  await call(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
  });
  await until(() => call((t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("a new user's first turns", () => {
  test("with no model, the refusal's Settings → Models opens the Models & Keys page", async () => {
    const id = await openChat("ask");
    await type(id, "hello");
    const link = `${column(id)} [data-error-card] a[data-settings-link="models"]`;
    await until(() => exists(link), "the link in the refusal", 30000);
    assert.match(await textOf(`${column(id)} [data-error-card]`), /Settings → Models/);
    await clickOn(link);
    const page = '[data-settings-tab] [data-settings-section="models"]';
    await until(() => exists(page), "the Models & Keys page", 10000);
    assert.equal(await textOf('[data-settings-tab] [aria-current="page"]'), "Models & Keys");
    await clickOn("[data-settings-tab] .tv-settings-back");
    await until(async () => !(await exists(page)), "the settings closed");
  });

  test("two seconds into a turn the timer reads under five seconds, though the chat opened long before", async () => {
    await useFakeModel(browser, fake.url, MODEL, "full");
    await fake.script(MODEL, [{ text: "", holdOpen: true }]);
    const id = await openChat("full");
    await sleep(8000);
    await type(id, "think for a while");
    await until(() => exists(`${column(id)} [data-working]`), "the working row", 20000);
    await sleep(2000);
    const shown = await textOf(`${column(id)} [data-working] .tv-meta`);
    const m = shown.match(/^(?:(\d+)m )?(\d+)s$/);
    assert.ok(m, `a time: ${JSON.stringify(shown)}`);
    const seconds = Number(m[1] ?? 0) * 60 + Number(m[2]);
    assert.ok(seconds < 5, `the timer reads ${shown}`);
    await call((t, sid) => t.chat.runtime.stopSession(sid), id);
    await until(async () => ["ready", "error"].includes(await chatStatus(id)), "the stop");
  });

  test("Stop keeps the reply's text and marks it stopped", async () => {
    await useFakeModel(browser, fake.url, MODEL, "full");
    await fake.script(MODEL, [{ text: "Partial answer so far", holdOpen: true }]);
    const id = await openChat("full");
    await type(id, "write a long essay");
    await until(async () => (await textOf(column(id))).includes("Partial answer so far"), "the partial text", 30000);
    await clickOn(`${column(id)} [aria-label="Stop generation"]`);
    await until(() => exists(`${column(id)} [data-stopped]`), "the stopped mark", 15000);
    assert.equal(await textOf(`${column(id)} [data-stopped]`), "Stopped");
    assert.ok((await textOf(column(id))).includes("Partial answer so far"));
  });

  test("a command refused with Escape shows denied, not a failed run", async () => {
    await useFakeModel(browser, fake.url, MODEL, "ask");
    const file = join(project, "refused");
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_refused", name: "run_command", arguments: { command: `touch ${file}` } }] }, { text: "Understood." }]);
    const id = await openChat("ask");
    await type(id, "make refused");
    await until(() => exists(`${column(id)} [data-permission-card]`), "the permission card", 30000).catch(async (error) => {
      throw new Error(`${error.message}; the chat shows ${JSON.stringify((await textOf(column(id))).slice(-400))}`);
    });
    await browser.keys(["Escape"]);
    await until(async () => ["ready", "error"].includes(await chatStatus(id)) && (await textOf(column(id))).includes("Understood."), "the turn's end", 45000);
    assert.equal(existsSync(file), false);
    await browser.execute((c) => document.querySelectorAll(`${c} details[data-process]`).forEach((d) => (d.open = true)), column(id));
    const row = `${column(id)} [data-tool-card="run_command"][data-trace-node]`;
    await until(() => exists(row), "the command's trace row", 10000);
    const meta = await browser.$(`${row} .tv-trace-meta`).getAttribute("data-trace-meta");
    assert.equal(meta, "denied");
    assert.equal(await exists(`${row} [data-exit-code]`), false);
  });

  test("the trace row's details keep their two actions apart", async () => {
    await useFakeModel(browser, fake.url, MODEL, "full");
    const lines = Array.from({ length: 12 }, (_, i) => `line-${i + 1}`).join("\\n");
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_lines", name: "run_command", arguments: { command: `printf '${lines}\\n'` } }] }, { text: "Printed." }]);
    const id = await openChat("full");
    await type(id, "print lines");
    await until(async () => ["ready", "error"].includes(await chatStatus(id)) && (await textOf(column(id))).includes("Printed."), "the turn's end", 45000);
    await browser.execute((c) => document.querySelectorAll(`${c} details[data-process]`).forEach((d) => (d.open = true)), column(id));
    const row = `${column(id)} [data-tool-card="run_command"][data-trace-node]`;
    await clickOn(`${row} .tv-trace-row`);
    await until(() => exists(`${row} [data-trace-more]`), "the more-lines action");
    const gap = await browser.execute((r) => {
      const more = document.querySelector(`${r} [data-trace-more]`).getBoundingClientRect();
      const full = document.querySelector(`${r} [data-trace-full]`).getBoundingClientRect();
      return full.top >= more.bottom ? 99 : full.left - more.right;
    }, row);
    assert.ok(gap >= 8, `the two actions ${gap} px apart`);
  });
});
