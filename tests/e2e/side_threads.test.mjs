// Side threads in the real page: "Open side thread" in the chat's button row opens the side
// pane on a new side thread whose turns go to the provider as its own conversation, and the
// sub-agent button opens a failed delegated run as a read-only transcript.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, openApp, pageValue, realInput, startDriver, startFake, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
// How the back end words the provider's 401.
const REFUSED = "Authentication failed — check your API key in Settings -> Models.";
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
    // The switcher is there over a single side thread too: it holds "New side thread".
    assert.equal(await exists("[data-side-thread-switcher]"), true);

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

  test("a delegated run the provider refuses: the button reads 1 failed and its run opens read-only with the error", async () => {
    const main = await inPage((t) => t.chat.store.getState().activeSessionId);
    await click('[data-side-pane] [aria-label="Collapse side pane"]');
    // The parent's turn delegates; the delegated run reads one file, then its next model call is
    // refused (401); the parent then answers with the tool's failure in hand. The parent waits
    // for the run, so the four calls come in this order.
    await fake.script(MODEL, [
      { toolCalls: [{ id: "call_delegate", name: "delegate_task", arguments: { role: "explorer", objective: "Map the project" } }] },
      { toolCalls: [{ id: "call_child_read", name: "read_file", arguments: { path: "README.md" } }] },
      { status: 401 },
      { text: "The explorer could not run." },
    ]);
    const before = (await fake.requests()).filter((r) => r.method === "POST").length;
    const column = `[data-chat-column="${main}"]`;
    await click(`${column} [data-composer-input]`);
    await browser.keys([..."map the project with an explorer", "Enter"]);
    await until(async () => (await textOf(column)).includes("The explorer could not run."), "the parent's answer", 60000).catch(async (error) => {
      throw new Error(`${error.message}; the chat shows ${JSON.stringify((await textOf(column)).slice(-400))}`);
    });
    const posts = (await fake.requests()).filter((r) => r.method === "POST").slice(before);
    assert.equal(posts.length, 4, JSON.stringify(posts.map((p) => p.body.slice(0, 200))));
    const [, child, , followUp] = posts.map((p) => JSON.parse(p.body));
    // The refused call is the run's own conversation: its task as the user's message, none of the parent's.
    const asked = child.messages.filter((m) => m.role === "user").map((m) => JSON.stringify(m.content));
    assert.equal(asked.length, 1, JSON.stringify(asked));
    assert.ok(asked[0].includes("Map the project"), asked[0]);
    assert.ok(!JSON.stringify(child).includes("map the project with an explorer"));
    const answer = followUp.messages.find((m) => m.role === "tool" && m.tool_call_id === "call_delegate");
    assert.ok(answer && JSON.stringify(answer.content).includes("Authentication failed"), JSON.stringify(answer));

    // The delegation's card in the main chat names the role that failed.
    await browser.execute((c) => document.querySelectorAll(`${c} details[data-process]`).forEach((d) => (d.open = true)), column);
    const card = `${column} [data-tool-card="delegate_task"][data-trace-node]`;
    await until(() => exists(card), "the delegation's trace row", 10000);
    // The row reached while the run was still going follows the call to its end.
    await until(async () => (await browser.$(card).getAttribute("data-status")) === "failed", "the delegation's row marked failed", 10000);
    await click(`${card} .tv-trace-row`);
    await until(async () => (await textOf(`${card} [data-trace-body]`)).includes(`explorer: ${REFUSED}`), "the failure in the delegation's card", 10000).catch(async (error) => {
      throw new Error(`${error.message}; the card shows ${JSON.stringify(await textOf(card))}`);
    });

    const runs = await inPage((t, id) => t.chat.store.getState().sessionSubagents[id] ?? [], main);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const run = runs[0];
    assert.equal(run.status, "failed");
    assert.equal(run.role, "explorer");
    assert.equal(run.objective, "Map the project");
    assert.equal(run.error, REFUSED);
    // The run's one call is its one step, ended with the call.
    assert.deepEqual(
      (run.steps ?? []).map((s) => [s.callId, s.label, s.status === "running"]),
      [["call_child_read", "read_file", false]],
      JSON.stringify(run.steps),
    );

    const menu = "[data-surface-buttons] [data-subagent-menu-button]";
    await until(() => exists(menu), "the sub-agent button", 20000);
    assert.equal(await textOf(menu), "1 failed");
    assert.equal(await browser.$(menu).getAttribute("aria-label"), "Open sub-agent menu, 1 failed");
    await click(menu);
    const entry = `[data-subagent-run="${run.subagentId}"]`;
    await until(() => exists(entry), "the run in the menu", 10000);
    const listed = await textOf("[data-subagent-menu]");
    assert.ok(listed.includes(`Agent tree (1)Explorer: ${run.subagentId} · read_fileFailed`), listed);
    await click(entry);
    const shown = `[data-side-thread="side_sub_${run.subagentId}"]`;
    await until(() => exists(`[data-side-pane] ${shown}`), "the transcript in the side pane", 20000);
    await until(async () => (await textOf(shown)).includes("Execution Error"), "the error heading", 10000).catch(async (error) => {
      throw new Error(`${error.message}; the transcript shows ${JSON.stringify(await textOf(shown))}`);
    });
    const transcript = await textOf(shown);
    assert.ok(transcript.includes("Map the project"), transcript);
    assert.ok(transcript.includes(REFUSED), transcript);
    assert.ok(transcript.includes("Steps Executed (1)"), transcript);
    assert.ok(transcript.includes("read_file"), transcript);
    assert.ok(transcript.includes("Read-only transcript. This side thread records the sub-agent's work"), transcript);
    assert.equal(await exists(`${shown} [data-composer-input]`), false);
    // A record that must not change offers no retry, edit or revert.
    const offered = await browser.execute((q) => [...document.querySelectorAll(`${q} button`)].map((b) => b.getAttribute("aria-label") || b.textContent), shown);
    for (const action of ["Try again", "Edit message", "Revert to this message"]) assert.ok(!offered.includes(action), `${action} among ${offered.join(", ")}`);
    // Two side threads now: the switcher lists both.
    assert.equal(await exists("[data-side-thread-switcher]"), true);
  });
});
