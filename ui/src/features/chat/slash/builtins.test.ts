import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";

import { builtinCommands } from "./builtins";
import type { SlashHost } from "./host";
import { CommandRegistry } from "./registry";
import { testHost } from "./testHost";

const registry = (host: SlashHost) => new CommandRegistry(builtinCommands(host), [], []);
const toast = async (reg: CommandRegistry, line: string, root: string | null = "/w") => {
  const r = await reg.run(line, { workspaceRoot: root });
  return r.kind === "handled" ? r.toast : r;
};

describe("history commands", () => {
  test("/undo then /redo: resent within ten minutes, too old after eleven", async () => {
    const host = testHost();
    const reg = registry(host);
    expect(await toast(reg, "/undo")).toBe("Undid the last turn. Run /redo to resend it.");
    host.clock.t += 9 * 60_000;
    expect(await toast(reg, "/redo")).toBe("Resent the undone turn.");
    expect(host.calls).toEqual(["revert s1 u1 false", "resend s1 first"]);
    expect(await toast(reg, "/redo")).toBe("Nothing to redo in this chat.");
    expect(await toast(reg, "/undo code")).toBe("Undid the last turn and restored its files.");
    host.clock.t += 11 * 60_000;
    expect(await toast(reg, "/redo")).toBe("The undo is too old to redo.");
  });

  test.each(["/undo", "/redo", "/retry", "/clear confirm"])("%s during a run asks to stop first", async (line) => {
    for (const status of ["thinking", "streaming", "retry"])
      expect(await toast(registry(testHost({ agentStatus: () => status })), line)).toBe("Stop the current run first with /stop.");
  });

  test("no chat, nothing to undo, a failing revert", async () => {
    expect(await toast(registry(testHost({ activeSessionId: () => null })), "/undo")).toBe("No active chat.");
    expect(await toast(registry(testHost({ messages: () => [] })), "/undo")).toBe("Nothing to undo.");
    expect(await toast(registry(testHost({ revert: async () => false })), "/undo")).toBe("Could not undo that turn.");
    expect(await toast(registry(testHost()), "/clear")).toBe("Run /clear confirm to clear this chat and detach its server session.");
  });
});

describe("/agents", () => {
  const agents = ["fix the flaky login test in CI", "b", "c", "d", "e"].map((task, i) => ({ phase: i ? "working" : "reviewing", task }));
  test.each([
    ["none", [], "Active agent: torv (primary). No managed sub-agents running."],
    ["one, its task cut at 24", agents.slice(0, 1), "Active: torv (primary) · 1 managed: reviewing:fix the flaky login test"],
    ["five, four listed", agents, "Active: torv (primary) · 5 managed: reviewing:fix the flaky login test · working:b · working:c · working:d"],
  ])("%s", async (_name, managed, reply) => {
    expect(await toast(registry(testHost({ managedAgents: () => managed })), "/agents")).toBe(reply);
  });
});

describe("/model", () => {
  const models = [
    { id: "gpt-big", label: "Mini Max" },
    { id: "mini", label: "Small" },
    { id: "claude-mini-x", label: "Claude" },
  ];
  test.each([
    ["mini", "mini", "Small"], // id equal before a label containing it
    ["mini max", "gpt-big", "Mini Max"], // label equal
    ["claude-mini", "claude-mini-x", "Claude"], // id contains
    ["SMA", "mini", "Small"], // label contains, any case
  ])("/model %s picks %s", async (arg, id, label) => {
    const host = testHost({ models: () => models });
    expect(await toast(registry(host), `/model ${arg}`)).toBe(`Model set to ${label}`);
    expect(host.calls).toEqual([`select ${id}`]);
  });
  test("modes, nothing matching, no argument", async () => {
    const host = testHost({ models: () => models });
    const reg = registry(host);
    expect(await toast(reg, "/model MAX")).toBe("Model mode: Max");
    expect(await toast(reg, "/model zebra")).toBe("No model matches “zebra”.");
    expect(await toast(reg, "/model")).toBe("Model: Auto. Use /model <name>, /model auto, or /model max.");
    expect(host.calls).toEqual(["mode max"]);
  });
});

describe("/test and /build in fixture folders", () => {
  const read = async (p: string) => {
    try {
      return readFileSync(p, "utf8");
    } catch {
      return null;
    }
  };
  const folder = (files: string[], pkg = true) => {
    const root = mkdtempSync(join(tmpdir(), "slash-test-"));
    if (pkg) writeFileSync(join(root, "package.json"), JSON.stringify({ scripts: { test: "vitest", build: "vite build" } }));
    for (const f of files) writeFileSync(join(root, f), "");
    return root;
  };
  test.each([
    [["bun.lock"], "bun run test"],
    [["bun.lockb"], "bun run test"],
    [["pnpm-lock.yaml", "yarn.lock"], "pnpm run test"],
    [["yarn.lock", "package-lock.json"], "yarn run test"],
    [["package-lock.json"], "npm run test"],
    [[], "bun run test"],
  ])("lock files %j run %s", async (files, command) => {
    const root = folder(files);
    const host = testHost({ readFile: read });
    expect(await toast(registry(host), "/test", root)).toBe(`Running ${command} in a terminal.`);
    expect(host.calls).toEqual([`terminal ${root} ${command} package.json · test`]);
  });
  test("Cargo.toml, then nothing: the prompt; arguments always send the prompt", async () => {
    const cargo = folder(["Cargo.toml"], false);
    const host = testHost({ readFile: read });
    expect(await toast(registry(host), "/build", cargo)).toBe("Running cargo build in a terminal.");
    expect(host.calls).toEqual([`terminal ${cargo} cargo build Cargo.toml · build`]);
    const none = await registry(host).run("/test", { workspaceRoot: folder([], false) });
    expect(none.kind === "send-prompt" && none.prompt.startsWith("Run the relevant test suite")).toBe(true);
    const focused = await registry(host).run("/test auth", { workspaceRoot: cargo });
    expect(focused.kind === "send-prompt" && focused.prompt.endsWith("\n\nFocus: auth")).toBe(true);
  });
});

describe("replies", () => {
  test("/usage rounds input over the context window; cost when the ledger has it", async () => {
    const host = testHost({ tokens: () => ({ input: 1_234, output: 56 }), contextWindow: () => 200_000 });
    expect(await toast(registry(host), "/usage")).toBe("In 1234 · Out 56 · Total 1290 · 1% of context");
    const priced = testHost({ tokens: () => ({ input: 99_000, output: 1 }), contextWindow: () => 200_000, cost: () => 0.5 });
    expect(await toast(registry(priced), "/tokens")).toBe("In 99000 · Out 1 · Total 99001 · 50% of context · $0.5000");
    expect(await toast(registry(testHost({ tokens: () => ({ input: 5, output: 0 }) })), "/cost")).toBe("In 5 · Out 0 · Total 5 · 0% of context");
  });
  test("/status with and without a session", async () => {
    expect(await toast(registry(testHost({ tokens: () => ({ input: 3, output: 4 }) })), "/status")).toBe("Chat one · idle · Auto · 7 tokens · /w");
    expect(await toast(registry(testHost({ activeSessionId: () => null })), "/status", null)).toBe(
      "No chat · idle · Auto · 0 tokens · no workspace · no session",
    );
  });
  test("/plan, /init without a folder, /help, /mcp without an account", async () => {
    let on = false;
    const reg = registry(testHost({ setPlanMode: (v) => (on = v ?? !on) }));
    expect(await toast(reg, "/plan")).toBe("Plan mode on");
    expect(await toast(reg, "/plan exit")).toBe("Plan mode off");
    expect(await toast(reg, "/init", null)).toBe("Open a folder first — /init writes TORVANEL.md to the workspace root.");
    expect(await reg.run("/help", { workspaceRoot: null })).toEqual({ kind: "insert", text: "/" });
    expect(await toast(reg, "/mcp")).toBe("Sign in to your Torvanel account to use MCP servers and connectors.");
    expect(await toast(reg, "/mcp disconnect")).toBe("Usage: /mcp disconnect <server>");
    expect(await toast(reg, "/mcp disconnect ghost")).toBe("No MCP server named “ghost”.");
  });
  test("/mcp connect, signed in", async () => {
    const servers: Record<string, { connected: boolean; error?: string }> = {
      fs: { connected: true },
      broken: { connected: false, error: "Missing credential: K" },
    };
    const reg = registry(
      testHost({
        signedIn: () => true,
        mcpStatuses: async () => [{ name: "fs", connected: false }],
        mcpConnect: async (name) => (servers[name] ? { known: true, ...servers[name] } : { known: false, connected: false }),
      }),
    );
    expect(await toast(reg, "/mcp connect")).toBe("Usage: /mcp connect <server>");
    expect(await toast(reg, "/mcp connect fs")).toBe("fs connected.");
    expect(await toast(reg, "/mcp connect ghost")).toBe("No MCP server named “ghost”.");
    expect(await toast(reg, "/mcp connect broken")).toBe("Failed to connect to MCP server broken: Missing credential: K");
    expect(await toast(reg, "/mcp")).toBe("fs: off");
  });
});

describe("window actions", () => {
  const no = async () => ({ ok: false as const, reason: "not here" });
  test.each([
    ["/context", { toggleContext: no }, "Toggled the context panel."],
    ["/export", { openExport: no }, "Export dialog opened."],
    ["/background", { minimizeChat: no }, "Chat minimized; the run continues in the background."],
    ["/preview", { openPreview: no }, "Opened preview."],
    ["/git", { uiAction: no }, undefined],
  ] as const)("%s replies after its action ran, and says why when it did not", async (line, refusing, done) => {
    expect(await toast(registry(testHost()), line)).toBe(done);
    expect(await toast(registry(testHost(refusing)), line)).toBe("not here");
  });
});
