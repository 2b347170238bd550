// The shapes of the control plane commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// A session's journal: its last event's number, time and type (null when it had none).
export const journalSession = z.object({
  sessionId: z.string(),
  lastSeq: z.number(),
  updatedAtMs: z.number(),
  lastEventType: z.nullable(z.string()),
});

// The control server as it runs now; empty texts and no subscribers while it is off.
// `dockRunning`: the back end's own dock (--dock) is this desktop's connection to the cloud.
export const status = z.object({
  enabled: z.boolean(),
  bindLan: z.boolean(),
  url: z.string(),
  token: z.string(),
  tokenPath: z.string(),
  bind: z.string(),
  subscribers: z.number(),
  sessions: z.array(journalSession),
  dockRunning: z.boolean(),
});
export type ControlStatus = ReplyOf<typeof status>;

// Where the server listens after the change; empty texts once it is off.
export const configured = z.object({ enabled: z.boolean(), url: z.string(), bind: z.string() });
