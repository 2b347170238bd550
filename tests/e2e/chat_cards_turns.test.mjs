// The cards against the real back end and the fake provider, in permission mode "ask": the
// permission card of a scripted run_command (Allow runs it and its card shows the exit code,
// Deny leaves no file and the refusal reaches the model; while it waits its process row says so and
// stays shut, and no stall notice shows), "Always allow" stores a rule that
// the same call then passes while a longer command still asks, an ask_user answered in its
// card, and a written file in the changed-files card (an overwrite counted against the file it replaced).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, realInput, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const call = (body, ...args) => pageValue(browser, body, ...args);
const textOf = (sel) => browser.execute((q) => document.querySelector(q)?.textContent ?? "", sel);
const exists = (sel) => browser.execute((q) => !!document.querySelector(q), sel);
const click = (sel) => browser.execute((q) => document.querySelector(q).click(), sel);
const chatStatus = (id) => call((t, sid) => t.chat.chatStatus(sid), id);
const lastRole = (id) => call((t, sid) => t.chat.messages(sid).at(-1)?.role ?? null, id);
const idle = (id, what) => until(async () => ["ready", "error"].includes(await chatStatus(id)) && (await lastRole(id)) === "assistant", what, 45000);
const pendingCount = () => call((t) => Object.keys(t.chat.approvals.getState().pending).length);

// A new chat in the project's space, in mode "ask" (or another), shown in the app's chat column.
async function askChat(mode = "ask") {
  const id = await call(
    async (t, root, mode) => {
      const s = t.chat.store.getState();
      const sid = s.newSession();
      s.setSessionWorktree(sid, root, null);
      s.switchSession(sid);
      await t.chat.permissionState.writeSessionMode(sid, mode);
      return sid;
    },
    project,
    mode,
  );
  await until(() => exists(`[data-chat-column="${id}"]`), "the chat column", 20000);
  return id;
}
const send = (text) => call((t, m) => t.chat.runtime.sendMessage(m), text);
const column = (id) => `[data-chat-column="${id}"]`;
const bodiesSince = async (before) => (await fake.requests()).slice(before).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
const runCall = (id, command) => ({ toolCalls: [{ id, name: "run_command", arguments: { command } }] });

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
  await useFakeModel(browser, fake.url, MODEL, "ask");
});

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("permission cards with the real back end", () => {
  test("Allow runs the command and its card shows exit 0", async () => {
    const file = join(project, "x");
    await fake.script(MODEL, [runCall("call_touch", `touch ${file}`), { text: "Touched." }]);
    const id = await askChat();
    await send("Make x");
    const card = `${column(id)} [data-permission-card]`;
    await until(() => exists(card), "the permission card", 30000);
    const text = await textOf(card);
    assert.match(text, /Allow this action\?/);
    assert.match(text, /Risky action/);
    assert.equal(existsSync(file), false);
    // The call's process row says what it waits for, and stays shut: the answer is on the card.
    const row = `${column(id)} details[data-process]`;
    await until(async () => (await textOf(`${row} [data-process-meta]`)) === "Waiting for approval", "the row waiting for approval", 10000);
    await realInput(() => browser).clickOn(`${row} summary`);
    await sleep(300);
    assert.equal(await browser.execute((q) => document.querySelector(q).open, row), false);
    // Waiting for the user is not a stall, however long the page's clock says it has been.
    await call((t) => t.views.clockAhead(151000));
    try {
      await sleep(11000);
      assert.equal(await exists(`${column(id)} [data-stall]`), false);
    } finally {
      await call((t) => t.views.clockAhead(0));
    }
    await click(`${card} [data-allow]`);
    await idle(id, "the allowed turn");
    assert.equal(existsSync(file), true);
    await browser.execute((c) => document.querySelectorAll(`${c} details[data-process]`).forEach((d) => (d.open = true)), column(id));
    await click(`${column(id)} [data-tool-card="run_command"] .tv-tool-head`);
    await until(async () => (await textOf(`${column(id)} [data-tool-card="run_command"] [data-exit-code]`)) === "exit 0", "exit 0 on the card");
  });

  test("Deny leaves no file and the next request carries the refusal", async () => {
    const file = join(project, "denied");
    await fake.script(MODEL, [runCall("call_deny", `touch ${file}`), { text: "Understood." }]);
    const before = (await fake.requests()).length;
    const id = await askChat();
    await send("Make denied");
    const card = `${column(id)} [data-permission-card]`;
    await until(() => exists(card), "the permission card", 30000);
    await click(`${card} [data-deny]`);
    await idle(id, "the denied turn");
    assert.equal(existsSync(file), false);
    const last = (await bodiesSince(before)).at(-1);
    const answer = last.messages.find((m) => m.role === "tool" && m.tool_call_id === "call_deny");
    assert.ok(answer && /denied|refused|not allowed|declined/i.test(answer.content), JSON.stringify(answer));
  });

  test("Always allow stores a rule: the same call runs without a card, a longer command still asks", async () => {
    const file = join(project, "always");
    const command = `touch ${file}`;
    await fake.script(MODEL, [runCall("call_a1", command), { text: "One." }]);
    const id = await askChat();
    await send("Make always");
    const card = `${column(id)} [data-permission-card]`;
    await until(() => exists(card), "the permission card", 30000);
    await click(`${card} [aria-label="Allow more broadly"]`);
    await until(() => exists(`${card} [role=menuitem]`), "the menu");
    assert.match(await textOf(`${card} [role=menuitem]`), /Always allow this action/);
    await click(`${card} [role=menuitem]`);
    await idle(id, "the first turn");
    assert.equal(existsSync(file), true);
    const rules = await call((t) => t.native.harnessLoadPermissionRules());
    assert.ok(JSON.stringify(rules).includes(file), JSON.stringify(rules));

    await fake.script(MODEL, [runCall("call_a2", command), { text: "Two." }]);
    await send("Again");
    let asked = false;
    await until(async () => {
      if ((await pendingCount()) > 0) asked = true;
      return ["ready", "error"].includes(await chatStatus(id)) && (await lastRole(id)) === "assistant" && (await call((t, sid) => t.chat.messages(sid).length, id)) >= 4;
    }, "the second turn", 45000);
    assert.equal(asked, false);

    await fake.script(MODEL, [runCall("call_a3", `${command}; rm ${file}`), { text: "Three." }]);
    await send("Once more");
    await until(() => exists(card), "the card for the longer command", 30000);
    // Deny whatever it asks for.
    await until(async () => {
      if (await exists(card)) await click(`${card} [data-deny]`);
      return ["ready", "error"].includes(await chatStatus(id)) && (await lastRole(id)) === "assistant";
    }, "the third turn", 45000);
    assert.equal(existsSync(file), true);
  });
});

describe("question and changed-files cards with the real back end", () => {
  test("ask_user answered in the card reaches the next request", async () => {
    await fake.script(MODEL, [{ fixture: "openai_ask_user" }, { text: "Going with dev." }]);
    const before = (await fake.requests()).length;
    const id = await askChat();
    await send("Pick a branch");
    const card = `${column(id)} [data-question-card]`;
    const permission = `${column(id)} [data-permission-card]`;
    // In mode "ask" the question itself may first need an allow.
    await until(async () => {
      if (await exists(permission)) await click(`${permission} [data-allow]`);
      return exists(card);
    }, "the question card", 30000);
    assert.match(await textOf(card), /Which branch should I use\?/);
    await click(`${card} [data-option="1"]`);
    await click(`${card} [data-submit]`);
    await idle(id, "the question turn");
    const last = (await bodiesSince(before)).at(-1);
    const answer = last.messages.find((m) => m.role === "tool" && m.tool_call_id === "call_ask_1");
    assert.ok(answer && answer.content.includes("dev"), JSON.stringify(answer));
  });

  test("a file the turn wrote appears in the changed-files card", async () => {
    const path = join(project, "src", "made.txt");
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_w", name: "write_file", arguments: { path, content: "a\nb\n" } }] }, { text: "Wrote it." }]);
    const id = await askChat();
    await send("Write made.txt");
    const card = `${column(id)} [data-permission-card]`;
    await until(async () => (await exists(card)) || ["ready", "error"].includes(await chatStatus(id)), "the card or the end", 30000);
    if (await exists(card)) {
      await until(() => exists(`${card} [data-pending-change]`), "the new file's counts on the card", 10000);
      assert.match(await textOf(`${card} [data-pending-change]`), /^made\.txt\s*new\s*\+2\s*−0$/);
      await click(`${card} [data-allow]`);
    }
    await idle(id, "the write turn");
    assert.equal(existsSync(path), true);
    await until(() => exists(`${column(id)} [data-changed-file="${path}"]`), "the changed file in the card", 10000);
    assert.match(await textOf(`${column(id)} [data-changed-files]`), /1 changed file/);
  });

  test("a write over an existing file is a change of two lines, not a new file of ten", async () => {
    const path = join(project, "ten.txt");
    const ten = Array.from({ length: 10 }, (_, i) => `line ${i + 1}\n`).join("");
    writeFileSync(path, ten);
    const content = ten.replace("line 3\n", "three\n").replace("line 8\n", "eight\n");
    await fake.script(MODEL, [{ toolCalls: [{ id: "call_over", name: "write_file", arguments: { path, content } }] }, { text: "Rewrote it." }]);
    const id = await askChat();
    await send("Rewrite ten.txt");
    const card = `${column(id)} [data-permission-card]`;
    await until(() => exists(card), "the permission card", 30000);
    // Before the write, the card counts it as the changed-files card will: two lines changed.
    await until(() => exists(`${card} [data-pending-change]`), "the write's counts on the card", 10000);
    assert.match(await textOf(`${card} [data-pending-change]`), /^ten\.txt\s*\+2\s*−2$/);
    await realInput(() => browser).clickOn(`${card} [data-allow]`);
    await idle(id, "the overwrite turn");
    const file = `${column(id)} [data-changed-file="${path}"]`;
    await until(() => exists(file), "the changed file in the card", 10000);
    assert.match(await textOf(file), /^ten\.txt\s*\+2\s*−2$/);
    // The write's trace row counts the same; its rows are the text it wrote, none marked as added.
    await browser.execute((c) => document.querySelectorAll(`${c} details[data-process]`).forEach((d) => (d.open = true)), column(id));
    const row = `${column(id)} [data-tool-card="write_file"][data-trace-node]`;
    await until(() => exists(row), "the write's trace row", 10000);
    assert.equal(await browser.$(`${row} .tv-trace-meta`).getAttribute("data-trace-meta"), "+2 −2");
    // The opened rows may run past the transcript's top, and a short transcript that still
    // follows its end goes back there when the turn's last changes arrive; a toast or the
    // jump-to-latest button may lie over part of the row. The row is brought into view and
    // pressed at a point of it the page draws on top at that moment, again if the press missed;
    // when no point of it can be hit for a while, it is pressed from the keyboard instead.
    const rowsShown = () => exists(`${row} .tv-diff-line`);
    const visiblePoint = () =>
      browser.execute((q) => {
        const el = document.querySelector(q);
        el.scrollIntoView({ block: "center" });
        let zoom = 1;
        for (let n = el.parentElement; n; n = n.parentElement) zoom *= Number(getComputedStyle(n).zoom) || 1;
        const r = el.getBoundingClientRect();
        for (const f of [0.5, 0.25, 0.75, 0.1, 0.9]) {
          const p = { x: (r.left + r.width * f) * zoom, y: (r.top + r.height / 2) * zoom };
          if (el.contains(document.elementFromPoint(p.x, p.y))) return p;
        }
        return null;
      }, `${row} .tv-trace-row`);
    for (let attempt = 0; attempt < 5 && !(await rowsShown()); attempt++) {
      const at = await until(visiblePoint, "the write's trace row in view", 8000).catch(() => null);
      if (at) await realInput(() => browser).pointer(at.x, at.y, 1);
      else {
        await browser.execute((q) => document.querySelector(q).focus(), `${row} .tv-trace-row`);
        await browser.keys(["Enter"]);
      }
      await until(rowsShown, "the write's rows", 3000).catch(() => {});
    }
    assert.equal(await rowsShown(), true, "the write's rows open");
    assert.equal(await exists(`${row} .tv-diff-line.add`), false);
  });
});

describe("Approve for me with the real back end", () => {
  test("safe commands, plain writes and the checklist run unasked; a recursive delete asks", async () => {
    const notes = join(project, "notes.txt");
    await fake.script(MODEL, [
      runCall("call_status", "git status --short"),
      { toolCalls: [{ id: "call_write", name: "write_file", arguments: { path: notes, content: "one\n" } }] },
      { toolCalls: [{ id: "call_todo", name: "todo_write", arguments: { todos: [{ content: "check", status: "pending" }] } }] },
      { text: "Done." },
    ]);
    // The mode as the user picks it in Settings → Permissions & Rules, and for this chat.
    await call((t) => t.setPreference("permissionMode", "approve-safe"));
    const id = await askChat("approve-safe");
    let asked = false;
    await send("Look around");
    await until(async () => {
      if ((await pendingCount()) > 0 || (await exists(`${column(id)} [data-permission-card]`))) asked = true;
      return ["ready", "error"].includes(await chatStatus(id)) && (await lastRole(id)) === "assistant" && (await fake.requests()).length > 0;
    }, "the unasked turn", 45000);
    assert.equal(asked, false, "no action of the turn waited for approval");
    assert.equal(existsSync(notes), true);

    const doomed = join(project, "doomed");
    mkdirSync(doomed);
    await fake.script(MODEL, [runCall("call_rm", `rm -rf ${doomed}`), { text: "Removed?" }]);
    await send("Clean up");
    const card = `${column(id)} [data-permission-card]`;
    await until(() => exists(card), "the card for the recursive delete", 30000);
    await click(`${card} [data-deny]`);
    await idle(id, "the denied delete");
    assert.equal(existsSync(doomed), true);
    await call((t) => t.setPreference("permissionMode", "ask"));
  });
});
