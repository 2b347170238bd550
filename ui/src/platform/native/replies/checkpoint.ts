// The shapes of the file checkpoint commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// The new checkpoint's id.
export const snapshotId = z.string();

export const summary = z.object({
  id: z.string(),
  created_at: z.string(),
  file_count: z.number(),
  total_bytes: z.number(),
});
export const summaries = z.array(summary);

// How many files the restore wrote back.
export const restoredCount = z.number();
export const deleted = z.null();

export type CheckpointSummary = ReplyOf<typeof summary>;
