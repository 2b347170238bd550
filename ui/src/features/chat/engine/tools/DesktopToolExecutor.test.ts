// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { installActionHandlers, type ActionHandlers } from "../../../../workspace/actions/windowActions";
import { closeAll } from "../../../database";
import { useBlackboardStore } from "../context/blackboard";
import { useAskUserStore } from "../permissions/askUserStore";
import { DesktopToolExecutor, LSP_UNAVAILABLE, type ToolCall } from "./DesktopToolExecutor";
import { NO_ROOT_MESSAGE, SESSION_DB_MESSAGE } from "./toolPaths";
import { guardsPass } from "../../../../platform/testing/replies";

// The project's "link.txt" is a symbolic link to a key outside it.
const LINKS: Record<string, string> = { "/p/link.txt": "/home/u/.ssh/id_ed25519" };

let bridge: RecordingBridge;
let opened: string[];
let stopActions = () => {};

beforeEach(() => {
  opened = [];
  stopActions = installActionHandlers({ "open-file": (a: { path: string }) => void opened.push(a.path) } as unknown as ActionHandlers);
  bridge = installHostBridge({ answers: { ...guardsPass, fs_canonicalize: (a: Record<string, unknown>) => LINKS[a.path as string] ?? a.path } });
  useBlackboardStore.setState({ notes: {} });
});
afterEach(() => {
  stopActions();
  bridge.remove();
});
afterAll(() => closeAll());

const run = (tool: string, args: Record<string, unknown> = {}, extra: Partial<ToolCall> = {}) =>
  DesktopToolExecutor.execute({ tool, args, workspaceRoot: "/p", sessionId: "s1", uiSessionId: "s1", callId: "c1", ...extra });

describe("DesktopToolExecutor", () => {
  it.each([
    ["x", {}, {}, 'Unsupported tool: "x"'],
    ["read_file", { path: "a.ts" }, { workspaceRoot: null }, NO_ROOT_MESSAGE],
    ["gui_control", { action: "open_file", path: "torvanel-sessions.db-wal" }, {}, SESSION_DB_MESSAGE],
    [
      "gui_control",
      { action: "open_file", path: "../outside.txt" },
      {},
      'PATH_ESCAPES_WORKSPACE: "../outside.txt" resolves outside the workspace root — refused.',
    ],
    ["gui_control", { action: "open_file", path: "/etc/hostname" }, { workspaceRoot: "/w/project" }, /^PATH_ESCAPES_WORKSPACE/],
    ["gui_control", { action: "open_file", path: "link.txt" }, {}, /^Refused: "id_ed25519"/],
    ["gui_control", { action: "dance" }, {}, 'Unsupported GUI action: "dance"'],
    ["lsp", {}, {}, "lsp: operation is required."],
    ["lsp", { operation: "hover" }, {}, "lsp: path is required for hover (a file of the target language)."],
    ["lsp", { operation: "rename", path: "a.ts" }, {}, 'lsp: unsupported operation "rename".'],
    ["lsp", { operation: "definition", path: "a.ts", line: 0, character: 1 }, {}, "lsp: definition needs 1-indexed line and character."],
    ["lsp", { operation: "workspaceSymbol", path: "a.ts" }, {}, "lsp: workspaceSymbol needs a query."],
    ["lsp", { operation: "documentSymbol", path: "a.ts" }, {}, LSP_UNAVAILABLE],
    ["ask_user", { questions: [" "] }, {}, 'Missing required argument: "questions" (at least one non-empty question).'],
    ["execute_sql", { sql: "  " }, {}, 'Missing required argument: "sql"'],
  ] as const)("%s %j fails with its sentence", async (tool, args, extra, error) => {
    const out = await run(tool, args, extra);
    expect(out.success).toBe(false);
    if (typeof error === "string") expect(out.error).toBe(error);
    else expect(out.error).toMatch(error);
    expect(opened).toEqual([]);
  });

  it("opens a project file in a pinned editor tab, naming it with the root's own spelling", async () => {
    expect(await run("gui_control", { action: "open_file", path: "src/a.ts", line: 3 })).toEqual({
      success: true,
      result: "Opened /p/src/a.ts in editor at line 3",
    });
    expect(await run("open_file", { path: "/P/Src/B.ts" })).toEqual({ success: true, result: "Opened /p/Src/B.ts in editor" });
    expect(opened).toEqual(["/p/src/a.ts", "/p/Src/B.ts"]);
  });

  // Scratch mode follows the workspace root: none, the global chat's folder or a scratch
  // folder may open an absolute path elsewhere (authorised, and still guarded); a project not.
  it.each([
    [{ workspaceRoot: "/home/u/.local/share/torvanel/ask-torvanel" }, true],
    [{ workspaceRoot: "/w/Scratch-Pad" }, true],
    [{ workspaceRoot: null, allowedRoots: ["/q"] as string[] }, true],
    [{ workspaceRoot: "/w/project" }, false],
  ] as const)("%j may open /other/notes.md: %s", async (where, scratch) => {
    const out = await run("open_file", { filePath: "/other/notes.md" }, where);
    const authorised = bridge.calls.filter((c) => c.command === "workspace_authorize").map((c) => c.args.path);
    if (scratch) {
      expect(out).toEqual({ success: true, result: "Opened /other/notes.md in editor" });
      expect(authorised).toEqual(["/other/notes.md"]);
      expect((await run("open_file", { path: "/home/u/.ssh/id_ed25519" }, where)).error).toMatch(/^Refused:/);
    } else {
      expect(out.error).toMatch(/^PATH_ESCAPES_WORKSPACE/);
      expect(authorised).toEqual([]);
    }
  });

  it("acknowledges a connector call without a project", async () => {
    expect(await run("call_connector", { provider: "slack", endpoint: "chat.postMessage" }, { workspaceRoot: null })).toEqual({
      success: true,
      result: { acknowledged: true, provider: "slack", endpoint: "chat.postMessage", message: "Client connector dispatched for slack" },
    });
  });

  it("answers a refusal of the back end's path check instead of throwing", async () => {
    bridge.answers.harness_check_readable = () => {
      throw new Error("Refused: path is inside the data folder.");
    };
    expect(await run("open_file", { path: "x.ts" })).toEqual({ success: false, error: "Refused: path is inside the data folder." });
  });

  it("treats blackboard_write as blackboard_post and reads the session's notes back", async () => {
    const posted = await run("blackboard_write", { title: "Plan", content: "ship it", key: "plan" });
    expect(posted).toMatchObject({ success: true, result: { key: "plan", title: "Plan", content: "ship it", category: "notes", updatedBy: "Torv" } });
    expect(await run("blackboard_read", {}, { workspaceRoot: null })).toMatchObject({ success: true, result: [{ key: "plan", content: "ship it" }] });
    expect(await run("blackboard_read", {}, { sessionId: "other" })).toEqual({ success: true, result: [] });
  });

  it("asks the user under the chat's key and reports a rejection with the question texts", async () => {
    const asked = run("ask_user", { question: "Which branch?" });
    await Promise.resolve();
    const [pending] = useAskUserStore.getState().getPending("s1");
    useAskUserStore.getState().reject("s1", pending.id);
    expect(await asked).toEqual({ success: true, result: { answered: false, rejected: true, questions: ["Which branch?"] } });
  });

  it("runs SQL on the project's database and returns its rows", async () => {
    const out = await run("execute_sql", { sql: "SELECT 1 + $1::int AS n", params: [2] }, { workspaceRoot: "/tmp/_executor_ws" });
    expect(out).toEqual({ success: true, result: { rows: [{ n: 3 }], fields: [{ name: "n" }], affectedRows: 0 } });
    // The database engine starts cold here, which takes seconds on a loaded machine.
  }, 60_000);
});
