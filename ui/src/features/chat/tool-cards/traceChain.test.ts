import { describe, expect, it } from "vitest";

import { chainHeader, chainSegments, detailCut, detailLines, nodeMeta, traceNode, type ChainPart, type NodeStatus, type TraceNode } from "./traceChain";

const call = (name: string, state: string, input: unknown, output?: unknown, extra: Record<string, unknown> = {}): ChainPart => ({
  type: `tool-${name}`,
  toolCallId: `c-${name}`,
  state,
  input,
  ...(output === undefined ? {} : { output }),
  ...extra,
});

// What a node shows, without the bulky fields.
function shape(n: TraceNode | null) {
  if (!n) return null;
  const base = { kind: n.kind, primary: n.primary, target: n.target, status: n.status, meta: nodeMeta(n) };
  switch (n.kind) {
    case "run":
      return { ...base, output: n.output, exitCode: n.exitCode };
    case "read":
      return { ...base, lines: n.lines.length, language: n.language };
    case "edit":
      return { ...base, rows: n.rows.map((r) => `${r.type}:${r.text}`) };
    case "other":
      return { ...base, errorLines: n.errorLines };
  }
}

describe("trace nodes", () => {
  it.each<[string, ChainPart, ReturnType<typeof shape>]>([
    [
      "a command with both streams, exit code and duration",
      call(
        "run_command",
        "output-available",
        { command: "make test\n--verbose" },
        { stdout: "  ok 1\nok 2\n", stderr: "\nwarn: slow\n", exit_code: 2, duration_ms: 1450 },
      ),
      { kind: "run", primary: "Run", target: "make test", status: "completed", meta: "1.5s · exit 2", output: "ok 1\nok 2\nwarn: slow", exitCode: 2 },
    ],
    [
      "a failed command without exit code counts as exit 1; its error stands in for output",
      call("bash_run", "output-error", "false", undefined, { errorText: "command failed" }),
      { kind: "run", primary: "Run", target: "false", status: "failed", meta: "exit 1 · failed", output: "command failed", exitCode: 1 },
    ],
    [
      "a denied command never ran: no exit code",
      call("run_command", "output-denied", { command: "rm -rf build" }),
      { kind: "run", primary: "Run", target: "rm -rf build", status: "failed", meta: "failed", output: "", exitCode: null },
    ],
    [
      "a background command is spawned; a still running call shows no exit",
      call("bash_background", "input-available", { command: "npm run dev" }),
      { kind: "run", primary: "Spawn", target: "npm run dev", status: "running", meta: "running", output: "", exitCode: null },
    ],
    [
      "output as JSON text, read from its message when it has no streams",
      call("shell", "output-available", { cmd: "true" }, '{"message":"done","exitCode":0,"duration_ms":12000}'),
      { kind: "run", primary: "Run", target: "true", status: "completed", meta: "12s · exit 0", output: "done", exitCode: 0 },
    ],
    [
      "a read file: its path, language by extension, at most 400 lines",
      call("read_file", "output-available", { path: "src/App.TSX" }, { content: Array.from({ length: 450 }, (_, i) => `l${i}`).join("\n") }),
      { kind: "read", primary: "Read", target: "src/App.TSX", status: "completed", meta: "", lines: 400, language: "tsx" },
    ],
    [
      "a read file of a kind shown plain",
      call("read_file", "output-available", { path: "Makefile" }, "all:\n\tmake"),
      { kind: "read", primary: "Read", target: "Makefile", status: "completed", meta: "", lines: 2, language: null },
    ],
    [
      "a read yaml file",
      call("read_file", "input-available", { path: "ci.yml" }),
      { kind: "read", primary: "Read", target: "ci.yml", status: "running", meta: "running", lines: 0, language: "yaml" },
    ],
    [
      "an edit with its diff rows and counts",
      call("edit", "output-available", { path: "a.ts", old_string: "a\nb", new_string: "a\nc\nd" }, { ok: true }),
      { kind: "edit", primary: "Edit", target: "a.ts", status: "completed", meta: "+2 −1", rows: ["same:a", "del:b", "add:c", "add:d"] },
    ],
    [
      "a patch applied from unified diff text",
      call("apply_patch", "output-denied", { patch: "--- a/x.md\n+++ b/x.md\n@@ -1 +1 @@\n-old\n+new\n" }),
      { kind: "edit", primary: "Apply patch", target: "x.md", status: "failed", meta: "failed · +1 −1", rows: ["del:old", "add:new"] },
    ],
    [
      "another tool: label, summary, error lines",
      call("grep", "output-error", { query: "retry" }, undefined, { errorText: "bad regex\nat 1" }),
      { kind: "other", primary: "Search", target: "retry", status: "failed", meta: "failed", errorLines: ["bad regex", "at 1"] },
    ],
    ["a command call that names no command is left out", call("run_command", "output-available", { cwd: "/tmp" }, { stdout: "x" }), null],
  ])("%s", (_name, part, want) => {
    expect(shape(traceNode(part))).toEqual(want);
  });
});

describe("chain header, meta and details", () => {
  it.each<[NodeStatus[], string]>([
    [["completed", "running"], "Working through 2 steps"],
    [["running"], "Working through 1 step"],
    [["completed", "failed", "completed"], "Used 3 tools"],
    [["failed"], "Used 1 tool"],
  ])("%j → %s", (statuses, want) => {
    expect(chainHeader(statuses)).toBe(want);
  });

  it.each<[number, { shown: number; more: string | null }]>([
    [0, { shown: 0, more: null }],
    [8, { shown: 8, more: null }],
    [9, { shown: 8, more: "… 1 more line" }],
    [20, { shown: 8, more: "… 12 more lines" }],
  ])("%i detail lines → %j", (total, want) => {
    expect(detailCut(total)).toEqual(want);
  });

  it("counts a command's output lines for its details", () => {
    const node = traceNode(
      call("run_command", "output-available", { command: "seq 20" }, { stdout: Array.from({ length: 20 }, (_, i) => i).join("\n") + "\n" }),
    )!;
    expect(detailCut(detailLines(node)).more).toBe("… 12 more lines");
  });
});

describe("chains inside a process group", () => {
  it("gathers consecutive calls, leaving out approvals, questions, sub-agents and calls with no command", () => {
    const parts: ChainPart[] = [
      call("read_file", "output-available", { path: "a" }),
      call("run_command", "output-available", { command: "ls" }),
      { type: "reasoning", text: "hm" },
      call("grep", "output-available", { pattern: "x" }),
      call("run_command", "approval-requested", { command: "rm -rf build" }),
      call("ask_user", "input-available", { questions: [] }),
      { type: "dynamic-tool", toolName: "run_subagent", state: "input-available", input: {} },
      call("run_command", "input-streaming", {}),
      call("edit", "output-available", { path: "b" }),
      { type: "dynamic-tool", toolName: "web_fetch", state: "output-available", input: { url: "https://x.test" } },
    ];
    const got = chainSegments(parts).map((s) => (s.kind === "chain" ? `chain@${s.at}:${s.parts.length}` : `part@${s.at}`));
    expect(got).toEqual(["chain@0:2", "part@2", "chain@3:1", "part@4", "part@5", "part@6", "part@7", "chain@8:2"]);
  });
});
