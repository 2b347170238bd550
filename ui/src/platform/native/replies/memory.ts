// The shapes of the memory commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const memoryItem = z.object({
  id: z.string(),
  kind: z.string(),
  scope: z.string(),
  projectKey: z.string(),
  projectName: z.optional(z.string()),
  title: z.string(),
  content: z.string(),
  tags: z.array(z.string()),
  sessionId: z.string(),
  messageIds: z.array(z.string()),
  hash: z.string(),
  createdAt: z.number(),
  updatedAt: z.number(),
  reinforcedAt: z.optional(z.number()),
  reinforcements: z.number(),
  importance: z.number(),
  source: z.string(),
});
export type MemoryItemReply = ReplyOf<typeof memoryItem>;

// Items newest first; `optIn` by project key.
export const memoryState = z.object({ enabled: z.boolean(), items: z.array(memoryItem), optIn: z.record(z.string(), z.boolean()) });
// Best first.
export const memoryHits = z.array(z.object({ item: memoryItem, score: z.number() }));
// The edited item, or null when no item had the id.
export const editedItem = z.nullable(memoryItem);
