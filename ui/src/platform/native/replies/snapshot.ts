// The shapes of the workspace snapshot commands' replies (what a run changed, file by file).
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const diffEntry = z.object({
  file: z.string(),
  // "added", "modified", "deleted", "renamed" or "typechange".
  status: z.string(),
  additions: z.number(),
  deletions: z.number(),
});
export const diffEntries = z.array(diffEntry);

export const fileDiff = z.object({
  file: z.string(),
  isBinary: z.boolean(),
  originalContent: z.string(),
  modifiedContent: z.string(),
  truncated: z.boolean(),
});

export type DiffEntry = ReplyOf<typeof diffEntry>;
export type FileDiff = ReplyOf<typeof fileDiff>;

// The hash of the snapshot just taken.
export const snapshotHash = z.string();
// A folder of the workspace's snapshot cache.
export const folder = z.string();

// The run whose changes wait for review, or null when none waits.
export const pendingReview = z.nullable(z.object({ hash: z.string(), session_id: z.string(), timestamp: z.number() }));

// The snapshot cache across every workspace, and what clearing it gave back; runs waiting for
// review keep their snapshots.
export const cacheStats = z.object({ bytes: z.number(), repos: z.number(), pending: z.number() });
export const cacheCleared = z.object({ bytesReclaimed: z.number(), removed: z.number(), preservedPending: z.number() });
export type CacheStats = ReplyOf<typeof cacheStats>;
export type CacheCleared = ReplyOf<typeof cacheCleared>;
