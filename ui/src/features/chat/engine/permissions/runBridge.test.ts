// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { createChatStore, type ChatStoreHandle } from "../store";
import type { LiveChat, LiveChatStatus, PageMessage } from "../store/types";
import { permissionEngine } from "./permissionEngine";
import { applyEdits, diffPreview, installRunBridges, joinToCwd } from "./runBridge";

let bridge: RecordingBridge;
let chat: ChatStoreHandle;
const S = "s-run";
const state = () => chat.store.getState();

class FakeChat implements LiveChat {
  messages: PageMessage[] = [];
  status: LiveChatStatus = "ready";
  responses: Array<{ id: string; approved: boolean }> = [];
  private listeners = new Set<() => void>();
  stop() {}
  subscribe(l: () => void) {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  addToolApprovalResponse(r: { id: string; approved: boolean }) {
    this.responses.push(r);
  }
  set(messages: PageMessage[], status: LiveChatStatus = this.status) {
    this.messages = messages;
    this.status = status;
    for (const l of this.listeners) l();
  }
}

const approvalPart = (tool: string, id: string, input: Record<string, unknown>, partState = "approval-requested") => ({
  type: `tool-${tool}`,
  toolCallId: `call-${id}`,
  state: partState,
  input,
  approval: { id },
});
const assistant = (...parts: unknown[]): PageMessage => ({ id: `m${parts.length}`, role: "assistant", parts }) as PageMessage;

async function settle() {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
}

let release: ((v: unknown) => void) | null;
let stop: () => void;
let live: FakeChat;
const tabs = { openAiDiffTab: vi.fn(), closeAiDiffTab: vi.fn() };

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
  permissionEngine.reset();
  tabs.openAiDiffTab.mockReset();
  tabs.closeAiDiffTab.mockReset();
  release = null;
  bridge = installHostBridge({
    answers: {
      harness_load_permission_rules: [],
      // The back end answers the session's state only when the test lets it.
      harness_permission_state: () => new Promise((r) => (release = r)),
      session_load_ledger: [],
    },
  });
  chat = createChatStore();
  chat.store.setState({ activeSessionId: S, openSessionIds: [S] });
  live = new FakeChat();
  chat.registry.chats.set(S, live);
  stop = installRunBridges({ chat: chat.store, tabs, readFile: async () => "" });
});
afterEach(() => {
  stop();
  bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the run bridge", () => {
  test("nothing is decided before the back end names the session's mode; then the table decides", async () => {
    live.set([assistant(approvalPart("read_file", "a1", { path: "/p/a.ts" }), approvalPart("run_command", "a2", { command: "rm -rf ./build" }))]);
    await settle();
    expect(bridge.calls.filter((c) => c.command === "harness_permission_state")[0].args).toEqual({ sessionId: S });
    expect(live.responses).toEqual([]);
    expect(state().sessionAgentMeta[S]).toMatchObject({
      status: "awaiting-approval",
      approvalsPending: 2,
      pendingApproval: { id: "a1", tool: "read_file", target: "/p/a.ts", risk: "safe", reason: null },
    });
    expect(state().mini.open).toBe(true);
    release!({ approval: "on-request", sandbox: "workspace-write" });
    await settle();
    // approve-safe: the safe read is allowed, the destructive command waits for the user
    expect(live.responses).toEqual([{ id: "a1", approved: true }]);
  });

  test("a deny rule refuses at once; a blocked call is refused even under an allow rule", async () => {
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "git push", action: "deny" });
    await permissionEngine.addGlobalRule({ tool: "run_command", pattern: "cat ~/.ssh/id_rsa", action: "allow" });
    live.set([
      assistant(approvalPart("run_command", "b1", { command: "git push --force" }), approvalPart("run_command", "b2", { command: "cat ~/.ssh/id_rsa" })),
    ]);
    await settle();
    release!({ approval: "never", sandbox: "danger-full-access" });
    await settle();
    expect(live.responses).toEqual([
      { id: "b1", approved: false },
      { id: "b2", approved: false },
    ]);
  });

  test("always allowing through the responder saves the exact target as an escaped rule", async () => {
    live.set([assistant(approvalPart("run_command", "c1", { command: "rm -f *.o" }))]);
    await settle();
    state().respondToApproval("c1", true, false, true);
    await settle();
    expect(permissionEngine.getGlobalRules()).toMatchObject([{ tool: "run_command", pattern: "rm -f \\*.o", action: "allow" }]);
    expect(bridge.calls.filter((c) => c.command === "harness_save_permission_rule").map((c) => c.args)).toEqual([
      { tool: "run_command", pattern: "rm -f \\*.o", action: "allow" },
    ]);
    expect(permissionEngine.checkPermission(S, "run_command", "rm -f a.o")).toBe("ask");
    expect(live.responses).toEqual([{ id: "c1", approved: true }]);
  });

  test("status follows the chat; a finished run records its usage and stamps the model", async () => {
    const user: PageMessage = { id: "u", role: "user", parts: [{ type: "text", text: "hi" }] };
    live.set([user], "submitted");
    await settle();
    expect(state().sessionAgentMeta[S].status).toBe("thinking");
    state().patchAgentMeta(
      { tokens: { inputTokens: 1200, outputTokens: 300, cachedInputTokens: 0, reasoningTokens: 5, cacheWriteTokens: 0 }, lastModelId: "gpt-4o" },
      S,
    );
    const reply = assistant({ type: "text", text: "hello" });
    live.set([user, reply], "streaming");
    await settle();
    expect(state().sessionAgentMeta[S].status).toBe("streaming");
    live.set([user, reply], "ready");
    await settle();
    expect(state().sessionAgentMeta[S].status).toBe("idle");
    expect(reply.model).toBe("gpt-4o");
    expect(state().ledgers[S]).toMatchObject([{ model: "gpt-4o", inputTokens: 1200, outputTokens: 300, reasoningTokens: 5 }]);
    expect(bridge.calls.some((c) => c.command === "session_save_messages")).toBe(true);
  });

  test("a proposed write opens a diff tab that closes once answered", async () => {
    const ask = approvalPart("write_file", "d1", { path: "src/new.ts", content: "export {};\n" });
    live.set([assistant(ask)]);
    await settle();
    expect(tabs.openAiDiffTab).toHaveBeenCalledWith({
      path: "src/new.ts",
      originalContent: "",
      proposedContent: "export {};\n",
      approvalId: "d1",
      isNewFile: false,
    });
    live.set([assistant({ ...ask, state: "output-available" })]);
    await settle();
    expect(tabs.closeAiDiffTab).toHaveBeenCalledWith("d1");
  });
});

describe("diff previews", () => {
  test.each([
    ["one edit", "a b c", [{ old_string: "b", new_string: "B" }], "a B c"],
    ["replace all", "x x", [{ old_string: "x", new_string: "y", replace_all: true }], "y y"],
    ["two occurrences without replace_all", "x x", [{ old_string: "x", new_string: "y" }], null],
    ["missing text", "abc", [{ old_string: "z", new_string: "y", replace_all: true }], null],
    ["no change", "abc", [{ old_string: "a", new_string: "a" }], null],
    [
      "edits in order",
      "one",
      [
        { old_string: "one", new_string: "two" },
        { old_string: "two", new_string: "three" },
      ],
      "three",
    ],
    ["a replacement holding $&", "a", [{ old_string: "a", new_string: "$&$&" }], "$&$&"],
  ])("%s", (_n, original, edits, result) => expect(applyEdits(original, edits)).toBe(result));

  test("paths join the working folder; a missing file is new; a refused path reads as empty", async () => {
    expect(joinToCwd("a.ts", "/p")).toBe("/p/a.ts");
    expect(joinToCwd("a.ts", "C:\\p\\")).toBe("C:\\p\\a.ts");
    expect(joinToCwd("/abs", "/p")).toBe("/abs");
    const missing = async () => {
      throw "No such file or directory (os error 2)";
    };
    const part = { type: "tool-edit", input: { path: "x.ts", old_string: "", new_string: "y" } };
    expect(await diffPreview(part, "/p", missing)).toBeNull();
    const write = { type: "tool-write_file", input: { path: "x.ts", content: "y" } };
    expect(await diffPreview(write, "/p", missing)).toEqual({ path: "/p/x.ts", originalContent: "", proposedContent: "y", isNewFile: true });
    const never = vi.fn(async () => "secret");
    expect(await diffPreview({ type: "tool-write_file", input: { path: "/p/.env", content: "A=1" } }, null, never)).toMatchObject({
      originalContent: "",
      isNewFile: false,
    });
    expect(never).not.toHaveBeenCalled();
    const multi = {
      type: "tool-multi_edit",
      input: {
        path: "/p/m.ts",
        edits: [
          { old_string: "", new_string: "x" },
          { old_string: "a", new_string: "b" },
        ],
      },
    };
    expect(await diffPreview(multi, null, async () => "a")).toMatchObject({ proposedContent: "b" });
    expect(await diffPreview(write, "/p", async () => Promise.reject(new Error("permission denied")))).toBeNull();
  });
});
