// A coding agent the chat supervises, in the real app: the live bridge's spawnManagedAgent
// opens a terminal tab running `claude` (a stand-in on PATH that speaks through a raw
// terminal and logs what it reads), waits for its interface and pastes the task as one line,
// so a task holding a paste end and a CR cannot type its tail; the bridge reads the pane with
// secrets masked; the agent's finished turn (its hooks' notification sequence) sends the
// review prompt to the model in the chat that started it; `/agents` typed in the composer
// lists the agent. A turn that finishes while its chat is in the background is reviewed once
// the user opens that chat from the session strip.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, sourceDir, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
const TASK = "a \x1b[201~\r touch pwned";
const PASTED = "a [201~ touch pwned";
let xvfb, driver, browser, home, project, fake, chat, log;

const inPage = (body, ...args) => pageValue(browser, body, ...args);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const { clickOn, typeText } = realInput(() => browser);
const input = () => `[data-chat-column="${chat}"] [data-composer-input]`;
const toasts = () => browser.execute(() => [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent));
const submissions = () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []);

// `/agents` typed into the chat's composer with real keys; answers its reply.
async function agentsReply(pattern) {
  await inPage((t) => t.workbench.tabs.getState().openAgenticTab());
  await until(() => exists(input()), "the chat's composer", 20000);
  await clickOn(input());
  await until(() => browser.execute((q) => document.activeElement === document.querySelector(q), input()), "the composer focused", 5000);
  await browser.keys(["Control", "a"]);
  await browser.keys(["Backspace"]);
  await typeText("/agents");
  await until(() => browser.execute(() => [...document.querySelectorAll('[data-mentions="/"] [role=option]')][0]?.textContent?.startsWith("/agents")), "/agents first", 10000);
  await browser.keys(["Enter"]);
  return until(async () => (await toasts()).find((t) => pattern.test(t)), `the /agents reply ${pattern}`, 10000);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  const bin = join(home.home, "bin");
  mkdirSync(bin);
  copyFileSync(join(sourceDir, "tests/e2e/coding_agent_standin.py"), join(bin, "claude"));
  chmodSync(join(bin, "claude"), 0o755);
  // The terminal's login shell reads the system profile, which sets PATH afresh; the user's
  // own profile puts their bin folder first, as users do.
  writeFileSync(join(home.home, ".profile"), 'PATH="$HOME/bin:$PATH"\n');
  log = join(home.home, "agent.log");
  fake = await startFake();
  driver = await startDriver(xvfb.display, { ...home.env, SHELL: "/bin/bash", CODING_AGENT_LOG: log });
  browser = await openApp(driver, project);
  await useFakeModel(browser, fake.url, MODEL, "full");
  chat = await inPage((t) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.switchSession(id);
    return id;
  });
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("a managed coding agent", () => {
  test("spawned on the live bridge: one pasted line, masked reads, a review on its finished turn, listed by /agents", async () => {
    await agentsReply(/^Active agent: .+\. No managed sub-agents running\.$/);
    await fake.script(MODEL, [{ text: "Reviewed: the agent is done." }]);
    const before = (await fake.requests()).length;

    const opened = await inPage((t, task, id) => t.chat.store.getState().live.spawnManagedAgent(task, id), TASK, chat);
    assert.ok(opened && typeof opened.leafId === "number", JSON.stringify(opened));
    const title = await inPage((t, tabId) => t.workbench.tabs.getState().tabs.find((x) => x.id === tabId)?.title, opened.tabId);
    assert.equal(title, `claude · ${PASTED}`);

    await until(() => submissions().length > 0, "the agent to get its task", 30000).catch(async (e) => {
      const seen = await inPage((t, leaf) => t.chat.store.getState().live.readLeafBuffer(leaf), opened.leafId);
      throw new Error(`${e.message}; the pane shows: ${seen}`);
    });
    assert.deepEqual(submissions(), [{ pasted: PASTED, typed: "" }]);
    assert.equal(existsSync(join(project, "pwned")), false);

    const screen = await inPage((t, leaf) => t.chat.store.getState().live.readLeafBuffer(leaf), opened.leafId);
    assert.ok(screen.includes("? for shortcuts"), screen);
    assert.ok(screen.includes("OPENAI_API_KEY=<REDACTED>") && !screen.includes("abc123secret"), screen);

    // The stand-in reports a finished turn: the chat that started it is asked to review.
    const review = await until(async () => {
      const posts = (await fake.requests()).slice(before).filter((r) => r.method === "POST");
      return posts.map((r) => r.body).find((b) => b.includes("The Claude Code agent you are supervising has finished its turn on:"));
    }, "the review prompt at the model", 30000);
    assert.ok(JSON.stringify(JSON.parse(review).messages).includes(JSON.stringify(`\n\n> ${PASTED}\n\n`).slice(1, -1)), review);

    await agentsReply(new RegExp(`^Active: .+ · 1 managed: reviewing:${PASTED.replace(/[[\]]/g, "\\$&")}$`));
    assert.equal(submissions().length, 1);
  });

  test("a turn finished while its chat is in the background is reviewed when that chat is opened", async () => {
    const other = await inPage((t) => t.chat.store.getState().newSession());
    assert.notEqual(other, chat);
    await inPage((t, id) => t.chat.store.getState().switchSession(id), chat);
    await fake.script(MODEL, [{ text: "Reviewed the background agent." }]);
    const before = (await fake.requests()).length;
    const reviews = async () =>
      (await fake.requests())
        .slice(before)
        .filter((r) => r.method === "POST" && r.body.includes("The Claude Code agent you are supervising has finished its turn on:"));

    const opened = await inPage((t, id) => t.chat.store.getState().live.spawnManagedAgent("add a test", id), other);
    const agent = () => inPage((t, leaf) => t.managedAgents.getState().get(leaf) ?? null, opened.leafId);
    await until(async () => (await agent())?.pendingReview === true, "the review kept for its chat", 30000);
    assert.equal((await reviews()).length, 0);

    const tab = `[data-session-strip] [data-session-tab="${other}"]`;
    await browser.execute((q) => document.querySelector(q)?.scrollIntoView({ inline: "nearest", block: "nearest" }), tab);
    await clickOn(`${tab} .tv-session-title`);
    const sent = await until(async () => (await reviews())[0], "the review prompt at the model", 30000);
    assert.ok(sent.body.includes("\\n\\n> add a test\\n\\n"), sent.body);
    assert.equal(await inPage((t) => t.chat.store.getState().activeSessionId), other);
    const { pendingReview, phase } = await agent();
    assert.deepEqual({ pendingReview, phase }, { pendingReview: false, phase: "reviewing" });
    assert.equal((await reviews()).length, 1);
  });
});
