// The shapes of the chat sessions store's replies: conversations, their messages and ledgers,
// and the workspace sessions with their pane layouts.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// The model id last chosen, or null when none was.
export const lastModel = z.nullable(z.string());

// A conversation as stored; the optional keys are there only when set.
export const conversation = z.object({
  id: z.string(),
  title: z.string(),
  spaceId: z.string(),
  createdAt: z.number(),
  updatedAt: z.number(),
  archived: z.optional(z.boolean()),
  isSideThread: z.optional(z.boolean()),
  parentSessionId: z.optional(z.string()),
  readOnly: z.optional(z.boolean()),
  botId: z.optional(z.string()),
  worktreePath: z.optional(z.string()),
  worktreeBranch: z.optional(z.string()),
  deviceTarget: z.optional(z.string()),
  deviceDistro: z.optional(z.string()),
});
export const conversations = z.object({
  sessions: z.array(conversation),
  actives: z.array(z.object({ spaceId: z.string(), sessionId: z.nullable(z.string()) })),
  legacyActiveId: z.nullable(z.string()),
});
export type StoredConversation = ReplyOf<typeof conversation>;

// The page's own message objects, kept as it saved them; null when the conversation has none.
export const messages = z.nullable(z.array(z.unknown()));
// The page's own ledger entries, kept as it saved them.
export const ledger = z.array(z.unknown());

export const workspaceSession = z.object({
  id: z.string(),
  spaceId: z.string(),
  title: z.string(),
  kind: z.string(),
  worktreePath: z.nullable(z.string()),
  createdAt: z.number(),
  updatedAt: z.number(),
  archived: z.boolean(),
  closed: z.boolean(),
  visibilityBeforeArchive: z.nullable(z.string()),
  forkedFromSessionId: z.nullable(z.string()),
  forkedFromConversationId: z.nullable(z.string()),
});
export type WorkspaceSession = ReplyOf<typeof workspaceSession>;

export const workspaceSessions = z.object({
  sessions: z.array(workspaceSession),
  actives: z.array(z.object({ spaceId: z.string(), sessionId: z.nullable(z.string()) })),
  activeConversations: z.array(z.object({ workspaceSessionId: z.string(), conversationId: z.nullable(z.string()) })),
});

export const adopted = z.object({ session: workspaceSession, reparentedConversations: z.number(), created: z.boolean() });

// The saved layout text and focused pane, or null when the workspace session has none.
export const layout = z.nullable(z.object({ layoutJson: z.string(), focusedLeafId: z.number() }));
