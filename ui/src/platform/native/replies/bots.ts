// The shapes of the bot commands' replies: a bot as the store keeps it, the registry, and the
// settings a bot's run takes.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

const texts = z.array(z.string());
const toolScope = z.object({ allow: z.optional(texts), deny: z.optional(texts) });

// Empty lists and the flags `teamEnabled` and `pinnedTab` when false are left out, like every
// member the bot has no value for.
export const botRecord = z.object({
  id: z.string(),
  name: z.string(),
  role: z.string(),
  description: z.string(),
  systemPrompt: z.string(),
  memory: z.string(),
  iconId: z.string(),
  color: z.string(),
  builtin: z.boolean(),
  enabled: z.boolean(),
  modelId: z.optional(z.string()),
  fallbackModels: z.optional(texts),
  // "ask", "edits", "auto", "full" or "custom".
  approvalMode: z.optional(z.string()),
  alwaysAllow: z.optional(texts),
  toolScope: z.optional(toolScope),
  workingDir: z.optional(z.string()),
  section: z.optional(z.string()),
  starterPrompts: z.optional(texts),
  teamEnabled: z.optional(z.boolean()),
  pinnedTab: z.optional(z.boolean()),
  avatarExpression: z.optional(z.string()),
  avatarHeadgear: z.optional(z.string()),
  avatarShell: z.optional(z.string()),
  avatarFaceColor: z.optional(z.string()),
  avatarVisorColor: z.optional(z.string()),
  createdAt: z.number(),
  updatedAt: z.number(),
});
export type BotRecord = ReplyOf<typeof botRecord>;

export const registry = z.object({ bots: z.array(botRecord), sharedMemory: z.string(), schemaVersion: z.optional(z.number()) });
// No bot has the id.
export const maybeBot = z.nullable(botRecord);
// False when no bot had the id.
export const deleted = z.boolean();
export const promptPrefix = z.string();

// How a bot's run is set up: its approval mode as a permission mode ("ask", "approveSafe" or
// "full"), its model and tools.
export const runSettings = z.object({
  botId: z.string(),
  approvalMode: z.string(),
  permissionMode: z.string(),
  modelId: z.nullable(z.string()),
  fallbackModels: texts,
  toolScope: z.nullable(toolScope),
  alwaysAllow: texts,
  workingDir: z.nullable(z.string()),
});
