// The short line the chat shows while a tool runs: what it does, on which file, command or
// query, and a detail (the folder, path or URL) beside it.

export interface ToolStep {
  label: string;
  detail: string | null;
}

export const STEP_TEXT_LIMIT = 44;
export const STEP_QUERY_LIMIT = 32;

// A path or URL keeps its end, where the name is.
export function shortPath(text: string): string {
  return text.length > STEP_TEXT_LIMIT ? "…" + text.slice(-(STEP_TEXT_LIMIT - 1)) : text;
}

// A command keeps its first line and its start, where the program is.
export function shortCommand(text: string): string {
  const line = text.trim().split(/\r?\n/)[0];
  return line.length > STEP_TEXT_LIMIT ? line.slice(0, STEP_TEXT_LIMIT - 1) + "…" : line;
}

export function quotedQuery(text: string): string {
  const q = text.trim();
  return `"${q.length > STEP_QUERY_LIMIT ? q.slice(0, STEP_QUERY_LIMIT - 1) + "…" : q}"`;
}

const str = (input: Record<string, unknown>, ...keys: string[]): string => {
  for (const k of keys) {
    const v = input[k];
    if (typeof v === "string" && v.trim()) return v.trim();
    if (Array.isArray(v) && v.length && v.every((x) => typeof x === "string")) return v.join(" ");
  }
  return "";
};

const splitPath = (path: string) => {
  const p = path.replace(/\\/g, "/").replace(/\/+$/, "");
  const cut = p.lastIndexOf("/");
  return { name: cut >= 0 ? p.slice(cut + 1) : p, folder: cut > 0 ? p.slice(0, cut) : cut === 0 ? "/" : null };
};

const fileStep = (verb: string, path: string, fallback = verb): ToolStep => {
  if (!path) return { label: fallback, detail: null };
  const { name, folder } = splitPath(path);
  return { label: `${verb} ${shortPath(name)}`, detail: folder ? shortPath(folder) : null };
};

const plain = (label: string, detail: string | null = null): ToolStep => ({ label, detail });

const FILE_KEYS = ["path", "filePath", "file", "target"];
const COMMAND_KEYS = ["command", "cmd", "CommandLine", "commandLine", "command_line", "script", "exec", "args"];

const FIXED: Record<string, string> = {
  ask_user: "Waiting for your answer",
  execute_sql: "Running a database query",
  run_sql: "Running a database query",
  bash_logs: "Reading background output",
  bash_kill: "Stopping the background process",
  blackboard_post: "Updating the shared board",
  blackboard_write: "Updating the shared board",
  blackboard_read: "Reading the shared board",
  list_skills: "Checking available skills",
  mcp_list: "Checking connected MCP servers",
  insforge_inspect_schema: "Inspecting the schema",
  insforge_plan_config: "Planning config changes",
  insforge_apply_config: "Applying config changes",
  insforge_fetch_docs: "Reading Insforge docs",
  heavy_compute_dispatch: "Dispatching compute job",
  modal_dispatch: "Dispatching compute job",
  long_sandbox_run: "Running in sandbox",
  sailbox_run: "Running in sandbox",
  fast_sandbox_eval: "Running sandboxed code",
  wasmer_sandbox_eval: "Running sandboxed code",
};

function lspStep(input: Record<string, unknown>): ToolStep {
  const path = str(input, ...FILE_KEYS);
  switch (str(input, "operation")) {
    case "definition":
      return plain("Finding the definition", path ? shortPath(path) : null);
    case "references":
      return plain("Finding references", path ? shortPath(path) : null);
    case "hover":
      return plain("Checking the type", path ? shortPath(path) : null);
    case "documentSymbol":
      return fileStep("Outlining", path, "Outlining the file");
    case "workspaceSymbol": {
      const q = str(input, "query");
      return plain(q ? `Looking up ${quotedQuery(q)}` : "Looking up a symbol");
    }
    default:
      return plain("Asking the language server");
  }
}

function computerStep(input: Record<string, unknown>): ToolStep {
  const labels: Record<string, string> = {
    capture: "Looking at the screen",
    find: "Finding on screen",
    click: "Clicking",
    type: "Typing",
    key: "Pressing keys",
    scroll: "Scrolling",
  };
  return plain(labels[str(input, "action")] ?? "Controlling the screen", str(input, "target") === "page" ? "browser tab" : "desktop");
}

function guiStep(tool: string, input: Record<string, unknown>): ToolStep {
  const action = str(input, "action") || (tool === "gui_control" ? "notify" : "open_file");
  const path = str(input, "path", "filePath");
  switch (action) {
    case "open_database_studio":
    case "database":
      return plain("Opening Database Studio");
    case "open_terminal":
    case "terminal":
      return plain("Opening a terminal");
    case "open_browser_preview":
    case "browser_preview":
      return plain("Opening browser preview", str(input, "url") ? shortPath(str(input, "url")) : null);
    case "show_diff":
      return fileStep("Showing diff for", path, "Showing a diff");
    case "notify": {
      const message = str(input, "message");
      return plain(message ? `Notifying: ${shortCommand(message)}` : "Sending a notification");
    }
    default:
      return fileStep("Opening", path, "Opening it in the editor");
  }
}

export function toolStepLabel(tool: string, rawInput: unknown): ToolStep {
  const input = rawInput && typeof rawInput === "object" && !Array.isArray(rawInput) ? (rawInput as Record<string, unknown>) : {};
  const fixed = FIXED[tool];
  if (fixed) return plain(fixed);
  const query = (...keys: string[]) => str(input, ...keys);
  switch (tool) {
    case "":
      return plain("Working");
    case "read_file":
      return fileStep("Reading", query(...FILE_KEYS));
    case "write_file":
      return fileStep("Writing", query(...FILE_KEYS));
    case "edit_file":
    case "apply_patch":
    case "multi_edit":
      return fileStep("Editing", query(...FILE_KEYS));
    case "grep_search":
    case "grep": {
      const q = query("query", "pattern");
      const path = query("path");
      return q ? plain(`Searching for ${quotedQuery(q)}`, path ? shortPath(path) : null) : plain("Searching the workspace");
    }
    case "torvgrep":
    case "semantic_search": {
      const q = query("question", "query");
      return plain(q ? `Semantic search for ${quotedQuery(q)}` : "Searching the codebase");
    }
    case "find_by_name":
    case "glob": {
      const p = query("pattern");
      return plain(p ? `Finding ${quotedQuery(p)}` : "Finding files");
    }
    case "list_dir":
    case "list_directory": {
      const p = query("path");
      return plain(p ? `Listing ${shortPath(p)}` : "Listing the workspace");
    }
    case "run_command":
    case "shell":
    case "bash_run": {
      const c = query(...COMMAND_KEYS);
      return plain(c ? `Running ${shortCommand(c)}` : "Running a command");
    }
    case "bash_background": {
      const c = query("command", "cmd");
      return plain(c ? `Starting ${shortCommand(c)}` : "Starting a background process");
    }
    case "lsp":
      return lspStep(input);
    case "browser": {
      const url = query("url");
      return plain("Using the browser", url ? shortPath(url) : null);
    }
    case "computer_use":
      return computerStep(input);
    case "gui_control":
    case "gui_open_file":
    case "open_file":
      return guiStep(tool, input);
    case "call_connector": {
      const c = query("provider", "connector");
      return plain(c ? `Calling ${shortCommand(c)}` : "Calling a connector");
    }
    case "load_skill": {
      const s = query("name", "id");
      return plain(s ? `Loading ${shortCommand(s)}` : "Loading a skill");
    }
    case "mcp_call":
    case "mcp_call_tool": {
      const server = query("server", "serverName");
      const t = query("tool", "toolName", "mcpTool");
      return plain(server && t ? shortCommand(`Calling MCP ${server} · ${t}`) : "Calling an MCP tool");
    }
    case "search_visual_assets":
    case "search_assets": {
      const q = query("query", "q", "prompt");
      return plain(q ? `Searching assets for ${quotedQuery(q)}` : "Searching visual assets");
    }
    default:
      return plain("Running " + tool.replace(/_/g, " "));
  }
}
