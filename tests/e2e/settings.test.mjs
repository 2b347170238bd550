// The settings window in the real app, reached the ways a user reaches it: a refused turn's
// "Configure API Keys / Models" opens the settings tab at Models & Keys with the title bar in
// settings mode; Ctrl+F takes the search; a searched row opens its page, scrolls into view and
// flashes; "Back to workspace" shows the chat again; an agent command of the user's own is
// added, probed, signed in and removed on the External Agents page; and without the workspace surface the
// same window is a dialog that Escape in the search does not close.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, sourceDir, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;

const call = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const column = (id) => `[data-chat-column="${id}"]`;
const { clickOn, typeText } = realInput(() => browser);
const TAB = "[data-settings-tab]";
const SEARCH = "[data-settings-search]";

// A real click on an element scrolled into the middle of its pane first.
async function press(sel) {
  await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ block: "center" }), sel);
  await clickOn(sel);
}

async function clickButton(scope, label) {
  const sel = await browser.execute(
    (q, text) => {
      document.querySelectorAll("[data-test-target]").forEach((el) => el.removeAttribute("data-test-target"));
      const hit = [...document.querySelectorAll(`${q} button`)].find((b) => b.textContent.trim() === text);
      if (!hit) return null;
      hit.setAttribute("data-test-target", "");
      return `${q} button[data-test-target]`;
    },
    scope,
    label,
  );
  assert.ok(sel, `a "${label}" button in ${scope}`);
  await press(sel);
}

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

describe("the settings window", () => {
  test("a refused turn's Configure API Keys / Models opens the settings tab at Models & Keys", async () => {
    await fake.script(MODEL, [{ status: 401 }]);
    const id = await call((t, root) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      return sid;
    }, project);
    await until(() => exists(`${column(id)} [data-composer-input]`), "the chat column", 20000);
    await clickOn(`${column(id)} [data-composer-input]`);
    await typeText("hello");
    await browser.keys(["Enter"]);
    await until(() => exists(`${column(id)} [data-error-card]`), "the refusal", 30000);
    assert.match(await textOf(`${column(id)} [data-error-card]`), /Request failed/);

    await clickOn(`${column(id)} [data-configure-models]`);
    await until(() => exists(`${TAB} [data-settings-section="models"]`), "the Models & Keys page", 10000);
    assert.equal(await textOf(`${TAB} [aria-current="page"]`), "Models & Keys");
    assert.match(await textOf(".titlebar-left"), /Settings/);
    const tabs = await call((t) =>
      t.workbench.tabs
        .getState()
        .tabs.filter((x) => x.kind === "settings")
        .map((x) => x.title),
    );
    assert.deepEqual(tabs, ["Settings"]);
  });

  test("Ctrl+F focuses the search and selects its text", async () => {
    await clickOn(SEARCH);
    await typeText("keys");
    await clickOn(`${TAB} main`);
    await until(async () => !(await browser.execute((q) => document.activeElement?.matches(q), SEARCH)), "the search left");
    await browser.keys(["Control", "f"]);
    await browser.keys(["Control"]);
    await until(() => browser.execute((q) => document.activeElement?.matches(q), SEARCH), "the search focused", 5000);
    const sel = await browser.execute((q) => {
      const el = document.querySelector(q);
      return [el.selectionStart, el.selectionEnd, el.value.length];
    }, SEARCH);
    assert.deepEqual(sel, [0, 4, 4]);
  });

  test("push to talk, its row and Enter open Voice & Speech and flashes its activation row", async () => {
    await clickOn(SEARCH);
    await browser.keys(["Control", "a"]);
    await browser.keys(["Control"]);
    await typeText("push to talk");
    await until(() => exists(`${TAB} [role="listbox"] [data-result-row="voice-mode"]`), "the result", 5000);
    // The page and its row score alike (the words are in both their terms): the page comes
    // first, the row second.
    assert.equal(
      await browser.execute(() => document.querySelector('[data-settings-tab] [role="option"][aria-selected="true"]')?.dataset.resultRow ?? "page"),
      "page",
    );
    await browser.keys(["ArrowDown"]);
    await browser.keys(["Enter"]);
    const row = `${TAB} [data-settings-row="voice-mode"]`;
    await until(() => exists(`${row}[data-flashing]`), "the flashing row", 5000);
    assert.equal(await textOf(`${TAB} [aria-current="page"]`), "Voice & Speech");
    assert.equal(await browser.execute((q) => document.querySelector(q).value, SEARCH), "");
    await until(
      () =>
        browser.execute((q) => {
          const r = document.querySelector(q).getBoundingClientRect();
          return r.top >= 0 && r.bottom <= window.innerHeight;
        }, row),
      "the row in view",
      5000,
    );
  });

  test("Back to workspace closes the settings tab and shows the chat", async () => {
    await clickOn(`${TAB} .tv-settings-back`);
    await until(async () => !(await exists(TAB)), "the settings tab closed", 5000);
    const state = await call((t) => {
      const m = t.workbench.tabs.getState();
      return {
        settings: m.tabs.some((x) => x.kind === "settings"),
        session: t.chat.store.getState().activeSessionId,
      };
    });
    assert.equal(state.settings, false);
    await until(() => exists(`${column(state.session)} [data-composer-input]`), "the chat shown", 5000);
    assert.doesNotMatch(await textOf(".titlebar-left"), /Settings/);
  });

  test("a command of the user's own is added as an agent, its details probe it, its sign-in signs in, and Remove removes it", async () => {
    await browser.execute(() => window.dispatchEvent(new CustomEvent("torvanel:open-settings", { detail: { tab: "acp" } })));
    await until(() => exists(`${TAB} [data-settings-section="acp"]`), "the External Agents page", 10000);
    await clickButton(TAB, "Add a command of your own");
    const form = `${TAB} [data-custom-agent-form]`;
    await until(() => exists(form), "the custom agent form", 5000);
    const fill = async (label, text) => {
      const sel = await browser.execute(
        (q, l) => {
          const field = [...document.querySelectorAll(`${q} label`)].find((x) => x.textContent.startsWith(l));
          field?.querySelector("input, textarea")?.setAttribute("data-test-field", l);
          return field ? `${q} [data-test-field="${l}"]` : null;
        },
        form,
        label,
      );
      await press(sel);
      await typeText(text);
    };
    await fill("Display name", "Stub Agent");
    await fill("Command", process.execPath);
    await fill("Args", join(sourceDir, "tests", "support", "acp", "agent.mjs"));
    await fill("Environment", 'ACP_FIXTURE={"signIn":{"id":"stub-login","name":"Stub login"}}');
    await clickButton(form, "Save agent");
    const card = `${TAB} [data-agent-card="stub-agent"]`;
    await until(() => exists(card), "the agent listed", 15000);
    await clickOn(`${card} [data-agent-strip]`);
    await until(async () => (await textOf(`${card} [data-agent-status]`)) === "Installed, but not signed in.", "the probe", 30000);
    assert.match(await textOf(`${card} [data-agent-strip]`), /Sign-in needed/);
    await clickButton(card, "Sign in with Stub login");
    await until(async () => (await textOf(`${card} [data-agent-note]`)) === "Signed in.", "the sign-in", 30000);
    assert.equal(await textOf(`${card} [data-agent-status]`), "Initialized v1");
    assert.match(await textOf(`${card} [data-agent-strip]`), /Connected/);
    const saved = await call(async (t) => (await t.native.acpListAgents()).find((a) => a.id === "stub-agent"));
    assert.deepEqual(saved.env, { ACP_FIXTURE: '{"signIn":{"id":"stub-login","name":"Stub login"}}' });
    await clickButton(card, "Remove agent");
    await until(async () => !(await exists(card)), "the agent removed", 15000);
    const listed = await call(async (t) => (await t.native.acpListAgents()).map((a) => a.id));
    assert.ok(!listed.includes("stub-agent"), JSON.stringify(listed));
    await clickOn(`${TAB} .tv-settings-back`);
    await until(async () => !(await exists(TAB)), "the settings tab closed", 5000);
  });

  test("without the surface, the dialog opens at Models & Keys, Escape in the search keeps it, Close settings closes it", async () => {
    const url = new URL(await browser.getUrl());
    url.searchParams.set("surface", "0");
    await browser.url(url.toString());
    await until(() => browser.execute(() => typeof window.__torvanelTest?.workbench?.tabs === "object"), "the page again", 30000);
    await until(() => call((t) => t.workbench.tabs.getState().booted), "the spaces restore", 20000);
    const dialog = '[role="dialog"] [data-settings-window]';
    await browser.execute(() =>
      window.dispatchEvent(
        new CustomEvent("torvanel:open-settings-tab", {
          detail: { tab: "models" },
        }),
      ),
    );
    await until(() => exists(`${dialog} [data-settings-section="models"]`), "the dialog at Models & Keys", 10000);
    assert.equal(await exists(TAB), false);
    await clickOn(`${dialog} ${SEARCH}`);
    await typeText("shell");
    await until(() => exists(`${dialog} [role="listbox"]`), "the results", 5000);
    await browser.keys(["Escape"]);
    await until(async () => (await browser.execute((q) => document.querySelector(q)?.value, `${dialog} ${SEARCH}`)) === "", "the search cleared", 5000);
    assert.equal(await exists(dialog), true);
    assert.equal(await textOf(`${dialog} .tv-settings-back`), "Close settings");
    await clickOn(`${dialog} .tv-settings-back`);
    await until(async () => !(await exists(dialog)), "the dialog closed", 5000);
  });
});
