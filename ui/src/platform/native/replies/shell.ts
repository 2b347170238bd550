// The shapes of the shell commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const backgroundEntry = z.object({
  handle: z.number(),
  command: z.string(),
  cwd: z.nullable(z.string()),
  started_at_ms: z.number(),
  exited: z.boolean(),
  exit_code: z.nullable(z.number()),
});

export const shellBgList = z.array(backgroundEntry);

// A run to its end; one that outlived its wait is `detached` and keeps running under `handle`.
const runFields = {
  stdout: z.string(),
  stderr: z.string(),
  exit_code: z.nullable(z.number()),
  timed_out: z.boolean(),
  truncated: z.boolean(),
  detached: z.optional(z.boolean()),
  handle: z.optional(z.number()),
};
export const commandRun = z.object(runFields);
export type CommandRun = ReplyOf<typeof commandRun>;
// A run in a persistent session, with the folder the session is in afterwards.
export const sessionRun = z.object({ ...runFields, cwd_after: z.string() });

// The handle of a new session or background command.
export const handle = z.number();

// The output captured since an offset: `dropped` bytes fell out of the buffer before it.
export const backgroundLogs = z.object({
  bytes: z.string(),
  next_offset: z.number(),
  dropped: z.number(),
  exited: z.boolean(),
  exit_code: z.nullable(z.number()),
});
export type BackgroundLogs = ReplyOf<typeof backgroundLogs>;
