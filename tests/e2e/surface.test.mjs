// The chat-centred workspace surface, the page's default layout: the active tab opens in
// the chat's side pane at the width rule's size, a terminal, the chat's draft and a Markdown
// tab keep their state through tab and session switches, and a session's side pane comes
// back with it.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { inPage as harnessInPage, startDriver, startSession, startXvfb, tempHome, until } from "./harness.mjs";

let xvfb, driver, browser, home, project;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const inPage = async (body, ...args) => {
  const r = await harnessInPage(browser, body, ...args);
  if (r.failed !== undefined) throw new Error(r.failed);
  return r.ok;
};
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const tabs = () => inPage((t) => t.workbench.tabs.getState().tabs.map((x) => ({ id: x.id, kind: x.kind, leaf: x.activeLeafId ?? null })));
const activate = (id) => inPage((t, i) => t.workbench.tabs.getState().activateTab(i), id);
// The Markdown tab's scrolling element and its position.
const scrollOf = (id, to) =>
  browser.execute(
    (i, v) => {
      const host = document.querySelector(`[data-host-tab="${i}"]`);
      const el = [host, ...host.querySelectorAll("*")].find((e) => e.scrollHeight > e.clientHeight + 10 && /auto|scroll/.test(getComputedStyle(e).overflowY));
      if (!el) return -1;
      if (v !== null) el.scrollTop = v;
      return el.scrollTop;
    },
    id,
    to ?? null,
  );
const shownHost = () => browser.execute(() => document.querySelector("[data-host-tab][data-shown]")?.getAttribute("data-host-tab") ?? null);

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "long.md"), Array.from({ length: 400 }, (_, i) => `Paragraph ${i} with some words in it.\n`).join("\n"));
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash" });
  browser = await startSession(driver, [project]);
  await until(async () => /Torvanel/.test(await browser.getTitle()), "the page title", 30000);
  await until(() => exists("[data-workspace-surface]"), "the surface", 30000);
  await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat handle", 30000);
  await browser.setTimeout({ script: 60000 });
  await inPage(async (t) => {
    await t.hydrated();
    await t.chat.store.getState().hydrateSessions();
  });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  driver?.stop();
  xvfb?.stop();
  home?.remove();
});

describe("workspace surface", () => {
  test("tabs open in the chat's side pane and keep their state through tab and session switches", async () => {
    const first = await inPage((t, root) => {
      const s = t.chat.store.getState();
      const id = s.newSession();
      s.setSessionWorktree(id, root, null);
      s.switchSession(id);
      return id;
    }, project);
    await until(() => exists(`[data-chat-column="${first}"] textarea`), "the chat column");
    // A draft in the composer.
    await browser.$(`[data-chat-column="${first}"] textarea`).setValue("draft that stays");

    // A terminal tab: it opens in the side pane.
    const term = await inPage((t) => t.workbench.tabs.getState().newTab());
    await until(() => exists(`[data-side-pane] [data-side-tab="${term}"]`), "the terminal in the side pane", 10000);
    const { leaf } = (await tabs()).find((x) => x.id === term);
    await until(async () => /[$#]/.test((await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf)) ?? ""), "the bash prompt", 20000);
    await inPage((t) => t.chat.store.getState().live.injectIntoActivePty("echo scrollback-$((6*7))\r"));
    await until(async () => /scrollback-42/.test((await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 50), leaf)) ?? ""), "the echo");

    // The shown width follows the rule for the measured row.
    const [row, width] = await browser.execute(() => [document.querySelector(".tv-surface-row").getBoundingClientRect().width, Number(document.querySelector("[data-side-pane]").getAttribute("data-width"))]);
    assert.equal(width, Math.round(Math.min(Math.max(280, Math.min(1400, row - 280)), Math.max(280, Math.round(row * 0.5)))));

    // A Markdown tab, scrolled.
    const md = await inPage((t, p) => t.workbench.tabs.getState().newMarkdownTab(p), join(project, "long.md"));
    await until(() => exists(`[data-host-tab="${md}"] [data-slot=markdown]`), "the Markdown view", 15000);
    await until(async () => (await shownHost()) === String(md), "the Markdown tab shown");
    await until(async () => (await scrollOf(md)) >= 0, "the Markdown text laid out", 10000);
    const scrolled = await scrollOf(md, 900);
    assert.ok(scrolled > 0);

    // Back to the terminal and to the Markdown tab: both views stayed.
    await activate(term);
    await until(async () => (await shownHost()) === String(term), "the terminal shown");
    await activate(md);
    await until(async () => (await shownHost()) === String(md), "the Markdown tab again");
    assert.equal(await scrollOf(md), scrolled);

    // The terminal view's width against the pane's, sampled from here on; `stop` answers how
    // many samples saw it narrower (a shell squeezed to a few columns by the pane's animation).
    await browser.execute((i) => {
      const full = Number(document.querySelector("[data-side-pane]").getAttribute("data-width"));
      let narrower = 0;
      const timer = setInterval(() => {
        const w = document.querySelector(`[data-host-tab="${i}"]`)?.getBoundingClientRect().width ?? full;
        if (w < full - 1) narrower++;
      }, 5);
      window.__termWidths = { stop: () => (clearInterval(timer), narrower) };
    }, term);
    // Another session, of another space (an empty chat of the same space would be reused):
    // its pane is closed; back again: the pane and its active tab return.
    const second = await inPage((t, f) => {
      const s = t.chat.store.getState();
      const mine = s.sessions.find((x) => x.id === f).spaceId;
      const other = t.workbench.spaces.getState().spaces.find((x) => x.id !== mine)?.id ?? "surface-test-space";
      const id = s.newSession(other);
      s.switchSession(id);
      return id;
    }, first);
    assert.notEqual(second, first);
    await until(async () => !(await exists("[data-side-pane]")), "the second session's closed pane", 5000);
    await inPage((t, id) => t.chat.store.getState().switchSession(id), first);
    await until(() => exists(`[data-side-pane] [data-side-tab="${md}"][aria-selected=true]`), "the first session's pane with its active tab", 5000);
    await sleep(400);
    // While the pane closed and reopened, the terminal's view kept its width: a shell is not
    // squeezed to a few columns by the animation.
    assert.equal(await browser.execute(() => window.__termWidths.stop()), 0);
    assert.equal(await browser.$(`[data-chat-column="${first}"] textarea`).getValue(), "draft that stays");
    const buffer = await inPage((t, l) => t.chat.store.getState().live.readLeafBuffer(l, 80), leaf);
    assert.match(String(buffer), /scrollback-42/);
    await sleep(200);
    assert.equal(await scrollOf(md), scrolled);
  });
});
