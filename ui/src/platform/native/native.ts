// `native`: the one object through which views reach back-end commands. Each method calls
// exactly one command with a fixed set of arguments and returns its promise unchanged: the
// result, or the back end's error text as the rejection. The rows below are data: a row
// names the command, its arguments in order, and which workspace environment is appended as
// `workspace`: none, the current one, or the local machine for files outside any workspace.
//
// Argument forms in a row: "name" is sent as given; "name?" is sent as null when absent;
// "name=<JSON>" takes that default when absent. Every row also declares the shape of its
// reply (in ./replies, one file per area): the facade checks it, and a reply of another shape
// rejects with an error naming the command.
import { randomBase36 } from "../ids";
import { callEnv, type WorkspaceEnv } from "../workspaceEnv";
import { callCommand, hostInvoke, isNativeHarnessAvailable, streamArgument } from "./bridge";
import { storeGet, storeSet } from "./coreStore";
import { LOCAL_ENV } from "./env";
import { checkReply, nothing, peerJson, type ReplyOf, type ReplyShape } from "./reply";
import * as acp from "./replies/acp";
import * as android from "./replies/android";
import * as bots from "./replies/bots";
import * as browser from "./replies/browser";
import * as audio from "./replies/audio";
import * as checkpoint from "./replies/checkpoint";
import * as control from "./replies/control";
import * as extensions from "./replies/extensions";
import * as files from "./replies/files";
import * as git from "./replies/git";
import * as harness from "./replies/harness";
import * as history from "./replies/history";
import * as launch from "./replies/launch";
import * as memory from "./replies/memory";
import * as mcp from "./replies/mcp";
import * as net from "./replies/net";
import * as notify from "./replies/notify";
import * as preview from "./replies/preview";
import * as permissions from "./replies/permissions";
import * as project from "./replies/project";
import * as secrets from "./replies/secrets";
import * as sessions from "./replies/sessions";
import * as shell from "./replies/shell";
import * as snapshot from "./replies/snapshot";
import * as tasks from "./replies/tasks";
import * as telemetry from "./replies/telemetry";
import * as wsl from "./replies/wsl";

type Json = unknown;

interface Param {
  name: string;
  fill: (() => unknown) | undefined; // what an absent argument becomes; undefined leaves it out
}

function parseParam(spec: string): Param {
  if (spec.endsWith("?")) return { name: spec.slice(0, -1), fill: () => null };
  const eq = spec.indexOf("=");
  if (eq > 0) {
    const text = spec.slice(eq + 1);
    return { name: spec.slice(0, eq), fill: () => JSON.parse(text) };
  }
  return { name: spec, fill: undefined };
}

// Which environment a row appends as `workspace`: none, the current one (true), or a fixed one.
type RowWorkspace = boolean | WorkspaceEnv;

function argsOf(params: readonly Param[], values: readonly unknown[], workspace: RowWorkspace): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  params.forEach((p, i) => {
    const value = values[i];
    if (value !== undefined) args[p.name] = value;
    else if (p.fill) args[p.name] = p.fill();
  });
  if (workspace) args.workspace = workspace === true ? callEnv() : workspace;
  return args;
}

function checked<A extends unknown[], S extends ReplyShape>(command: string, specs: readonly string[], shape: S, workspace: RowWorkspace = false) {
  const params = specs.map(parseParam);
  return async (...values: A): Promise<ReplyOf<S>> => checkReply(command, shape, await callCommand(command, argsOf(params, values, workspace)));
}

// A check the caller names itself for a verification run.
type VerificationCommandInput = Omit<ReplyOf<typeof project.verificationCommand>, "timeoutMs"> & { timeoutMs?: number | undefined };

export interface GrepOptions {
  pattern: string;
  root?: string;
  // Include globs; a file matching any of them is searched.
  glob?: string[];
  caseInsensitive?: boolean;
  maxResults?: number;
  onPartial?: (partial: unknown) => void;
}

export interface ReadDirOptions {
  gitDecorations?: boolean;
  showHidden?: boolean;
}

// grep streams partial results: on a channel under the desktop host, or through a global
// callback `__grep_cb_<id>` under a host bridge, removed when the call settles.
async function grep(options: GrepOptions): Promise<ReplyOf<typeof files.grepResult>> {
  const base = {
    pattern: options.pattern,
    root: options.root ?? null,
    glob: options.glob ?? null,
    caseInsensitive: options.caseInsensitive ?? null,
    maxResults: options.maxResults ?? null,
  };
  if (!hostInvoke()) {
    const onPartial = streamArgument(options.onPartial ?? (() => {}));
    return checkReply("fs_grep", files.grepResult, await callCommand("fs_grep", { ...base, onPartial, workspace: callEnv() }));
  }
  const handler = options.onPartial;
  const callbackId = handler ? randomBase36() : null;
  const global = globalThis as Record<string, unknown>;
  if (callbackId) global[`__grep_cb_${callbackId}`] = handler;
  try {
    return checkReply("fs_grep", files.grepResult, await callCommand("fs_grep", { ...base, callbackId, workspace: callEnv() }));
  } finally {
    if (callbackId) delete global[`__grep_cb_${callbackId}`];
  }
}

// A turn's stream parts reach `onEvent` in order, each read by the turn's own mapping; the
// promise settles with the turn's checked result when the turn ends.
function turn<S extends ReplyShape>(command: string, shape: S) {
  return async (request: Json, onEvent: (part: unknown) => void): Promise<ReplyOf<S>> =>
    checkReply(command, shape, await callCommand(command, { request, onEvent: streamArgument(onEvent) }));
}

export const native = {
  // Workspace sessions: a space's conversations and its pane layout.
  workspaceSessionLoadAll: checked<[], typeof sessions.workspaceSessions>("workspace_session_load_all", [], sessions.workspaceSessions),
  workspaceSessionAdopt: checked<[spaceId: string, title?: string], typeof sessions.adopted>(
    "workspace_session_adopt",
    ["spaceId", 'title="Main"'],
    sessions.adopted,
  ),
  workspaceSessionSetActive: checked<[spaceId: string, sessionId: string], typeof nothing>("workspace_session_set_active", ["spaceId", "sessionId"], nothing),
  workspaceSessionSetActiveConversation: checked<[workspaceSessionId: string, conversationId: string | null], typeof nothing>(
    "workspace_session_set_active_conversation",
    ["workspaceSessionId", "conversationId"],
    nothing,
  ),
  workspaceSessionSaveLayout: checked<[workspaceSessionId: string, layoutJson: string, focusedLeafId: number], typeof nothing>(
    "workspace_session_save_layout",
    ["workspaceSessionId", "layoutJson", "focusedLeafId"],
    nothing,
  ),
  workspaceSessionLoadLayout: checked<[workspaceSessionId: string], typeof sessions.layout>(
    "workspace_session_load_layout",
    ["workspaceSessionId"],
    sessions.layout,
  ),
  // Chat sessions (conversations) and their messages.
  sessionLoadAll: checked<[], typeof sessions.conversations>("session_load_all", [], sessions.conversations),
  sessionSaveSessionsList: checked<[sessions: Json[]], typeof nothing>("session_save_sessions_list", ["sessions"], nothing),
  sessionSetActive: checked<[spaceId: string, sessionId: string | null], typeof nothing>("session_set_active", ["spaceId", "sessionId"], nothing),
  // isNew: the first save of a chat this window made; the back end refuses it when another chat already holds the id.
  sessionSaveMessages: checked<[id: string, messages: Json[], isNew?: boolean], typeof nothing>(
    "session_save_messages",
    ["id", "messages", "isNew=false"],
    nothing,
  ),
  sessionLoadMessages: checked<[id: string], typeof sessions.messages>("session_load_messages", ["id"], sessions.messages),
  sessionDeleteSessionData: checked<[id: string], typeof nothing>("session_delete_session_data", ["id"], nothing),
  sessionDeleteLegacyActive: checked<[], typeof nothing>("session_delete_legacy_active", [], nothing),
  sessionSaveLedger: checked<[id: string, ledger: Json[]], typeof nothing>("session_save_ledger", ["id", "ledger"], nothing),
  sessionLoadLedger: checked<[id: string], typeof sessions.ledger>("session_load_ledger", ["id"], sessions.ledger),
  sessionGetLastModel: checked<[], typeof sessions.lastModel>("session_get_last_model", [], sessions.lastModel),
  sessionSetLastModel: checked<[id: string], typeof nothing>("session_set_last_model", ["id"], nothing),
  // The desktop keyring.
  secretsGet: checked<[service: string, account: string], typeof secrets.secret>("secrets_get", ["service", "account"], secrets.secret),
  secretsGetAll: checked<[service: string, accounts: string[]], typeof secrets.secrets>("secrets_get_all", ["service", "accounts"], secrets.secrets),
  secretsSet: checked<[service: string, account: string, password: string], typeof nothing>("secrets_set", ["service", "account", "password"], nothing),
  secretsDelete: checked<[service: string, account: string], typeof nothing>("secrets_delete", ["service", "account"], nothing),
  // The browser sign-in's one-shot loopback listener for the flow's state: {port, redirect_uri}.
  startOAuthLoopback: checked<[state: string], typeof harness.oauthLoopback>("start_oauth_loopback", ["state"], harness.oauthLoopback),
  // Workspace and files.
  workspaceCurrentDir: checked<[], typeof files.path>("workspace_current_dir", [], files.path),
  // The folder's canonical path once it is authorised.
  workspaceAuthorize: async (path: string, workspace?: WorkspaceEnv) =>
    checkReply("workspace_authorize", files.path, await callCommand("workspace_authorize", { path, workspace: workspace ?? callEnv() })),
  appWorkspacePaths: checked<[], typeof files.appPaths>("app_workspace_paths", [], files.appPaths),
  // What the command line handed over; each is given out once.
  getLaunchDir: checked<[], typeof launch.launchDir>("get_launch_dir", [], launch.launchDir),
  getLaunchFiles: checked<[], typeof launch.launchFiles>("get_launch_files", [], launch.launchFiles),
  wslListDistros: checked<[], typeof wsl.distros>("wsl_list_distros", [], wsl.distros),
  wslHome: checked<[distro: string], typeof wsl.home>("wsl_home", ["distro"], wsl.home),
  // `force` lifts the read limit for a file the user chose to open anyway.
  readFile: checked<[path: string, force?: boolean], typeof files.readText>("fs_read_file", ["path", "force?"], files.readText, true),
  stat: checked<[path: string], typeof files.stat>("fs_stat", ["path"], files.stat, true),
  readFileBytes: checked<[path: string], typeof files.readBytes>("fs_read_file_bytes", ["path"], files.readBytes),
  listFiles: checked<[root: string], typeof files.fileList>("fs_list_files", ["root"], files.fileList, true),
  // `source` names the writer in the "file written" event, so a view can skip its own writes.
  writeFile: checked<[path: string, content: string, source?: string], typeof files.writtenMtime>(
    "fs_write_file",
    ["path", "content", "source?"],
    files.writtenMtime,
    true,
  ),
  writeFileBinary: async (path: string, content: string) =>
    checkReply("fs_write_file", files.writtenMtime, await callCommand("fs_write_file", { path, content, encoding: "base64", workspace: callEnv() })),
  // Files outside any workspace (exports, the configuration folder's themes): on the local
  // machine whatever the current environment.
  writeFileLocal: checked<[path: string, content: string, source?: string], typeof files.writtenMtime>(
    "fs_write_file",
    ["path", "content", "source?"],
    files.writtenMtime,
    LOCAL_ENV,
  ),
  readFileLocal: checked<[path: string], typeof files.readText>("fs_read_file", ["path"], files.readText, LOCAL_ENV),
  statLocal: checked<[path: string], typeof files.stat>("fs_stat", ["path"], files.stat, LOCAL_ENV),
  createDirLocal: checked<[path: string], typeof nothing>("fs_create_dir", ["path"], nothing, LOCAL_ENV),
  deletePath: checked<[path: string], typeof nothing>("fs_delete", ["path"], nothing, true),
  canonicalize: checked<[path: string], typeof files.path>("fs_canonicalize", ["path"], files.path, true),
  // In a given environment (a space's), not the current one.
  canonicalizeIn: async (path: string, workspace: WorkspaceEnv) =>
    checkReply("fs_canonicalize", files.path, await callCommand("fs_canonicalize", { path, workspace })),
  createFile: checked<[path: string], typeof nothing>("fs_create_file", ["path"], nothing, true),
  createDir: checked<[path: string], typeof nothing>("fs_create_dir", ["path"], nothing, true),
  readDir: async (path: string, options: ReadDirOptions = {}) =>
    checkReply(
      "fs_read_dir",
      files.dirEntries,
      await callCommand("fs_read_dir", {
        path,
        showHidden: options.showHidden ?? false,
        gitDecorations: options.gitDecorations ?? false,
        workspace: callEnv(),
      }),
    ),
  grep,
  // Interactive content search: batches reach `onPartial` as they are found; a newer search
  // stops every older one.
  grepInteractive: async (pattern: string, root: string, maxResults: number, onPartial: (batch: unknown) => void) =>
    checkReply(
      "fs_grep_interactive",
      files.grepResult,
      await callCommand("fs_grep_interactive", { pattern, root, maxResults, onPartial: streamArgument(onPartial), workspace: callEnv() }),
    ),
  searchFiles: checked<[root: string, query: string, limit?: number, showHidden?: boolean], typeof files.searchHits>(
    "fs_search",
    ["root", "query", "limit?", "showHidden?"],
    files.searchHits,
    true,
  ),
  // Neither replaces an existing target.
  rename: checked<[from: string, to: string], typeof nothing>("fs_rename", ["from", "to"], nothing, true),
  copy: checked<[sources: string[], destDir: string], typeof nothing>("fs_copy", ["sources", "destDir"], nothing, true),
  watchAdd: checked<[paths: string[]], typeof nothing>("fs_watch_add", ["paths"], nothing, true),
  watchRemove: checked<[paths: string[]], typeof nothing>("fs_watch_remove", ["paths"], nothing, true),
  glob: checked<[pattern: string, root: string, maxResults?: number], typeof files.globHits>(
    "fs_glob",
    ["pattern", "root", "maxResults?"],
    files.globHits,
    true,
  ),

  // Extensions: the installed list and files inside an extension's folder.
  extensionListInstalled: checked<[], typeof extensions.installedList>("extension_list_installed", [], extensions.installedList),
  extensionReadFile: checked<[extensionId: string, filePath: string], typeof extensions.fileText>(
    "extension_read_file",
    ["extensionId", "filePath"],
    extensions.fileText,
  ),

  // Shell commands and background jobs.
  runCommand: checked<[command: string, cwd?: string, timeoutSecs?: number], typeof shell.commandRun>(
    "shell_run_command",
    ["command", "cwd?", "timeoutSecs?"],
    shell.commandRun,
    true,
  ),
  shellSessionOpen: checked<[cwd?: string], typeof shell.handle>("shell_session_open", ["cwd?"], shell.handle, true),
  shellSessionRun: checked<[id: number, command: string, cwd?: string, timeoutSecs?: number], typeof shell.sessionRun>(
    "shell_session_run",
    ["id", "command", "cwd?", "timeoutSecs?"],
    shell.sessionRun,
    true,
  ),
  shellSessionClose: checked<[id: number], typeof nothing>("shell_session_close", ["id"], nothing),
  shellBgSpawn: checked<[command: string, cwd?: string], typeof shell.handle>("shell_bg_spawn", ["command", "cwd?"], shell.handle, true),
  // The offset goes under both spellings the back end has accepted.
  // The back end reads the handle as a number.
  shellBgLogs: async (handle: number, sinceOffset = 0) =>
    checkReply("shell_bg_logs", shell.backgroundLogs, await callCommand("shell_bg_logs", { handle, since_offset: sinceOffset, sinceOffset })),
  shellBgKill: checked<[handle: number], typeof nothing>("shell_bg_kill", ["handle"], nothing),
  shellBgList: checked<[], typeof shell.shellBgList>("shell_bg_list", [], shell.shellBgList),

  // Shell history: the line a typed prefix completes to, command words, matching lines.
  historySuggest: checked<[line: string], typeof history.suggestion>("history_suggest", ["line"], history.suggestion),
  historyCommands: checked<[prefix: string, limit?: number], typeof history.lines>("history_commands", ["prefix", "limit=50"], history.lines),
  historyList: checked<[query: string, limit?: number], typeof history.lines>("history_list", ["query", "limit=200"], history.lines),
  historyRecord: checked<[command: string], typeof nothing>("history_record", ["command"], nothing),

  // Git.
  gitResolveRepo: checked<[cwd: string], typeof git.resolvedRepo>("git_resolve_repo", ["cwd"], git.resolvedRepo, true),
  gitPanelSnapshot: checked<[cwd: string], typeof git.panelSnapshot>("git_panel_snapshot", ["cwd"], git.panelSnapshot, true),
  gitStatus: checked<[repoRoot: string], typeof git.repoStatus>("git_status", ["repoRoot"], git.repoStatus, true),
  // Without a path: the whole staged or unstaged patch.
  gitDiff: checked<[repoRoot: string, path: string | null, staged: boolean], typeof git.patch>("git_diff", ["repoRoot", "path", "staged"], git.patch, true),
  gitDiffContent: checked<[repoRoot: string, path: string, staged: boolean, originalPath?: string], typeof git.fileDiff>(
    "git_diff_content",
    ["repoRoot", "path", "staged", "originalPath?"],
    git.fileDiff,
    true,
  ),
  gitStage: checked<[repoRoot: string, paths: string[]], typeof nothing>("git_stage", ["repoRoot", "paths"], nothing, true),
  gitUnstage: checked<[repoRoot: string, paths: string[]], typeof nothing>("git_unstage", ["repoRoot", "paths"], nothing, true),
  gitDiscard: checked<[repoRoot: string, entries: Json[]], typeof nothing>("git_discard", ["repoRoot", "entries"], nothing, true),
  gitCommit: checked<[repoRoot: string, message: string], typeof git.commitResult>("git_commit", ["repoRoot", "message"], git.commitResult, true),
  gitFetch: checked<[repoRoot: string], typeof nothing>("git_fetch", ["repoRoot"], nothing, true),
  gitPullFfOnly: checked<[repoRoot: string], typeof nothing>("git_pull_ff_only", ["repoRoot"], nothing, true),
  gitPush: checked<[repoRoot: string], typeof git.pushResult>("git_push", ["repoRoot"], git.pushResult, true),
  gitLog: checked<[repoRoot: string, limit?: number, beforeSha?: string], typeof git.commitLog>(
    "git_log",
    ["repoRoot", "limit?", "beforeSha?"],
    git.commitLog,
    true,
  ),
  gitShowCommit: checked<[repoRoot: string, sha: string], typeof git.patch>("git_show_commit", ["repoRoot", "sha"], git.patch, true),
  gitCommitFiles: checked<[repoRoot: string, sha: string], typeof git.commitFiles>("git_commit_files", ["repoRoot", "sha"], git.commitFiles, true),
  gitCommitFileDiff: checked<[repoRoot: string, sha: string, path: string, originalPath?: string], typeof git.fileDiff>(
    "git_commit_file_diff",
    ["repoRoot", "sha", "path", "originalPath?"],
    git.fileDiff,
    true,
  ),
  gitRemoteUrl: checked<[repoRoot: string], typeof git.remoteUrl>("git_remote_url", ["repoRoot"], git.remoteUrl, true),
  gitCreateWorktree: checked<[repoRoot: string, branch: string, worktreeDir: string], typeof nothing>(
    "git_create_worktree",
    ["repoRoot", "branch", "worktreeDir"],
    nothing,
    true,
  ),
  gitRemoveWorktree: checked<[repoRoot: string, worktreeDir: string, force?: boolean], typeof nothing>(
    "git_remove_worktree",
    ["repoRoot", "worktreeDir", "force=true"],
    nothing,
    true,
  ),
  gitMergeWorktreeBranch: checked<[repoRoot: string, branch: string], typeof git.mergeSummary>(
    "git_merge_worktree_branch",
    ["repoRoot", "branch"],
    git.mergeSummary,
    true,
  ),
  gitListBranches: checked<[repoRoot: string], typeof git.branchList>("git_list_branches", ["repoRoot"], git.branchList, true),
  gitCheckoutBranch: checked<[repoRoot: string, branch: string], typeof nothing>("git_checkout_branch", ["repoRoot", "branch"], nothing, true),

  // Snapshots: `workspace` is the workspace root path here, not an environment.
  gitSnapshotTrack: checked<[workspace: string], typeof snapshot.snapshotHash>("git_snapshot_track", ["workspace"], snapshot.snapshotHash),
  gitSnapshotDiff: checked<[workspace: string, hash: string], typeof snapshot.diffEntries>("git_snapshot_diff", ["workspace", "hash"], snapshot.diffEntries),
  gitSnapshotDiffFile: checked<[workspace: string, hash: string, file: string], typeof snapshot.fileDiff>(
    "git_snapshot_diff_file",
    ["workspace", "hash", "file"],
    snapshot.fileDiff,
  ),
  gitSnapshotRestore: checked<[workspace: string, hash: string], typeof nothing>("git_snapshot_restore", ["workspace", "hash"], nothing),
  gitSnapshotRestoreFile: checked<[workspace: string, hash: string, file: string], typeof nothing>(
    "git_snapshot_restore_file",
    ["workspace", "hash", "file"],
    nothing,
  ),
  gitSnapshotCleanup: checked<[workspace: string], typeof nothing>("git_snapshot_cleanup", ["workspace"], nothing),
  gitSnapshotSavePendingReview: checked<[workspace: string, hash: string, sessionId: string], typeof nothing>(
    "git_snapshot_save_pending_review",
    ["workspace", "hash", "sessionId"],
    nothing,
  ),
  gitSnapshotLoadPendingReview: checked<[workspace: string], typeof snapshot.pendingReview>(
    "git_snapshot_load_pending_review",
    ["workspace"],
    snapshot.pendingReview,
  ),
  gitSnapshotClearPendingReview: checked<[workspace: string], typeof nothing>("git_snapshot_clear_pending_review", ["workspace"], nothing),
  getWorkspaceCacheDir: checked<[workspace: string], typeof snapshot.folder>("torvanel_workspace_cache_dir_cmd", ["workspace"], snapshot.folder),
  getToolOutputDir: checked<[workspace: string], typeof snapshot.folder>("torvanel_tool_output_dir_cmd", ["workspace"], snapshot.folder),
  // The snapshot cache of every workspace at once.
  gitSnapshotCacheStats: checked<[], typeof snapshot.cacheStats>("git_snapshot_cache_stats", [], snapshot.cacheStats),
  gitSnapshotClearCache: checked<[], typeof snapshot.cacheCleared>("git_snapshot_clear_cache", [], snapshot.cacheCleared),

  // MCP.
  // Both connects answer the server's initialize result.
  mcpConnect: checked<[serverName: string, command: string, args: string[], env: Record<string, string>, cwd?: string], typeof peerJson>(
    "mcp_connect",
    ["serverName", "command", "args", "env", "cwd?"],
    peerJson,
  ),
  mcpConnectHttp: checked<[serverName: string, url: string, headers?: Record<string, string>, allowPrivate?: boolean], typeof peerJson>(
    "mcp_connect_http",
    ["serverName", "url", "headers?", "allowPrivate?"],
    peerJson,
  ),
  mcpDisconnect: checked<[serverName: string], typeof nothing>("mcp_disconnect", ["serverName"], nothing),
  mcpListTools: checked<[serverName: string], typeof mcp.toolList>("mcp_list_tools", ["serverName"], mcp.toolList),
  mcpAllTools: checked<[], typeof mcp.serverTools>("mcp_all_tools", [], mcp.serverTools),
  mcpCallTool: checked<[serverName: string, toolName: string, args: Json], typeof peerJson>("mcp_call_tool", ["serverName", "toolName", "arguments"], peerJson),
  mcpListResources: checked<[serverName: string], typeof peerJson>("mcp_list_resources", ["serverName"], peerJson),
  mcpReadResource: checked<[serverName: string, uri: string], typeof peerJson>("mcp_read_resource", ["serverName", "uri"], peerJson),
  mcpListPrompts: checked<[serverName: string], typeof peerJson>("mcp_list_prompts", ["serverName"], peerJson),
  mcpGetPrompt: checked<[serverName: string, name: string, args?: Json], typeof peerJson>("mcp_get_prompt", ["serverName", "name", "arguments?"], peerJson),
  mcpOAuthConnect: checked<[serverName: string, url: string], typeof nothing>("mcp_oauth_connect", ["serverName", "url"], nothing),
  mcpOAuthAccessToken: checked<[serverName: string], typeof mcp.accessToken>("mcp_oauth_access_token", ["serverName"], mcp.accessToken),
  mcpOAuthSignOut: checked<[serverName: string], typeof nothing>("mcp_oauth_sign_out", ["serverName"], nothing),
  mcpRefreshTools: checked<[serverName: string], typeof mcp.serverStatus>("mcp_refresh_tools", ["serverName"], mcp.serverStatus),
  mcpServerStatuses: checked<[], typeof mcp.serverStatuses>("mcp_server_statuses", [], mcp.serverStatuses),
  mcpPing: checked<[serverName: string], typeof mcp.pong>("mcp_ping", ["serverName"], mcp.pong),
  mcpLocalServerStart: checked<[workspaceRoot?: string], typeof mcp.localServer>("mcp_local_server_start", ["workspaceRoot?"], mcp.localServer),
  mcpLocalServerStop: checked<[], typeof mcp.localServer>("mcp_local_server_stop", [], mcp.localServer),
  mcpLocalServerStatus: checked<[], typeof mcp.localServer>("mcp_local_server_status", [], mcp.localServer),

  // Task list.
  taskList: checked<[], typeof tasks.taskList>("task_list", [], tasks.taskList),
  taskCreate: checked<[id: string, title: string, description: string, priority: string], typeof tasks.task>(
    "task_create",
    ["id", "title", "description", "priority"],
    tasks.task,
  ),
  taskUpdate: checked<[id: string, status?: string, priority?: string], typeof tasks.task>("task_update", ["id", "status?", "priority?"], tasks.task),
  taskCancel: checked<[id: string], typeof nothing>("task_cancel", ["id"], nothing),

  // Oversight.
  harnessCheckReadable: checked<[path: string], typeof harness.safetyCheck>("harness_check_readable", ["path"], harness.safetyCheck),
  harnessCheckWritable: checked<[path: string], typeof harness.safetyCheck>("harness_check_writable", ["path"], harness.safetyCheck),
  harnessCheckShellCommand: checked<[command: string], typeof harness.safetyCheck>("harness_check_shell_command", ["command"], harness.safetyCheck),
  harnessRedactSensitive: checked<[text: string, commandOutput?: boolean], typeof permissions.redactedText>(
    "harness_redact_sensitive",
    ["text", "commandOutput?"],
    permissions.redactedText,
  ),
  harnessLoadPermissionRules: checked<[], typeof permissions.permissionRules>("harness_load_permission_rules", [], permissions.permissionRules),
  harnessSavePermissionRule: checked<[tool: string, pattern: string, action: string], typeof permissions.permissionRules>(
    "harness_save_permission_rule",
    ["tool", "pattern", "action"],
    permissions.permissionRules,
  ),
  harnessRemovePermissionRule: checked<[tool: string, pattern: string], typeof permissions.permissionRules>(
    "harness_remove_permission_rule",
    ["tool", "pattern"],
    permissions.permissionRules,
  ),
  harnessClearPermissionRules: checked<[], typeof nothing>("harness_clear_permission_rules", [], nothing),
  harnessPermissionState: checked<[sessionId: string], typeof permissions.permissionState>(
    "harness_permission_state",
    ["sessionId"],
    permissions.permissionState,
  ),
  harnessSetPermissionPreset: checked<[sessionId: string, preset: string], typeof permissions.permissionState>(
    "harness_set_permission_preset",
    ["sessionId", "preset"],
    permissions.permissionState,
  ),
  harnessDecidePermission: checked<[mode: string, tool: string, args: Json, sessionAllowScopes?: Json], typeof permissions.permissionDecision>(
    "harness_decide_permission",
    ["mode", "tool", "args", "sessionAllowScopes?"],
    permissions.permissionDecision,
  ),
  harnessRecordTelemetryEvent: checked<[event: Json], typeof nothing>("harness_record_telemetry_event", ["event"], nothing),
  harnessGetTelemetrySummary: checked<[], typeof telemetry.telemetrySummary>("harness_get_telemetry_summary", [], telemetry.telemetrySummary),
  harnessGetTelemetryEvents: checked<[], typeof telemetry.telemetryEvents>("harness_get_telemetry_events", [], telemetry.telemetryEvents),
  harnessClearTelemetry: checked<[], typeof nothing>("harness_clear_telemetry", [], nothing),
  harnessDiscoverVerification: checked<[workspaceRoot: string], typeof project.verificationDiscovery>(
    "harness_discover_verification",
    ["workspaceRoot"],
    project.verificationDiscovery,
  ),
  harnessRunVerification: checked<
    [workspaceRoot: string, cwd?: string, commands?: VerificationCommandInput[], timeoutMs?: number, maxChecks?: number],
    typeof project.verificationReport
  >("harness_run_verification", ["workspaceRoot", "cwd?", "commands?", "timeoutMs?", "maxChecks?"], project.verificationReport),
  harnessRunEvalFixtures: checked<[], typeof project.evalReport>("harness_run_eval_fixtures", [], project.evalReport),
  harnessBeginMutationTurn: checked<[sessionId: string], typeof harness.turnId>("harness_begin_mutation_turn", ["sessionId"], harness.turnId),
  harnessRecordMutation: checked<[sessionId: string, turnId: string | undefined, path: string, kind: string], typeof nothing>(
    "harness_record_mutation",
    ["sessionId", "turnId?", "path", "kind"],
    nothing,
  ),
  harnessRollbackLastTurn: checked<[sessionId: string], typeof harness.rollback>("harness_rollback_last_turn", ["sessionId"], harness.rollback),
  harnessRollbackTurn: checked<[sessionId: string, turnId: string], typeof harness.rollback>(
    "harness_rollback_turn",
    ["sessionId", "turnId"],
    harness.rollback,
  ),
  harnessListMutationTurns: checked<[sessionId: string], typeof harness.mutationTurns>("harness_list_mutation_turns", ["sessionId"], harness.mutationTurns),
  // File checkpoints of a chat session.
  checkpointSnapshot: checked<[sessionId: string, paths: string[]], typeof checkpoint.snapshotId>(
    "checkpoint_snapshot",
    ["sessionId", "paths"],
    checkpoint.snapshotId,
  ),
  checkpointList: checked<[sessionId: string], typeof checkpoint.summaries>("checkpoint_list", ["sessionId"], checkpoint.summaries),
  checkpointRestore: checked<[sessionId: string, id: string], typeof checkpoint.restoredCount>(
    "checkpoint_restore",
    ["sessionId", "id"],
    checkpoint.restoredCount,
  ),
  checkpointDelete: checked<[sessionId: string, id: string], typeof checkpoint.deleted>("checkpoint_delete", ["sessionId", "id"], checkpoint.deleted),
  // Skills of a workspace (and the user's own).
  skillsDiscover: checked<[workspace?: string], typeof files.skills>("skills_discover", ["workspace?"], files.skills),
  harnessListArtifacts: checked<[workspaceRoot: string], typeof project.artifacts>("harness_list_artifacts", ["workspaceRoot"], project.artifacts),
  harnessRecordArtifact: checked<[input: Json], typeof project.artifact>("harness_record_artifact", ["input"], project.artifact),
  harnessDeleteArtifact: checked<[workspaceRoot: string, id: string], typeof project.artifactDeleted>(
    "harness_delete_artifact",
    ["workspaceRoot", "id"],
    project.artifactDeleted,
  ),

  // Context and memory.
  harnessPlanGrepQuery: checked<[query: string, mode?: string, caseSensitive?: boolean], typeof project.grepPlan>(
    "harness_plan_grep_query",
    ["query", "mode?", "caseSensitive?"],
    project.grepPlan,
  ),
  harnessGrep: checked<
    [root: string, query: string, mode?: string, caseSensitive?: boolean, include?: string[], maxResults?: number],
    typeof project.workspaceGrep
  >("harness_grep", ["root", "query", "mode?", "caseSensitive?", "include?", "maxResults?"], project.workspaceGrep, true),
  harnessBuildRepoIndex: checked<[workspaceRoot: string, rebuild?: boolean], typeof project.repoIndex>(
    "harness_build_repo_index",
    ["workspaceRoot", "rebuild?"],
    project.repoIndex,
  ),
  harnessQueryRepoIndex: checked<[workspaceRoot: string, query: Json], typeof project.repoIndexAnswer>(
    "harness_query_repo_index",
    ["workspaceRoot", "query"],
    project.repoIndexAnswer,
  ),
  harnessInvalidateRepoIndex: checked<[workspaceRoot?: string], typeof nothing>("harness_invalidate_repo_index", ["workspaceRoot?"], nothing),
  harnessBuildRepoMap: checked<[workspaceRoot: string, options?: Json], typeof project.repoMap>(
    "harness_build_repo_map",
    ["workspaceRoot", "options?"],
    project.repoMap,
  ),
  harnessLoadInstructions: checked<[workspaceRoot: string], typeof project.instructions>("harness_load_instructions", ["workspaceRoot"], project.instructions),
  harnessReadWorkspaceSnapshot: checked<[workspaceRoot: string], typeof harness.promptText>(
    "harness_read_workspace_snapshot",
    ["workspaceRoot"],
    harness.promptText,
  ),
  harnessBuildPromptMatches: checked<[workspaceRoot: string, prompt: string], typeof harness.promptText>(
    "harness_build_prompt_matches",
    ["workspaceRoot", "prompt"],
    harness.promptText,
  ),
  harnessInvalidateContext: checked<[workspaceRoot?: string], typeof nothing>("harness_invalidate_context", ["workspaceRoot?"], nothing),
  harnessBuildProjectBrief: checked<[workspaceRoot: string, intent?: string], typeof project.briefText>(
    "harness_build_project_brief",
    ["workspaceRoot", "intent?"],
    project.briefText,
  ),
  harnessWriteProjectBrief: checked<[workspaceRoot: string, intent?: string], typeof project.briefWrite>(
    "harness_write_project_brief",
    ["workspaceRoot", "intent?"],
    project.briefWrite,
  ),
  harnessMaybeCreateProjectBrief: checked<[workspaceRoot: string, prompt: string], typeof project.briefMaybeWritten>(
    "harness_maybe_create_project_brief",
    ["workspaceRoot", "prompt"],
    project.briefMaybeWritten,
  ),
  openNewWindow: checked<[], typeof nothing>("open_new_window", [], nothing),
  // Desktop notifications.
  torvNotifySupported: checked<[], typeof notify.supported>("torv_notify_supported", [], notify.supported),
  torvNotify: checked<[payload: Json], typeof notify.shown>("torv_notify", ["payload"], notify.shown),
  // Whether a local model server answers at its address.
  lmPing: checked<[baseUrl: string], typeof net.httpStatus>("lm_ping", ["baseUrl"], net.httpStatus),
  audioListDownloadedSttModels: checked<[], typeof audio.downloadedSttModels>("audio_list_downloaded_stt_models", [], audio.downloadedSttModels),
  // Progress arrives as events while the download runs; the reply is the saved model.
  audioDownloadSttModel: checked<[modelId: string, url: string, fileName: string, registryId?: string], typeof audio.downloadedSttModel>(
    "audio_download_stt_model",
    ["modelId", "url", "fileName", "registryId?"],
    audio.downloadedSttModel,
  ),
  audioDeleteSttModel: checked<[fileName: string], typeof nothing>("audio_delete_stt_model", ["fileName"], nothing),
  audioSystemSpecs: checked<[], typeof audio.systemSpecs>("audio_system_specs", [], audio.systemSpecs),
  audioTranscribeLocal: checked<[wavBase64: string, fileName: string], typeof audio.transcript>(
    "audio_transcribe_local",
    ["wavBase64", "fileName"],
    audio.transcript,
  ),
  harnessMemoryGetState: checked<[], typeof memory.memoryState>("harness_memory_get_state", [], memory.memoryState),
  harnessMemoryUpsert: checked<[input: Json], typeof memory.memoryItem>("harness_memory_upsert", ["input"], memory.memoryItem),
  harnessMemoryDelete: checked<[id: string], typeof harness.found>("harness_memory_delete", ["id"], harness.found),
  harnessMemoryEdit: checked<[id: string, edit: Json], typeof memory.editedItem>("harness_memory_edit", ["id", "edit"], memory.editedItem),
  harnessMemorySetOptIn: checked<[spaceId: string, allowed: boolean], typeof nothing>("harness_memory_set_opt_in", ["spaceId", "allowed"], nothing),
  harnessMemorySetEnabled: checked<[enabled: boolean], typeof nothing>("harness_memory_set_enabled", ["enabled"], nothing),
  harnessMemorySearch: checked<[query: string, spaceId?: string, limit?: number], typeof memory.memoryHits>(
    "harness_memory_search",
    ["query", "spaceId?", "limit?"],
    memory.memoryHits,
  ),
  harnessMemoryBuildContext: checked<[query: string, spaceId?: string, charBudget?: number, maxItems?: number], typeof harness.promptText>(
    "harness_memory_build_context",
    ["query", "spaceId?", "charBudget?", "maxItems?"],
    harness.promptText,
  ),

  // Agent turns.
  harnessReadSpill: checked<[sessionId: string, spillId: string, offsetChars?: number, limitChars?: number], typeof harness.spillText>(
    "harness_read_spill",
    ["sessionId", "spillId", "offsetChars?", "limitChars?"],
    harness.spillText,
  ),
  harnessReadJournal: checked<[sessionId: string, afterSeq?: number], typeof harness.journal>(
    "harness_read_journal",
    ["sessionId", "afterSeq?"],
    harness.journal,
  ),
  harnessFormatError: checked<[raw: string], typeof harness.friendlyError>("harness_format_error", ["raw"], harness.friendlyError),
  harnessCalculateCost: checked<[modelId: string, inputTokens: number, outputTokens: number, cacheReadTokens?: number], typeof harness.cost>(
    "harness_calculate_cost",
    ["modelId", "inputTokens", "outputTokens", "cacheReadTokens?"],
    harness.cost,
  ),
  harnessMarkRateLimited: checked<[modelId: string], typeof nothing>("harness_mark_rate_limited", ["modelId"], nothing),
  harnessExecuteTool: checked<
    [
      sessionId: string | undefined,
      turnId: string | undefined,
      tool: string,
      args: Json,
      workspaceRoot?: string,
      sandboxMode?: string,
      permissionMode?: string,
      enforcePermissions?: boolean,
    ],
    typeof harness.toolRun
  >(
    "harness_execute_tool",
    ["sessionId?", "turnId?", "tool", "args", "workspaceRoot?", "sandboxMode?", "permissionMode?", "enforcePermissions?"],
    harness.toolRun,
  ),
  harnessResolveUiWaiter: checked<[requestId: string, payload: Json], typeof harness.found>(
    "harness_resolve_ui_waiter",
    ["requestId", "payload"],
    harness.found,
  ),
  harnessStartTurn: turn("harness_start_turn", nothing),
  harnessSteerSession: checked<[sessionId: string, prompt: string], typeof harness.steer>("harness_steer_session", ["sessionId", "prompt"], harness.steer),
  harnessCancelSession: checked<[sessionId: string], typeof harness.found>("harness_cancel_session", ["sessionId"], harness.found),
  harnessCompactSession: checked<[sessionId: string], typeof harness.sessionFlag>("harness_compact_session", ["sessionId"], harness.sessionFlag),
  harnessIsSessionRunning: checked<[sessionId: string], typeof harness.sessionFlag>("harness_is_session_running", ["sessionId"], harness.sessionFlag),
  harnessValidateProvider: checked<[request: Json], typeof harness.providerProbe>("harness_validate_provider", ["request"], harness.providerProbe),
  harnessDiscoverModels: checked<[request: Json], typeof harness.discoveredModels>("harness_discover_models", ["request"], harness.discoveredModels),

  // Orchestration.
  harnessListChildSessions: checked<[parentSessionId: string], typeof harness.childSessions>(
    "harness_list_child_sessions",
    ["parentSessionId"],
    harness.childSessions,
  ),
  harnessLoadChildSession: checked<[parentSessionId: string, childId: string], typeof harness.childSession>(
    "harness_load_child_session",
    ["parentSessionId", "childId"],
    harness.childSession,
  ),
  harnessFollowUpChildSession: checked<[request: Json], typeof harness.childOutcome>("harness_followup_child_session", ["request"], harness.childOutcome),
  harnessCancelChildSession: checked<[parentSessionId: string, childId: string], typeof harness.childOutcome>(
    "harness_cancel_child_session",
    ["parentSessionId", "childId"],
    harness.childOutcome,
  ),
  harnessGetTeamState: checked<[sessionId: string], typeof harness.team>("harness_get_team_state", ["sessionId"], harness.team),
  harnessSetTeamMode: checked<[sessionId: string, enabled: boolean], typeof harness.team>("harness_set_team_mode", ["sessionId", "enabled"], harness.team),
  harnessListJobs: checked<[], typeof harness.jobs>("harness_list_jobs", [], harness.jobs),
  harnessCancelJob: checked<[jobId: string], typeof harness.found>("harness_cancel_job", ["jobId"], harness.found),
  harnessListSchedules: checked<[], typeof harness.schedules>("harness_list_schedules", [], harness.schedules),
  harnessCancelSchedule: checked<[scheduleId: string], typeof harness.found>("harness_cancel_schedule", ["scheduleId"], harness.found),
  harnessSetScheduleEnabled: checked<[scheduleId: string, enabled: boolean], typeof harness.found>(
    "harness_set_schedule_enabled",
    ["scheduleId", "enabled"],
    harness.found,
  ),

  // The notification hooks of a coding-agent program run in our terminals.
  agentEnableHooks: checked<[agent: string], typeof nothing>("agent_enable_hooks", ["agent"], nothing),

  // ACP agents.
  acpListAgents: checked<[], typeof acp.agentList>("acp_list_agents", [], acp.agentList),
  acpCatalogList: checked<[refresh?: boolean], typeof acp.catalog>("acp_catalog_list", ["refresh?"], acp.catalog),
  acpCatalogAdd: checked<[agentId: string], typeof acp.agentEntry>("acp_catalog_add", ["agentId"], acp.agentEntry),
  acpCatalogRemove: checked<[agentId: string], typeof acp.found>("acp_catalog_remove", ["agentId"], acp.found),
  acpDetectAgents: checked<[], typeof acp.detectedAgents>("acp_detect_agents", [], acp.detectedAgents),
  acpAddDetectedAgent: checked<[agentId: string], typeof acp.agentEntry>("acp_add_detected_agent", ["agentId"], acp.agentEntry),
  acpSaveAgent: checked<[entry: Json], typeof acp.savedAgent>("acp_save_agent", ["entry"], acp.savedAgent),
  acpRemoveAgent: checked<[agentId: string], typeof acp.found>("acp_remove_agent", ["agentId"], acp.found),
  acpSetAgentEnabled: checked<[agentId: string, enabled: boolean], typeof acp.agentEntry>("acp_set_agent_enabled", ["agentId", "enabled"], acp.agentEntry),
  acpProbeAgent: checked<[agentId: string], typeof acp.probeResult>("acp_probe_agent", ["agentId"], acp.probeResult),
  acpAuthenticate: checked<[agentId: string, methodId: string], typeof acp.probeResult>("acp_authenticate", ["agentId", "methodId"], acp.probeResult),
  acpStartTurn: turn("acp_start_turn", acp.turnSession),
  acpCancelTurn: checked<[sessionId: string, agentId: string, acpSessionId: string], typeof acp.found>(
    "acp_cancel_turn",
    ["sessionId", "agentId", "acpSessionId"],
    acp.found,
  ),
  acpResolvePermission: checked<[requestId: string, allow: Json], typeof acp.found>("acp_resolve_permission", ["requestId", "allow"], acp.found),
  // The agent's own answer to the change.
  acpSetConfigOption: checked<[sessionId: string, agentId: string, acpSessionId: string, configId: string, value: Json], typeof peerJson>(
    "acp_set_config_option",
    ["sessionId", "agentId", "acpSessionId", "configId", "value"],
    peerJson,
  ),

  // Android.
  androidStatus: checked<[], typeof android.status>("android_status", [], android.status),
  androidStartAvd: checked<[avd: string], typeof nothing>("android_start_avd", ["avd"], nothing),
  androidStopAvd: checked<[serial: string], typeof nothing>("android_stop_avd", ["serial"], nothing),
  androidScreencap: checked<[serial: string], typeof android.screenshot>("android_screencap", ["serial"], android.screenshot),
  androidTap: checked<[serial: string, x: number, y: number], typeof nothing>("android_tap", ["serial", "x", "y"], nothing),
  androidSwipe: checked<[serial: string, x1: number, y1: number, x2: number, y2: number, durationMs: number], typeof nothing>(
    "android_swipe",
    ["serial", "x1", "y1", "x2", "y2", "durationMs"],
    nothing,
  ),
  androidText: checked<[serial: string, text: string], typeof nothing>("android_text", ["serial", "text"], nothing),
  androidKey: checked<[serial: string, keycode: number | string], typeof nothing>("android_key", ["serial", "keycode"], nothing),
  androidLaunch: checked<[serial: string, target: string], typeof nothing>("android_launch", ["serial", "target"], nothing),
  androidInstall: checked<[serial: string, apkPath: string], typeof android.installOutput>("android_install", ["serial", "apkPath"], android.installOutput),

  // Preview web views and page fetches. A view's rectangle is in window pixels.
  previewWebviewNavigate: checked<[url: string, x: number, y: number, width: number, height: number, visible: boolean, label: string], typeof nothing>(
    "preview_webview_navigate",
    ["url", "x", "y", "width", "height", "visible", "label"],
    nothing,
  ),
  previewWebviewBounds: checked<[x: number, y: number, width: number, height: number, visible: boolean, label: string], typeof nothing>(
    "preview_webview_bounds",
    ["x", "y", "width", "height", "visible", "label"],
    nothing,
  ),
  previewWebviewSetVisible: checked<[visible: boolean, label: string], typeof nothing>("preview_webview_set_visible", ["visible", "label"], nothing),
  previewWebviewAction: checked<[action: "back" | "forward", label: string], typeof nothing>("preview_webview_action", ["action", "label"], nothing),
  // The script runs without being waited for; what it reports arrives as the view's events.
  previewWebviewEval: checked<[script: string, label: string], typeof nothing>("preview_webview_eval", ["script", "label"], nothing),
  previewWebviewClose: checked<[label: string], typeof nothing>("preview_webview_close", ["label"], nothing),
  previewFetchLocalHtml: checked<[url: string], typeof preview.html>("preview_fetch_local_html", ["url"], preview.html),
  previewSnapshotStore: checked<[html: string], typeof preview.snapshotUrl>("preview_snapshot_store", ["html"], preview.snapshotUrl),
  webFetchHtml: checked<[url: string], typeof preview.html>("web_fetch_html", ["url"], preview.html),

  // Browser automation.
  browserStatus: checked<[], typeof browser.status>("browser_status", [], browser.status),
  browserExecute: checked<[action: string, params?: Json, config?: Json], typeof browser.actionAnswer>(
    "browser_execute",
    ["action", "params={}", "config={}"],
    browser.actionAnswer,
  ),
  browserClose: checked<[], typeof nothing>("browser_close", [], nothing),
  browserAgentStatus: checked<[], typeof browser.agentStatus>("browser_agent_status", [], browser.agentStatus),
  browserAgentNavigate: checked<[url: string, timeoutMs: number], typeof browser.navigated>("browser_agent_navigate", ["url", "timeoutMs"], browser.navigated),
  browserAgentClick: checked<[selector: string, timeoutMs: number], typeof browser.clicked>("browser_agent_click", ["selector", "timeoutMs"], browser.clicked),
  browserAgentType: checked<[selector: string, text: string, clear: boolean | undefined, timeoutMs: number], typeof browser.typed>(
    "browser_agent_type",
    ["selector", "text", "clear=true", "timeoutMs"],
    browser.typed,
  ),
  browserAgentEvaluate: checked<[js: string, timeoutMs: number], typeof browser.evaluated>("browser_agent_evaluate", ["js", "timeoutMs"], browser.evaluated),
  browserAgentScreenshot: checked<[fullPage: boolean | undefined, timeoutMs: number], typeof browser.screenshot>(
    "browser_agent_screenshot",
    ["fullPage=false", "timeoutMs"],
    browser.screenshot,
  ),
  browserAgentClose: checked<[], typeof nothing>("browser_agent_close", [], nothing),

  // Control plane.
  controlStatus: checked<[], typeof control.status>("control_status", [], control.status),
  controlConfigure: checked<[enabled: boolean, bindLan: boolean], typeof control.configured>("control_configure", ["enabled", "bindLan"], control.configured),
  controlRotateToken: checked<[], typeof harness.token>("control_rotate_token", [], harness.token),

  // Bots.
  botsLoad: checked<[], typeof bots.registry>("bots_load", [], bots.registry),
  botsGet: checked<[botId: string], typeof bots.maybeBot>("bots_get", ["botId"], bots.maybeBot),
  botsCreate: checked<[patch: Json], typeof bots.botRecord>("bots_create", ["patch"], bots.botRecord),
  botsUpdate: checked<[botId: string, patch: Json], typeof bots.botRecord>("bots_update", ["botId", "patch"], bots.botRecord),
  botsDuplicate: checked<[botId: string], typeof bots.botRecord>("bots_duplicate", ["botId"], bots.botRecord),
  botsDelete: checked<[botId: string], typeof bots.deleted>("bots_delete", ["botId"], bots.deleted),
  botsReset: checked<[botId: string], typeof bots.botRecord>("bots_reset", ["botId"], bots.botRecord),
  botsSetSharedMemory: checked<[text: string], typeof nothing>("bots_set_shared_memory", ["text"], nothing),
  botsPromptPrefix: checked<[botId: string, threadId: string], typeof bots.promptPrefix>("bots_prompt_prefix", ["botId", "threadId"], bots.promptPrefix),
  botsResolveCapabilities: checked<[botId: string], typeof bots.runSettings>("bots_resolve_capabilities", ["botId"], bots.runSettings),

  // The core key-value store.
  storeGet,
  storeSet,
};

export type Native = typeof native;
export { isNativeHarnessAvailable };
