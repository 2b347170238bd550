import { describe, expect, test } from "vitest";

import type { CustomEndpoint } from "../../../../platform/settings/schema";
import { defaultSettings } from "../../../../platform/settings/schema";
import type { PageMessage } from "../store/types";
import { mapNativeEvent, nativeDialect, type ApprovalRaise, type TurnHooks } from "./nativeEvents";
import { acpAgentOf, buildTurnRequest, resolveProvider, spaceLessRoots, toHarnessMessages, turnPermissionMode, type TurnInputs } from "./request";
import { classifyTurnError, innerErrorMessage } from "./errors";
import { TurnWriter } from "./turnWriter";

// Plays back-end events through the mapping; answers the chunks written and what the hooks saw.
function play(events: unknown[]) {
  const chunks: Array<Record<string, unknown>> = [];
  const seen = { approvals: [] as ApprovalRaise[], titles: [] as string[], usage: [] as number[][], steps: [] as Array<string | null> };
  const hooks: TurnHooks = {
    lastModel: () => {},
    step: (label) => void seen.steps.push(label),
    todos: () => {},
    title: (t) => void seen.titles.push(t),
    subagent: () => {},
    team: () => {},
    compaction: () => {},
    compactionSkipped: () => {},
    approval: (r) => void seen.approvals.push(r),
    uiTool: () => {},
    usage: (i, o) => void seen.usage.push([i, o]),
    steered: () => {},
    word: (raw) => `worded: ${raw}`,
    toolStep: (name) => ({ label: name, detail: null }),
  };
  const writer = new TurnWriter((c) => void chunks.push(c as Record<string, unknown>), {});
  const state = { turnModel: "m", usageReported: false };
  for (const e of events)
    mapNativeEvent(
      e,
      writer,
      hooks,
      state,
      nativeDialect(() => 42),
    );
  const brief = chunks.map((c) =>
    [c.type, c.id ?? c.toolCallId ?? c.finishReason ?? c.errorText, c.delta ?? (c.data as { text?: string } | undefined)?.text]
      .filter((x) => x !== undefined)
      .join(" "),
  );
  return { chunks, brief, seen, writer };
}

describe("back-end events onto the chat's stream", () => {
  test.each([
    {
      name: "a text delta without text-start opens a part",
      events: [
        { type: "text-delta", id: "t1", delta: "Hel" },
        { type: "text-delta", id: "t1", delta: "lo" },
      ],
      brief: ["text-start t1", "text-delta t1 Hel", "text-delta t1 lo"],
    },
    {
      name: "a delta without any id takes a fresh one",
      events: [{ type: "reasoning-delta", delta: "hm" }],
      brief: ["reasoning-start think_42", "reasoning-delta think_42 hm"],
    },
    {
      name: "text-end for another id leaves the open part",
      events: [
        { type: "text-start", id: "a" },
        { type: "text-end", id: "b" },
        { type: "text-delta", id: "a", delta: "x" },
        { type: "text-end", id: "a" },
      ],
      brief: ["text-start a", "text-delta a x", "text-end a"],
    },
    {
      name: "reasoning and text are never open together",
      events: [
        { type: "reasoning-delta", id: "r", delta: "think" },
        { type: "text-delta", id: "a", delta: "say" },
        { type: "reasoning-start", id: "r2" },
      ],
      brief: ["reasoning-start r", "reasoning-delta r think", "reasoning-end r", "text-start a", "text-delta a say", "text-end a", "reasoning-start r2"],
    },
    {
      name: "every tool event closes both; outputs of unknown calls are dropped",
      events: [
        { type: "text-delta", id: "a", delta: "x" },
        { type: "tool-input-start", toolCallId: "c1", toolName: "read_file" },
        { type: "reasoning-delta", id: "r", delta: "y" },
        { type: "tool-input-available", toolCallId: "c1", toolName: "read_file", input: { path: "a" } },
        { type: "tool-output-available", toolCallId: "c1" },
        { type: "tool-output-error", toolCallId: "nobody", errorText: "x" },
      ],
      brief: [
        "text-start a",
        "text-delta a x",
        "text-end a",
        "tool-input-start c1",
        "reasoning-start r",
        "reasoning-delta r y",
        "reasoning-end r",
        "tool-input-available c1",
        "tool-output-available c1",
      ],
    },
    {
      name: "a steer the turn took becomes a part where it was taken; empty texts are not drawn",
      events: [
        { type: "text-delta", id: "a", delta: "first" },
        { type: "steer-applied", texts: ["go left", " ", 7] },
        { type: "text-delta", id: "b", delta: "then" },
      ],
      brief: ["text-start a", "text-delta a first", "text-end a", "data-steer go left", "text-start b", "text-delta b then"],
    },
    {
      name: "two finishes give one; max_steps is length",
      events: [
        { type: "text-delta", id: "a", delta: "x" },
        { type: "finish", finishReason: "max_steps" },
        { type: "finish" },
        { type: "error", errorText: "late" },
      ],
      brief: ["text-start a", "text-delta a x", "text-end a", "finish length"],
    },
    { name: "a cancelled session ends with cancelled", events: [{ type: "session.cancelled" }, { type: "finish" }], brief: ["finish cancelled"] },
    {
      name: "an error is an error part with the worded text and an error finish",
      events: [{ type: "text-delta", id: "a", delta: "x" }, { type: "error", errorText: "boom" }, { type: "finish" }],
      brief: ["text-start a", "text-delta a x", "text-end a", "error worded: boom", "finish error"],
    },
    { name: "an error without text has the harness default", events: [{ type: "error" }], brief: ["error worded: Harness run failed.", "finish error"] },
    {
      name: "an unknown event is ignored and the turn goes on",
      events: [{ type: "text-delta", id: "a", delta: "x" }, { type: "brand-new-thing", id: "a" }, "junk", null, { type: "text-delta", id: "a", delta: "y" }],
      brief: ["text-start a", "text-delta a x", "text-delta a y"],
    },
  ])("$name", ({ events, brief }) => {
    expect(play(events).brief).toEqual(brief);
  });

  test("tool parts are dynamic, with the tool's name and input defaults", () => {
    const { chunks } = play([
      { type: "tool-input-start", toolCallId: "c" },
      { type: "tool-input-available", toolCallId: "c" },
      { type: "tool-output-available", toolCallId: "c" },
    ]);
    expect(chunks).toEqual([
      { type: "tool-input-start", toolCallId: "c", toolName: "tool", dynamic: true },
      { type: "tool-input-available", toolCallId: "c", toolName: "tool", input: {}, dynamic: true },
      { type: "tool-output-available", toolCallId: "c", output: "Done", dynamic: true },
    ]);
  });

  test("an approval request raises one approval with its scope and risk", () => {
    const { seen } = play([
      { type: "tool-approval-request", requestId: "approval-1", toolName: "run_command", target: "rm -rf build", callId: "c9" },
      { type: "tool-approval-request", toolName: "run_command" },
      { type: "tool-approval-request", requestId: "approval-2", toolName: "write_file", input: { path: "a.txt", content: "x" } },
    ]);
    // The call's input goes with it, for a card that counts what the call would change.
    expect(seen.approvals).toEqual([
      {
        requestId: "approval-1",
        callId: "c9",
        scope: "run_command:rm -rf build",
        risk: "high",
        message: "Allow run_command on rm -rf build?",
        toolName: "run_command",
        input: {},
      },
      {
        requestId: "approval-2",
        callId: "approval-2",
        scope: "write_file",
        risk: "medium",
        message: "Allow write_file?",
        toolName: "write_file",
        input: { path: "a.txt", content: "x" },
      },
    ]);
  });

  test("usage is reported from the first finish only; titles are trimmed", () => {
    const { seen } = play([
      { type: "session-title-updated", title: "  " },
      { type: "session-title-updated", title: " Fix the build " },
      { type: "finish", usage: { inputTokens: 120, outputTokens: 7 } },
      { type: "finish", usage: { inputTokens: 999, outputTokens: 9 } },
    ]);
    expect(seen.usage).toEqual([[120, 7]]);
    expect(seen.titles).toEqual(["Fix the build"]);
  });
});

const msg = (role: "user" | "assistant", parts: unknown[], id = `${role}-${parts.length}`): PageMessage => ({ id, role, parts }) as PageMessage;

describe("the request of a native turn", () => {
  const base = (over: Partial<TurnInputs> = {}): TurnInputs => ({
    sessionId: "s1",
    modelId: "gpt-5.6",
    bot: null,
    messages: [msg("user", [{ type: "text", text: "hi" }])],
    workspaceRoot: "/p",
    allowedRoots: [],
    settings: defaultSettings(),
    mode: "specific",
    thinkingLevel: "default",
    keys: { apiKeys: {}, customEndpointKeys: {}, accountToken: null },
    systemPromptPieces: [],
    laneModels: ["a", "b"],
    ...over,
  });

  test.each([
    ["auto", "torvanel"],
    ["max", "torvanel"],
    ["torvanel-x", "torvanel"],
    ["gpt-5.6", "openai"],
    ["ollama:llama3", "ollama"],
    ["compat-box", "openai-compatible"],
    ["compat-missing", null],
    ["some-unknown-model", null],
  ])("provider of %s is %s", (id, provider) => {
    const endpoints: CustomEndpoint[] = [{ id: "box", name: "Box", baseURL: "http://box/v1", modelId: "m", contextLimit: 0 }];
    expect(resolveProvider(id, endpoints)).toBe(provider);
    const request = buildTurnRequest(base({ modelId: id, settings: { ...defaultSettings(), customEndpoints: endpoints } }));
    expect("provider" in request ? request.provider : null).toBe(provider);
  });

  test("fallback models come in their fixed order", () => {
    const settings = {
      ...defaultSettings(),
      customEndpoints: [
        { id: "one", name: "One", baseURL: "http://one/v1", modelId: "m1", contextLimit: 0 },
        { id: "blank", name: "Blank", baseURL: " ", modelId: "m2", contextLimit: 0 },
      ],
      ollamaModelId: "qwen3",
      lmstudioModelId: "phi",
    };
    const keys = { apiKeys: { nous: "n", deepseek: "d", anthropic: "a", openai: " o ", groq: "g" }, customEndpointKeys: {}, accountToken: null };
    expect(buildTurnRequest(base({ settings, keys })).fallbackModels).toEqual([
      "compat-one",
      "ollama:qwen3",
      "lmstudio:phi",
      "gpt-5.6",
      "claude-sonnet-5",
      "deepseek-v4-pro",
      "stepfun/step-3.7-flash",
    ]);
  });

  test("space-less roots drop duplicates by lower-cased path without trailing slash, first form kept", () => {
    expect(spaceLessRoots(["/Home/ws", "/data"], ["/home/WS/", null, " /proj ", "/Proj//", "", "/data/"])).toEqual(["/Home/ws", "/data", "/proj"]);
  });

  test.each([
    [{ permissionMode: "ask" as const }, "full", "ask"],
    [null, "full", "full"],
    [null, undefined, "approve-safe"],
    [{}, "nonsense", "approve-safe"],
  ])("permission mode from bot %j and preference %s is %s", (bot, preference, expected) => {
    expect(turnPermissionMode(bot, preference)).toBe(expected);
    expect(buildTurnRequest(base({ bot, settings: { ...defaultSettings(), permissionMode: preference as never } })).permissionMode).toBe(expected);
  });

  test("thinking level only in specific mode; never sandbox, temperature or max tokens", () => {
    const specific = buildTurnRequest(base({ thinkingLevel: "high" }));
    expect(specific.thinkingLevel).toBe("high");
    expect(specific.lanePolicy).toBe("inherit");
    expect(specific.laneModels).toEqual([]);
    const auto = buildTurnRequest(base({ mode: "auto", thinkingLevel: "high" }));
    expect(auto).not.toHaveProperty("thinkingLevel");
    expect(auto.lanePolicy).toBe("auto");
    expect(auto.laneModels).toEqual(["a", "b"]);
    expect(buildTurnRequest(base({ thinkingLevel: "default" }))).not.toHaveProperty("thinkingLevel");
    for (const r of [specific, auto]) for (const key of ["sandboxMode", "temperature", "maxTokens", "systemPrompt"]) expect(r).not.toHaveProperty(key);
  });

  test("keys: the provider's own key, the sign-in token for the product's provider", () => {
    const keys = { apiKeys: { openai: " sk-o ", torvanel: "" }, customEndpointKeys: { box: "ck" }, accountToken: "tok" };
    expect(buildTurnRequest(base({ keys })).apiKeyOverride).toBe("sk-o");
    expect(buildTurnRequest(base({ keys, modelId: "torvanel-auto" })).apiKeyOverride).toBe("tok");
    expect(buildTurnRequest(base({ keys })).providerKeys).toEqual({ openai: "sk-o", torvanel: "tok" });
  });

  test("page messages become harness messages", () => {
    const messages = [
      msg("user", [
        { type: "text", text: "look" },
        { type: "text", text: "  " },
        { type: "file", mediaType: "image/png", url: "data:x" },
        { type: "file", mediaType: "text/plain", url: "f" },
      ]),
      msg("assistant", [
        { type: "text", text: "reading" },
        { type: "dynamic-tool", toolName: "read_file", toolCallId: "c1", state: "output-available", input: { path: "a" }, output: { lines: 2 } },
        { type: "tool-grep", state: "output-error", input: "bad", errorText: "" },
        { type: "tool-list_dir", state: "input-available", input: { path: "." } },
      ]),
      msg("assistant", [{ type: "step-start" }]),
      msg("user", [{ type: "text", text: "thanks" }]),
      // A reply that took a steer after its tool call: the call and its result, the steer, the rest.
      msg("assistant", [
        { type: "dynamic-tool", toolName: "run_command", toolCallId: "c9", state: "output-available", input: {}, output: "ok" },
        { type: "data-steer", data: { text: "go left" } },
        { type: "data-steer", data: { text: "" } },
        { type: "data-other", data: { text: "not a steer" } },
        { type: "text", text: "went left" },
      ]),
    ];
    expect(toHarnessMessages(messages)).toEqual([
      { role: "user", content: "look", images: [{ mediaType: "image/png", url: "data:x" }] },
      {
        role: "assistant",
        content: "reading",
        toolCalls: [
          { id: "c1", name: "read_file", arguments: { path: "a" } },
          { id: "call_1", name: "grep", arguments: {} },
          { id: "call_2", name: "list_dir", arguments: { path: "." } },
        ],
      },
      { role: "tool", toolCallId: "c1", name: "read_file", content: '{"lines":2}' },
      { role: "tool", toolCallId: "call_1", name: "grep", content: "ERROR: Tool failed" },
      { role: "user", content: "thanks" },
      { role: "assistant", content: "", toolCalls: [{ id: "c9", name: "run_command", arguments: {} }] },
      { role: "tool", toolCallId: "c9", name: "run_command", content: "ok" },
      { role: "user", content: "go left" },
      { role: "assistant", content: "went left" },
    ]);
  });

  test.each([
    ["acp:", "torvanel-self"],
    ["acp:  ", "torvanel-self"],
    ["acp: gemini ", "gemini"],
    ["gpt-5.6", null],
  ])("agent of %j is %s", (id, agent) => expect(acpAgentOf(id)).toBe(agent));
});

describe("error classes", () => {
  test.each([
    ["All model candidates failed", "credentials"],
    ["Authentication failed: invalid_api_key", "authentication"],
    ["HTTP 429 from upstream", "rate-limit"],
    ["Too Many Requests", "rate-limit"],
    ["context_length_exceeded", "retryable"],
    ["connection reset by peer", "retryable"],
    ["upstream answered 503", "retryable"],
    ["the stream went quiet for 60 s", "retryable"],
    ["Model unavailable: no such model", "other"],
  ])("%s is %s", (message, kind) => expect(classifyTurnError(message)).toBe(kind));

  test("a retry wrapper's last error is what counts", () => {
    expect(innerErrorMessage("AI_RetryError: failed after 3 attempts. Last error: invalid_api_key ")).toBe("invalid_api_key");
    expect(innerErrorMessage("Last error: plain")).toBe("Last error: plain");
  });
});
