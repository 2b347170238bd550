// A stand-in for the page behind the built-in commands, recording what they asked for.
import type { SlashHost } from "./host";

export function testHost(over: Partial<SlashHost> = {}): SlashHost & { calls: string[]; clock: { t: number } } {
  const calls: string[] = [];
  const clock = { t: 1_000_000 };
  const log =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args.map((a) => String(a))].join(" "));
    };
  const base: SlashHost = {
    now: () => clock.t,
    activeSessionId: () => "s1",
    sessionTitle: () => "Chat one",
    agentStatus: () => "idle",
    messages: () => [
      { id: "u1", role: "user", text: "first" },
      { id: "a1", role: "assistant", text: "answer" },
    ],
    revert: async (...a) => (log("revert")(...a), true),
    resend: async (...a) => (log("resend")(...a), true),
    regenerate: async () => true,
    stop: log("stop"),
    clearChat: async () => {},
    newChat: () => "s2",
    focusComposer: () => {},
    fork: async () => "s3",
    rename: log("rename"),
    sessions: () => [],
    switchSession: log("switch"),
    archive: log("archive"),
    exportJson: async () => "{}",
    openExport: async () => ({ ok: true }),
    copy: async () => true,
    compact: async () => ({ status: "requested" }),
    models: () => [],
    modelLabel: () => "Auto",
    setModelMode: log("mode"),
    selectModel: log("select"),
    tokens: () => ({ input: 0, output: 0 }),
    contextWindow: () => 0,
    cost: () => null,
    agentName: () => "torv (primary)",
    managedAgents: () => [],
    readFile: async () => null,
    openTerminal: log("terminal"),
    uiAction: async (d) => (log("ui")(d.action, d.mode ?? ""), { ok: true }),
    openSettings: log("settings"),
    themes: () => [],
    setTheme: log("theme"),
    openFile: log("open"),
    openPreview: async (url) => (log("preview")(url), { ok: true }),
    closeWindow: log("close"),
    openNewWindow: async () => log("new-window")(),
    writeBrief: async () => ({ ok: true, path: "TORVANEL.md" }),
    setPlanMode: (on) => on ?? true,
    skills: () => [],
    permissionRules: () => [],
    resetPermissionRules: () => 0,
    signedIn: () => false,
    mcpStatuses: async () => [],
    mcpDisconnect: async () => true,
    mcpConnect: async () => ({ known: false, connected: false }),
    handoffText: () => null,
    openHandoff: log("handoff"),
    minimizeChat: async () => ({ ok: true }),
    toggleContext: async () => ({ ok: true }),
  };
  return Object.assign(base, over, { calls, clock });
}
