// Chat turns in the real app: a message sent through the page's turn runtime runs in the real
// back end against the fake provider (the Ollama preset pointed at it), and its stream fills
// the chat store: text, a tool call in a project folder with its result in the next request,
// stop, revert to the snapshot taken before the turn, ask_user through the question store, an
// interface-side visual-asset search, and a worded authentication error.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { closeAll, pageValue, startDriver, startFake, startSession, startXvfb, tempHome, until, useFakeModel } from "./harness.mjs";

const MODEL = "qwen3";
let xvfb, driver, browser, home, project, fake;

const call = (body, ...args) => pageValue(browser, body, ...args);

async function openApp() {
  const b = await startSession(driver, [project]);
  await until(async () => (await b.getTitle()) === "Torvanel", "the page title", 30000);
  await until(async () => (await b.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
  await b.setTimeout({ script: 60000 });
  return b;
}

// The facade calls of the turn runtime from now on, by command name, in window.__commands.
async function recordCommands() {
  await call((t) => {
    if (window.__commands) return;
    window.__commands = [];
    const rows = {
      harnessStartTurn: "harness_start_turn",
      harnessCancelSession: "harness_cancel_session",
      gitSnapshotTrack: "git_snapshot_track",
      gitSnapshotRestore: "git_snapshot_restore",
    };
    for (const [method, command] of Object.entries(rows)) {
      const original = t.native[method];
      t.native[method] = (...args) => {
        window.__commands.push(command);
        return original(...args);
      };
    }
  });
}
const commands = () => browser.execute(() => window.__commands.slice());

// A new chat in the project's space (its worktree the project folder), made active.
async function projectChat() {
  return call((t, root) => {
    const s = t.chat.store.getState();
    const id = s.newSession();
    s.setSessionWorktree(id, root, null);
    s.switchSession(id);
    return id;
  }, project);
}

async function send(text) {
  assert.equal(await call((t, message) => t.chat.runtime.sendMessage(message), text), true);
}

const meta = (id) => call((t, sid) => t.chat.agentMeta(sid), id);
const messages = (id) =>
  call((t, sid) => t.chat.messages(sid).map((m) => ({ id: m.id, role: m.role, parts: m.parts, annotations: m.annotations ?? null })), id);
const textOf = (m) => (m?.parts ?? []).filter((p) => p.type === "text").map((p) => p.text).join("");
const chatStatus = (id) => call((t, sid) => t.chat.chatStatus(sid), id);
// Until the turn's answer is there and the chat is no longer running.
const idle = (id, what) =>
  until(
    async () => {
      const status = await chatStatus(id);
      return (status === "ready" || status === "error") && (await messages(id)).at(-1)?.role === "assistant";
    },
    what,
    45000,
  );
const lastText = (m) => (m?.parts ?? []).filter((p) => p.type === "text").at(-1)?.text ?? "";

// Approves whatever the turn asks for until it is done.
async function approveUntilIdle(id, what) {
  await until(async () => {
    await call((t) => {
      for (const p of Object.values(t.chat.approvals.getState().pending)) void t.chat.approvals.getState().approve(p.id);
    });
    const status = await chatStatus(id);
    return (status === "ready" || status === "error") && (await messages(id)).at(-1)?.role === "assistant";
  }, what, 45000);
}

before(async () => {
  xvfb = await startXvfb();
  home = tempHome();
  project = join(home.home, "project");
  mkdirSync(project);
  writeFileSync(join(project, "notes.txt"), "original\n");
  fake = await startFake();
  driver = await startDriver(xvfb.display, home.env);
  browser = await openApp();
  await useFake();
});

// The Ollama preset pointed at the fake, chosen as the one model; the runtime's calls recorded.
async function useFake() {
  await useFakeModel(browser, fake.url, MODEL, "approve-safe");
  await recordCommands();
}

after(() => closeAll({ browser, driver, peers: [fake], xvfb, home }));

describe("turns through the runtime", () => {
  test("a streamed answer lands in the store and in the session database", async () => {
    await fake.script(MODEL, [{ text: "Hello from the fake provider.", pieces: 6 }]);
    const id = await projectChat();
    await send("Say hello");
    await idle(id, "the first turn");
    const list = await messages(id);
    assert.deepEqual(
      list.map((m) => m.role),
      ["user", "assistant"],
    );
    assert.equal(textOf(list[1]), "Hello from the fake provider.");
    assert.ok((await commands()).includes("harness_start_turn"));
    await call((t) => t.chat.store.getState().flushPersist());
    await browser.refresh();
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.native)) === "object", "the reloaded page", 30000);
    const saved = await call((t, sid) => t.native.sessionLoadMessages(sid), id);
    assert.ok(JSON.stringify(saved).includes("Hello from the fake provider."), JSON.stringify(saved).slice(0, 400));
    await until(async () => (await browser.execute(() => typeof window.__torvanelTest?.chat?.runtime)) === "object", "the chat runtime", 30000);
    await useFake();
  });

  test("a tool call in the project runs, its result reaches the next request, and revert puts the file back", async () => {
    await fake.script(MODEL, [{ fixture: "openai_project_write" }, { text: "Updated the notes." }]);
    const before = (await fake.requests()).length;
    const id = await projectChat();
    await send("Update the notes");
    await approveUntilIdle(id, "the tool turn");
    assert.equal(readFileSync(join(project, "notes.txt"), "utf8"), "changed by the agent\n");
    const calls = (await fake.requests()).slice(before).filter((r) => r.method === "POST");
    assert.ok(calls.length >= 2, `model calls: ${calls.length}`);
    const next = JSON.parse(calls.at(-1).body);
    const toolResult = next.messages.find((m) => m.role === "tool" && m.tool_call_id === "call_write_1");
    assert.ok(toolResult, JSON.stringify(next.messages).slice(0, 600));
    const list = await messages(id);
    assert.equal(lastText(list.at(-1)), "Updated the notes.");
    const user = list.find((m) => m.role === "user");
    assert.equal(user.annotations?.[0]?.type, "snapshot");
    const names = await commands();
    // (The finished run's review records the workspace once more afterwards.)
    const started = names.lastIndexOf("harness_start_turn");
    assert.ok(started > 0 && names.lastIndexOf("git_snapshot_track", started) !== -1, "the snapshot is taken before the turn");

    assert.equal(await call((t, sid, mid) => t.chat.runtime.revertToMessage(sid, mid, { restoreCode: true }), id, user.id), true);
    assert.equal(readFileSync(join(project, "notes.txt"), "utf8"), "original\n");
    assert.deepEqual(await messages(id), []);
  });

  test("in the global chat revert removes the messages and restores nothing", async () => {
    await fake.script(MODEL, [{ text: "Global answer." }]);
    const id = await call((t) => {
      const s = t.chat.store.getState();
      return s.newGlobalChat();
    });
    await send("A global question");
    await idle(id, "the global turn");
    const list = await messages(id);
    assert.ok(!(list[0].annotations ?? []).some((a) => a.type === "snapshot"));
    const restoresBefore = (await commands()).filter((c) => c === "git_snapshot_restore").length;
    assert.equal(await call((t, sid, mid) => t.chat.runtime.revertToMessage(sid, mid, { restoreCode: true }), id, list[0].id), true);
    assert.deepEqual(await messages(id), []);
    assert.equal((await commands()).filter((c) => c === "git_snapshot_restore").length, restoresBefore);
  });

  test("stop cancels the back-end turn; the fake sees its connection close and the text stays", async () => {
    await fake.script(MODEL, [{ text: "Partial answer so far", holdOpen: true }]);
    const hangups = await fake.hangups();
    const id = await projectChat();
    await send("Write a long essay");
    await until(async () => textOf((await messages(id))[1]) === "Partial answer so far", "the partial text", 30000);
    await call((t, sid) => t.chat.runtime.stopSession(sid), id);
    await until(async () => (await commands()).includes("harness_cancel_session"), "harness_cancel_session", 10000);
    await until(async () => (await fake.hangups()) > hangups, "the fake's connection to close", 20000);
    assert.ok((await commands()).includes("harness_cancel_session"));
    await until(async () => (await meta(id))?.status === "idle", "the chat to be idle", 20000);
    assert.equal(textOf((await messages(id))[1]), "Partial answer so far");
  });

  test("ask_user is answered through the question store, the blackboard and the visual-asset search by the page", async () => {
    await fake.script(MODEL, [
      { fixture: "openai_ask_user" },
      {
        toolCalls: [
          { id: "call_board", name: "blackboard_read", arguments: {} },
          { id: "call_assets", name: "search_visual_assets", arguments: { query: "food" } },
        ],
      },
      { text: "Going with main." },
    ]);
    const before = (await fake.requests()).length;
    const id = await projectChat();
    await send("Pick a branch");
    const question = await until(
      async () => call((t, sid) => t.chat.questions.getState().getPending(sid)[0] ?? null, id),
      "the question",
      30000,
    );
    assert.equal(question.request.questions[0].question, "Which branch should I use?");
    await call((t, sid, qid) => t.chat.questions.getState().answer(sid, qid, [{ id: "q1", selected: ["main"] }]), id, question.id);
    await approveUntilIdle(id, "the question turn");
    assert.equal(lastText((await messages(id)).at(-1)), "Going with main.");
    const bodies = (await fake.requests()).slice(before).filter((r) => r.method === "POST").map((r) => JSON.parse(r.body));
    const toolMessages = bodies.at(-1).messages.filter((m) => m.role === "tool");
    const answer = toolMessages.find((m) => m.tool_call_id === "call_ask_1");
    assert.ok(answer && answer.content.includes("main"), JSON.stringify(toolMessages));
    assert.equal(toolMessages.find((m) => m.tool_call_id === "call_board")?.content, "[]", JSON.stringify(toolMessages));
    // Without provider keys the search answers from the curated pictures.
    const assets = toolMessages.find((m) => m.tool_call_id === "call_assets");
    assert.ok(assets?.content.includes('"count":8') && assets.content.includes('"provider":"all"'), JSON.stringify(toolMessages));
  });

  test("a 401 shows the worded authentication error without the key, and the typed message stays", async () => {
    await fake.script(MODEL, [{ status: 401 }]);
    const id = await projectChat();
    await send("Is my key fine?");
    await until(async () => (await meta(id))?.status === "error", "the error", 30000);
    const error = (await meta(id)).error;
    assert.match(error, /Authentication failed|API key/i);
    assert.ok(!error.includes("abcd") && !error.includes("sk-test"), error);
    const list = await messages(id);
    assert.equal(textOf(list[0]), "Is my key fine?");
  });
});

// Figures for the closing note, not a gate: TORVANEL_BENCH=1 runs them.
describe("bench: deltas through the runtime and first-token overhead", { skip: !process.env.TORVANEL_BENCH }, () => {
  const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

  // The raw stream of the fake as curl -N reads it: deltas per second from the first to the last event.
  async function rawRate(model, deltas) {
    const { spawn } = await import("node:child_process");
    const body = JSON.stringify({ model, stream: true, messages: [{ role: "user", content: "bench" }] });
    const child = spawn("curl", ["-N", "-s", "-X", "POST", "-H", "content-type: application/json", "--data", body, `${fake.url}/chat/completions`]);
    let first = 0;
    let last = 0;
    let seen = 0;
    child.stdout.on("data", (chunk) => {
      const n = chunk.toString().split("\ndata: ").length - 1 + (chunk.toString().startsWith("data: ") ? 1 : 0);
      if (n && !first) first = performance.now();
      seen += n;
      last = performance.now();
    });
    await new Promise((r) => child.on("close", r));
    return { rate: deltas / ((last - first) / 1000), events: seen };
  }

  test("deltas per second and first-token overhead", async () => {
    const deltas = 100000;
    const text = "x".repeat(deltas * 4);
    await fake.script("bench-raw", [{ text, pieces: deltas }]);
    const raw = await rawRate("bench-raw", deltas);
    await call((t, url) => t.setPreference("ollamaModelId", "bench-page"), fake.url);
    await fake.script("bench-page", [{ text, pieces: deltas }]);
    const id = await projectChat();
    const page = await call(async (t, sid, total) => {
      const chat = t.chat.runtime.getOrCreateChat(sid);
      let first = 0;
      let last = 0;
      let length = 0;
      const off = chat.subscribe(() => {
        const m = chat.messages.at(-1);
        if (m?.role !== "assistant") return;
        const n = m.parts.filter((p) => p.type === "text").reduce((a, p) => a + p.text.length, 0);
        if (n > length) {
          const at = performance.now();
          if (!first) first = at;
          last = at;
          length = n;
        }
      });
      await t.chat.runtime.sendMessage("bench");
      const start = performance.now();
      while (performance.now() - start < 60000 && (chat.status === "submitted" || chat.status === "streaming" || length === 0))
        await new Promise((r) => setTimeout(r, 20));
      off();
      return { rate: total / ((last - first) / 1000), chars: length };
    }, id, deltas);
    console.log(`[bench] raw ${raw.rate.toFixed(0)} deltas/s (${raw.events} events); page ${page.rate.toFixed(0)} deltas/s (${page.chars} chars); ratio ${(page.rate / raw.rate).toFixed(2)}`);

    await call((t) => t.setPreference("ollamaModelId", "bench-ttft"));
    await fake.script("bench-ttft", [{ text: "hi" }]);
    const ttft = [];
    for (let i = 0; i < 50; i++) {
      const tid = await projectChat();
      await send("hi");
      await idle(tid, "a short turn");
      const r = await call((t) => t.chat.lastTtft());
      ttft.push(r.preSendMs + r.harnessToFirstTokenMs);
    }
    const direct = [];
    for (let i = 0; i < 50; i++) {
      const body = JSON.stringify({ model: "bench-ttft", stream: true, messages: [{ role: "user", content: "hi" }] });
      const start = performance.now();
      const res = await fetch(`${fake.url}/chat/completions`, { method: "POST", headers: { "content-type": "application/json" }, body });
      const reader = res.body.getReader();
      await reader.read();
      direct.push(performance.now() - start);
      await reader.cancel();
    }
    console.log(`[bench] first token p95: runtime ${p95(ttft).toFixed(1)} ms, direct fetch ${p95(direct).toFixed(1)} ms, overhead ${(p95(ttft) - p95(direct)).toFixed(1)} ms`);
    await call((t, model) => t.setPreference("ollamaModelId", model), MODEL);
  });
});
