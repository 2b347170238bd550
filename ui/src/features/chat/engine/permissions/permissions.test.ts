// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { setClock } from "../../../../platform/clock";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { normalizeQuestionRequest, useAskUserStore } from "./askUserStore";
import { escapeRuleTarget, matchPattern, permissionEngine, splitScope } from "./permissionEngine";
import { usePendingApprovalsStore } from "./permissionRequestsStore";
import { modeForState, presetForMode, readSessionMode } from "./permissionState";

let bridge: RecordingBridge;
let clock = 1_700_000_000_000;
const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  localStorage.clear();
  clock = 1_700_000_000_000;
  setClock({ now: () => clock });
  bridge = installHostBridge({ answers: { harness_load_permission_rules: [], harness_resolve_ui_waiter: true } });
  permissionEngine.reset();
  usePendingApprovalsStore.setState({ pending: {} });
  useAskUserStore.setState({ pending: {} });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  bridge.remove();
  setClock();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("matchPattern", () => {
  test.each([
    ["npm test", "npm test", true],
    ["npm test", "npm test --watch", true],
    ["npm test", "npm testx", false],
    ["npm test", "npm test && rm -rf x", false],
    ["npm test", "npm test; ls", false],
    ["npm test", "npm test | sh", false],
    ["npm test", "npm test `id`", false],
    ["npm test", "npm test $(id)", false],
    ["npm test", "npm test\nls", false],
    ["npm test", "npm test\rls", false],
    ["*", "anything; at all", true],
    ["src/**", "src/a/b.ts", true],
    ["src/**", "src/.env", true],
    ["src/*", "src/a/b.ts", false],
    ["npm test; ls", "npm test; ls", true],
    ["npm *", "npm run build | sh", false],
    ["ls a?", "ls ab", false],
  ])("allow %j against %j → %s", (pattern, target, matches) => expect(matchPattern(pattern, target, "allow")).toBe(matches));

  test("deny rules match widely: prefix without a word end, chains included", () => {
    expect(matchPattern("rm", "rm -rf build && ls", "deny")).toBe(true);
    expect(matchPattern("curl", "curlie x", "deny")).toBe(true);
    expect(matchPattern("ls ?", "ls a", "deny")).toBe(true);
  });

  test("an always-allowed target matches itself only, here and in the back end's language", () => {
    const saved = escapeRuleTarget("rm -f *.o");
    expect(saved).toBe("rm -f \\*.o");
    expect(matchPattern(saved, "rm -f *.o")).toBe(true);
    expect(matchPattern(saved, "rm -f a.o")).toBe(false);
    expect(matchPattern(escapeRuleTarget("cat a\\b"), "cat a\\b")).toBe(true);
  });

  test.each([
    ["run_command:npm test", { tool: "run_command", target: "npm test" }],
    ["mcp_call:x:y", { tool: "mcp_call", target: "x:y" }],
    ["", null],
    [":x", null],
    ["x", null],
    ["x:", null],
  ])("scope %j", (scope, parts) => expect(splitScope(scope)).toEqual(parts));
});

describe("the rule engine", () => {
  test("a deny rule beats an allow rule in either creation order; session rules stay in their session", async () => {
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "rm", action: "deny" });
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "rm -rf build", action: "allow" });
    expect(permissionEngine.checkPermission("s1", "run_command", "rm -rf build")).toBe("deny");
    permissionEngine.reset();
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "rm -rf build", action: "allow" });
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "rm", action: "deny" });
    expect(permissionEngine.checkPermission("s1", "run_command", "rm -rf build")).toBe("deny");
    permissionEngine.addSessionRule("s1", { tool: "write_file", pattern: "/p/a.ts", action: "allow" });
    expect(permissionEngine.checkPermission("s1", "write_file", "/p/a.ts")).toBe("allow");
    expect(permissionEngine.checkPermission("s2", "write_file", "/p/a.ts")).toBe("ask");
    expect(sent("harness_save_permission_rule")).toHaveLength(4);
  });

  test("load reads the page rules, adds the back end's the page lacks once, and saves", async () => {
    localStorage.setItem(
      "torvanel-core:ai-permissions.json:globalRules",
      JSON.stringify([{ id: "p1", tool: "run_command", pattern: "npm test", action: "allow" }]),
    );
    bridge.answers.harness_load_permission_rules = [
      { tool: "run_command", pattern: "npm test", action: "allow", createdAt: 5 },
      { tool: "run_command", pattern: "git status", action: "allow", createdAt: 36 },
    ];
    await Promise.all([permissionEngine.load(), permissionEngine.load()]);
    expect(permissionEngine.getGlobalRules().map((r) => [r.id, r.pattern])).toEqual([
      ["p1", "npm test"],
      ["be-10", "git status"],
    ]);
    expect(JSON.parse(localStorage.getItem("torvanel-core:ai-permissions.json:globalRules")!)).toHaveLength(2);
    expect(sent("harness_load_permission_rules")).toHaveLength(1);
    await permissionEngine.removeGlobalRule("be-10");
    expect(sent("harness_remove_permission_rule")).toEqual([{ tool: "run_command", pattern: "git status" }]);
  });

  test("a failing back end is logged and leaves the page rules", async () => {
    bridge.answers.harness_load_permission_rules = () => {
      throw "no rules file";
    };
    await permissionEngine.load();
    expect(console.error).toHaveBeenCalledWith("Failed to load permission rules:", "no rules file");
  });
});

describe("approvals", () => {
  const store = () => usePendingApprovalsStore.getState();

  test("always allowing run_command:npm test stores and sends the rule and answers allow-always", async () => {
    const entry = store().raiseNative({
      sessionId: "s1",
      requestId: "approval-1",
      callId: "c1",
      scope: "run_command:npm test",
      message: "Allow run_command on npm test?",
    });
    expect(entry).toMatchObject({ id: "s1:c1", risk: "high", reason: "native_approval_required", at: clock });
    await store().approve(entry.id, { always: true });
    expect(store().pending).toEqual({});
    expect(permissionEngine.getGlobalRules()).toMatchObject([{ tool: "run_command", pattern: "npm test", action: "allow" }]);
    expect(sent("harness_save_permission_rule")).toEqual([{ tool: "run_command", pattern: "npm test", action: "allow" }]);
    expect(sent("harness_resolve_ui_waiter")).toEqual([{ requestId: "approval-1", payload: { resolution: "allow-always" } }]);
    expect(permissionEngine.checkPermission("s2", "run_command", "npm test --coverage")).toBe("allow");
  });

  test.each(["", ":x", "x"])("a malformed scope %j saves no rule and answers the approval", async (scope) => {
    const entry = store().raiseNative({ sessionId: "s1", requestId: "approval-2", callId: "c2", scope });
    await store().approve(entry.id, { always: true });
    expect(sent("harness_save_permission_rule")).toEqual([]);
    expect(sent("harness_resolve_ui_waiter")).toEqual([{ requestId: "approval-2", payload: { resolution: "allow-always" } }]);
  });

  test("a turn settling with an open approval denies it in the back end and clears the cards", async () => {
    store().raiseNative({ sessionId: "s1", requestId: "approval-3", callId: "c3", scope: "run_command:ls" });
    clock += 5;
    store().raiseNative({ sessionId: "s1", requestId: "approval-4", callId: "c4", scope: "run_command:pwd" });
    store().raiseNative({ sessionId: "s2", requestId: "approval-5", callId: "c5", scope: "run_command:id" });
    expect(store().firstPending("s1")?.callId).toBe("c3");
    await store().turnSettled("s1");
    expect(sent("harness_resolve_ui_waiter")).toEqual([
      { requestId: "approval-3", payload: { resolution: "deny" } },
      { requestId: "approval-4", payload: { resolution: "deny" } },
    ]);
    expect(Object.keys(store().pending)).toEqual(["s2:c5"]);
  });

  test("ACP approvals answer through acp_resolve_permission; page approvals post into the chat", async () => {
    const acp = store().raiseAcp({ sessionId: "s1", requestId: "7", target: "edit main.rs" });
    expect(acp).toMatchObject({ scope: "acp:edit main.rs", message: "Allow ACP action?", reason: "acp_permission_request" });
    await store().approve(acp.id);
    const other = store().raiseAcp({ sessionId: "s1", requestId: "8", agentId: "gemini" });
    await store().deny(other.id);
    expect(sent("acp_resolve_permission")).toEqual([
      { requestId: "7", allow: true },
      { requestId: "8", allow: false },
    ]);
    const said: string[] = [];
    store().setSayer((_s, text) => said.push(text));
    await store().approve(store().raise({ sessionId: "s1", scope: "write_file:/p/a" }).id);
    await store().deny(store().raise({ sessionId: "s1" }).id);
    expect(said).toEqual([
      "Approved (scope: write_file:/p/a). That exact action is allowed now — retry it and continue.",
      "Denied. Do not retry that action; choose a different approach or ask me how to proceed.",
    ]);
    store().setSayer(null);
  });
});

describe("questions", () => {
  const store = () => useAskUserStore.getState();

  test("seven options give six; duplicate ids q1, q1 become q1, q1-2; texts are bounded", () => {
    const request = normalizeQuestionRequest({
      questions: [
        { id: "q1", question: "Which?", options: ["a", "b", "c", "d", "e", "f", "g"] },
        { id: "q1", prompt: "x".repeat(600), choices: "yes, no", multiple: true, title: "H".repeat(50) },
        { text: "Third", options: [{ value: "v", detail: "d" }] },
      ],
      allow_custom: false,
    })!;
    expect(request.questions.map((q) => q.id)).toEqual(["q1", "q1-2", "q3"]);
    expect(request.questions[0].options).toHaveLength(6);
    expect(request.questions[1]).toMatchObject({ multiSelect: true, options: [{ label: "yes" }, { label: "no" }] });
    expect(request.questions[1].question).toHaveLength(500);
    expect(request.questions[1].header).toHaveLength(40);
    expect(request.questions[2].options).toEqual([{ label: "v", description: "d" }]);
    expect(request.allowCustom).toBe(false);
    expect(normalizeQuestionRequest({ question: "Single?", options: "a,b" })!.questions).toEqual([
      { id: "q1", question: "Single?", options: [{ label: "a" }, { label: "b" }], multiSelect: false },
    ]);
  });

  test("answers come back per question; no question rejects the ask", async () => {
    const asked = store().ask("s1", { questions: ["Name?", "Colour?"] }, "call-1");
    const [q] = store().getPending("s1");
    expect(q.callId).toBe("call-1");
    store().answer("s1", q.id, [
      { id: "q1", selected: [" a ", "", "b", "c", "d", "e", "f", "g"] },
      { id: "q2", selected: [], custom: "  teal " + "x".repeat(3000) },
    ]);
    const result = await asked;
    expect(result.answers[0].selected).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(result.answers[1].custom).toHaveLength(2000);
    await expect(store().ask("s1", { questions: ["  "] })).rejects.toThrow('ask_user needs at least one non-empty "question".');
  });

  test("a question unanswered for five minutes resolves rejected", async () => {
    vi.useFakeTimers({ now: clock });
    setClock();
    const asked = store().ask("s1", { question: "Still there?" });
    const id = store().getPending("s1")[0].id;
    expect(id).toMatch(/^q-[0-9a-z]{6}$/);
    await vi.advanceTimersByTimeAsync(240_000);
    expect(store().getPending("s1")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await asked).toEqual({ questionId: id, rejected: true, answers: [] });
  });
});

describe("permission state", () => {
  test("mode ↔ preset, and null without a session or on failure", async () => {
    expect(["ask", "approve-safe", "full", "x"].map(presetForMode)).toEqual(["ask-everything", "workspace-write", "full-access", "full-access"]);
    expect([{ approval: "never" }, { approval: "ask" }, { approval: "on-request" }, null].map(modeForState)).toEqual([
      "full",
      "ask",
      "approve-safe",
      "approve-safe",
    ]);
    expect(await readSessionMode(null)).toBeNull();
    bridge.answers.harness_permission_state = () => {
      throw "no session";
    };
    expect(await readSessionMode("s1")).toBeNull();
    bridge.answers.harness_permission_state = { approval: "never", sandbox: "danger-full-access" };
    expect(await readSessionMode("s1")).toBe("full");
  });
});
