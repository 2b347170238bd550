// The shapes of the agent harness commands' replies.
import * as z from "zod/mini";

// "sent", "turn-ended" or "failed"; a failure says why.
export const steer = z.object({ status: z.string(), message: z.optional(z.string()) });
// Whether the session had a running turn to compact, or is running one.
export const sessionFlag = z.boolean();

// A safety check's verdict; a refusal says why.
export const safetyCheck = z.object({ ok: z.boolean(), reason: z.optional(z.string()) });

// The id of the mutation turn just opened.
export const turnId = z.string();

export const fileMutation = z.object({
  path: z.string(),
  // "create", "modify" or "delete".
  kind: z.string(),
  previousContent: z.optional(z.string()),
  skippedBinaryOrLarge: z.boolean(),
  timestamp: z.number(),
});
export const mutationTurns = z.array(z.object({ turnId: z.string(), sessionId: z.string(), startedAt: z.number(), mutations: z.array(fileMutation) }));
export const rollback = z.object({ turnId: z.string(), restored: z.array(z.string()), deleted: z.array(z.string()), skipped: z.array(z.string()) });

// Whether there was something to act on: a waiter to answer, a turn to stop, an item to delete.
export const found = z.boolean();
// Text made for the system prompt.
export const promptText = z.string();
// The new control token.
export const token = z.string();
