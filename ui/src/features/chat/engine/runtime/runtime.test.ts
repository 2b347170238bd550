// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { resetGlobalWorkspace } from "../../../../platform/globalWorkspace";
import { usePreferencesStore } from "../../../../platform/settings/preferences";
import { defaultSettings } from "../../../../platform/settings/schema";
import { onGitChange } from "../../../../workspace/gitChanges";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { useAskUserStore } from "../permissions/askUserStore";
import { usePendingApprovalsStore } from "../permissions/permissionRequestsStore";
import { latestMutationTurn } from "../journal/mutationJournal";
import { useTurnVersionsStore } from "../journal/turnVersions";
import { installRunBridges } from "../permissions/runBridge";
import { createChatStore, type ChatStoreHandle } from "../store";
import { ETERNAL_SESSION_ID, GLOBAL_SPACE_ID, type PageMessage } from "../store/types";
import { signInError, STOPPED_BEFORE_RETRY } from "./errors";
import { runRemoteTurn, type RemoteTurn } from "./remoteTurn";
import { ChatRuntime, TURN_TAIL_QUIET_MS } from "./runtime";
import { sayIntoChatWith } from "./sayIntoChat";
import { subagentReport } from "../../side-threads/rules";

vi.mock("../router/router", async (original) => ({
  ...(await original<typeof import("../router/router")>()),
  getNextBestModelExcluding: vi.fn(async () => "claude-sonnet-5"),
}));

const S = "s-proj";
let handle: ChatStoreHandle;
let bridge: RecordingBridge;
let rt: ChatRuntime;
let stopBridges: () => void;
// What harness_start_turn does per call: events to play, then an answer or a failure.
type Script = { events?: unknown[]; fail?: string; hold?: Promise<void>; late?: unknown[] };
let scripts: Script[];
const state = () => handle.store.getState();

async function settle(ms = 0) {
  for (let i = 0; i < 30; i++) await vi.advanceTimersByTimeAsync(0);
  if (ms) await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 30; i++) await vi.advanceTimersByTimeAsync(0);
}

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const textOf = (m: PageMessage | undefined) =>
  (m?.parts ?? [])
    .filter((p) => p.type === "text")
    .map((p) => (p as { text: string }).text)
    .join("");

function startTurnAnswer() {
  return async (args: Record<string, unknown>) => {
    const script = scripts.shift() ?? { events: [{ type: "text-delta", id: "t", delta: "ok" }, { type: "finish" }] };
    const onEvent = args.onEvent as (e: unknown) => void;
    for (const e of script.events ?? []) onEvent(e);
    if (script.hold) await script.hold;
    // Events the host delivers after the command's answer.
    if (script.late) setTimeout(() => script.late!.forEach(onEvent), 100);
    if (script.fail) throw new Error(script.fail);
    return null;
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  localStorage.clear();
  resetGlobalWorkspace();
  scripts = [];
  usePreferencesStore.setState({ ...defaultSettings(), ollamaModelId: "qwen3", ollamaBaseURL: "http://127.0.0.1:9/v1" });
  bridge = installHostBridge({
    answers: {
      harness_start_turn: startTurnAnswer(),
      app_workspace_paths: { workspaceDir: "/home/u/ws", dataDir: "/home/u/data" },
      git_snapshot_track: "snap-1",
      harness_compact_session: true,
      harness_resolve_ui_waiter: true,
      acp_start_turn: async (args: Record<string, unknown>) => {
        const request = args.request as { agentId: string };
        const onEvent = args.onEvent as (e: unknown) => void;
        onEvent({ type: "acp-session-ready", acpSessionId: `acp-${request.agentId}` });
        onEvent({ type: "text-delta", delta: "from acp" });
        onEvent({ type: "finish" });
        return `acp-${request.agentId}`;
      },
    },
  });
  handle = createChatStore();
  handle.store.setState({
    sessions: [
      { id: S, title: "Project chat", spaceId: "space-1", createdAt: 1, updatedAt: 1 },
      { id: ETERNAL_SESSION_ID, title: "Ask Torvanel", spaceId: GLOBAL_SPACE_ID, createdAt: 1, updatedAt: 1 },
    ],
    activeSessionId: S,
    modelMode: "specific",
    selectedModelId: "ollama-local",
  });
  state().setLive({ getWorkspaceRoot: () => "/proj", getCwd: () => "/proj/src" });
  rt = new ChatRuntime({ store: handle.store, registry: handle.registry, seams: { projectRoots: () => ["/proj", "/HOME/u/ws/"] } });
  stopBridges = installRunBridges({ chat: handle.store });
});
afterEach(() => {
  stopBridges();
  bridge.remove();
  usePendingApprovalsStore.setState({ pending: {} });
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function send(id: string, text: string) {
  const chat = rt.getOrCreateChat(id);
  void chat.sendMessage({ text });
  await settle();
  return chat;
}

describe("a native turn through the live chat", () => {
  test("the stream fills the assistant message; a return without finish ends it", async () => {
    scripts.push({
      events: [
        { type: "start", model: "qwen3" },
        { type: "text-delta", id: "a", delta: "Hello " },
        { type: "text-delta", id: "a", delta: "there" },
      ],
    });
    const chat = await send(S, "hi");
    expect(chat.status).toBe("streaming");
    await settle(TURN_TAIL_QUIET_MS);
    expect(chat.status).toBe("ready");
    expect(chat.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(textOf(chat.messages[1])).toBe("Hello there");
    const request = calls("harness_start_turn")[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({
      sessionId: S,
      modelId: "ollama-local",
      provider: "ollama",
      workspaceRoot: "/proj",
      allowedRoots: [],
      permissionMode: "approve-safe",
    });
    expect(request.messages).toEqual([{ role: "user", content: "hi" }]);
    expect(state().sessionAgentMeta[S]?.lastModelId).toBe("qwen3");
    expect(state().sessionAgentMeta[S]?.status).toBe("idle");
    expect(window.__torvanelLastTtft).toMatchObject({ kind: "text", modelId: "ollama-local" });
  });

  test("events the host delivers after the command's answer still end the turn", async () => {
    scripts.push({
      events: [{ type: "text-delta", id: "a", delta: "early " }],
      late: [
        { type: "text-delta", id: "a", delta: "late" },
        { type: "finish", finishReason: "max_steps" },
      ],
    });
    const chat = await send(S, "hi");
    await settle(200);
    expect(chat.status).toBe("ready");
    expect(textOf(chat.messages[1])).toBe("early late");
  });

  test("a space-less chat works in the global folder with every project root allowed", async () => {
    await send(ETERNAL_SESSION_ID, "hi");
    const request = calls("harness_start_turn")[0].args.request as Record<string, unknown>;
    expect(request.workspaceRoot).toBe("/home/u/ws");
    expect(request.allowedRoots).toEqual(["/home/u/ws", "/home/u/data", "/proj"]);
  });

  test("a failing command keeps the typed message and shows the worded error", async () => {
    scripts.push({ events: [{ type: "text-delta", id: "a", delta: "part" }], fail: "Authentication failed: invalid_api_key sk-abcdefghijklmnop" });
    const chat = await send(S, "keep me");
    expect(chat.status).toBe("error");
    expect(textOf(chat.messages[0])).toBe("keep me");
    const meta = state().sessionAgentMeta[S]!;
    expect(meta.status).toBe("error");
    expect(meta.error).toContain("Authentication failed");
    expect(meta.error).not.toContain("sk-abcdefghijklmnop");
    await settle(10_000);
    expect(calls("harness_start_turn")).toHaveLength(1);
  });

  test("a command the back end does not have yet is shown as it answers", async () => {
    scripts.push({ fail: "Command harness_start_turn not found" });
    const chat = await send(S, "hello");
    expect(state().sessionAgentMeta[S]?.error).toBe("Command harness_start_turn not found");
    expect(textOf(chat.messages[0])).toBe("hello");
  });

  test("titles from the back end rename the session only with automatic titles on", async () => {
    usePreferencesStore.setState({ autoTitleChats: false });
    scripts.push({ events: [{ type: "session-title-updated", title: "Not this" }, { type: "finish" }] });
    await send(S, "one");
    expect(state().sessions.find((s) => s.id === S)?.title).toBe("Project chat");
    usePreferencesStore.setState({ autoTitleChats: true });
    scripts.push({ events: [{ type: "session-title-updated", title: " Build fix " }, { type: "finish" }] });
    await send(S, "two");
    expect(state().sessions.find((s) => s.id === S)?.title).toBe("Build fix");
  });

  test("an approval request lands in the approval store; settling the turn denies it", async () => {
    let release!: () => void;
    scripts.push({
      events: [{ type: "tool-approval-request", requestId: "approval-7", toolName: "run_command", target: "make clean", callId: "c1" }],
      hold: new Promise<void>((r) => (release = r)),
    });
    await send(S, "clean");
    const pending = Object.values(usePendingApprovalsStore.getState().pending);
    expect(pending).toHaveLength(1);
    expect(pending[0]).toMatchObject({ sessionId: S, scope: "run_command:make clean", risk: "high", reason: "native_approval_required" });
    release();
    await settle(TURN_TAIL_QUIET_MS);
    expect(Object.values(usePendingApprovalsStore.getState().pending)).toHaveLength(0);
    expect(calls("harness_resolve_ui_waiter").map((c) => c.args)).toContainEqual({ requestId: "approval-7", payload: { resolution: "deny" } });
  });

  test("ask_user goes through the question store; any other interface tool is refused at once", async () => {
    let release!: () => void;
    scripts.push({
      events: [
        { type: "ui-tool-request", requestId: "uitool-1", toolName: "open_preview", callId: "c1", input: {} },
        { type: "ui-tool-request", requestId: "uitool-2", toolName: "ask_user", callId: "c2", input: { questions: ["Which branch?"] } },
      ],
      hold: new Promise<void>((r) => (release = r)),
    });
    await send(S, "go");
    expect(calls("harness_resolve_ui_waiter").map((c) => c.args)).toEqual([
      { requestId: "uitool-1", payload: { success: false, result: null, error: 'Unsupported tool: "open_preview"' } },
    ]);
    const [question] = useAskUserStore.getState().getPending(S);
    expect(question.request.questions[0].question).toBe("Which branch?");
    useAskUserStore.getState().answer(S, question.id, [{ id: "q1", custom: "main" }]);
    await settle();
    const answered = calls("harness_resolve_ui_waiter")[1].args as {
      requestId: string;
      payload: { success: boolean; result: { answered: boolean; answers: unknown[] } };
    };
    expect(answered.requestId).toBe("uitool-2");
    expect(answered.payload.success).toBe(true);
    expect(answered.payload.result.answered).toBe(true);
    expect(JSON.stringify(answered.payload.result.answers)).toContain("main");
    release();
    await settle();
  });

  test("a running tool names its step, and a forwarded blackboard write is answered by the page", async () => {
    let release!: () => void;
    scripts.push({
      events: [
        { type: "tool-input-available", toolCallId: "t1", toolName: "gui_control", input: { action: "open_file", path: "/p/src/a.ts" } },
        { type: "ui-tool-request", requestId: "uitool-3", toolName: "blackboard_write", callId: "t2", input: { key: "k", content: "note" } },
      ],
      hold: new Promise<void>((r) => (release = r)),
    });
    await send(S, "go");
    await settle();
    expect(state().sessionAgentMeta[S]).toMatchObject({ step: "Opening a.ts", stepDetail: "/p/src" });
    const [answer] = calls("harness_resolve_ui_waiter").map((c) => c.args as { payload: { success: boolean; error: unknown } });
    expect(answer.payload).toMatchObject({ success: true, error: null });
    release();
    await settle();
  });

  test("stop cancels the back-end turn and keeps the text so far", async () => {
    let release!: () => void;
    scripts.push({ events: [{ type: "text-delta", id: "a", delta: "so far" }], hold: new Promise<void>((r) => (release = r)) });
    const chat = await send(S, "long one");
    expect(state().sessionAgentMeta[S]?.status).toBe("streaming");
    rt.stopSession(S);
    await settle();
    expect(calls("harness_cancel_session").map((c) => c.args)).toEqual([{ sessionId: S }]);
    expect(chat.status).toBe("ready");
    expect(state().sessionAgentMeta[S]?.status).toBe("idle");
    expect(textOf(chat.messages[1])).toBe("so far");
    release();
    await settle();
    expect(textOf(chat.messages[1])).toBe("so far");
  });
});

describe("a turn asked for from outside the window", () => {
  const REMOTE: RemoteTurn = {
    sessionId: "remote-1",
    prompt: "from afar",
    modelId: null,
    workspaceRoot: "/ws",
    allowedRoots: ["/ws"],
    sandboxMode: "workspace-write",
    permissionMode: "ask",
  };
  async function runRemote(turn: Partial<RemoteTurn> = {}) {
    const events: unknown[] = [];
    let error: string | null | undefined;
    void runRemoteTurn(rt, { ...REMOTE, ...turn }, (e) => events.push(e)).then((e) => (error = e));
    await settle(TURN_TAIL_QUIET_MS);
    return { events, error };
  }

  test("runs on the window's model, provider and local settings, in the caller's roots and modes", async () => {
    const { events, error } = await runRemote();
    expect(error).toBeNull();
    expect(events).toEqual([{ type: "text-delta", id: "t", delta: "ok" }, { type: "finish" }]);
    const request = calls("harness_start_turn")[0].args.request as Record<string, unknown>;
    expect(request).toMatchObject({
      sessionId: "remote-1",
      modelId: "ollama-local",
      provider: "ollama",
      localSettings: { ollamaBaseURL: "http://127.0.0.1:9/v1", ollamaModelId: "qwen3" },
      workspaceRoot: "/ws",
      allowedRoots: ["/ws"],
      sandboxMode: "workspace-write",
      permissionMode: "ask",
    });
    expect(request.messages).toEqual([{ role: "user", content: "from afar" }]);
  });

  // [what, how the back end answers, the error the turn ends with, the events forwarded]
  test.each<[string, Script, string, number]>([
    ["an error event", { events: [{ type: "error", errorText: "model not found" }] }, "model not found", 1],
    [
      "a failed command whose error event comes after its answer",
      { fail: "HTTP 404", late: [{ type: "error", errorText: "model not found" }] },
      "model not found",
      1,
    ],
    ["a failed command and no event", { fail: "HTTP 404" }, "HTTP 404", 0],
  ])("%s: the turn ends with its error, after its events", async (_what, script, expected, forwarded) => {
    scripts.push(script);
    const { events, error } = await runRemote();
    expect(error).toBe(expected);
    expect(events).toHaveLength(forwarded);
  });

  test("a model with no usable provider fails before the back end is asked", async () => {
    const { error } = await runRemote({ modelId: "auto" });
    expect(error).toBe(signInError("auto"));
    expect(calls("harness_start_turn")).toHaveLength(0);
  });
});

describe("errors and retries", () => {
  test("three retryable failures retry after 1, 2 and 4 s; the fourth shows the error", async () => {
    for (let i = 0; i < 4; i++) scripts.push({ fail: "connection reset by peer" });
    await send(S, "flaky");
    const at = [1000, 2000, 4000];
    for (let n = 0; n < 3; n++) {
      expect(state().sessionAgentMeta[S]).toMatchObject({ status: "retry", error: `Network error, retrying in ${at[n] / 1000}s...` });
      await settle(at[n] - 1);
      expect(calls("harness_start_turn")).toHaveLength(n + 1);
      await settle(1);
      expect(calls("harness_start_turn")).toHaveLength(n + 2);
    }
    expect(state().sessionAgentMeta[S]).toMatchObject({ status: "error", error: "connection reset by peer" });
    await settle(10_000);
    expect(calls("harness_start_turn")).toHaveLength(4);
  });

  test.each([
    ["context_length_exceeded", 2],
    ["invalid_api_key", 1],
  ])("%s: %i turn(s) in all", async (failure, turns) => {
    scripts.push({ fail: failure });
    await send(S, "x");
    await settle(1500);
    expect(calls("harness_start_turn")).toHaveLength(turns);
  });

  test("a success resets the retry count", async () => {
    scripts.push({ fail: "fetch failed" }, { events: [{ type: "finish" }] }, { fail: "fetch failed" });
    await send(S, "x");
    await settle(1000);
    expect(state().sessionAgentMeta[S]?.status).toBe("idle");
    await send(S, "y");
    expect(state().sessionAgentMeta[S]?.error).toBe("Network error, retrying in 1s...");
  });

  test("a stop during a retry says the turn was not resent", async () => {
    scripts.push({ fail: "503 Service Unavailable" });
    await send(S, "x");
    expect(state().sessionAgentMeta[S]?.status).toBe("retry");
    rt.stopSession(S);
    await settle(5000);
    expect(calls("harness_start_turn")).toHaveLength(1);
    expect(state().sessionAgentMeta[S]).toMatchObject({ status: "idle", error: STOPPED_BEFORE_RETRY });
  });

  test("a forgotten session's pending retry never runs", async () => {
    scripts.push({ fail: "connection reset" });
    await send(S, "x");
    expect(rt.retryPending(S)).toBe(true);
    rt.forget(S);
    await settle(5000);
    expect(calls("harness_start_turn")).toHaveLength(1);
  });

  test.each([
    ["specific", "ollama-local", "Rate limit hit. Please wait a minute and try again, or switch models."],
    ["auto", null, 'Fallback: "claude-sonnet-5". Click Retry to try fallback.'],
  ] as const)("a rate limit in mode %s", async (mode, selected, tail) => {
    handle.store.setState({
      modelMode: mode,
      ...(selected ? { selectedModelId: selected } : {}),
      sessionModel: mode === "auto" ? { [S]: "ollama-local" } : {},
    });
    scripts.push({ fail: "429 Too Many Requests" });
    await send(S, "x");
    await settle();
    const error = state().sessionAgentMeta[S]?.error ?? "";
    expect(error.endsWith(tail)).toBe(true);
    expect(rt.rateLimitFallbacks.get(S) ?? null).toBe(mode === "auto" ? "claude-sonnet-5" : null);
    expect(calls("harness_start_turn")).toHaveLength(1);
  });

  test("a rate limit marks the catalogue model the turn ran on, not the provider's name for it", async () => {
    handle.store.setState({ modelMode: "auto", sessionModel: { [S]: "ollama-local" } });
    scripts.push({ events: [{ type: "start", model: "fm1" }], fail: "429 Too Many Requests" });
    await send(S, "x");
    await settle();
    const error = state().sessionAgentMeta[S]?.error ?? "";
    expect(error).toContain('Rate limit hit on "ollama-local"');
    expect(rt.rateLimitedModel(S)).toBe("ollama-local");
    expect(rt.rateLimitFallbacks.get(S)).not.toBe("ollama-local");
  });

  test("compaction is asked for at 80 % of the model's own context, not before", async () => {
    scripts.push({ events: [{ type: "finish", usage: { inputTokens: 102_399, outputTokens: 10 } }] });
    await send(S, "a");
    expect(calls("harness_compact_session")).toHaveLength(0);
    scripts.push({ events: [{ type: "finish", usage: { inputTokens: 102_400, outputTokens: 10 } }] });
    await send(S, "b");
    expect(calls("harness_compact_session").map((c) => c.args)).toEqual([{ sessionId: S }]);
    expect(state().sessionAgentMeta[S]).toMatchObject({ lastInputTokens: 102_400, tokens: { inputTokens: 204_799, outputTokens: 20 } });
  });
});

describe("the ACP transport", () => {
  const acpRequests = () => calls("acp_start_turn").map((c) => c.args.request as Record<string, unknown>);

  test('"acp:" runs the product\'s own agent; its session id carries over; another agent starts fresh', async () => {
    handle.store.setState({ sessionModel: { [S]: "acp:" } });
    const chat = await send(S, "first");
    expect(textOf(chat.messages[1])).toBe("from acp");
    await send(S, "second");
    handle.store.setState({ sessionModel: { [S]: "acp:gemini" } });
    await send(S, "third");
    const [one, two, three] = acpRequests();
    expect(one).toMatchObject({ agentId: "torvanel-self", prompt: "first", permissionMode: "approve-safe", workspaceRoot: "/proj" });
    expect(one).not.toHaveProperty("acpSessionId");
    expect(two).toMatchObject({ agentId: "torvanel-self", acpSessionId: "acp-torvanel-self" });
    expect(three.agentId).toBe("gemini");
    expect(three).not.toHaveProperty("acpSessionId");
    const prompt = String(two.prompt);
    expect(prompt.endsWith("\n\n---\n\nsecond")).toBe(true);
    expect(prompt.indexOf("User: first")).toBeLessThan(prompt.indexOf("---"));
  });

  test("a stop sends acp_cancel_turn once the agent's session id is known", async () => {
    handle.store.setState({ sessionModel: { [S]: "acp:coder" } });
    let ready!: (e: unknown) => void;
    let finish!: () => void;
    bridge.answers.acp_start_turn = (args: Record<string, unknown>) =>
      new Promise((resolve) => {
        ready = args.onEvent as (e: unknown) => void;
        finish = () => resolve(null);
      });
    await send(S, "go");
    rt.stopSession(S);
    await settle();
    expect(calls("acp_cancel_turn")).toHaveLength(0);
    ready({ type: "acp-session-ready", acpSessionId: "acp-77" });
    await settle();
    expect(calls("acp_cancel_turn").map((c) => c.args)).toEqual([{ sessionId: S, agentId: "coder", acpSessionId: "acp-77" }]);
    finish();
    await settle();
  });
});

describe("message operations", () => {
  test("revert in a project restores the snapshot taken before the turn, rolls back its mutation turn and prefills the composer", async () => {
    const annotations = await rt.snapshotAnnotations(S);
    const turnId = latestMutationTurn(S)?.turnId;
    expect(annotations).toEqual([{ type: "snapshot", hash: "snap-1", turnId }]);
    const chat = rt.getOrCreateChat(S);
    void chat.sendMessage({ role: "user", parts: [{ type: "text", text: "change it" }], annotations } as never);
    await settle();
    const [user, assistant] = chat.messages;
    const gitChanges = vi.fn();
    const stopListening = onGitChange("/proj", gitChanges);
    expect(await rt.revertToMessage(S, assistant.id, { restoreCode: true })).toBe(false);
    expect(await rt.revertToMessage(S, user.id, { restoreCode: true })).toBe(true);
    stopListening();
    expect(calls("git_snapshot_restore").map((c) => c.args)).toEqual([{ workspace: "/proj", hash: "snap-1" }]);
    // The source control and diff views of the project reload after the files came back.
    expect(gitChanges).toHaveBeenCalledTimes(1);
    expect(latestMutationTurn(S)).toBeUndefined();
    expect(chat.messages).toEqual([]);
    expect(state().pendingPrefill).toBe("change it");
  });

  test("in the global chat no snapshot is taken and revert only removes the messages", async () => {
    expect(await rt.snapshotAnnotations(ETERNAL_SESSION_ID)).toEqual([]);
    const chat = rt.getOrCreateChat(ETERNAL_SESSION_ID);
    void chat.sendMessage({ role: "user", parts: [{ type: "text", text: "q" }], annotations: [{ type: "snapshot", hash: "old" }] } as never);
    await settle();
    expect(await rt.revertToMessage(ETERNAL_SESSION_ID, chat.messages[0].id, { restoreCode: true })).toBe(true);
    expect(chat.messages).toEqual([]);
    expect(calls("git_snapshot_track")).toHaveLength(0);
    expect(calls("git_snapshot_restore")).toHaveLength(0);
  });

  test("edit replaces the message and what follows; regenerate resends from it", async () => {
    const chat = await send(S, "first try");
    const userId = chat.messages[0].id;
    expect(await rt.editMessage(S, userId, "second try")).toBe(true);
    await settle();
    expect(chat.messages.map((m) => textOf(m))).toEqual(["second try", "ok"]);
    expect(chat.messages[0].id).toBe(userId);
    expect(await rt.regenerateMessage(S, chat.messages[1].id)).toBe(true);
    await settle();
    expect(chat.messages).toHaveLength(2);
    expect(calls("harness_start_turn")).toHaveLength(3);
    expect(calls("harness_cancel_session").length).toBeGreaterThanOrEqual(2);
  });

  test("steer and compaction answer by the back end's word", async () => {
    bridge.answers.harness_steer_session = { status: "sent" };
    expect(await rt.steerChatSession(S, "  go left ")).toEqual({ status: "sent", sessionId: S, via: "http" });
    expect(calls("harness_steer_session")[0].args).toEqual({ sessionId: S, prompt: "go left" });
    expect(await rt.steerChatSession(S, "  ")).toEqual({ status: "failed", message: "A steer prompt is required." });
    bridge.answers.harness_steer_session = { status: "turn-ended" };
    expect(await rt.steerChatSession(S, "late")).toEqual({ status: "turn-ended" });
    expect(await rt.requestCompaction(S)).toEqual({ status: "accepted", sessionId: S });
    bridge.answers.harness_compact_session = false;
    expect(await rt.requestCompaction(S)).toEqual({ status: "no-session" });
  });

  test("sayIntoChat sends while idle; while streaming it steers, and queues what an ended turn missed", async () => {
    await sayIntoChatWith(rt, handle.store, S, "hello");
    await settle();
    expect(textOf(rt.getOrCreateChat(S).messages[0])).toBe("hello");
    let release = () => {};
    scripts.push({ events: [{ type: "text-delta", id: "t", delta: "working" }], hold: new Promise<void>((r) => (release = r)) });
    const chat = await send(S, "long task");
    expect(chat.status).toBe("streaming");
    bridge.answers.harness_steer_session = { status: "sent" };
    await sayIntoChatWith(rt, handle.store, S, "steered");
    expect(state().queuedPrompts[S] ?? []).toEqual([]);
    bridge.answers.harness_steer_session = { status: "turn-ended" };
    await sayIntoChatWith(rt, handle.store, S, "too late");
    expect(state().queuedPrompts[S]).toEqual([{ id: expect.stringMatching(/^q-\d+-[0-9a-z]{4}$/), text: "too late", createdAt: expect.any(Number) }]);
    release();
    await settle();
  });

  test("an edited turn keeps the earlier texts and, once answered, the new ones as the newest version", async () => {
    scripts.push({ events: [{ type: "text-delta", id: "t", delta: "first answer" }, { type: "finish" }] });
    const chat = await send(S, "first question");
    const [user] = chat.messages;
    scripts.push({ events: [{ type: "text-delta", id: "t", delta: "second answer" }, { type: "finish" }] });
    expect(await rt.editMessage(S, user.id, "second question")).toBe(true);
    await settle();
    const versions = useTurnVersionsStore.getState().versions[user.id].map((v) => [v.userText, v.assistantText]);
    expect(versions).toEqual([
      ["first question", "first answer"],
      ["second question", "second answer"],
    ]);
  });

  test("a child's progress events fill its run's steps; the step's status is not the run's", async () => {
    const progress = (callId: string, tool: string, status: string, detail?: string) => ({
      type: "subagent",
      phase: "progress",
      subagentId: "sub-1",
      childSessionId: "sub-1",
      role: "explorer",
      tool,
      label: tool,
      callId,
      status,
      ...(detail ? { detail } : {}),
      totalToolCalls: 2,
    });
    scripts.push({
      events: [
        { type: "subagent", phase: "started", subagentId: "sub-1", role: "explorer", objective: "look" },
        progress("k1", "read_file", "running", "a.txt"),
        progress("k2", "run_command", "running"),
        progress("k1", "read_file", "completed", "a.txt"),
        progress("k2", "run_command", "failed"),
        { type: "subagent", phase: "failed", subagentId: "sub-1", role: "explorer", error: "refused" },
        { type: "finish" },
      ],
    });
    await send(S, "delegate");
    await settle(TURN_TAIL_QUIET_MS);
    const run = state().sessionSubagents[S]?.[0];
    expect(run).toMatchObject({ status: "failed", error: "refused", lastTool: "run_command", childSessionId: "sub-1", totalToolCalls: 2 });
    expect(run?.steps?.map((st) => [st.callId, st.status, st.label, st.detail])).toEqual([
      ["k1", "completed", "read_file", "a.txt"],
      ["k2", "failed", "run_command", undefined],
    ]);
    expect(subagentReport(run!)).toMatch(/^### Steps Executed \(2\)\n- \*\*✓ read_file\*\*\n {2}a\.txt\n- \*\*✗ run_command\*\*/);
  });

  test("child-session failures carry a code", async () => {
    rt.getOrCreateChat(S);
    bridge.answers.harness_followup_child_session = () => {
      throw new Error("MAX_RUNS_EXCEEDED: 3 runs");
    };
    bridge.answers.harness_cancel_child_session = () => {
      throw new Error("UNAUTHORIZED parent");
    };
    const api = rt.getChildSessionApi(S);
    expect(await api.followUp("c1", " ")).toEqual({ status: "failed", code: "INVALID_REQUEST", message: "A follow-up message is required." });
    expect(await api.followUp("c1", "more")).toMatchObject({ status: "failed", code: "MAX_RUNS_EXCEEDED" });
    expect(await api.cancel("c1")).toMatchObject({ status: "failed", code: "FORBIDDEN" });
    expect(await rt.getChildSessionApi("nobody").list()).toEqual({ status: "no-session" });
  });
});
