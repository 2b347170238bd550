// The shapes of the shell commands' replies.
import * as z from "zod/mini";

export const backgroundEntry = z.object({
  handle: z.number(),
  command: z.string(),
  cwd: z.nullable(z.string()),
  started_at_ms: z.number(),
  exited: z.boolean(),
  exit_code: z.nullable(z.number()),
});

export const shellBgList = z.array(backgroundEntry);
