// Runs the tools the back end hands to the page (questions, editor tabs, the page's database,
// the blackboard) and answers each with {success, result, error}; nothing here throws.
import { openDatabaseTab, openEditorFile, openTerminalTab } from "../../../../workspace/tabs/openers";
import { executeSqlTool, workspaceDbKey } from "../../../database";
import { addServerTool } from "../../../mcp";
import { getAccountToken } from "../models/keys";
import { useBlackboardStore } from "../context/blackboard";
import { normalizeQuestionRequest, useAskUserStore } from "../permissions/askUserStore";
import { readablePath, type Context } from "./pathGuard";
import { browserRow } from "./browserRow";
import { editFile, readFile, writeFile } from "./fileTools";
import { runLspOperation } from "./lspTool";
import { visualAssetsTool } from "./visualAssets/tool";
import { mcpCall, mcpList } from "./mcpTools";
import { modelRelay } from "./modelRelay";
import { repoIndex, verifyProject } from "./projectTools";
import { errorMessage, fail, firstText, ok, text, type ToolResult } from "./results";
import { findByName, grepSearch, listDir, semanticSearch } from "./searchTools";
import { bashBackground, bashKill, bashList, bashLogs, runCommand } from "./shellTools";
import { BACKEND_RUN_TOOLS, listSkills, loadSkill, REQUEST_DELEGATION_REFUSAL, runOnBackend } from "./serverTools";
import { callRoots, isScratchRoot, isSessionDatabase, NO_ROOT_MESSAGE, ROOT_FREE_TOOLS, SESSION_DB_MESSAGE } from "./toolPaths";
import { dispatch } from "../../../../workspace/actions/windowActions";

export interface ToolCall {
  tool: string;
  args: Record<string, unknown>;
  workspaceRoot?: string | null;
  allowedRoots?: string[];
  cwd?: string | null;
  sessionId?: string | null;
  uiSessionId?: string | null;
  callId?: string | null;
  // The chat's permission mode, for the tools the back end runs with its own gate.
  permissionMode?: string | null;
}

export type { ToolResult } from "./results";

export const MCP_AUTH_REQUIRED = "AUTH_REQUIRED: Sign in to your Torvanel account to use MCP servers and connectors.";
export const LSP_UNAVAILABLE =
  "lsp: no language server is available for this file type. Configure one in Settings → Language Servers, or use grep_search/read_file.";

async function askUser(ctx: Context): Promise<ToolResult> {
  const { call } = ctx;
  const key = call.uiSessionId || call.sessionId || call.callId || "default";
  const request = normalizeQuestionRequest(call.args);
  if (!request) return fail('Missing required argument: "questions" (at least one non-empty question).');
  try {
    const answer = await useAskUserStore.getState().ask(key, call.args, call.callId ?? undefined);
    return answer.rejected
      ? ok({ answered: false, rejected: true, questions: request.questions.map((q) => q.question) })
      : ok({ answered: true, answers: answer.answers });
  } catch (e) {
    return fail(`ask_user failed: ${errorMessage(e)}`);
  }
}

async function guiControl(ctx: Context): Promise<ToolResult> {
  const { call } = ctx;
  const args = call.args;
  const action = text(args.action) || (call.tool === "open_file" || call.tool === "gui_open_file" ? "open_file" : "notify");
  const given = firstText(args, "path", "filePath");
  switch (action) {
    case "open_file": {
      if (!given) return fail("open_file requires a path");
      const path = await readablePath(ctx, given);
      if (!path.ok) return fail(path.error);
      openEditorFile(path.path, true);
      const line = typeof args.line === "number" && Number.isFinite(args.line) ? ` at line ${args.line}` : "";
      return ok(`Opened ${path.path} in editor${line}`);
    }
    case "open_database_studio":
    case "database":
      openDatabaseTab();
      return ok("Opened Database Studio surface");
    case "open_terminal":
    case "terminal":
      openTerminalTab(ctx.baseCwd ? { cwd: ctx.baseCwd } : {});
      return ok("Opened new terminal session");
    case "open_browser_preview":
    case "browser_preview": {
      const target = text(args.target).toLowerCase() === "tab" ? "tab" : "sidebar";
      const url = text(args.url) || given;
      if (target === "tab" && !url) return fail("open_browser_preview requires a url");
      const shown = await dispatch({ kind: "open-preview", url });
      if (!shown.ok) return fail(shown.reason);
      return ok(target === "sidebar" ? { opened: true, target, url, message: "Opened browser preview in the sidebar" } : { opened: true, target, url });
    }
    case "show_diff": {
      if (!ctx.effectiveRoot) return fail("show_diff requires an open workspace");
      const path = await readablePath(ctx, given || ".");
      if (!path.ok) return fail(path.error);
      const shown = await dispatch({ kind: "show-diff", path: path.path, repoRoot: ctx.effectiveRoot });
      if (!shown.ok) return fail(shown.reason);
      return ok(`Showing diff for ${path.path}`);
    }
    case "notify": {
      const message = text(args.message);
      if (message) {
        const shown = await dispatch({ kind: "toast", message });
        if (!shown.ok) return fail(shown.reason);
      }
      return ok({ acknowledged: true, message });
    }
    default:
      return fail(`Unsupported GUI action: "${action}"`);
  }
}

const LSP_OPERATIONS = new Set(["definition", "references", "hover", "documentSymbol", "workspaceSymbol"]);

// Queries the file's language server through a headless session shared with open editors.
async function lsp(ctx: Context): Promise<ToolResult> {
  const args = ctx.call.args;
  const operation = text(args.operation).trim();
  if (!operation) return fail("lsp: operation is required.");
  const given = firstText(args, "path", "filePath");
  if (!given) return fail(`lsp: path is required for ${operation} (a file of the target language).`);
  if (!LSP_OPERATIONS.has(operation)) return fail(`lsp: unsupported operation "${operation}".`);
  if (["definition", "references", "hover"].includes(operation) && !(Number(args.line) >= 1 && Number(args.character) >= 1)) {
    return fail(`lsp: ${operation} needs 1-indexed line and character.`);
  }
  if (operation === "workspaceSymbol" && !text(args.query).trim()) return fail("lsp: workspaceSymbol needs a query.");
  const path = await readablePath(ctx, given);
  if (!path.ok) return fail(path.error);
  return runLspOperation(path.path, operation, args, LSP_UNAVAILABLE);
}

function blackboardKey(call: ToolCall): string {
  return call.sessionId || call.callId || "default";
}

function blackboardPost(call: ToolCall): ToolResult {
  const a = call.args;
  const note = useBlackboardStore
    .getState()
    .writeNote(
      blackboardKey(call),
      text(a.key) || `note_${Date.now()}`,
      text(a.title) || "Note",
      text(a.content),
      text(a.agentName) || "Torv",
      text(a.category) || "notes",
    );
  return ok(note);
}

async function run(ctx: Context): Promise<ToolResult> {
  const { call } = ctx;
  switch (call.tool) {
    case "ask_user":
      return askUser(ctx);
    case "gui_control":
    case "gui_open_file":
    case "open_file":
      return guiControl(ctx);
    case "lsp":
      return lsp(ctx);
    case "read_file":
      return readFile(ctx);
    case "edit_file":
      return editFile(ctx);
    case "write_file":
      return writeFile(ctx);
    case "list_dir":
    case "list_directory":
      return listDir(ctx);
    case "find_by_name":
    case "glob":
      return findByName(ctx);
    case "grep_search":
    case "grep":
      return grepSearch(ctx);
    case "torvgrep":
    case "semantic_search":
      return semanticSearch(ctx);
    case "run_command":
    case "shell":
    case "bash_run":
      return runCommand(ctx);
    case "bash_background":
      return bashBackground(ctx);
    case "bash_logs":
      return bashLogs(ctx);
    case "bash_list":
      return bashList();
    case "bash_kill":
      return bashKill(ctx);
    case "repo_index":
      return repoIndex(ctx);
    case "verify_project":
      return verifyProject(ctx);
    case "load_skill":
      return loadSkill(ctx);
    case "list_skills":
      return listSkills(ctx);
    case "browser":
      return browserRow(ctx);
    case "mcp_call":
    case "mcp_call_tool":
      return mcpCall(call.args);
    case "mcp_list":
      return mcpList();
    case "__model_relay":
      return modelRelay(call.args);
    case "delegate_task":
      return ok({ delegated: true, note: "Handled server-side by the agent runtime." });
    case "request_delegation":
      return fail(REQUEST_DELEGATION_REFUSAL);
    case "execute_sql":
    case "run_sql": {
      // The session's workspace names the database; an argument naming another is ignored.
      const answer = await executeSqlTool(call.args, workspaceDbKey(ctx.effectiveRoot));
      return answer.success ? ok(answer.result) : fail(answer.error);
    }
    case "call_connector": {
      // The connector client takes it from here; the page only acknowledges the hand-off.
      const provider = text(call.args.provider);
      return ok({ acknowledged: true, provider, endpoint: text(call.args.endpoint), message: `Client connector dispatched for ${provider}` });
    }
    case "mcp_add_server":
      return getAccountToken() ? addServerTool(call.args) : fail(MCP_AUTH_REQUIRED);
    case "blackboard_post":
    case "blackboard_write":
      return blackboardPost(call);
    case "blackboard_read":
      return ok(useBlackboardStore.getState().listNotes(blackboardKey(call)));
    default:
      return fail(`Unsupported tool: "${call.tool}"`);
  }
}

export const DesktopToolExecutor = {
  async execute(call: ToolCall): Promise<ToolResult> {
    try {
      const args = call.args && typeof call.args === "object" && !Array.isArray(call.args) ? call.args : {};
      const full = { ...call, args };
      if (call.tool === "search_visual_assets" || call.tool === "search_assets") return ok(await visualAssetsTool(args));
      const { roots, effectiveRoot, baseCwd } = callRoots(call.workspaceRoot, call.allowedRoots, call.cwd);
      if (roots.length === 0 && !ROOT_FREE_TOOLS.has(call.tool)) return fail(NO_ROOT_MESSAGE);
      if (isSessionDatabase(args.path) || isSessionDatabase(args.filePath)) return fail(SESSION_DB_MESSAGE);
      const ctx = { call: full, roots, effectiveRoot, baseCwd, scratch: isScratchRoot(call.workspaceRoot) };
      if (BACKEND_RUN_TOOLS.has(call.tool) && !(call.allowedRoots ?? []).some((r) => typeof r === "string" && r.trim())) return await runOnBackend(ctx);
      return await run(ctx);
    } catch (e) {
      return fail(errorMessage(e) || `Execution failed for tool "${call.tool}"`);
    }
  },
};
