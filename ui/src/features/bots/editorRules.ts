// The bot editor's form: filled from a bot (or the defaults of a new one), and turned back into
// the fields a save stores: only what changed for an existing bot, everything for a new one.
import { BOT_PALETTE, DEFAULT_BOT_ID } from "./builtins";
import { botLook } from "./look";
import type { Bot, BotFields, BotPermissionMode } from "./model";

export const DEFAULT_FACE_COLOR = "#F8F6FF";
export const DEFAULT_VISOR_COLOR = "#0B0A12";

export type PermissionChoice = "inherit" | "full" | "ask" | "approve-safe";

export interface EditorForm {
  name: string;
  role: string;
  description: string;
  starterPrompts: string;
  pinnedTab: boolean;
  iconId: string;
  avatarExpression: string;
  avatarHeadgear: string;
  avatarShell: string;
  color: string;
  faceColor: string;
  visorColor: string;
  systemPrompt: string;
  memory: string;
  sharedMemory: string;
  modelId: string;
  permission: PermissionChoice;
  teamEnabled: boolean;
  enabled: boolean;
}

// A random look for a new bot, from a seed of the time and a random number.
export function shuffledLook(at: number, random: () => number = Math.random) {
  return botLook({ seed: `${at}-${random()}` });
}

export function formFor(bot: Bot | null, sharedMemory: string, at: number, random: () => number = Math.random): EditorForm {
  const look = bot
    ? botLook({ seed: bot.avatarSeed, expression: bot.avatarExpression, headgear: bot.avatarHeadgear, shell: bot.avatarShell })
    : shuffledLook(at, random);
  return {
    name: bot?.name ?? "",
    role: bot?.role ?? "",
    description: bot?.description ?? "",
    starterPrompts: (bot?.starterPrompts ?? []).join("\n"),
    pinnedTab: bot?.pinnedTab ?? false,
    iconId: bot?.iconId ?? "bot",
    avatarExpression: look.expression,
    avatarHeadgear: look.headgear,
    avatarShell: look.shell,
    color: bot?.color ?? BOT_PALETTE[0],
    faceColor: bot?.avatarFaceColor ?? DEFAULT_FACE_COLOR,
    visorColor: bot?.avatarVisorColor ?? DEFAULT_VISOR_COLOR,
    systemPrompt: bot?.systemPrompt ?? "",
    memory: bot?.memory ?? "",
    sharedMemory,
    modelId: bot?.modelId ?? "",
    permission: bot?.permissionMode ?? "inherit",
    teamEnabled: bot?.teamEnabled ?? false,
    enabled: bot?.enabled ?? true,
  };
}

const colourOrNone = (value: string, fallback: string) => (value.trim().toLowerCase() === fallback.toLowerCase() ? null : value.trim());

// The face and visor colours are their defaults (case aside): resetting them would change nothing.
export const faceColoursAtDefaults = (form: Pick<EditorForm, "faceColor" | "visorColor">): boolean =>
  colourOrNone(form.faceColor, DEFAULT_FACE_COLOR) === null && colourOrNone(form.visorColor, DEFAULT_VISOR_COLOR) === null;

function allFields(form: EditorForm): BotFields {
  return {
    name: form.name.trim(),
    role: form.role.trim(),
    description: form.description,
    systemPrompt: form.systemPrompt,
    memory: form.memory,
    iconId: form.iconId,
    avatarExpression: form.avatarExpression,
    avatarHeadgear: form.avatarHeadgear,
    avatarShell: form.avatarShell,
    avatarFaceColor: colourOrNone(form.faceColor, DEFAULT_FACE_COLOR),
    avatarVisorColor: colourOrNone(form.visorColor, DEFAULT_VISOR_COLOR),
    color: form.color,
    modelId: form.modelId.trim() || null,
    permissionMode: form.permission === "inherit" ? null : (form.permission as BotPermissionMode),
    teamEnabled: form.teamEnabled,
    pinnedTab: form.pinnedTab,
    enabled: form.enabled,
    starterPrompts: form.starterPrompts
      .split("\n")
      .map((l) => l.trim())
      .filter(Boolean),
  };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// What a save stores. An existing bot keeps its name or role when the field was emptied, and
// only changed fields are sent; the default bot cannot be switched off here.
export function fieldsToSave(form: EditorForm, opened: EditorForm, botId: string | "new"): BotFields {
  const next = allFields(form);
  if (botId === "new") return next;
  const before = allFields(opened);
  const out: BotFields = {};
  for (const key of Object.keys(next) as (keyof BotFields)[]) if (!same(next[key], before[key])) (out as Record<string, unknown>)[key] = next[key];
  if (!out.name) delete out.name;
  if (!out.role) delete out.role;
  if (botId === DEFAULT_BOT_ID) delete out.enabled;
  return out;
}

export interface EditorOffers {
  enableSwitch: boolean;
  resetDefaults: boolean;
  deleteBot: boolean;
}

export function editorOffers(bot: Bot | null, customised: boolean): EditorOffers {
  return {
    enableSwitch: bot?.id !== DEFAULT_BOT_ID,
    resetDefaults: !!bot?.builtin && customised,
    deleteBot: !!bot && !bot.builtin,
  };
}

export function editorTitle(bot: Bot | null): string {
  return bot ? bot.name || "Configure Bot" : "Create New Bot";
}

// Whether anything in the form differs from what it was opened with.
export function formChanged(form: EditorForm, opened: EditorForm): boolean {
  return (Object.keys(form) as Array<keyof EditorForm>).some((k) => form[k] !== opened[k]);
}
