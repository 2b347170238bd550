// The shapes of the permission and redaction commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// A saved rule; `action` is "allow" or "deny".
export const permissionRule = z.object({ tool: z.string(), pattern: z.string(), action: z.string(), createdAt: z.number() });
export const permissionRules = z.array(permissionRule);
export type SavedPermissionRule = ReplyOf<typeof permissionRule>;

// "allow", "deny" or "ask", why, and how risky the call reads.
export const permissionDecision = z.object({
  action: z.string(),
  reason: z.string(),
  detail: z.optional(z.string()),
  risk: z.string(),
  target: z.string(),
});

// A session's sandbox and approval settings; `preset` once one was chosen.
export const permissionState = z.object({ sandbox: z.string(), approval: z.string(), preset: z.optional(z.string()) });
export type PermissionStateReply = ReplyOf<typeof permissionState>;

// The text with its secrets replaced.
export const redactedText = z.string();
