// One record per tool: what the page's cards add to a tool the back end (or another agent)
// runs: its label and icon, how a card treats it, and the keys of its one-line summary. The
// back end's tools come from its catalogue (`BACKEND_TOOLS`): an alias without a record of
// its own shows as the tool it stands for, and a tool without a record fails the page's tests.
import { BACKEND_TOOLS } from "../../../platform/generated/backendTools";

export type IconKind = "terminal" | "folder" | "file" | "pen" | "search" | "globe" | "git" | "tool" | "list" | "agent" | "todo" | "question" | "sql" | "plug";

// How cards treat a call beyond its label: "read" opens at a path; "list" lists a folder and
// never opens; "edit" changes part of a file; "write" writes a whole file; "folder" creates
// one; "patch" applies a patch; "command" runs a shell command; "terminal" reads a terminal;
// "question" asks the user.
export type ToolKind = "read" | "list" | "edit" | "write" | "folder" | "patch" | "command" | "terminal" | "question";

export interface ToolRecord {
  label: string;
  icon: IconKind;
  kind?: ToolKind;
  // Input keys whose first non-empty text is the call's summary; the output is read for the
  // same keys, then for `outputKeys`, when the input has none.
  summary?: readonly string[];
  outputKeys?: readonly string[];
}

const rec = (label: string, icon: IconKind, kind?: ToolKind, summary?: readonly string[], outputKeys?: readonly string[]): ToolRecord => ({
  label,
  icon,
  ...(kind ? { kind } : {}),
  ...(summary ? { summary } : {}),
  ...(outputKeys ? { outputKeys } : {}),
});

// The back end's tools, by the name the catalogue gives them.
export const BACKEND_RECORDS: Readonly<Record<string, ToolRecord>> = {
  read_file: rec("Read", "file", "read", ["path"]),
  read_image: rec("Read image", "file", undefined, ["file_path"]),
  list_dir: rec("List", "folder", "list", ["path"]),
  list_files: rec("List files", "folder"),
  find_by_name: rec("Find files", "search", undefined, ["pattern"]),
  list_skills: rec("List skills", "list"),
  load_skill: rec("Load skill", "tool", undefined, ["name"]),
  write_file: rec("Write", "pen", "write", ["path"]),
  create_file: rec("Create file", "file"),
  edit_file: rec("Edit", "pen", "edit", ["path"]),
  delete_file: rec("Delete file", "file"),
  apply_patch: rec("Apply patch", "pen", "patch", [], ["path"]),
  run_command: rec("Run command", "terminal", "command", ["command"]),
  bash_background: rec("Spawn", "terminal", "command", ["command"]),
  bash_logs: rec("Logs", "terminal", undefined, ["handle"]),
  bash_list: rec("Jobs", "terminal"),
  bash_kill: rec("Kill", "terminal", undefined, ["handle"]),
  grep_search: rec("Search", "search", undefined, ["query"]),
  torvgrep: rec("Semantic search", "search", undefined, ["query"]),
  repo_index: rec("Repo index", "tool"),
  repo_map: rec("Repo map", "tool"),
  job_list: rec("Job list", "folder"),
  job_status: rec("Job status", "tool"),
  job_cancel: rec("Job cancel", "tool"),
  schedule_create: rec("Schedule create", "tool"),
  schedule_list: rec("Schedule list", "folder"),
  schedule_cancel: rec("Schedule cancel", "tool"),
  checkpoint: rec("Checkpoint", "tool"),
  restore_checkpoint: rec("Restore checkpoint", "tool"),
  rollback_turn: rec("Rollback turn", "tool"),
  verify_project: rec("Verify project", "tool"),
  read_spill: rec("Read spill", "file"),
  record_artifact: rec("Record artifact", "tool"),
  search_visual_assets: rec("Search visual assets", "search"),
  web_fetch: rec("Web Fetch", "globe", undefined, ["url"]),
  web_search: rec("Web Search", "globe", undefined, ["queries"]),
  todo_write: rec("Todos", "todo"),
  todo_read: rec("Todo read", "file"),
  update_session_title: rec("Update session title", "tool"),
  ide_sidepane: rec("Ide sidepane", "tool"),
  ask_user: rec("Question", "question", "question"),
  memory_search: rec("Memory search", "search"),
  memory_save: rec("Memory save", "tool"),
  mcp_list: rec("List MCP servers", "plug"),
  mcp_call: rec("MCP call", "plug"),
  mcp_list_resources: rec("Mcp list resources", "folder"),
  mcp_read_resource: rec("Mcp read resource", "file"),
  mcp_list_prompts: rec("Mcp list prompts", "folder"),
  mcp_get_prompt: rec("Mcp get prompt", "tool"),
  mcp_server_status: rec("Mcp server status", "tool"),
  mcp_add_server: rec("Add MCP server", "plug", undefined, ["name"]),
  call_connector: rec("Call connector", "tool"),
  blackboard_read: rec("Blackboard read", "file"),
  blackboard_write: rec("Blackboard write", "pen"),
  execute_sql: rec("Execute SQL", "sql"),
  gui_control: rec("GUI control", "tool"),
  browser: rec("Browser", "globe"),
  computer_use: rec("Computer use", "tool"),
  cu: rec("Cu", "tool"),
  android: rec("Android", "tool"),
  lsp: rec("Lsp", "tool"),
  subagent: rec("Subagent", "tool"),
  subagent_fork: rec("Subagent fork", "tool"),
  list_agents: rec("List agents", "folder"),
  send_message: rec("Send message", "tool"),
  wait_agent: rec("Wait agent", "tool"),
  interrupt_agent: rec("Interrupt agent", "tool"),
  list_subagent_models: rec("List subagent models", "folder"),
  team_task_create: rec("Team task create", "tool"),
  team_task_list: rec("Team task list", "folder"),
  team_task_get: rec("Team task get", "tool"),
  team_task_update: rec("Team task update", "tool"),
};

// Tools other agents (external coding agents, earlier versions of this program) call by their
// own names, with their own spellings of a path or a command.
const OTHER_PATH_KEYS = ["path", "dirPath", "filePath", "dir", "directory", "target_directory", "DirectoryPath"];
const OTHER_COMMAND_KEYS = ["command", "cmd", "CommandLine", "commandLine", "command_line", "script", "exec"];
export const OTHER_RECORDS: Readonly<Record<string, ToolRecord>> = {
  open_file: rec("Open file", "file", "read", OTHER_PATH_KEYS),
  gui_open_file: rec("Open file", "file", "read", OTHER_PATH_KEYS),
  list_directory: rec("List", "folder", "list", OTHER_PATH_KEYS),
  create_directory: rec("Create dir", "folder", "folder", OTHER_PATH_KEYS),
  edit: rec("Edit", "pen", "edit", OTHER_PATH_KEYS),
  multi_edit: rec("Edit", "pen", "edit", OTHER_PATH_KEYS),
  shell: rec("Run command", "terminal", "command", OTHER_COMMAND_KEYS),
  run_torvanel: rec("Run Torvanel", "terminal", "command", OTHER_COMMAND_KEYS),
  execute_command: rec("Execute command", "terminal", "command", OTHER_COMMAND_KEYS),
  get_terminal_output: rec("Terminal", "terminal", "terminal"),
  semantic_search: rec("Semantic search", "search", undefined, ["question"]),
  code_search: rec("Code Search", "search", undefined, ["query"]),
  run_sql: rec("Execute SQL", "sql", undefined, ["sql", "query"]),
  suggest_command: rec("Suggest", "terminal", undefined, ["intent", "description"]),
  open_preview: rec("Preview", "globe", undefined, ["path", "url"]),
  batch: rec("Batch", "list"),
  run_subagent: rec("Subagent", "agent", undefined, ["agent", "task"]),
  spawn_coding_agent: rec("Spawn agent", "agent"),
  send_to_agent: rec("Send to agent", "agent"),
  read_agent_output: rec("Agent output", "agent"),
  plan_enter: rec("Plan mode", "todo"),
  plan_exit: rec("Exit plan mode", "todo"),
  ask_question: rec("Question", "question", "question"),
  git_status: rec("Git Status", "git"),
  git_diff: rec("Git Diff", "git"),
  git_log: rec("Git Log", "git"),
  git_stage: rec("Git Stage", "git"),
  git_commit: rec("Git Commit", "git"),
  blackboard_list: rec("Blackboard list", "list"),
  zozederi_review: rec("Review", "search"),
  zozederi_audit: rec("Audit", "search"),
  zozederi_debt: rec("Tech debt", "search"),
  lsp_diagnostics: rec("Diagnostics", "search"),
  lsp_definition: rec("Definition", "search"),
  lsp_references: rec("References", "search"),
  lsp_hover: rec("Hover", "search"),
};

const PRIMARY: ReadonlyMap<string, string> = new Map(BACKEND_TOOLS.map((t) => [t.name, t.primary]));

// A name's record: its own, else (for a back-end alias) the record of the tool it stands for.
export function toolRecord(name: string): ToolRecord | undefined {
  const own = BACKEND_RECORDS[name] ?? OTHER_RECORDS[name];
  if (own) return own;
  const primary = PRIMARY.get(name);
  return primary && primary !== name ? BACKEND_RECORDS[primary] : undefined;
}

// The names of every record of one kind, a back-end alias with its tool.
export function namesOfKind(...kinds: ToolKind[]): Set<string> {
  const names = new Set<string>();
  for (const records of [BACKEND_RECORDS, OTHER_RECORDS])
    for (const [name, r] of Object.entries(records)) if (r.kind && kinds.includes(r.kind)) names.add(name);
  for (const t of BACKEND_TOOLS) if (t.primary !== t.name && !BACKEND_RECORDS[t.name] && names.has(t.primary)) names.add(t.name);
  return names;
}
