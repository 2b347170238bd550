// The shapes of the git commands' replies, and the types the source-control and history views
// read them as.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

export const repoInfo = z.object({
  repoRoot: z.string(),
  branch: z.string(),
  upstream: z.nullable(z.string()),
  isDetached: z.boolean(),
});

export const changedFile = z.object({
  path: z.string(),
  originalPath: z.nullable(z.string()),
  indexStatus: z.string(),
  worktreeStatus: z.string(),
  staged: z.boolean(),
  unstaged: z.boolean(),
  untracked: z.boolean(),
  statusLabel: z.string(),
});

export const repoStatus = z.object({
  repoRoot: z.string(),
  branch: z.string(),
  upstream: z.nullable(z.string()),
  ahead: z.number(),
  behind: z.number(),
  isDetached: z.boolean(),
  // The status output passed the read cap, so the list is not every change.
  truncated: z.boolean(),
  changedFiles: z.array(changedFile),
});

// Both halves are null when the folder is in no repository.
export const panelSnapshot = z.object({ repo: z.nullable(repoInfo), status: z.nullable(repoStatus) });
export const resolvedRepo = z.nullable(repoInfo);

export const commitResult = z.object({ commitSha: z.string(), summary: z.string() });

export const commitLogEntry = z.object({
  sha: z.string(),
  shortSha: z.string(),
  author: z.string(),
  authorEmail: z.string(),
  timestampSecs: z.number(),
  parents: z.array(z.string()),
  subject: z.string(),
  filesChanged: z.number(),
  insertions: z.number(),
  deletions: z.number(),
});
export const commitLog = z.array(commitLogEntry);

export const commitFile = z.object({
  path: z.string(),
  originalPath: z.nullable(z.string()),
  status: z.string(),
  statusLabel: z.string(),
  added: z.number(),
  removed: z.number(),
  isBinary: z.boolean(),
});
export const commitFiles = z.array(commitFile);

export const branchEntry = z.object({
  name: z.string(),
  kind: z.string(),
  worktreePath: z.nullable(z.string()),
  isHead: z.boolean(),
  isDetached: z.boolean(),
});
export const branchList = z.object({ branches: z.array(branchEntry) });

export type RepoInfo = ReplyOf<typeof repoInfo>;
export type ChangedFile = ReplyOf<typeof changedFile>;
export type RepoStatus = ReplyOf<typeof repoStatus>;
export type PanelSnapshot = ReplyOf<typeof panelSnapshot>;
export type CommitLogEntry = ReplyOf<typeof commitLogEntry>;
export type CommitFile = ReplyOf<typeof commitFile>;
export type BranchEntry = ReplyOf<typeof branchEntry>;

// Both sides of one file; `fallbackPatch` is the patch text when the sides cannot be shown.
export const fileDiff = z.object({
  originalContent: z.string(),
  modifiedContent: z.string(),
  isBinary: z.boolean(),
  fallbackPatch: z.string(),
  // Of the patch only, never of the contents.
  truncated: z.boolean(),
});
export type FileDiff = ReplyOf<typeof fileDiff>;

// A patch as git wrote it; `truncated` when git wrote more than is kept.
export const patch = z.object({ diffText: z.string(), truncated: z.boolean() });
export type Patch = ReplyOf<typeof patch>;

// `remote` is null when the upstream is a local branch.
export const pushResult = z.object({ remote: z.nullable(z.string()), branch: z.string(), pushed: z.boolean() });

// The remote's URL, or null when the repository has none.
export const remoteUrl = z.nullable(z.string());
// What the merge did, in git's words.
export const mergeSummary = z.string();
