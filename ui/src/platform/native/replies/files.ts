// The shapes of the file and workspace commands' replies.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";

// A text file's content, or why it is not shown as text: binary, or past the read limit.
export const readText = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("text"), content: z.string(), size: z.number(), mtime: z.number() }),
  z.object({ kind: z.literal("binary"), size: z.number() }),
  z.object({ kind: z.literal("toolarge"), size: z.number(), limit: z.number() }),
]);
export type ReadText = ReplyOf<typeof readText>;

export const readBytes = z.object({ content: z.array(z.number()), size: z.number(), mtime: z.number() });

// "symlink" only for a link; sizes and times are the followed target's.
export const stat = z.object({ size: z.number(), mtime: z.number(), kind: z.string() });
export type Stat = ReplyOf<typeof stat>;

export const dirEntry = z.object({
  name: z.string(),
  // "dir" or "file"; "symlink" only for a link whose target cannot be examined.
  kind: z.string(),
  size: z.number(),
  mtime: z.number(),
  gitignored: z.boolean(),
});
export const dirEntries = z.array(dirEntry);
export type DirEntry = ReplyOf<typeof dirEntry>;

// The saved file's modification time in ms (0 when it cannot be read back).
export const writtenMtime = z.number();
export const path = z.string();

export const fileList = z.object({ files: z.array(z.string()), truncated: z.boolean() });

export const searchHit = z.object({ path: z.string(), rel: z.string(), name: z.string(), is_dir: z.boolean() });
export const searchHits = z.object({ hits: z.array(searchHit), truncated: z.boolean() });
export type SearchHit = ReplyOf<typeof searchHit>;

export const globHits = z.object({ hits: z.array(z.object({ path: z.string(), rel: z.string() })), truncated: z.boolean() });

export const grepMatch = z.object({ path: z.string(), rel: z.string(), line: z.number(), text: z.string() });
export const grepResult = z.object({ hits: z.array(grepMatch), truncated: z.boolean(), files_scanned: z.number() });
export type GrepMatch = ReplyOf<typeof grepMatch>;
export type GrepResult = ReplyOf<typeof grepResult>;

// The application's data folder and the folder the global chat works in.
export const appPaths = z.object({ dataDir: z.string(), workspaceDir: z.string() });

// A skill: a folder holding a SKILL.md; `content` is null when the file could not be read.
export const skill = z.object({
  id: z.string(),
  name: z.string(),
  description: z.string(),
  path: z.string(),
  content: z.nullable(z.string()),
  disableModelInvocation: z.boolean(),
  allowedTools: z.array(z.string()),
  scope: z.string(),
  source: z.string(),
});
export const skills = z.array(skill);

// The content of a file read as text; null for a binary or oversized one.
export const textOf = (read: ReadText): string | null => (read.kind === "text" ? read.content : null);
