// What a chat outside any project is told about where it stands: the user's projects with
// their folders and recent activity, its own working folder, and how the program's own
// configuration is changed. The configuration folder is protected from the agent's file
// tools, so the model is told to propose changes, not to make them.
import type { GlobalWorkspace } from "../../../../platform/globalWorkspace";

export interface GroundingSpace {
  id: string;
  name: string;
  root: string | null;
}

export interface GroundingSession {
  spaceId: string;
  updatedAt: number;
  global: boolean;
}

export interface GroundingInputs {
  spaces: readonly GroundingSpace[];
  sessions: readonly GroundingSession[];
  activeSpaceId: string | null;
  global: GlobalWorkspace | null;
  now: number;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function activityAgo(at: number, now: number): string {
  const age = Math.max(0, now - at);
  if (age < MINUTE) return "just now";
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.round(age / HOUR)}h ago`;
  if (age < 30 * DAY) return `${Math.round(age / DAY)}d ago`;
  return new Date(at).toLocaleDateString("en-US", { month: "short", day: "numeric" });
}

function spaceLine(space: GroundingSpace, sessions: readonly GroundingSession[], now: number): string {
  const own = sessions.filter((s) => s.spaceId === space.id && !s.global);
  const count = `${own.length} ${own.length === 1 ? "chat" : "chats"}`;
  const newest = own.reduce((max, s) => Math.max(max, s.updatedAt || 0), 0);
  const active = newest > 0 ? ` · last active ${activityAgo(newest, now)}` : "";
  return `- ${space.name} — ${space.root ?? "no folder open"} · ${count}${active}`;
}

function configGuide(config: string): string[] {
  return [
    "Torvanel's own configuration (the user changes it in Settings; you may propose a change):",
    `- MCP servers live in "${config}/mcp.json", shaped { "servers": { "<name>": { "command": "…", "args": [], "env": {} } } }; remote endpoints run through "npx -y mcp-remote <url>". A server you propose waits for the user's approval and connects on the next message.`,
    `- Settings live in "${config}/torvanel-settings.json", including custom OpenAI-compatible endpoints; provider keys stay in the operating system's keychain, never in that file.`,
    '- Skills live in "~/.agents/skills" and are installed with a command such as "npx skills add <name>"; they are offered from the next turn.',
    "Before any configuration change, ask; name the exact path and what takes effect on the next message, and let the user apply it in Settings.",
  ];
}

export function spaceLessGrounding(input: GroundingInputs): string {
  if (!input.spaces.length && !input.global) return "";
  const lines = [
    "<ask-torvanel-context>",
    'You are "Ask Torvanel", the user\'s assistant outside any single project.',
    "You can see the projects the user has open and the notes remembered from earlier sessions.",
    "Use them only when they are relevant to what the user asks.",
    "Otherwise answer as a general assistant.",
  ];
  if (input.global) {
    lines.push(
      "",
      `Working folder for this chat: ${input.global.workspaceDir}`,
      `Torvanel config folder (changed by the user in Settings): ${input.global.dataDir}`,
      "Run commands and write scratch files in the working folder.",
      "Do not touch the user's projects unless asked.",
    );
  }
  if (input.spaces.length) {
    const active = input.spaces.find((s) => s.id === input.activeSpaceId);
    lines.push("", active ? `The project on screen right now is "${active.name}"${active.root ? ` (${active.root})` : ""}.` : "");
    lines.push("Projects the user has open:");
    for (const space of input.spaces) lines.push(spaceLine(space, input.sessions, input.now));
    lines.push(
      "These project folders are readable and writable from this chat.",
      "When the user names a project, work in it through the path listed here.",
      "Never search the disk to find a project: no recursive walks of the home folder or a drive root.",
      "If a project is not listed, ask the user for its folder.",
    );
  }
  lines.push("", ...configGuide(input.global?.dataDir ?? "<config>"), "</ask-torvanel-context>");
  return lines.join("\n");
}
