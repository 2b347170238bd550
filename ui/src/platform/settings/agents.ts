// External coding-agent command-line tools: their start commands and the check a user's start
// command must pass.

export interface AgentTool {
  id: string;
  label: string;
  defaultCommand: string;
  supportsHooks: boolean;
}

export const AGENT_TOOLS: readonly AgentTool[] = [
  { id: "claude", label: "Claude", defaultCommand: "claude", supportsHooks: true },
  { id: "codex", label: "Codex", defaultCommand: "codex", supportsHooks: true },
  { id: "gemini", label: "Gemini", defaultCommand: "gemini", supportsHooks: true },
  { id: "pi", label: "Pi", defaultCommand: "pi", supportsHooks: true },
  { id: "opencode", label: "OpenCode", defaultCommand: "opencode", supportsHooks: false },
  { id: "grok", label: "Grok", defaultCommand: "grok", supportsHooks: false },
];

export type AgentCommandCheck = { ok: true; command: string } | { ok: false; error: string };

export const AGENT_COMMAND_MAX = 256;

// A start command is one non-empty line of at most 256 characters. The line check looks at
// the value as given, so a command that ends in a line break is refused, not trimmed.
export function validateAgentCommand(value: unknown): AgentCommandCheck {
  if (typeof value !== "string" || value.trim() === "") return { ok: false, error: "Enter a start command." };
  const command = value.trim();
  if (command.length > AGENT_COMMAND_MAX) return { ok: false, error: "Keep the command under 256 characters." };
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(value)) return { ok: false, error: "Use a single-line command." };
  return { ok: true, command };
}

export function defaultAgentCommands(): Record<string, string> {
  return Object.fromEntries(AGENT_TOOLS.map((t) => [t.id, t.defaultCommand]));
}

// Every tool gets its stored command when that passes the check, else its default; stored
// commands of unknown tools are dropped.
export function readAgentCommands(stored: unknown): Record<string, string> {
  const map = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const out: Record<string, string> = {};
  for (const tool of AGENT_TOOLS) {
    const check = validateAgentCommand(map[tool.id]);
    out[tool.id] = check.ok ? check.command : tool.defaultCommand;
  }
  return out;
}
