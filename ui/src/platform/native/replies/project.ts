// The shapes of the project commands' replies: verification checks, artifacts, the workspace
// grep, the repository index and the project's instructions and brief.
import * as z from "zod/mini";

import type { ReplyOf } from "../reply";
import { grepMatch } from "./files";

// A check to run; `timeoutMs` only on a caller's own check.
export const verificationCommand = z.object({ id: z.string(), label: z.string(), command: z.string(), timeoutMs: z.optional(z.number()) });
export type VerificationCommand = ReplyOf<typeof verificationCommand>;
// `packageManager` for a node project only.
export const verificationDiscovery = z.object({ project: z.string(), packageManager: z.optional(z.string()), checks: z.array(verificationCommand) });

export const verificationFailure = z.object({
  file: z.optional(z.string()),
  line: z.optional(z.number()),
  column: z.optional(z.number()),
  code: z.optional(z.string()),
  message: z.string(),
});
export const verificationCheck = z.object({
  id: z.string(),
  label: z.string(),
  command: z.string(),
  // "passed", "failed" or "inconclusive"; so is the report's `overall`.
  status: z.string(),
  exitCode: z.nullable(z.number()),
  durationMs: z.number(),
  summary: z.string(),
  failures: z.array(verificationFailure),
  stdoutTail: z.optional(z.string()),
  stderrTail: z.optional(z.string()),
});
// `reason` only on a run that ended before any check ran.
export const verificationReport = z.object({
  overall: z.string(),
  project: z.string(),
  packageManager: z.optional(z.string()),
  checks: z.array(verificationCheck),
  reason: z.optional(z.string()),
});
export type VerificationReport = ReplyOf<typeof verificationReport>;

export const evalReport = z.object({
  passed: z.number(),
  total: z.number(),
  results: z.array(z.object({ name: z.string(), passed: z.boolean(), durationMs: z.number(), error: z.optional(z.string()) })),
});

// `kind`: "file", "preview", "report", "image" or "diff".
export const artifact = z.object({
  id: z.string(),
  path: z.string(),
  title: z.string(),
  kind: z.string(),
  summary: z.optional(z.string()),
  tool: z.optional(z.string()),
  sessionId: z.optional(z.string()),
  createdAt: z.number(),
  updatedAt: z.number(),
});
export const artifacts = z.array(artifact);
export type Artifact = ReplyOf<typeof artifact>;
// Whether there was such an artifact.
export const artifactDeleted = z.boolean();

// How a query is searched: the pattern, "literal" or "regex", and why it cannot run.
export const grepPlan = z.object({ pattern: z.string(), mode: z.string(), escaped: z.boolean(), caseSensitive: z.boolean(), error: z.optional(z.string()) });
export const workspaceGrep = z.object({
  hits: z.array(grepMatch),
  truncated: z.boolean(),
  filesScanned: z.number(),
  plan: grepPlan,
});

const symbol = z.object({ name: z.string(), kind: z.string(), line: z.number() });
const indexedFile = z.object({ path: z.string(), language: z.string(), symbols: z.array(symbol), imports: z.array(z.string()) });
export const repoIndex = z.object({
  version: z.number(),
  generatedAt: z.number(),
  truncated: z.boolean(),
  timedOut: z.optional(z.boolean()),
  scannedFiles: z.number(),
  files: z.array(indexedFile),
  importers: z.record(z.string(), z.array(z.string())),
  entryPoints: z.array(z.string()),
});

// One answer for every operation; each fills its own keys: "summary" the counts, "search" the
// query and results, "importers" and "file_symbols" the path and its importers or file,
// "entry_points" the entry points.
export const repoIndexAnswer = z.object({
  operation: z.string(),
  truncated: z.boolean(),
  generatedAt: z.number(),
  files: z.optional(z.number()),
  scannedFiles: z.optional(z.number()),
  symbols: z.optional(z.number()),
  imports: z.optional(z.number()),
  byLanguage: z.optional(z.record(z.string(), z.number())),
  topFiles: z.optional(z.array(z.object({ path: z.string(), importers: z.number(), symbols: z.number() }))),
  entryPoints: z.optional(z.array(z.string())),
  path: z.optional(z.string()),
  importers: z.optional(z.array(z.string())),
  file: z.optional(z.nullable(indexedFile)),
  query: z.optional(z.string()),
  total: z.optional(z.number()),
  results: z.optional(
    z.array(
      z.object({
        path: z.string(),
        // "path" or "symbol"; a symbol match names it.
        match: z.string(),
        name: z.optional(z.string()),
        kind: z.optional(z.string()),
        line: z.optional(z.number()),
        importers: z.number(),
      }),
    ),
  ),
});
export type RepoIndexAnswer = ReplyOf<typeof repoIndexAnswer>;

// The map's text: a line per file with its symbols.
export const repoMap = z.string();

// The instruction files that apply, workspace and user ones.
export const instructions = z.array(z.object({ path: z.string(), content: z.string(), source: z.string() }));

// The brief's Markdown.
export const briefText = z.string();
// A write that did not happen says why.
export const briefWrite = z.object({ ok: z.boolean(), path: z.optional(z.string()), markdown: z.optional(z.string()), reason: z.optional(z.string()) });
// Null when the prompt did not call for a brief or one exists.
export const briefMaybeWritten = z.nullable(briefWrite);
