// A Conventional Commit subject written by the model from the staged changes: one request, and
// when the answer is not a valid subject line, one request to repair it.
import type { GroupEntry } from "./status";

export const COMMIT_TYPES = "feat, fix, docs, style, refactor, perf, test, build, ci, chore, revert";
const VALID = /^(feat|fix|docs|style|refactor|perf|test|build|ci|chore|revert)(\([^)]+\))?: .+/;
export const DIFF_LIMIT = 60_000;
export const INVALID_MESSAGE = "AI returned an invalid commit message. Try again or switch models.";

export const SYSTEM_PROMPT =
  "You write concise Conventional Commit subject lines in English. Return exactly one complete line, with no markdown, no quotes, no body, and no explanation.";

export function stagedFileList(entries: readonly Pick<GroupEntry, "path" | "statusCode" | "originalPath">[]): string {
  return entries.map((e) => (e.statusCode === "R" && e.originalPath ? `- R ${e.originalPath} -> ${e.path}` : `- ${e.statusCode} ${e.path}`)).join("\n");
}

export function commitPrompt(files: string, diff: string): string {
  const truncated = diff.length > DIFF_LIMIT;
  const shown = truncated ? diff.slice(0, DIFF_LIMIT) : diff;
  return [
    "Generate one complete commit message for the staged changes only.",
    "Format: type(scope): subject",
    `Allowed types: ${COMMIT_TYPES}.`,
    "Examples:",
    "- feat(source-control): generate commit messages",
    "- fix(git): handle staged diff errors",
    "- chore: update project metadata",
    "Use a short lowercase subject in imperative mood. Omit the scope if it would be vague.",
    "Do not stop after the type or an opening parenthesis; the line must include a subject after ': '.",
    truncated ? "The diff below was truncated; infer from the visible staged changes only." : "The full staged diff is included below.",
    "",
    "Staged files:",
    files,
    "",
    "Staged diff:",
    shown.trim() ? shown : "(No textual diff available.)",
  ].join("\n");
}

export function repairPrompt(line: string, files: string): string {
  return [
    "Repair this invalid Conventional Commit subject line.",
    `Invalid line: ${line || "(empty)"}`,
    "Return exactly one complete valid line in this format: type(scope): subject",
    `Allowed types: ${COMMIT_TYPES}.`,
    "If the scope is unclear, omit it and use: type: subject",
    "",
    "Staged files:",
    files,
  ].join("\n");
}

const FENCED = /^```[A-Za-z0-9_-]*\n([\s\S]*)\n```$/;

export function cleanAnswer(answer: string): string {
  let text = answer.trim();
  const fenced = FENCED.exec(text);
  if (fenced) text = fenced[1]!;
  const first = text.split(/\r?\n/).find((l) => l.trim()) ?? "";
  return first.trim().replace(/^["'`]+|["'`]+$/g, "");
}

export const isValidSubject = (line: string) => VALID.test(line);

// `ask` sends one request; `temperature` is what the request would use, when the model takes one.
export type AskModel = (request: { system: string; prompt: string; temperature: number }) => Promise<string>;

export async function writeCommitSubject(ask: AskModel, files: string, diff: string): Promise<string> {
  const first = cleanAnswer(await ask({ system: SYSTEM_PROMPT, prompt: commitPrompt(files, diff), temperature: 0.2 }));
  if (isValidSubject(first)) return first;
  const repaired = cleanAnswer(await ask({ system: SYSTEM_PROMPT, prompt: repairPrompt(first, files), temperature: 0 }));
  if (isValidSubject(repaired)) return repaired;
  throw new Error(INVALID_MESSAGE);
}
