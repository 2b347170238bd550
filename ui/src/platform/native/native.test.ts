// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { FakeHost, installFakeHost } from "../host/testing/fakeHost";
import { installHostBridge, type RecordingBridge } from "../testing/hostBridge";
import {
  agentEntry,
  botRecord,
  catalogEntry,
  commandRun,
  dirEntry,
  grepResult,
  indexAnswer,
  textFile,
  toolRun,
  verificationCheck,
  verificationReport,
} from "../testing/replies";
import { useWorkspaceEnvStore, type WorkspaceEnv } from "../workspaceEnv";
import { isNativeHarnessAvailable, native } from "./native";

const WSL: WorkspaceEnv = { kind: "wsl", distro: "Ubuntu" };
const ws = (args: Record<string, unknown>) => ({ ...args, workspace: WSL });

type Call = [method: keyof typeof native, args: unknown[], command: string, sent: Record<string, unknown>];

// Written from the facade's command tables: the method, what a caller passes, the command
// and the arguments that must reach the back end.
const rows: Call[] = [
  // Workspace and files
  ["workspaceCurrentDir", [], "workspace_current_dir", {}],
  ["workspaceAuthorize", ["/w"], "workspace_authorize", { path: "/w", workspace: WSL }],
  ["workspaceAuthorize", ["/w", { kind: "local" }], "workspace_authorize", { path: "/w", workspace: { kind: "local" } }],
  ["appWorkspacePaths", [], "app_workspace_paths", {}],
  ["getLaunchDir", [], "get_launch_dir", {}],
  ["getLaunchFiles", [], "get_launch_files", {}],
  ["wslListDistros", [], "wsl_list_distros", {}],
  ["wslHome", ["Ubuntu"], "wsl_home", { distro: "Ubuntu" }],
  // Chat sessions and the keyring
  ["sessionLoadAll", [], "session_load_all", {}],
  ["sessionSaveSessionsList", [[{ id: "s-1" }]], "session_save_sessions_list", { sessions: [{ id: "s-1" }] }],
  ["sessionSetActive", ["sp", "s-1"], "session_set_active", { spaceId: "sp", sessionId: "s-1" }],
  ["sessionSaveMessages", ["s-1", []], "session_save_messages", { id: "s-1", messages: [], isNew: false }],
  ["sessionSaveMessages", ["s-1", [], true], "session_save_messages", { id: "s-1", messages: [], isNew: true }],
  ["sessionLoadMessages", ["s-1"], "session_load_messages", { id: "s-1" }],
  ["sessionDeleteSessionData", ["s-1"], "session_delete_session_data", { id: "s-1" }],
  ["sessionDeleteLegacyActive", [], "session_delete_legacy_active", {}],
  ["sessionSaveLedger", ["s1", []], "session_save_ledger", { id: "s1", ledger: [] }],
  ["sessionLoadLedger", ["s1"], "session_load_ledger", { id: "s1" }],
  ["sessionGetLastModel", [], "session_get_last_model", {}],
  ["sessionSetLastModel", ["gpt-5.6"], "session_set_last_model", { id: "gpt-5.6" }],
  ["secretsGet", ["Torvanel", "a"], "secrets_get", { service: "Torvanel", account: "a" }],
  ["secretsGetAll", ["Torvanel", ["a", "b"]], "secrets_get_all", { service: "Torvanel", accounts: ["a", "b"] }],
  ["secretsSet", ["Torvanel", "a", "k"], "secrets_set", { service: "Torvanel", account: "a", password: "k" }],
  ["secretsDelete", ["Torvanel", "a"], "secrets_delete", { service: "Torvanel", account: "a" }],
  ["startOAuthLoopback", [], "start_oauth_loopback", {}],
  ["readFile", ["/f"], "fs_read_file", ws({ path: "/f", force: null })],
  ["readFile", ["/f", true], "fs_read_file", ws({ path: "/f", force: true })],
  ["stat", ["/f"], "fs_stat", ws({ path: "/f" })],
  ["readFileBytes", ["/f"], "fs_read_file_bytes", { path: "/f" }],
  ["listFiles", ["/r"], "fs_list_files", ws({ root: "/r" })],
  ["writeFile", ["/f", "x"], "fs_write_file", ws({ path: "/f", content: "x", source: null })],
  ["writeFile", ["/f", "x", "editor"], "fs_write_file", ws({ path: "/f", content: "x", source: "editor" })],
  // Files outside any workspace stay local under a WSL environment.
  ["writeFileLocal", ["/f", "x"], "fs_write_file", { path: "/f", content: "x", source: null, workspace: { kind: "local" } }],
  ["writeFileLocal", ["/t.json", "{}", "theme"], "fs_write_file", { path: "/t.json", content: "{}", source: "theme", workspace: { kind: "local" } }],
  ["readFileLocal", ["/t.json"], "fs_read_file", { path: "/t.json", workspace: { kind: "local" } }],
  ["statLocal", ["/themes"], "fs_stat", { path: "/themes", workspace: { kind: "local" } }],
  ["createDirLocal", ["/themes"], "fs_create_dir", { path: "/themes", workspace: { kind: "local" } }],
  ["writeFileBinary", ["/f", "eA=="], "fs_write_file", ws({ path: "/f", content: "eA==", encoding: "base64" })],
  ["deletePath", ["/f"], "fs_delete", ws({ path: "/f" })],
  ["canonicalize", ["/f"], "fs_canonicalize", ws({ path: "/f" })],
  ["createFile", ["/f"], "fs_create_file", ws({ path: "/f" })],
  ["createDir", ["/d"], "fs_create_dir", ws({ path: "/d" })],
  ["readDir", ["/d"], "fs_read_dir", ws({ path: "/d", showHidden: false, gitDecorations: false })],
  ["readDir", ["/d", { gitDecorations: true }], "fs_read_dir", ws({ path: "/d", showHidden: false, gitDecorations: true })],
  ["extensionListInstalled", [], "extension_list_installed", {}],
  ["extensionReadFile", ["com.a.b", "torvanel-ext.json"], "extension_read_file", { extensionId: "com.a.b", filePath: "torvanel-ext.json" }],
  ["readDir", ["/d", { showHidden: true }], "fs_read_dir", ws({ path: "/d", showHidden: true, gitDecorations: false })],
  ["searchFiles", ["/r", "ab"], "fs_search", ws({ root: "/r", query: "ab", limit: null, showHidden: null })],
  ["rename", ["/a", "/b"], "fs_rename", ws({ from: "/a", to: "/b" })],
  ["copy", [["/a"], "/d"], "fs_copy", ws({ sources: ["/a"], destDir: "/d" })],
  ["watchAdd", [["/d"]], "fs_watch_add", ws({ paths: ["/d"] })],
  ["watchRemove", [["/d"]], "fs_watch_remove", ws({ paths: ["/d"] })],
  ["glob", ["*.ts", "/r"], "fs_glob", ws({ pattern: "*.ts", root: "/r", maxResults: null })],
  ["glob", ["*.ts", "/r", 5], "fs_glob", ws({ pattern: "*.ts", root: "/r", maxResults: 5 })],
  // Shell
  ["runCommand", ["ls"], "shell_run_command", ws({ command: "ls", cwd: null, timeoutSecs: null })],
  ["runCommand", ["ls", "/c", 9], "shell_run_command", ws({ command: "ls", cwd: "/c", timeoutSecs: 9 })],
  ["shellSessionOpen", [], "shell_session_open", ws({ cwd: null })],
  ["shellSessionRun", [1, "ls"], "shell_session_run", ws({ id: 1, command: "ls", cwd: null, timeoutSecs: null })],
  ["shellSessionRun", [1, "ls", "/c", 3], "shell_session_run", ws({ id: 1, command: "ls", cwd: "/c", timeoutSecs: 3 })],
  ["shellSessionClose", [1], "shell_session_close", { id: 1 }],
  ["shellBgSpawn", ["sleep 1"], "shell_bg_spawn", ws({ command: "sleep 1", cwd: null })],
  ["shellBgLogs", [3], "shell_bg_logs", { handle: 3, since_offset: 0, sinceOffset: 0 }],
  ["shellBgLogs", [3, 42], "shell_bg_logs", { handle: 3, since_offset: 42, sinceOffset: 42 }],
  ["shellBgKill", [3], "shell_bg_kill", { handle: 3 }],
  ["shellBgList", [], "shell_bg_list", {}],
  // Shell history
  ["historySuggest", ["git s"], "history_suggest", { line: "git s" }],
  ["historyCommands", ["gi"], "history_commands", { prefix: "gi", limit: 50 }],
  ["historyCommands", ["", 2000], "history_commands", { prefix: "", limit: 2000 }],
  ["historyList", ["q"], "history_list", { query: "q", limit: 200 }],
  ["historyList", ["q", 60], "history_list", { query: "q", limit: 60 }],
  ["historyRecord", ["ls"], "history_record", { command: "ls" }],
  // Git
  ["gitResolveRepo", ["/c"], "git_resolve_repo", ws({ cwd: "/c" })],
  ["gitPanelSnapshot", ["/c"], "git_panel_snapshot", ws({ cwd: "/c" })],
  ["gitStatus", ["/r"], "git_status", ws({ repoRoot: "/r" })],
  ["gitDiff", ["/r", "a", true], "git_diff", ws({ repoRoot: "/r", path: "a", staged: true })],
  ["gitDiffContent", ["/r", "a", false], "git_diff_content", ws({ repoRoot: "/r", path: "a", staged: false, originalPath: null })],
  ["gitDiffContent", ["/r", "a", false, "o"], "git_diff_content", ws({ repoRoot: "/r", path: "a", staged: false, originalPath: "o" })],
  ["gitStage", ["/r", ["a"]], "git_stage", ws({ repoRoot: "/r", paths: ["a"] })],
  ["gitUnstage", ["/r", ["a"]], "git_unstage", ws({ repoRoot: "/r", paths: ["a"] })],
  ["gitDiscard", ["/r", [{ path: "a" }]], "git_discard", ws({ repoRoot: "/r", entries: [{ path: "a" }] })],
  ["gitCommit", ["/r", "m"], "git_commit", ws({ repoRoot: "/r", message: "m" })],
  ["gitFetch", ["/r"], "git_fetch", ws({ repoRoot: "/r" })],
  ["gitPullFfOnly", ["/r"], "git_pull_ff_only", ws({ repoRoot: "/r" })],
  ["gitPush", ["/r"], "git_push", ws({ repoRoot: "/r" })],
  ["gitLog", ["/r"], "git_log", ws({ repoRoot: "/r", limit: null, beforeSha: null })],
  ["gitLog", ["/r", 50, "abc"], "git_log", ws({ repoRoot: "/r", limit: 50, beforeSha: "abc" })],
  ["gitShowCommit", ["/r", "abc"], "git_show_commit", ws({ repoRoot: "/r", sha: "abc" })],
  ["gitCommitFiles", ["/r", "abc"], "git_commit_files", ws({ repoRoot: "/r", sha: "abc" })],
  ["gitCommitFileDiff", ["/r", "abc", "a"], "git_commit_file_diff", ws({ repoRoot: "/r", sha: "abc", path: "a", originalPath: null })],
  ["gitRemoteUrl", ["/r"], "git_remote_url", ws({ repoRoot: "/r" })],
  ["gitCreateWorktree", ["/r", "b", "/wt"], "git_create_worktree", ws({ repoRoot: "/r", branch: "b", worktreeDir: "/wt" })],
  ["gitRemoveWorktree", ["/r", "/wt"], "git_remove_worktree", ws({ repoRoot: "/r", worktreeDir: "/wt", force: true })],
  ["gitRemoveWorktree", ["/r", "/wt", false], "git_remove_worktree", ws({ repoRoot: "/r", worktreeDir: "/wt", force: false })],
  ["gitMergeWorktreeBranch", ["/r", "b"], "git_merge_worktree_branch", ws({ repoRoot: "/r", branch: "b" })],
  ["gitListBranches", ["/r"], "git_list_branches", ws({ repoRoot: "/r" })],
  ["gitCheckoutBranch", ["/r", "b"], "git_checkout_branch", ws({ repoRoot: "/r", branch: "b" })],
  // Snapshots: the root text, no environment
  ["gitSnapshotTrack", ["/w"], "git_snapshot_track", { workspace: "/w" }],
  ["gitSnapshotDiff", ["/w", "h"], "git_snapshot_diff", { workspace: "/w", hash: "h" }],
  ["gitSnapshotDiffFile", ["/w", "h", "f"], "git_snapshot_diff_file", { workspace: "/w", hash: "h", file: "f" }],
  ["gitSnapshotRestore", ["/w", "h"], "git_snapshot_restore", { workspace: "/w", hash: "h" }],
  ["gitSnapshotRestoreFile", ["/w", "h", "f"], "git_snapshot_restore_file", { workspace: "/w", hash: "h", file: "f" }],
  ["gitSnapshotCleanup", ["/w"], "git_snapshot_cleanup", { workspace: "/w" }],
  ["gitSnapshotSavePendingReview", ["/w", "h", "s"], "git_snapshot_save_pending_review", { workspace: "/w", hash: "h", sessionId: "s" }],
  ["gitSnapshotLoadPendingReview", ["/w"], "git_snapshot_load_pending_review", { workspace: "/w" }],
  ["gitSnapshotClearPendingReview", ["/w"], "git_snapshot_clear_pending_review", { workspace: "/w" }],
  ["getWorkspaceCacheDir", ["/w"], "torvanel_workspace_cache_dir_cmd", { workspace: "/w" }],
  ["getToolOutputDir", ["/w"], "torvanel_tool_output_dir_cmd", { workspace: "/w" }],
  ["gitSnapshotCacheStats", [], "git_snapshot_cache_stats", {}],
  ["gitSnapshotClearCache", [], "git_snapshot_clear_cache", {}],
  // MCP
  ["mcpConnect", ["m", "npx", ["a"], { K: "v" }], "mcp_connect", { serverName: "m", command: "npx", args: ["a"], env: { K: "v" }, cwd: null }],
  ["mcpConnect", ["m", "npx", [], {}, "/c"], "mcp_connect", { serverName: "m", command: "npx", args: [], env: {}, cwd: "/c" }],
  ["mcpConnectHttp", ["m", "https://x"], "mcp_connect_http", { serverName: "m", url: "https://x", headers: null, allowPrivate: null }],
  ["mcpConnectHttp", ["m", "https://x", { A: "b" }, true], "mcp_connect_http", { serverName: "m", url: "https://x", headers: { A: "b" }, allowPrivate: true }],
  ["mcpDisconnect", ["m"], "mcp_disconnect", { serverName: "m" }],
  ["mcpListTools", ["m"], "mcp_list_tools", { serverName: "m" }],
  ["mcpAllTools", [], "mcp_all_tools", {}],
  ["mcpCallTool", ["m", "t", { q: 1 }], "mcp_call_tool", { serverName: "m", toolName: "t", arguments: { q: 1 } }],
  ["mcpListResources", ["m"], "mcp_list_resources", { serverName: "m" }],
  ["mcpReadResource", ["m", "u"], "mcp_read_resource", { serverName: "m", uri: "u" }],
  ["mcpListPrompts", ["m"], "mcp_list_prompts", { serverName: "m" }],
  ["mcpGetPrompt", ["m", "p"], "mcp_get_prompt", { serverName: "m", name: "p", arguments: null }],
  ["mcpOAuthConnect", ["m", "https://x"], "mcp_oauth_connect", { serverName: "m", url: "https://x" }],
  ["mcpOAuthAccessToken", ["m"], "mcp_oauth_access_token", { serverName: "m" }],
  ["mcpOAuthSignOut", ["m"], "mcp_oauth_sign_out", { serverName: "m" }],
  ["mcpRefreshTools", ["m"], "mcp_refresh_tools", { serverName: "m" }],
  ["mcpServerStatuses", [], "mcp_server_statuses", {}],
  ["mcpPing", ["m"], "mcp_ping", { serverName: "m" }],
  ["mcpLocalServerStart", [], "mcp_local_server_start", { workspaceRoot: null }],
  ["mcpLocalServerStop", [], "mcp_local_server_stop", {}],
  ["mcpLocalServerStatus", [], "mcp_local_server_status", {}],
  // Task list
  ["taskList", [], "task_list", {}],
  ["taskCreate", ["t1", "T", "D", "high"], "task_create", { id: "t1", title: "T", description: "D", priority: "high" }],
  ["taskUpdate", ["t1"], "task_update", { id: "t1", status: null, priority: null }],
  ["taskUpdate", ["t1", "done", "low"], "task_update", { id: "t1", status: "done", priority: "low" }],
  ["taskCancel", ["t1"], "task_cancel", { id: "t1" }],
  // Oversight
  ["harnessCheckReadable", ["/p"], "harness_check_readable", { path: "/p" }],
  ["harnessCheckWritable", ["/p"], "harness_check_writable", { path: "/p" }],
  ["harnessCheckShellCommand", ["ls"], "harness_check_shell_command", { command: "ls" }],
  ["harnessRedactSensitive", ["t"], "harness_redact_sensitive", { text: "t", commandOutput: null }],
  ["harnessLoadPermissionRules", [], "harness_load_permission_rules", {}],
  ["harnessSavePermissionRule", ["bash", "ls*", "allow"], "harness_save_permission_rule", { tool: "bash", pattern: "ls*", action: "allow" }],
  ["harnessRemovePermissionRule", ["bash", "ls*"], "harness_remove_permission_rule", { tool: "bash", pattern: "ls*" }],
  ["harnessClearPermissionRules", [], "harness_clear_permission_rules", {}],
  ["harnessPermissionState", ["s1"], "harness_permission_state", { sessionId: "s1" }],
  ["harnessSetPermissionPreset", ["s1", "workspace-write"], "harness_set_permission_preset", { sessionId: "s1", preset: "workspace-write" }],
  ["harnessDecidePermission", ["ask", "bash", { c: 1 }], "harness_decide_permission", { mode: "ask", tool: "bash", args: { c: 1 }, sessionAllowScopes: null }],
  ["harnessRecordTelemetryEvent", [{ e: 1 }], "harness_record_telemetry_event", { event: { e: 1 } }],
  ["harnessGetTelemetrySummary", [], "harness_get_telemetry_summary", {}],
  ["harnessGetTelemetryEvents", [], "harness_get_telemetry_events", {}],
  ["harnessClearTelemetry", [], "harness_clear_telemetry", {}],
  ["harnessDiscoverVerification", ["/w"], "harness_discover_verification", { workspaceRoot: "/w" }],
  ["harnessRunVerification", ["/w"], "harness_run_verification", { workspaceRoot: "/w", cwd: null, commands: null, timeoutMs: null, maxChecks: null }],
  [
    "harnessRunVerification",
    ["/w", "/c", ["make"], 9, 2],
    "harness_run_verification",
    { workspaceRoot: "/w", cwd: "/c", commands: ["make"], timeoutMs: 9, maxChecks: 2 },
  ],
  ["harnessRunEvalFixtures", [], "harness_run_eval_fixtures", {}],
  ["checkpointSnapshot", ["s", ["/a"]], "checkpoint_snapshot", { sessionId: "s", paths: ["/a"] }],
  ["checkpointList", ["s"], "checkpoint_list", { sessionId: "s" }],
  ["checkpointRestore", ["s", "c1"], "checkpoint_restore", { sessionId: "s", id: "c1" }],
  ["checkpointDelete", ["s", "c1"], "checkpoint_delete", { sessionId: "s", id: "c1" }],
  ["skillsDiscover", ["/w"], "skills_discover", { workspace: "/w" }],
  ["harnessBeginMutationTurn", ["s"], "harness_begin_mutation_turn", { sessionId: "s" }],
  ["harnessRecordMutation", ["s", undefined, "/p", "edit"], "harness_record_mutation", { sessionId: "s", turnId: null, path: "/p", kind: "edit" }],
  ["harnessRecordMutation", ["s", "t", "/p", "edit"], "harness_record_mutation", { sessionId: "s", turnId: "t", path: "/p", kind: "edit" }],
  ["harnessRollbackLastTurn", ["s"], "harness_rollback_last_turn", { sessionId: "s" }],
  ["harnessRollbackTurn", ["s", "t"], "harness_rollback_turn", { sessionId: "s", turnId: "t" }],
  ["harnessListMutationTurns", ["s"], "harness_list_mutation_turns", { sessionId: "s" }],
  ["harnessListArtifacts", ["/w"], "harness_list_artifacts", { workspaceRoot: "/w" }],
  ["harnessRecordArtifact", [{ a: 1 }], "harness_record_artifact", { input: { a: 1 } }],
  ["harnessDeleteArtifact", ["/w", "a1"], "harness_delete_artifact", { workspaceRoot: "/w", id: "a1" }],
  // Context and memory
  ["harnessPlanGrepQuery", ["q"], "harness_plan_grep_query", { query: "q", mode: null, caseSensitive: null }],
  ["harnessGrep", ["/r", "q"], "harness_grep", ws({ root: "/r", query: "q", mode: null, caseSensitive: null, include: null, maxResults: null })],
  [
    "harnessGrep",
    ["/r", "q", "regex", true, "*.ts", 7],
    "harness_grep",
    ws({ root: "/r", query: "q", mode: "regex", caseSensitive: true, include: "*.ts", maxResults: 7 }),
  ],
  ["harnessBuildRepoIndex", ["/w"], "harness_build_repo_index", { workspaceRoot: "/w", rebuild: null }],
  ["harnessQueryRepoIndex", ["/w", "q"], "harness_query_repo_index", { workspaceRoot: "/w", query: "q" }],
  ["harnessInvalidateRepoIndex", [], "harness_invalidate_repo_index", { workspaceRoot: null }],
  ["harnessBuildRepoMap", ["/w"], "harness_build_repo_map", { workspaceRoot: "/w", options: null }],
  ["harnessLoadInstructions", ["/w"], "harness_load_instructions", { workspaceRoot: "/w" }],
  ["harnessReadWorkspaceSnapshot", ["/w"], "harness_read_workspace_snapshot", { workspaceRoot: "/w" }],
  ["harnessBuildPromptMatches", ["/w", "p"], "harness_build_prompt_matches", { workspaceRoot: "/w", prompt: "p" }],
  ["harnessInvalidateContext", ["/w"], "harness_invalidate_context", { workspaceRoot: "/w" }],
  ["harnessBuildProjectBrief", ["/w"], "harness_build_project_brief", { workspaceRoot: "/w", intent: null }],
  ["harnessWriteProjectBrief", ["/w", "i"], "harness_write_project_brief", { workspaceRoot: "/w", intent: "i" }],
  ["harnessMaybeCreateProjectBrief", ["/w", "p"], "harness_maybe_create_project_brief", { workspaceRoot: "/w", prompt: "p" }],
  ["openNewWindow", [], "open_new_window", {}],
  ["audioListDownloadedSttModels", [], "audio_list_downloaded_stt_models", {}],
  [
    "audioDownloadSttModel",
    ["whisper-tiny", "https://x/whisper-tiny.gguf", "whisper-tiny.gguf", "torvanel/whisper-tiny"],
    "audio_download_stt_model",
    { modelId: "whisper-tiny", url: "https://x/whisper-tiny.gguf", fileName: "whisper-tiny.gguf", registryId: "torvanel/whisper-tiny" },
  ],
  ["audioDeleteSttModel", ["whisper-tiny.gguf"], "audio_delete_stt_model", { fileName: "whisper-tiny.gguf" }],
  ["audioSystemSpecs", [], "audio_system_specs", {}],
  ["torvNotifySupported", [], "torv_notify_supported", {}],
  ["torvNotify", [{ id: "n1", title: "Done" }], "torv_notify", { payload: { id: "n1", title: "Done" } }],
  ["lmPing", ["http://127.0.0.1:1234/v1"], "lm_ping", { baseUrl: "http://127.0.0.1:1234/v1" }],
  ["audioTranscribeLocal", ["UklGRg==", "m.gguf"], "audio_transcribe_local", { wavBase64: "UklGRg==", fileName: "m.gguf" }],
  ["harnessMemoryGetState", [], "harness_memory_get_state", {}],
  ["harnessMemoryUpsert", [{ m: 1 }], "harness_memory_upsert", { input: { m: 1 } }],
  ["harnessMemoryDelete", ["m1"], "harness_memory_delete", { id: "m1" }],
  ["harnessMemoryEdit", ["m1", { content: "c" }], "harness_memory_edit", { id: "m1", edit: { content: "c" } }],
  ["harnessMemorySetOptIn", ["sp", true], "harness_memory_set_opt_in", { spaceId: "sp", allowed: true }],
  ["harnessMemorySetEnabled", [false], "harness_memory_set_enabled", { enabled: false }],
  ["harnessMemorySearch", ["q"], "harness_memory_search", { query: "q", spaceId: null, limit: null }],
  ["harnessMemoryBuildContext", ["q"], "harness_memory_build_context", { query: "q", spaceId: null, charBudget: null, maxItems: null }],
  ["harnessMemoryBuildContext", ["q", "sp", 900, 4], "harness_memory_build_context", { query: "q", spaceId: "sp", charBudget: 900, maxItems: 4 }],
  // Agent turns
  ["harnessReadSpill", ["s", "sp"], "harness_read_spill", { sessionId: "s", spillId: "sp", offsetChars: null, limitChars: null }],
  ["harnessReadJournal", ["s"], "harness_read_journal", { sessionId: "s", afterSeq: null }],
  ["harnessFormatError", ["raw"], "harness_format_error", { raw: "raw" }],
  ["harnessCalculateCost", ["m", 1, 2], "harness_calculate_cost", { modelId: "m", inputTokens: 1, outputTokens: 2, cacheReadTokens: null }],
  ["harnessMarkRateLimited", ["m"], "harness_mark_rate_limited", { modelId: "m" }],
  [
    "harnessExecuteTool",
    [undefined, undefined, "read_file", { p: 1 }],
    "harness_execute_tool",
    {
      sessionId: null,
      turnId: null,
      tool: "read_file",
      args: { p: 1 },
      workspaceRoot: null,
      sandboxMode: null,
      permissionMode: null,
      enforcePermissions: null,
    },
  ],
  [
    "harnessExecuteTool",
    ["s", "t", "read_file", {}, "/w", "workspace-write", "ask", true],
    "harness_execute_tool",
    {
      sessionId: "s",
      turnId: "t",
      tool: "read_file",
      args: {},
      workspaceRoot: "/w",
      sandboxMode: "workspace-write",
      permissionMode: "ask",
      enforcePermissions: true,
    },
  ],
  ["harnessResolveUiWaiter", ["r1", { ok: 1 }], "harness_resolve_ui_waiter", { requestId: "r1", payload: { ok: 1 } }],
  ["harnessSteerSession", ["s", "p"], "harness_steer_session", { sessionId: "s", prompt: "p" }],
  ["harnessCancelSession", ["s"], "harness_cancel_session", { sessionId: "s" }],
  ["harnessCompactSession", ["s"], "harness_compact_session", { sessionId: "s" }],
  ["harnessIsSessionRunning", ["s"], "harness_is_session_running", { sessionId: "s" }],
  ["harnessValidateProvider", [{ p: 1 }], "harness_validate_provider", { request: { p: 1 } }],
  ["harnessDiscoverModels", [{ p: 1 }], "harness_discover_models", { request: { p: 1 } }],
  // Orchestration
  ["harnessListChildSessions", ["s"], "harness_list_child_sessions", { parentSessionId: "s" }],
  ["harnessLoadChildSession", ["s", "c"], "harness_load_child_session", { parentSessionId: "s", childId: "c" }],
  ["harnessFollowUpChildSession", [{ r: 1 }], "harness_followup_child_session", { request: { r: 1 } }],
  ["harnessCancelChildSession", ["s", "c"], "harness_cancel_child_session", { parentSessionId: "s", childId: "c" }],
  ["harnessGetTeamState", ["s"], "harness_get_team_state", { sessionId: "s" }],
  ["harnessSetTeamMode", ["s", true], "harness_set_team_mode", { sessionId: "s", enabled: true }],
  ["harnessListJobs", [], "harness_list_jobs", {}],
  ["harnessCancelJob", ["j"], "harness_cancel_job", { jobId: "j" }],
  ["harnessListSchedules", [], "harness_list_schedules", {}],
  ["harnessCancelSchedule", ["sc"], "harness_cancel_schedule", { scheduleId: "sc" }],
  ["harnessSetScheduleEnabled", ["sc", false], "harness_set_schedule_enabled", { scheduleId: "sc", enabled: false }],
  // ACP
  ["agentEnableHooks", ["claude"], "agent_enable_hooks", { agent: "claude" }],
  ["acpListAgents", [], "acp_list_agents", {}],
  ["acpCatalogList", [], "acp_catalog_list", { refresh: null }],
  ["acpCatalogAdd", ["a"], "acp_catalog_add", { agentId: "a" }],
  ["acpCatalogRemove", ["a"], "acp_catalog_remove", { agentId: "a" }],
  ["acpDetectAgents", [], "acp_detect_agents", {}],
  ["acpAddDetectedAgent", ["a"], "acp_add_detected_agent", { agentId: "a" }],
  ["acpSaveAgent", [{ id: "a" }], "acp_save_agent", { entry: { id: "a" } }],
  ["acpRemoveAgent", ["a"], "acp_remove_agent", { agentId: "a" }],
  ["acpSetAgentEnabled", ["a", true], "acp_set_agent_enabled", { agentId: "a", enabled: true }],
  ["acpProbeAgent", ["a"], "acp_probe_agent", { agentId: "a" }],
  ["acpAuthenticate", ["a", "m"], "acp_authenticate", { agentId: "a", methodId: "m" }],
  ["acpCancelTurn", ["s", "a", "x"], "acp_cancel_turn", { sessionId: "s", agentId: "a", acpSessionId: "x" }],
  ["acpResolvePermission", ["r", true], "acp_resolve_permission", { requestId: "r", allow: true }],
  ["acpSetConfigOption", ["s", "a", "x", "c", 1], "acp_set_config_option", { sessionId: "s", agentId: "a", acpSessionId: "x", configId: "c", value: 1 }],
  // Android
  ["androidStatus", [], "android_status", {}],
  ["androidStartAvd", ["pixel"], "android_start_avd", { avd: "pixel" }],
  ["androidStopAvd", ["e1"], "android_stop_avd", { serial: "e1" }],
  ["androidScreencap", ["e1"], "android_screencap", { serial: "e1" }],
  ["androidTap", ["e1", 3, 4], "android_tap", { serial: "e1", x: 3, y: 4 }],
  ["androidSwipe", ["e1", 1, 2, 3, 4, 300], "android_swipe", { serial: "e1", x1: 1, y1: 2, x2: 3, y2: 4, durationMs: 300 }],
  ["androidText", ["e1", "hi"], "android_text", { serial: "e1", text: "hi" }],
  ["androidKey", ["e1", 66], "android_key", { serial: "e1", keycode: 66 }],
  ["androidLaunch", ["e1", "com.x"], "android_launch", { serial: "e1", target: "com.x" }],
  ["androidInstall", ["e1", "/a.apk"], "android_install", { serial: "e1", apkPath: "/a.apk" }],
  // Preview
  [
    "previewWebviewNavigate",
    ["https://x", 1, 2, 3, 4, true, "l"],
    "preview_webview_navigate",
    { url: "https://x", x: 1, y: 2, width: 3, height: 4, visible: true, label: "l" },
  ],
  ["previewWebviewBounds", [1, 2, 3, 4, false, "l"], "preview_webview_bounds", { x: 1, y: 2, width: 3, height: 4, visible: false, label: "l" }],
  ["previewWebviewSetVisible", [false, "l"], "preview_webview_set_visible", { visible: false, label: "l" }],
  ["previewWebviewAction", ["back", "l"], "preview_webview_action", { action: "back", label: "l" }],
  ["previewWebviewEval", ["1", "l"], "preview_webview_eval", { script: "1", label: "l" }],
  ["previewWebviewClose", ["l"], "preview_webview_close", { label: "l" }],
  ["previewFetchLocalHtml", ["http://localhost:1"], "preview_fetch_local_html", { url: "http://localhost:1" }],
  ["previewSnapshotStore", ["<p>"], "preview_snapshot_store", { html: "<p>" }],
  ["webFetchHtml", ["https://x"], "web_fetch_html", { url: "https://x" }],
  // Browser
  ["browserStatus", [], "browser_status", {}],
  ["browserExecute", ["open"], "browser_execute", { action: "open", params: {}, config: {} }],
  ["browserExecute", ["open", { u: 1 }, { h: 1 }], "browser_execute", { action: "open", params: { u: 1 }, config: { h: 1 } }],
  ["browserClose", [], "browser_close", {}],
  ["browserAgentStatus", [], "browser_agent_status", {}],
  ["browserAgentNavigate", ["https://x", 900], "browser_agent_navigate", { url: "https://x", timeoutMs: 900 }],
  ["browserAgentClick", ["#b", 900], "browser_agent_click", { selector: "#b", timeoutMs: 900 }],
  ["browserAgentType", ["#i", "hi", undefined, 900], "browser_agent_type", { selector: "#i", text: "hi", clear: true, timeoutMs: 900 }],
  ["browserAgentEvaluate", ["1+1", 900], "browser_agent_evaluate", { js: "1+1", timeoutMs: 900 }],
  ["browserAgentScreenshot", [undefined, 900], "browser_agent_screenshot", { fullPage: false, timeoutMs: 900 }],
  ["browserAgentClose", [], "browser_agent_close", {}],
  // Control plane
  ["controlStatus", [], "control_status", {}],
  ["controlConfigure", [true, false], "control_configure", { enabled: true, bindLan: false }],
  ["controlRotateToken", [], "control_rotate_token", {}],
  // Bots
  ["botsLoad", [], "bots_load", {}],
  ["botsGet", ["b"], "bots_get", { botId: "b" }],
  ["botsCreate", [{ n: 1 }], "bots_create", { patch: { n: 1 } }],
  ["botsUpdate", ["b", { n: 1 }], "bots_update", { botId: "b", patch: { n: 1 } }],
  ["botsDuplicate", ["b"], "bots_duplicate", { botId: "b" }],
  ["botsDelete", ["b"], "bots_delete", { botId: "b" }],
  ["botsReset", ["b"], "bots_reset", { botId: "b" }],
  ["botsSetSharedMemory", ["t"], "bots_set_shared_memory", { text: "t" }],
  ["botsPromptPrefix", ["b", "th"], "bots_prompt_prefix", { botId: "b", threadId: "th" }],
  ["botsResolveCapabilities", ["b"], "bots_resolve_capabilities", { botId: "b" }],
  // Workspace sessions
  ["workspaceSessionLoadAll", [], "workspace_session_load_all", {}],
  ["workspaceSessionAdopt", ["sp"], "workspace_session_adopt", { spaceId: "sp", title: "Main" }],
  ["workspaceSessionSetActive", ["sp", "ws"], "workspace_session_set_active", { spaceId: "sp", sessionId: "ws" }],
  ["workspaceSessionSetActiveConversation", ["ws", "c"], "workspace_session_set_active_conversation", { workspaceSessionId: "ws", conversationId: "c" }],
  ["workspaceSessionSaveLayout", ["ws", "{}", 1], "workspace_session_save_layout", { workspaceSessionId: "ws", layoutJson: "{}", focusedLeafId: 1 }],
  ["workspaceSessionLoadLayout", ["ws"], "workspace_session_load_layout", { workspaceSessionId: "ws" }],
  ["canonicalizeIn", ["/p", { kind: "local" }], "fs_canonicalize", { path: "/p", workspace: { kind: "local" } }],
];

// A sub-agent's record as the back end stores it, with a tool call in its history.
const CHILD = {
  id: "c",
  parentSessionId: "s",
  rootSessionId: "s",
  ancestors: ["s"],
  depth: 1,
  subagentId: "c",
  name: "agent-c",
  path: "agent-c",
  mode: "continuable",
  role: "reviewer",
  objective: "look",
  status: "completed",
  history: [
    { role: "user", content: "look" },
    { role: "assistant", content: null, tool_calls: [{ id: "t1", type: "function", function: { name: "read_file", arguments: "{}" } }] },
    { role: "tool", content: "x", tool_call_id: "t1", name: "read_file" },
  ],
  createdAt: "2026-03-07T09:00:00.000Z",
  updatedAt: "2026-03-07T09:01:00.000Z",
  completedAt: "2026-03-07T09:01:00.000Z",
  runs: 1,
  maxRuns: 16,
  summary: "done",
};

let bridge: RecordingBridge;
afterEach(() => {
  bridge?.remove();
  installFakeHost(undefined);
  useWorkspaceEnvStore.setState({ env: { kind: "local" } });
});

describe("facade rows under a host bridge", () => {
  beforeEach(() => {
    bridge = installHostBridge({ env: WSL, answers: {} });
  });

  test.each(rows)("%s(%j) → %s", async (method, args, command, sent) => {
    const call = native[method] as (...a: unknown[]) => Promise<unknown>;
    // A row that checks its reply rejects the table's empty answer; what was sent still counts.
    await call(...args).catch(() => {});
    expect(bridge.calls).toEqual([{ command, args: sent }]);
  });

  test("a checked row resolves with a reply of its shape and rejects any other, naming the command", async () => {
    const entry = { handle: 3, command: "npm run dev", cwd: null, started_at_ms: 5, exited: false, exit_code: null };
    bridge.answers.shell_bg_list = [entry];
    await expect(native.shellBgList()).resolves.toEqual([entry]);
    for (const [reply, where] of [
      [{ hits: 5 }, "reply: expected array"],
      [[{ ...entry, handle: "3" }], "reply[0].handle: expected number"],
      [null, "reply: expected array"],
    ] as const) {
      bridge.answers.shell_bg_list = reply;
      await expect(native.shellBgList()).rejects.toThrow(`shell_bg_list: the back end's reply does not have the expected shape (${where})`);
    }
  });

  // One reply the back end really sends per row, and one of another shape with where it first
  // leaves the declared one. The wrong shapes are the mistakes a back-end change would make:
  // a key renamed, a number sent as text, a list wrapped in an object, a value where none is.
  const replies: Array<[keyof typeof native, unknown[], string, unknown, unknown, string]> = [
    ["readFile", ["/f"], "fs_read_file", textFile("x"), { kind: "text", text: "x", size: 1, mtime: 0 }, "reply.content: expected string"],
    ["readFile", ["/f"], "fs_read_file", { kind: "toolarge", size: 9, limit: 5 }, { kind: "huge", size: 9 }, "reply.kind"],
    ["readDir", ["/d"], "fs_read_dir", [dirEntry("a", "dir")], { entries: [] }, "reply: expected array"],
    ["stat", ["/f"], "fs_stat", { size: 1, mtime: 2, kind: "file" }, { size: "1", mtime: 2, kind: "file" }, "reply.size: expected number"],
    ["writeFile", ["/f", "x"], "fs_write_file", 17, null, "reply: expected number"],
    [
      "searchFiles",
      ["/r", "q"],
      "fs_search",
      { hits: [{ path: "/r/a", rel: "a", name: "a", is_dir: false }], truncated: false },
      { hits: 5 },
      "reply.hits: expected array",
    ],
    ["listFiles", ["/r"], "fs_list_files", { files: ["/r/a"], truncated: false }, ["/r/a"], "reply: expected object"],
    ["workspaceCurrentDir", [], "workspace_current_dir", "/home/u", { path: "/home/u" }, "reply: expected string"],
    [
      "workspaceSessionLoadLayout",
      ["ws"],
      "workspace_session_load_layout",
      null,
      { layoutJson: "{}", focusedLeafId: "1" },
      "reply.focusedLeafId: expected number",
    ],
    ["sessionLoadMessages", ["s"], "session_load_messages", [{ id: "m" }], { messages: [] }, "reply: expected array"],
    ["sessionSaveMessages", ["s", []], "session_save_messages", null, { saved: true }, "reply: expected null"],
    ["runCommand", ["ls"], "shell_run_command", commandRun({ stdout: "a" }), { stdout: "a", stderr: "", exit_code: 0 }, "reply.timed_out: expected boolean"],
    ["shellBgSpawn", ["sleep 1"], "shell_bg_spawn", 4, "4", "reply: expected number"],
    ["gitDiff", ["/r", null, true], "git_diff", { diffText: "", truncated: false }, { diff: "" }, "reply.diffText: expected string"],
    ["gitRemoteUrl", ["/r"], "git_remote_url", null, { url: null }, "reply: expected string"],
    [
      "gitSnapshotLoadPendingReview",
      ["/w"],
      "git_snapshot_load_pending_review",
      null,
      { hash: "h", sessionId: "s", timestamp: 1 },
      "reply.session_id: expected string",
    ],
    [
      "mcpAllTools",
      [],
      "mcp_all_tools",
      [{ server: "s", tools: [{ name: "t", extra: 1 }] }],
      [{ server: "s", tools: [{ title: "t" }] }],
      "reply[0].tools[0].name: expected string",
    ],
    [
      "taskList",
      [],
      "task_list",
      [],
      [{ id: "t", title: "x", description: "", status: "pending", priority: 1, createdAt: "5" }],
      "reply[0].priority: expected string",
    ],
    ["harnessCheckReadable", ["/p"], "harness_check_readable", { ok: false, reason: "no" }, null, "reply: expected object"],
    ["harnessCancelSession", ["s"], "harness_cancel_session", false, null, "reply: expected boolean"],
    [
      "acpListAgents",
      [],
      "acp_list_agents",
      [agentEntry("torvanel-self", { builtin: true }), agentEntry("codex", { catalogId: "codex-acp", version: "0.4.1" })],
      [{ ...agentEntry("codex"), args: "--acp" }],
      "reply[0].args: expected array",
    ],
    [
      "acpCatalogList",
      [],
      "acp_catalog_list",
      { agents: [catalogEntry("gemini")], offline: true, error: "could not reach" },
      { agents: [catalogEntry("gemini")] },
      "reply.offline",
    ],
    [
      "acpProbeAgent",
      ["a"],
      "acp_probe_agent",
      { ok: true, agentId: "a", protocolVersion: 1, agentInfo: { name: 5 }, needsAuth: false, authMethods: [{ id: "m", name: "M", type: "agent" }] },
      { ok: false, agentId: "a", needsAuth: false, authMethods: null, error: "Unknown ACP agent id" },
      "reply.authMethods: expected array",
    ],
    ["acpSetAgentEnabled", ["a", false], "acp_set_agent_enabled", agentEntry("a", { enabled: false }), true, "reply: expected object"],
    ["acpRemoveAgent", ["a"], "acp_remove_agent", false, null, "reply: expected boolean"],
    [
      "androidStatus",
      [],
      "android_status",
      {
        toolchain: { adb: "/usr/bin/adb", emulator: null },
        devices: [{ serial: "emulator-5554", state: "device", model: null, emulator: true }],
        avds: [],
        error: null,
      },
      { toolchain: { adb: null, emulator: null }, devices: [{ state: "device", model: null, emulator: false }], avds: [], error: null },
      "reply.devices[0].serial: expected string",
    ],
    ["androidScreencap", ["e"], "android_screencap", "data:image/png;base64,iVBO", { png: "iVBO" }, "reply: expected string"],
    ["androidTap", ["e", 1, 2], "android_tap", null, true, "reply: expected null"],
    ["previewSnapshotStore", ["<p>"], "preview_snapshot_store", "torvanel-preview://0a/", null, "reply: expected string"],
    ["browserExecute", ["navigate"], "browser_execute", { url: "https://a.test/", title: "A" }, "https://a.test/", "reply: expected record"],
    ["browserAgentStatus", [], "browser_agent_status", { available: false }, { available: true }, "reply"],
    [
      "controlStatus",
      [],
      "control_status",
      {
        enabled: true,
        bindLan: false,
        url: "http://127.0.0.1:7777",
        token: "t",
        tokenPath: "/d/control-token",
        bind: "127.0.0.1:7777",
        subscribers: 0,
        sessions: [{ sessionId: "s", lastSeq: 3, updatedAtMs: 9, lastEventType: null }],
        dockRunning: false,
      },
      { enabled: false, url: "" },
      "reply.bindLan: expected boolean",
    ],
    [
      "botsLoad",
      [],
      "bots_load",
      { bots: [botRecord("builtin:torv", { teamEnabled: true })], sharedMemory: "" },
      { bots: [botRecord("custom:a", { modelId: null })], sharedMemory: "" },
      "reply.bots[0].modelId: expected string",
    ],
    ["botsGet", ["custom:gone"], "bots_get", null, { bot: null }, "reply.id: expected string"],
    ["botsDelete", ["custom:a"], "bots_delete", true, null, "reply: expected boolean"],
    [
      "botsResolveCapabilities",
      ["b"],
      "bots_resolve_capabilities",
      { botId: "b", approvalMode: "ask", permissionMode: "ask", modelId: null, fallbackModels: [], toolScope: null, alwaysAllow: [], workingDir: null },
      { botId: "b" },
      "reply.approvalMode: expected string",
    ],
    [
      "startOAuthLoopback",
      [],
      "start_oauth_loopback",
      { port: 5, redirect_uri: "http://127.0.0.1:5/callback" },
      { port: 5, redirectUri: "x" },
      "reply.redirect_uri: expected string",
    ],
    ["harnessRedactSensitive", ["t"], "harness_redact_sensitive", "key [REDACTED]", { text: "key [REDACTED]" }, "reply: expected string"],
    [
      "harnessLoadPermissionRules",
      [],
      "harness_load_permission_rules",
      [{ tool: "bash", pattern: "ls*", action: "allow", createdAt: 5 }],
      { rules: [] },
      "reply: expected array",
    ],
    [
      "harnessPermissionState",
      ["s"],
      "harness_permission_state",
      { sandbox: "workspace-write", approval: "ask-unsafe" },
      { approval: "never" },
      "reply.sandbox: expected string",
    ],
    [
      "harnessDecidePermission",
      ["ask", "bash", {}],
      "harness_decide_permission",
      { action: "deny", reason: "rule:deny", detail: "Blocked by a saved deny rule.", risk: "high", target: "rm" },
      { action: "deny", reason: "rule:deny", risk: 3, target: "rm" },
      "reply.risk: expected string",
    ],
    [
      "harnessGetTelemetryEvents",
      [],
      "harness_get_telemetry_events",
      [{ type: "index", id: "i", timestamp: 1, operation: "search", durationMs: 2, truncated: false, timedOut: false, resultCount: 3 }],
      [{ type: "search", id: "i", timestamp: 1 }],
      "reply[0].type",
    ],
    [
      "harnessRunVerification",
      ["/w"],
      "harness_run_verification",
      verificationReport("failed", [verificationCheck("test", "failed", { exitCode: null, failures: [{ code: "E1", message: "boom" }] })]),
      verificationReport("failed", [{ ...verificationCheck("test", "failed"), failures: "boom" } as never]),
      "reply.checks[0].failures: expected array",
    ],
    [
      "harnessQueryRepoIndex",
      ["/w", {}],
      "harness_query_repo_index",
      indexAnswer("file_symbols", { path: "a.ts", file: null }),
      { results: [] },
      "reply.operation: expected string",
    ],
    ["harnessMaybeCreateProjectBrief", ["/w", "p"], "harness_maybe_create_project_brief", null, { ok: "yes" }, "reply.ok: expected boolean"],
    [
      "harnessMemoryGetState",
      [],
      "harness_memory_get_state",
      { enabled: true, items: [], optIn: { "/w": true } },
      { enabled: true, items: {} },
      "reply.items: expected array",
    ],
    [
      "harnessExecuteTool",
      [undefined, undefined, "t", {}],
      "harness_execute_tool",
      toolRun({ result: { any: 1 } }),
      { ok: true, result: 1 },
      "reply.success: expected boolean",
    ],
    [
      "harnessValidateProvider",
      [{}],
      "harness_validate_provider",
      { ok: false, latencyMs: 4, baseUrl: "http://x", models: [], error: "refused" },
      { ok: true, latencyMs: 4, baseUrl: "http://x", models: ["gpt"] },
      "reply.models[0]: expected object",
    ],
    ["harnessListChildSessions", ["s"], "harness_list_child_sessions", [], { children: [] }, "reply: expected array"],
    ["harnessLoadChildSession", ["s", "c"], "harness_load_child_session", CHILD, { ...CHILD, createdAt: 5 }, "reply.createdAt: expected string"],
    [
      "harnessCancelChildSession",
      ["s", "c"],
      "harness_cancel_child_session",
      { status: "cancelled", sessionId: "s", childSessionId: "c", wasRunning: false, child: CHILD },
      { status: "cancelled", sessionId: "s", childSessionId: "c", child: { ...CHILD, history: [{ content: "hi" }] } },
      "reply.child.history[0].role: expected string",
    ],
    [
      "harnessGetTeamState",
      ["s"],
      "harness_get_team_state",
      { teamId: "s", enabled: false, nextTaskNumber: 1, tasks: [] },
      { teamId: "s", enabled: 0 },
      "reply.enabled: expected boolean",
    ],
    ["harnessListJobs", [], "harness_list_jobs", [], null, "reply: expected array"],
    ["readFileLocal", ["/t.json"], "fs_read_file", textFile("{}"), { kind: "text", text: "{}", size: 2, mtime: 0 }, "reply.content: expected string"],
    ["statLocal", ["/themes"], "fs_stat", { size: 0, mtime: 5, kind: "dir" }, null, "reply: expected object"],
    ["getLaunchDir", [], "get_launch_dir", null, { dir: "/w" }, "reply: expected string"],
    ["getLaunchFiles", [], "get_launch_files", ["/w/a.ts"], { files: ["/w/a.ts"] }, "reply: expected array"],
    // Distributions are records, not bare names.
    ["wslListDistros", [], "wsl_list_distros", [{ name: "Ubuntu", default: true, running: false }], ["Ubuntu"], "reply[0]: expected object"],
    ["wslHome", ["Ubuntu"], "wsl_home", "/home/u", null, "reply: expected string"],
    ["historySuggest", ["git s"], "history_suggest", "git status", { line: "git status" }, "reply: expected string"],
    ["historySuggest", ["zz"], "history_suggest", null, 0, "reply: expected string"],
    ["historyList", ["git"], "history_list", ["git status", "git log"], [{ command: "git status", count: 2 }], "reply[0]: expected string"],
    ["historyCommands", ["g"], "history_commands", ["git", "grep"], "git grep", "reply: expected array"],
    ["historyRecord", ["ls"], "history_record", null, true, "reply: expected null"],
    [
      "gitSnapshotCacheStats",
      [],
      "git_snapshot_cache_stats",
      { bytes: 4096, repos: 2, pending: 1 },
      { bytes: "4096", repos: 2, pending: 1 },
      "reply.bytes: expected number",
    ],
    [
      "gitSnapshotClearCache",
      [],
      "git_snapshot_clear_cache",
      { bytesReclaimed: 4096, removed: 1, preservedPending: 1 },
      { bytes_reclaimed: 4096, removed: 1, preserved_pending: 1 },
      "reply.bytesReclaimed: expected number",
    ],
    [
      "audioSystemSpecs",
      [],
      "audio_system_specs",
      { totalRamGb: 15.5, cpuCores: 8, os: "linux", arch: "x86_64", hasGpu: false },
      { totalRamGb: 15.5, cpuCores: 8, os: "linux", arch: "x86_64", hasGpu: "no" },
      "reply.hasGpu: expected boolean",
    ],
    [
      "audioDownloadSttModel",
      ["m", "https://x/m.gguf", "m.gguf"],
      "audio_download_stt_model",
      { fileName: "m.gguf", path: "/d/models/m.gguf", sizeBytes: 77691713 },
      { fileName: "m.gguf", path: "/d/models/m.gguf" },
      "reply.sizeBytes: expected number",
    ],
    ["audioDeleteSttModel", ["m.gguf"], "audio_delete_stt_model", null, { deleted: true }, "reply: expected null"],
    ["torvNotifySupported", [], "torv_notify_supported", true, "true", "reply: expected boolean"],
    ["torvNotify", [{}], "torv_notify", { shown: false, hint: "no notification daemon" }, { shown: true }, "reply.hint: expected string"],
    ["lmPing", ["http://127.0.0.1:1234/v1"], "lm_ping", 200, "200", "reply: expected number"],
  ];

  test.each(replies)("%s(%j): %s's reply passes, another shape rejects with the command's name", async (method, args, command, good, bad, where) => {
    const call = native[method] as (...a: unknown[]) => Promise<unknown>;
    bridge.answers[command] = good;
    await expect(call(...args)).resolves.toEqual(good);
    bridge.answers[command] = bad;
    await expect(call(...args)).rejects.toThrow(`${command}: the back end's reply does not have the expected shape (${where}`);
  });

  test("a reply of a peer's own JSON passes whatever it holds", async () => {
    for (const reply of [{ content: [{ type: "text", text: "hi" }] }, "plain", null]) {
      bridge.answers.mcp_call_tool = reply;
      await expect(native.mcpCallTool("s", "t", {})).resolves.toEqual(reply);
    }
  });

  test("every method has a row", () => {
    const covered = new Set(rows.map((r) => r[0]));
    const streaming = ["grep", "grepInteractive", "harnessStartTurn", "acpStartTurn", "storeGet", "storeSet"];
    const missing = Object.keys(native).filter((m) => !covered.has(m as keyof typeof native) && !streaming.includes(m));
    expect(missing).toEqual([]);
  });

  test("the promise carries the command's result and its error text unchanged", async () => {
    bridge.answers.fs_read_file = textFile("text");
    bridge.answers.fs_delete = () => Promise.reject("Command fs_delete not found");
    await expect(native.readFile("/f")).resolves.toEqual(textFile("text"));
    await expect(native.deletePath("/f")).rejects.toBe("Command fs_delete not found");
  });

  test("no shell invoke happens and the harness counts as available", async () => {
    const host = new FakeHost();
    installFakeHost(host);
    await native.gitStatus("/r").catch(() => {});
    await native.storeGet("torvanel-core.json", "x").catch(() => {});
    expect(host.commands().filter((c) => !c.startsWith("plugin:store"))).toEqual([]);
    installFakeHost(undefined);
    expect(isNativeHarnessAvailable()).toBe(true);
  });

  test("grep hands partials to a global callback that is gone once the call settles", async () => {
    const partials: unknown[] = [];
    bridge.answers.fs_grep = (args: Record<string, unknown>) => {
      const cb = (globalThis as Record<string, unknown>)[`__grep_cb_${args.callbackId}`] as (p: unknown) => void;
      cb({ hits: 1 });
      cb({ hits: 2 });
      return Promise.reject("grep failed");
    };
    await expect(native.grep({ pattern: "x", onPartial: (p) => partials.push(p) })).rejects.toBe("grep failed");
    expect(partials).toEqual([{ hits: 1 }, { hits: 2 }]);
    const sent = bridge.last()!.args;
    expect(sent).toEqual({
      pattern: "x",
      root: null,
      glob: null,
      caseInsensitive: null,
      maxResults: null,
      callbackId: expect.stringMatching(/^[0-9a-z]+$/),
      workspace: WSL,
    });
    expect(Object.keys(globalThis).filter((k) => k.startsWith("__grep_cb_"))).toEqual([]);
    bridge.answers.fs_grep = grepResult([]);
    await native.grep({ pattern: "y", root: "/r", glob: ["*.md"], caseInsensitive: true, maxResults: 3 });
    expect(bridge.last()!.args).toMatchObject({ root: "/r", glob: ["*.md"], caseInsensitive: true, maxResults: 3, callbackId: null });
  });

  test("a turn's stream parts reach the handler in order", async () => {
    const parts: unknown[] = [];
    bridge.answers.harness_start_turn = (args: Record<string, unknown>) => {
      const send = args.onEvent as (p: unknown) => void;
      for (const type of ["start", "text-delta", "finish"]) send({ type });
      return null;
    };
    await expect(native.harnessStartTurn({ sessionId: "s" }, (p) => parts.push(p))).resolves.toBeNull();
    expect(parts).toEqual([{ type: "start" }, { type: "text-delta" }, { type: "finish" }]);
    expect(bridge.last()!.args.request).toEqual({ sessionId: "s" });
    // The turn's own result is checked like any reply: an agent turn ends with its session id.
    bridge.answers.harness_start_turn = { ok: true };
    await expect(native.harnessStartTurn({ sessionId: "s" }, () => {})).rejects.toThrow(
      "harness_start_turn: the back end's reply does not have the expected shape (reply: expected null)",
    );
    bridge.answers.acp_start_turn = { acpSessionId: "x" };
    await expect(native.acpStartTurn({ agentId: "a" }, () => {})).rejects.toThrow(
      "acp_start_turn: the back end's reply does not have the expected shape (reply: expected string)",
    );
  });

  test("the environment comes from the bridge, else the store, else local", async () => {
    bridge.remove();
    bridge = installHostBridge({ answers: { fs_read_file: textFile(""), fs_write_file: 0 } });
    useWorkspaceEnvStore.setState({ env: { kind: "wsl", distro: "Debian" } });
    await native.readFile("/f");
    expect(bridge.last()!.args.workspace).toEqual({ kind: "wsl", distro: "Debian" });
    await native.writeFileLocal("/f", "x");
    expect(bridge.last()!.args.workspace).toEqual({ kind: "local" });
    globalThis.__host_env = () => {
      throw new Error("no env");
    };
    await native.readFile("/f");
    expect(bridge.last()!.args.workspace).toEqual({ kind: "local" });
  });
});

describe("facade under the desktop host", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = new FakeHost();
    installFakeHost(host);
  });

  test("calls go through the host's invoke, streams on channels", async () => {
    expect(isNativeHarnessAvailable()).toBe(true);
    const partials: unknown[] = [];
    host.answers.fs_grep = (p: Record<string, unknown>) => {
      const id = FakeHost.channelId(p.onPartial);
      host.push(id, [1]);
      host.push(id, [2]);
      return grepResult([]);
    };
    await expect(native.grep({ pattern: "x", onPartial: (m) => partials.push(m) })).resolves.toEqual(grepResult([]));
    expect(partials).toEqual([[1], [2]]);
    expect(host.calls[0].payload).toMatchObject({ pattern: "x", onPartial: expect.stringMatching(/^__torvanel_channel__:\d+$/) });
    expect(host.calls[0].payload).not.toHaveProperty("callbackId");

    host.answers.fs_grep_interactive = (p: Record<string, unknown>) => {
      host.push(FakeHost.channelId(p.onPartial), [{ path: "/r/a" }]);
      return grepResult([]);
    };
    const batches: unknown[] = [];
    await expect(native.grepInteractive("ab", "/r", 80, (b) => batches.push(b))).resolves.toEqual(grepResult([]));
    expect(batches).toEqual([[{ path: "/r/a" }]]);
    expect(host.calls.at(-1)?.payload).toMatchObject({ pattern: "ab", root: "/r", maxResults: 80, workspace: { kind: "local" } });

    const events: unknown[] = [];
    host.answers.acp_start_turn = (p: Record<string, unknown>) => {
      host.push(FakeHost.channelId(p.onEvent), { type: "start" });
      return "acp-session-1";
    };
    await expect(native.acpStartTurn({ agentId: "a" }, (e) => events.push(e))).resolves.toBe("acp-session-1");
    expect(events).toEqual([{ type: "start" }]);
  });

  test("without any host nothing is available and calls reject", async () => {
    installFakeHost(undefined);
    expect(isNativeHarnessAvailable()).toBe(false);
    await expect(native.workspaceCurrentDir()).rejects.toThrow(/not available/);
  });
});

describe("storeGet and storeSet", () => {
  // The core store is opened once per page; every case starts a fresh page.
  let storeGet: typeof native.storeGet;
  let storeSet: typeof native.storeSet;
  beforeEach(async () => {
    vi.resetModules();
    ({ storeGet, storeSet } = await import("./coreStore"));
  });

  type StoreCase = [name: string, file: string, key: string, value: unknown, stored: string];
  const cases: StoreCase[] = [
    ["a key of the core file", "torvanel-core.json", "harness.telemetry.v1", [{ e: 1 }], "harness.telemetry.v1"],
    ["a key of a logical file", "a.json", "x", 1, "a.json:x"],
    ["a memory item list", "torvanel-memory.json", "items", [{ id: "m" }], "torvanel-memory.json:items"],
  ];

  test.each(cases)("%s goes to the core store under its stored key", async (_, file, key, value, stored) => {
    const host = new FakeHost().withStores();
    installFakeHost(host);
    await storeSet(file, key, value);
    const rid = [...host.stores.keys()][0];
    expect(host.stores.get(rid)!.path).toBe("torvanel-core.json");
    expect(host.stores.get(rid)!.values.get(stored)).toEqual(value);
    await expect(storeGet(file, key)).resolves.toEqual(value);
    await storeSet(file, key, null);
    expect(host.stores.get(rid)!.values.has(stored)).toBe(false);
    await expect(storeGet(file, key)).resolves.toBeNull();
  });

  test.each(cases)("%s falls back to local storage when the store throws", async (_, file, key, value, stored) => {
    localStorage.clear();
    const host = new FakeHost().withStores();
    host.answers["plugin:store|set"] = () => Promise.reject("disk full");
    host.answers["plugin:store|get"] = () => Promise.reject("disk full");
    host.answers["plugin:store|delete"] = () => Promise.reject("disk full");
    installFakeHost(host);
    await expect(storeSet(file, key, value)).resolves.toBeUndefined();
    expect(localStorage.getItem(`torvanel-core:${stored}`)).toBe(JSON.stringify(value));
    await expect(storeGet(file, key)).resolves.toEqual(value);
    await storeSet(file, key, undefined);
    expect(localStorage.getItem(`torvanel-core:${stored}`)).toBeNull();
  });

  test("outside the host: local storage, damaged text reads as null, nothing rejects", async () => {
    localStorage.clear();
    await storeSet("a.json", "x", { n: 1 });
    expect(localStorage.getItem("torvanel-core:a.json:x")).toBe('{"n":1}');
    await expect(storeGet("a.json", "x")).resolves.toEqual({ n: 1 });
    localStorage.setItem("torvanel-core:a.json:x", "{not json");
    await expect(storeGet("a.json", "x")).resolves.toBeNull();
    await expect(storeGet("a.json", "missing")).resolves.toBeNull();
  });
});
