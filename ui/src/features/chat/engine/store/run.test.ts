// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { createChatStore, type ChatStoreHandle } from "./index";
import { boundChildHistory, formatMoney, formatTokens, ledgerTotals, runCost, type LedgerRun, type QueuedPrompt } from "./run";
import { useTodosStore } from "./todos";
import type { LiveChat } from "./types";

let chat: ChatStoreHandle;
let bridge: RecordingBridge;
const state = () => chat.store.getState();
const S = "s-one";

async function settle() {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

const prompt = (id: string): QueuedPrompt => ({ id, text: `text ${id}`, createdAt: 1 });

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  bridge = installHostBridge({ answers: {} });
  chat = createChatStore();
  chat.store.setState({ activeSessionId: S });
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("run state and the prompt queue", () => {
  test("three prompts queued during a run go out one per idle transition", async () => {
    const sent: string[] = [];
    state().setPromptDispatcher((_s, text) => {
      sent.push(text);
      return true;
    });
    state().patchAgentMeta({ status: "streaming" }, S);
    for (const id of ["a", "b", "c"]) state().enqueuePrompt(S, prompt(id));
    await settle();
    expect(sent).toEqual([]);
    for (let turn = 1; turn <= 3; turn++) {
      state().patchAgentMeta({ status: "idle" }, S);
      await settle();
      expect(sent).toHaveLength(turn);
      // a second idle patch while the dispatched prompt's turn has not begun sends nothing more
      state().patchAgentMeta({ status: "thinking" }, S);
    }
    expect(sent).toEqual(["text a", "text b", "text c"]);
    expect(state().queuedPrompts[S]).toEqual([]);
    expect(state().sessionAgentMeta[S].lastCompletedAt).toBe(1_700_000_000_000);
  });

  test("a dispatch that answers only after its own turn still hands on to the next prompt", async () => {
    const sent: string[] = [];
    // The composer's send: the turn runs and ends before the dispatch answers.
    state().setPromptDispatcher(async (_s, text) => {
      sent.push(text);
      state().patchAgentMeta({ status: "streaming" }, S);
      await Promise.resolve();
      state().patchAgentMeta({ status: "idle" }, S);
      return true;
    });
    state().patchAgentMeta({ status: "streaming" }, S);
    for (const id of ["a", "b", "c"]) state().enqueuePrompt(S, prompt(id));
    state().patchAgentMeta({ status: "idle" }, S);
    await settle();
    expect(sent).toEqual(["text a", "text b", "text c"]);
    expect(state().queuedPrompts[S]).toEqual([]);
  });

  test("steers the turn read lose their notice; the rest lead the queue once the turn ends", async () => {
    const sent: string[] = [];
    state().setPromptDispatcher((_s, text) => {
      sent.push(text);
      return true;
    });
    state().patchAgentMeta({ status: "streaming" }, S);
    state().enqueuePrompt(S, prompt("a"));
    for (const [id, text] of [
      ["n1", "go left"],
      ["n2", "go right"],
      ["n3", "go left"],
    ])
      state().addSteerNotice(S, { id, prompt: text, timestamp: 1 });
    state().steerApplied(S, [" go left "]);
    expect(state().steerNotices[S].map((n) => n.id)).toEqual(["n2", "n3"]);
    expect(state().returnUnappliedSteers(S)).toBe(2);
    expect(state().steerNotices[S]).toBeUndefined();
    expect(state().queuedPrompts[S].map((p) => [p.text, !!p.returnedSteer])).toEqual([
      ["go right", true],
      ["go left", true],
      ["text a", false],
    ]);
    state().patchAgentMeta({ status: "idle" }, S);
    await settle();
    expect(sent).toEqual(["go right"]);
    expect(state().returnUnappliedSteers(S)).toBe(0);
  });

  test("one in-flight dispatch per session; a false answer or a throw puts the prompt back first", async () => {
    let release!: (v: boolean) => void;
    const dispatch = vi.fn(() => new Promise<boolean>((r) => (release = r)));
    state().setPromptDispatcher(dispatch);
    state().enqueuePrompt(S, prompt("a"));
    state().enqueuePrompt(S, prompt("b"));
    state().patchAgentMeta({ status: "idle" }, S);
    state().patchAgentMeta({ status: "idle" }, S);
    await settle();
    expect(dispatch).toHaveBeenCalledTimes(1);
    release(false);
    await settle();
    expect(state().queuedPrompts[S].map((p) => p.id)).toEqual(["a", "b"]);

    state().setPromptDispatcher(() => {
      throw new Error("composer gone");
    });
    state().patchAgentMeta({ status: "idle" }, S);
    await settle();
    expect(state().queuedPrompts[S].map((p) => p.id)).toEqual(["a", "b"]);
    expect(console.error).toHaveBeenCalledWith("Auto-dispatch queued prompt failed:", expect.any(Error));
  });

  test("a stop (draining suppressed) and a streaming live chat leave the queue", async () => {
    const dispatch = vi.fn(() => true);
    state().setPromptDispatcher(dispatch);
    state().patchAgentMeta({ status: "streaming" }, S);
    state().enqueuePrompt(S, prompt("a"));
    state().patchAgentMeta({ status: "idle" }, S, { skipQueueDrain: true });
    expect(state().sessionAgentMeta[S].lastCompletedAt).toBeUndefined();
    const live: LiveChat = { messages: [], status: "streaming", stop: () => {} };
    chat.registry.chats.set(S, live);
    state().patchAgentMeta({ status: "idle" }, S);
    await settle();
    expect(dispatch).not.toHaveBeenCalled();
    expect(state().queuedPrompts[S]).toHaveLength(1);
  });

  test("queue operations", () => {
    for (const id of ["a", "b", "c"]) state().enqueuePrompt(S, prompt(id));
    const order = () => state().queuedPrompts[S].map((p) => p.id);
    state().reorderQueuedPrompts(S, 0, 2);
    expect(order()).toEqual(["b", "c", "a"]);
    state().reorderQueuedPrompts(S, 0, 3);
    state().reorderQueuedPrompts(S, 1, 1);
    expect(order()).toEqual(["b", "c", "a"]);
    state().editQueuedPrompt(S, "c", "changed");
    expect(state().dequeuePrompt(S, "c")?.text).toBe("changed");
    state().requeuePromptFront(S, prompt("a"));
    expect(order()).toEqual(["a", "b"]);
    state().removeQueuedPrompt(S, "a");
    state().clearQueuedPrompts(S);
    expect(state().dequeuePrompt(S)).toBeNull();
  });

  test("patches of another session leave agentMeta; steer notices keep the newest ten", () => {
    state().patchAgentMeta({ status: "thinking" }, "other");
    expect(state().agentMeta.status).toBe("idle");
    state().patchAgentMeta({ step: "Reading" });
    expect(state().getAgentMeta().step).toBe("Reading");
    state().resetAgentMeta();
    expect(state().getAgentMeta().step).toBeNull();
    for (let i = 0; i < 12; i++) state().addSteerNotice(S, { id: `n${i}`, prompt: "p", timestamp: i });
    expect(state().steerNotices[S].map((n) => n.id)).toEqual(Array.from({ length: 10 }, (_, i) => `n${i + 2}`));
    state().clearSteerNotices(S);
    state().addSteerNotice(S, { id: "x", prompt: "p", timestamp: 0 });
    state().removeSteerNotice(S, "x");
    expect(S in state().steerNotices).toBe(false);
  });
});

describe("sub-agent records", () => {
  const record = (id: string) => state().sessionSubagents[S].find((r) => r.subagentId === id)!;

  test("a second completed keeps the first endedAt and summary; a resumed run 2 starts afresh", async () => {
    state().upsertSubagent({ subagentId: "a", objective: "scan", runs: 1, childSessionId: "c1" }, S);
    state().upsertSubagent({ subagentId: "a", step: { callId: "t1", status: "running" } }, S);
    await vi.advanceTimersByTimeAsync(1000);
    state().upsertSubagent({ subagentId: "a", step: { callId: "t1", status: "done" } }, S);
    expect(record("a").steps).toEqual([{ callId: "t1", status: "done", startedAt: 1_700_000_000_000, endedAt: 1_700_000_001_000 }]);
    state().upsertSubagent({ subagentId: "a", status: "completed", summary: "first", endedAt: 1 }, S);
    state().upsertSubagent({ subagentId: "a", status: "completed", summary: "second", endedAt: 2, iterations: 4 }, S);
    state().upsertSubagent({ subagentId: "a", status: "running" }, S);
    expect(record("a")).toMatchObject({ status: "completed", summary: "first", endedAt: 1, iterations: 4 });

    await vi.advanceTimersByTimeAsync(1000);
    state().upsertSubagent({ subagentId: "a", status: "running", resumed: true, runs: 2 }, S);
    expect(record("a")).toMatchObject({ status: "running", runs: 2, steps: [], startedAt: 1_700_000_002_000 });
    expect(record("a").summary).toBeUndefined();
    expect(record("a").endedAt).toBeUndefined();
    // a step of an unknown run is ignored
    state().upsertSubagent({ subagentId: "ghost", step: { callId: "x", status: "running" } }, S);
    expect(state().sessionSubagents[S].some((r) => r.subagentId === "ghost")).toBe(false);
  });

  test("a run's end is dated when the event ending it arrives; a late or repeated end keeps that date", async () => {
    state().upsertSubagent({ subagentId: "f", status: "running", role: "explorer" }, S);
    await vi.advanceTimersByTimeAsync(5000);
    state().upsertSubagent({ subagentId: "f", status: "failed", error: "refused" }, S);
    expect(record("f")).toMatchObject({ status: "failed", startedAt: 1_700_000_000_000, endedAt: 1_700_000_005_000 });
    await vi.advanceTimersByTimeAsync(5000);
    state().upsertSubagent({ subagentId: "f", status: "failed", error: "again" }, S);
    state().upsertSubagent({ subagentId: "f", status: "running" }, S);
    expect(record("f")).toMatchObject({ status: "failed", error: "refused", endedAt: 1_700_000_005_000 });
    // A run first heard of at its end is dated by that event too.
    state().upsertSubagent({ subagentId: "g", status: "completed", summary: "done" }, S);
    expect(record("g").endedAt).toBe(1_700_000_010_000);
  });

  test("25 records keep every running one; a new turn interrupts the running", () => {
    for (let i = 0; i < 4; i++) state().upsertSubagent({ subagentId: `run${i}` }, S);
    for (let i = 0; i < 21; i++) state().upsertSubagent({ subagentId: `done${i}`, status: "completed" }, S);
    const list = state().sessionSubagents[S];
    expect(list).toHaveLength(24);
    expect(list.filter((r) => r.status === "running")).toHaveLength(4);
    expect(list.some((r) => r.subagentId === "done0")).toBe(false);
    state().interruptRunningSubagents(S);
    expect(record("run0")).toMatchObject({ status: "failed", error: "Interrupted before the next turn started.", endedAt: 1_700_000_000_000 });
  });

  test("child sessions: checks, a follow-up that fails restores the record, one that succeeds merges", async () => {
    expect(await state().loadChildSession("nope", S)).toMatchObject({ code: "NOT_FOUND", message: 'No sub-agent run "nope" in this chat.' });
    state().upsertSubagent({ subagentId: "a" }, S);
    expect(await state().loadChildSession("a", S)).toMatchObject({ code: "NO_CHILD" });
    state().upsertSubagent({ subagentId: "a", childSessionId: "c1", childStatus: "completed", runs: 1 }, S);
    expect(await state().sendChildFollowUp("a", "  ", S)).toMatchObject({ code: "INVALID_REQUEST" });
    expect(await state().sendChildFollowUp("a", "again", S)).toMatchObject({ code: "NO_SESSION", message: "The agent session is not available." });
    expect(record("a")).toMatchObject({ childStatus: "completed", childFollowUpPending: false, childError: "The agent session is not available." });
    state().setChildSessionApi({
      load: async () => ({ ok: true, child: { id: "c1", status: "completed", runs: 1, history: [{ role: "user", content: { x: 1 } }] } }),
      followUp: async () => ({ ok: true, summary: "did it" }),
      cancel: async () => ({ ok: true }),
    });
    expect(await state().loadChildSession("a", S)).toEqual({ status: "ok", childStatus: "completed", runs: 1, maxRuns: undefined });
    expect(record("a").childHistory).toEqual([{ role: "user", content: '{"x":1}' }]);
    expect(await state().sendChildFollowUp("a", "again", S)).toMatchObject({ status: "ok", childStatus: "completed", runs: 1 });
    expect(record("a").childHistory?.map((e) => e.content)).toEqual(['{"x":1}', "again", "did it"]);
    expect(await state().cancelChildSession("a", S)).toEqual({ status: "ok", childStatus: "cancelled" });
  });

  test("child history bounds", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const long = Array.from({ length: 120 }, (_, i) => ({ role: "user", content: i === 119 ? "z".repeat(9000) : i === 118 ? cyclic : null }));
    const bounded = boundChildHistory(long);
    expect(bounded).toHaveLength(100);
    expect(bounded[99].content).toHaveLength(8000);
    expect(bounded[98].content).toBe("[unserializable content]");
    expect(bounded[0].content).toBe("");
  });
});

describe("usage ledger and texts", () => {
  test("the 501st run drops the oldest; one load per session; each save carries the list", async () => {
    const stored: LedgerRun[] = Array.from({ length: 500 }, (_, i) => ({
      model: "gpt-4o",
      provider: "openai",
      inputTokens: i,
      outputTokens: 0,
      reasoningTokens: 0,
      cacheReadTokens: 0,
      cacheWriteTokens: 0,
      costUsd: 0.01,
      ts: i,
    }));
    bridge.answers.session_load_ledger = () => stored;
    await Promise.all([
      state().recordRunUsage(S, { model: "claude-opus-4-5", inputTokens: 1000, outputTokens: 2000 }),
      state().recordRunUsage(S, { model: "claude-opus-4-5", inputTokens: 10, outputTokens: 0 }),
    ]);
    expect(bridge.calls.filter((c) => c.command === "session_load_ledger")).toHaveLength(1);
    const ledger = state().ledgers[S];
    expect(ledger).toHaveLength(500);
    expect(ledger[0].inputTokens).toBe(2);
    expect(ledger.at(-1)).toMatchObject({ inputTokens: 10, ts: 1_700_000_000_000 });
    const saves = bridge.calls.filter((c) => c.command === "session_save_ledger");
    expect(saves.at(-1)!.args).toMatchObject({ id: S, ledger });
    expect(ledgerTotals(ledger).inputTokens).toBe(ledger.reduce((n, r) => n + r.inputTokens, 0));
  });

  test.each([
    [999, "999"],
    [1000, "1.0k"],
    [9999, "10.0k"],
    [12345, "12k"],
    [2500000, "2.50M"],
  ])("%d tokens → %s", (n, text) => expect(formatTokens(n)).toBe(text));

  test("costs and money", () => {
    expect(formatMoney(0.1285)).toBe("$0.13");
    expect(runCost("anthropic", 1000, 2000)).toBe(0.055);
    expect(runCost("openai", -5, 1_000_000)).toBe(10);
    expect(runCost("unknown-provider", 1e6, 1e6)).toBe(0);
  });
});

describe("todos", () => {
  test("hydrate once, set and clear the stored list; the fold flag defaults to unfolded", async () => {
    const todos = useTodosStore.getState();
    await todos.setTodos(S, [{ status: "pending", content: "write tests" }]);
    expect(JSON.parse(localStorage.getItem(`torvanel-core:torvanel-ai-todos.json:todos:${S}`)!)).toEqual([{ status: "pending", content: "write tests" }]);
    expect(todos.isExpanded(S)).toBe(true);
    todos.toggleExpanded(S);
    expect(useTodosStore.getState().isExpanded(S)).toBe(false);
    todos.setExpanded(null, true);
    await useTodosStore.getState().clearSession(S);
    expect(localStorage.getItem(`torvanel-core:torvanel-ai-todos.json:todos:${S}`)).toBeNull();
    expect(useTodosStore.getState().isExpanded(S)).toBe(true);
    localStorage.setItem("torvanel-core:torvanel-ai-todos.json:todos:s2", JSON.stringify([{ status: "completed" }]));
    await useTodosStore.getState().hydrate("s2");
    localStorage.setItem("torvanel-core:torvanel-ai-todos.json:todos:s2", "[]");
    await useTodosStore.getState().hydrate("s2");
    expect(useTodosStore.getState().bySession.s2).toEqual([{ status: "completed" }]);
  });
});
