// A bot as the page holds it, and the pure rules around it: the badge colours derived from its
// colour, the mapping to and from the back end's record and patch, the fields of a new or
// duplicated bot, and the prompt prefix a bot's thread starts each turn with.
import { randomBase36 } from "../../platform/ids";
import type { BotRecord } from "../../platform/native/replies/bots";

export type BotPermissionMode = "ask" | "approve-safe" | "full";

export interface Bot {
  id: string;
  name: string;
  role: string;
  description: string;
  systemPrompt: string;
  memory: string;
  iconId: string;
  avatarExpression: string | null;
  avatarHeadgear: string | null;
  avatarShell: string | null;
  avatarFaceColor: string | null;
  avatarVisorColor: string | null;
  avatarSeed: string;
  color: string;
  badgeBg: string;
  borderHover: string;
  modelId: string | null;
  permissionMode: BotPermissionMode | null;
  teamEnabled: boolean;
  pinnedTab: boolean;
  starterPrompts: string[];
  builtin: boolean;
  enabled: boolean;
  createdAt: number;
  updatedAt: number;
}

// What a caller may set on a bot; everything else is derived or kept.
export type BotFields = Partial<
  Pick<
    Bot,
    | "name"
    | "role"
    | "description"
    | "systemPrompt"
    | "memory"
    | "iconId"
    | "avatarExpression"
    | "avatarHeadgear"
    | "avatarShell"
    | "avatarFaceColor"
    | "avatarVisorColor"
    | "color"
    | "modelId"
    | "permissionMode"
    | "teamEnabled"
    | "pinnedTab"
    | "enabled"
    | "starterPrompts"
  >
>;

const FALLBACK_RGB = [141, 94, 242] as const;
const FALLBACK_COLOR = "#8D5EF2";

function rgbOf(color: string): readonly [number, number, number] {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return FALLBACK_RGB;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function badgeColours(color: string, bg = 0.14, border = 0.42): { badgeBg: string; borderHover: string } {
  const [r, g, b] = rgbOf(color);
  return { badgeBg: `rgba(${r}, ${g}, ${b}, ${bg})`, borderHover: `rgba(${r}, ${g}, ${b}, ${border})` };
}

const READ_MODES: Readonly<Record<string, BotPermissionMode>> = { ask: "ask", custom: "ask", edits: "approve-safe", auto: "approve-safe", full: "full" };
const WRITE_MODES: Readonly<Record<BotPermissionMode, string>> = { ask: "ask", "approve-safe": "auto", full: "full" };

export const permissionFromApproval = (mode: unknown): BotPermissionMode | null => (typeof mode === "string" ? (READ_MODES[mode] ?? null) : null);
export const approvalFromPermission = (mode: BotPermissionMode | null | undefined): string => (mode ? WRITE_MODES[mode] : "ask");

export const newBotId = (at: number): string => `custom:${at.toString(36)}-${randomBase36().slice(0, 6)}`;

// A record of the back end's store in the page's form; none when it has no id.
export function botFromRecord(r: BotRecord): Bot | null {
  const id = r.id;
  if (!id) return null;
  const color = r.color || FALLBACK_COLOR;
  return {
    id,
    name: r.name,
    role: r.role,
    description: r.description,
    systemPrompt: r.systemPrompt,
    memory: r.memory,
    iconId: r.iconId || "bot",
    avatarExpression: r.avatarExpression ?? null,
    avatarHeadgear: r.avatarHeadgear ?? null,
    avatarShell: r.avatarShell ?? null,
    avatarFaceColor: r.avatarFaceColor ?? null,
    avatarVisorColor: r.avatarVisorColor ?? null,
    avatarSeed: id,
    color,
    ...badgeColours(color),
    modelId: r.modelId ?? null,
    permissionMode: permissionFromApproval(r.approvalMode),
    teamEnabled: r.teamEnabled ?? false,
    pinnedTab: r.pinnedTab ?? false,
    starterPrompts: r.starterPrompts ?? [],
    builtin: r.builtin,
    enabled: r.enabled,
    createdAt: r.createdAt,
    updatedAt: r.updatedAt,
  };
}

const PATCH_KEYS = [
  "name",
  "role",
  "description",
  "systemPrompt",
  "memory",
  "iconId",
  "color",
  "avatarExpression",
  "avatarHeadgear",
  "avatarShell",
  "avatarFaceColor",
  "avatarVisorColor",
  "modelId",
  "teamEnabled",
  "pinnedTab",
  "enabled",
  "starterPrompts",
] as const;

// Only what the caller set goes into the patch; a cleared field goes as null.
export function patchOf(fields: BotFields): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const key of PATCH_KEYS) if (key in fields) patch[key] = fields[key] ?? null;
  if ("permissionMode" in fields) patch.approvalMode = approvalFromPermission(fields.permissionMode);
  return patch;
}

const trimmedPrompts = (list: readonly string[] | undefined) => (list ?? []).map((p) => p.trim()).filter(Boolean);

export function newBot(fields: BotFields, id: string, at: number): Bot {
  const color = fields.color || FALLBACK_COLOR;
  return {
    id,
    name: fields.name?.trim() || "Custom Bot",
    role: fields.role?.trim() || "Custom Specialist",
    description: fields.description?.trim() ?? "",
    systemPrompt: fields.systemPrompt?.trim() ?? "",
    memory: fields.memory?.trim() ?? "",
    iconId: fields.iconId || "bot",
    avatarExpression: fields.avatarExpression ?? null,
    avatarHeadgear: fields.avatarHeadgear ?? null,
    avatarShell: fields.avatarShell ?? null,
    avatarFaceColor: fields.avatarFaceColor ?? null,
    avatarVisorColor: fields.avatarVisorColor ?? null,
    avatarSeed: id,
    color,
    ...badgeColours(color),
    modelId: fields.modelId ?? null,
    permissionMode: fields.permissionMode ?? null,
    teamEnabled: fields.teamEnabled ?? false,
    pinnedTab: fields.pinnedTab ?? false,
    starterPrompts: trimmedPrompts(fields.starterPrompts),
    builtin: false,
    enabled: true,
    createdAt: at,
    updatedAt: at,
  };
}

// Everything of the copied bot but its identity, under "<name> Copy" and not pinned.
export function duplicateFields(bot: Bot): BotFields {
  return {
    name: `${bot.name} Copy`,
    role: bot.role,
    description: bot.description,
    systemPrompt: bot.systemPrompt,
    memory: bot.memory,
    iconId: bot.iconId,
    avatarExpression: bot.avatarExpression,
    avatarHeadgear: bot.avatarHeadgear,
    avatarShell: bot.avatarShell,
    avatarFaceColor: bot.avatarFaceColor,
    avatarVisorColor: bot.avatarVisorColor,
    color: bot.color,
    modelId: bot.modelId,
    permissionMode: bot.permissionMode,
    teamEnabled: bot.teamEnabled,
    pinnedTab: false,
    starterPrompts: [...bot.starterPrompts],
  };
}

export function mergeFields(bot: Bot, fields: BotFields, at: number): Bot {
  const next: Bot = { ...bot, ...fields, updatedAt: at };
  if (fields.color !== undefined && fields.color !== bot.color) Object.assign(next, badgeColours(next.color));
  return next;
}

export function isCustomised(bot: Bot, defaults: Bot | null): boolean {
  if (!bot.builtin || !defaults) return false;
  const keys = ["name", "role", "description", "systemPrompt", "memory", "iconId", "color"] as const;
  return keys.some((k) => bot[k] !== defaults[k]) || bot.starterPrompts.join("\n") !== defaults.starterPrompts.join("\n");
}

// Put before a bot thread's system prompt: who the bot is, how it works, its instructions and
// the memories it reads.
export function botPromptPrefix(
  bot: Pick<Bot, "id" | "name" | "role" | "description" | "systemPrompt" | "memory">,
  sharedMemory: string,
  threadId: string,
): string {
  const description = bot.description.trim() ? ` ${bot.description.trim()}` : "";
  const blocks = [
    `# You are ${bot.name}\nYou are **${bot.name}**, a persistent AI teammate (${bot.role}).${description}\nYour permanent thread id is \`${threadId}\`.`,
    "## How you work\n- Communicate like a capable teammate: direct, concise, and focused on results rather than narrating every step.\n- Report what you found, what you changed, and anything that needs the user's decision.",
  ];
  if (bot.systemPrompt.trim()) blocks.push(`## Standing Instructions\n${bot.systemPrompt.trim()}`);
  if (bot.memory.trim()) blocks.push(`<memory scope="bot:${bot.id}">\n${bot.memory.trim()}\n</memory>`);
  if (sharedMemory.trim()) blocks.push(`<shared-memory>\n${sharedMemory.trim()}\n</shared-memory>`);
  return blocks.join("\n\n");
}
