import { describe, expect, it } from "vitest";
import { toolStepLabel } from "./stepLabels";

const longDir = "/home/u/projects/" + "deeply/".repeat(8) + "nested";
const longCommand = "npm run build -- --workspace packages/very-long-package-name --verbose\nsecond line";
const longQuery = "where is the retry policy for provider errors decided";

describe("toolStepLabel", () => {
  it.each([
    ["read_file", { path: "/p/src/a.ts" }, "Reading a.ts", "/p/src"],
    ["edit_file", { filePath: `${longDir}/file.ts` }, "Editing file.ts", "…" + longDir.slice(-43)],
    ["write_file", {}, "Writing", null],
    ["gui_control", { action: "open_file", path: "/p/a.ts" }, "Opening a.ts", "/p"],
    ["gui_control", { message: "done" }, "Notifying: done", null],
    ["gui_control", { action: "show_diff" }, "Showing a diff", null],
    ["open_file", {}, "Opening it in the editor", null],
    ["list_dir", { path: longDir }, "Listing …" + longDir.slice(-43), null],
    ["run_command", { command: longCommand }, "Running " + longCommand.slice(0, 43) + "…", null],
    ["run_command", { command: "ls\nrm -rf x" }, "Running ls", null],
    ["bash_background", {}, "Starting a background process", null],
    ["grep_search", { query: longQuery, path: "src" }, `Searching for "${longQuery.slice(0, 31)}…"`, "src"],
    ["grep", { pattern: "retry" }, 'Searching for "retry"', null],
    ["torvgrep", {}, "Searching the codebase", null],
    ["find_by_name", { pattern: "*.ts" }, 'Finding "*.ts"', null],
    ["lsp", { operation: "documentSymbol", path: "/p/a.ts" }, "Outlining a.ts", "/p"],
    ["lsp", { operation: "workspaceSymbol", query: "Runtime" }, 'Looking up "Runtime"', null],
    ["lsp", { operation: "x" }, "Asking the language server", null],
    ["computer_use", { action: "key", target: "page" }, "Pressing keys", "browser tab"],
    ["browser", { url: "https://example.com/a" }, "Using the browser", "https://example.com/a"],
    ["mcp_call", { server: "gh", tool: "search" }, "Calling MCP gh · search", null],
    ["blackboard_write", {}, "Updating the shared board", null],
    ["call_connector", { provider: "slack" }, "Calling slack", null],
    ["execute_sql", { sql: "select 1" }, "Running a database query", null],
    ["ask_user", {}, "Waiting for your answer", null],
    ["", {}, "Working", null],
    ["fetch_weather_report", null, "Running fetch weather report", null],
  ] as const)("%s %j", (tool, input, label, detail) => {
    expect(toolStepLabel(tool, input)).toEqual({ label, detail });
  });

  it("keeps every shortened text within 44 characters", () => {
    expect(toolStepLabel("list_dir", { path: longDir }).label.length).toBe("Listing ".length + 44);
    expect(toolStepLabel("run_command", { command: longCommand }).label.length).toBe("Running ".length + 44);
    expect(toolStepLabel("grep", { query: longQuery }).label).toHaveLength('Searching for ""'.length + 32);
  });
});
