// The page's search tools: content search through the back end's grep, the semantic search
// command with a grep fallback, file finding by glob and directory listing.
import { native } from "../../../../platform/native/native";
import type { DirEntry } from "../../../../platform/native/replies/files";
import type { CommandRun } from "../../../../platform/native/replies/shell";
import { shellQuote } from "../../../../platform/strings";
import { readablePath, type Context } from "./pathGuard";
import { errorMessage, fail, firstText, ok, text, type ToolResult } from "./results";

export const GREP_MAX_RESULTS = 100;
export const GLOB_MAX_RESULTS = 100;
export const GLOB_TIME_LIMIT_MS = 5000;
export const LIST_MAX_ENTRIES = 200;
const SEMANTIC_TIME_LIMIT_S = 8;
// The semantic search command, then its short name.
const SEMANTIC_COMMANDS = ["torvgrep", "tvgrep"];

// The folder a search starts from: the resolved `path`, else the effective root.
async function searchRoot(ctx: Context): Promise<{ ok: true; path: string } | { ok: false; error: string }> {
  const given = text(ctx.call.args.path).trim();
  if (given) return readablePath(ctx, given);
  return ctx.effectiveRoot ? { ok: true, path: ctx.effectiveRoot } : { ok: false, error: "No workspace root" };
}

const REGEX_META = /[.*+?^${}()|[\]\\]/g;
export const escapeRegex = (s: string) => s.replace(REGEX_META, "\\$&");

// Whether a query is written as a regular expression: an alternation, an escaped
// metacharacter, a bracket class, a quantifier after an atom, a counted repetition, a group
// or an anchor. "a.b" and "what?" read as plain text.
export function looksLikeRegex(q: string): boolean {
  return (
    /^\||[^|\\]\|[^|]/.test(q) ||
    /\\[.*+?^${}()|[\]\\/dDwWsSbB]/.test(q) ||
    /\[[^\]]+\]/.test(q) ||
    /[^\\*?+|(^]\*/.test(q) ||
    /[^\\+]\+/.test(q) ||
    /\{\d+(,\d*)?\}/.test(q) ||
    /(^|[^\\])\([^)]*\)/.test(q) ||
    q.startsWith("^") ||
    q.endsWith("$")
  );
}

function compiles(pattern: string): boolean {
  try {
    new RegExp(pattern);
    return true;
  } catch {
    return false;
  }
}

// The pattern sent to grep, and whether a query meant as a regex had to be searched literally.
export function grepPattern(query: string, explicit: unknown): { pattern: string; invalidRegex: boolean } {
  const meant = typeof explicit === "boolean" ? explicit : looksLikeRegex(query);
  if (!meant) return { pattern: escapeRegex(query), invalidRegex: false };
  return compiles(query) ? { pattern: query, invalidRegex: false } : { pattern: escapeRegex(query), invalidRegex: true };
}

const MATCH_ALL = new Set(["", "**", "*", "**/*"]);

// Include globs as given (lists, comma-separated entries), each with its second form: "src/**/*.ts"
// also searches "src/*.ts", "*.ts" also "**/*.ts". Match-all globs filter nothing and are dropped.
export function expandIncludes(given: unknown): string[] {
  const entries = (Array.isArray(given) ? given : [given]).filter((g): g is string => typeof g === "string");
  const out: string[] = [];
  const add = (g: string) => {
    if (!MATCH_ALL.has(g) && !out.includes(g)) out.push(g);
  };
  for (const entry of entries) {
    for (const piece of entry.split(",")) {
      const glob = piece.trim().replace(/\\/g, "/").replace(/^\.\//, "");
      if (MATCH_ALL.has(glob)) continue;
      add(glob);
      if (glob.includes("**")) {
        const second = glob.includes("/**/") ? glob.replace("/**/", "/") : glob.replace("**/", "/");
        add(second.replace(/^\/+/, ""));
      } else add(`**/${glob}`);
    }
  }
  return out;
}

export async function grepSearch(ctx: Context): Promise<ToolResult> {
  const { args } = ctx.call;
  const query = firstText(args, "query", "pattern");
  if (!query.trim()) return fail("grep_search needs a non-empty `query`. Narrow it with `path` and `includes` (`*.ts,*.tsx`).");
  const root = await searchRoot(ctx);
  if (!root.ok) return fail(root.error);
  const { pattern, invalidRegex } = grepPattern(query, args.isRegex ?? args.regex);
  const globs = expandIncludes(args.includes ?? args.glob ?? args.globs);
  const answer = await native.grep({ pattern, root: root.path, glob: globs.length ? globs : undefined, maxResults: GREP_MAX_RESULTS });
  const hits = answer.hits.slice(0, GREP_MAX_RESULTS);
  const result: Record<string, unknown> = { hits, truncated: answer.truncated || answer.hits.length > hits.length, files_scanned: answer.files_scanned };
  if (hits.length === 0 && globs.length) {
    result.note = `No matches for ${JSON.stringify(query)} with include filters ${JSON.stringify(globs)} (${answer.files_scanned} files scanned). Retry without \`includes\`, or check the extension/folder.`;
  } else if (invalidRegex) result.note = "Query was not a valid regex; searched literally.";
  return ok(result);
}

const STOP_WORDS = new Set(["the", "and", "for", "with", "that", "this", "from", "where", "what", "how"]);

// The grep pattern a question falls back to: its first four telling words as alternatives.
export function questionPattern(question: string): string {
  const words = question
    .replace(/[^\p{L}\p{N}_\s]/gu, " ")
    .split(/\s+/)
    .filter((w) => w.length >= 3 && !STOP_WORDS.has(w.toLowerCase()))
    .slice(0, 4);
  return words.length ? words.join("|") : ".*";
}

function excludedPaths(given: unknown): string[] {
  const list = Array.isArray(given) ? given : typeof given === "string" ? given.split(",") : [];
  return list
    .filter((p): p is string => typeof p === "string")
    .map((p) => p.trim())
    .filter(Boolean);
}

// The semantic search command when it is installed (each argument quoted, so a question is
// never read by the shell), else a plain grep for the question's words.
export async function semanticSearch(ctx: Context): Promise<ToolResult> {
  const { args } = ctx.call;
  const question = firstText(args, "question", "query");
  if (!question.trim()) return fail("torvgrep needs a non-empty `question`.");
  const root = await searchRoot(ctx);
  if (!root.ok) return fail(root.error);
  const excludes = excludedPaths(args.excludePaths);
  const limit = Math.max(1, Math.floor(Number(args.maxResults) || 5));
  const tail = [shellQuote(question), ".", ...excludes.flatMap((p) => ["--exclude", shellQuote(p)])].join(" ");
  for (const name of SEMANTIC_COMMANDS) {
    const command = `${name} ${tail}`;
    let run: CommandRun;
    try {
      run = await native.runCommand(command, root.path, SEMANTIC_TIME_LIMIT_S);
    } catch {
      continue;
    }
    const { stdout, stderr } = run;
    const code = run.exit_code;
    if ((code === 0 || code === 2) && (stdout.trim() || stderr.trim())) {
      return { success: true, result: (stdout.trim() ? stdout : stderr).trim(), command, stdout, stderr, exitCode: code };
    }
  }
  const answer = await native.grep({ pattern: questionPattern(question), root: root.path, maxResults: 25 });
  const hits = answer.hits.filter((h) => !excludes.some((p) => h.path.includes(p)));
  return ok({ hits: hits.slice(0, limit) });
}

// Files by glob under the effective root; a search that runs past its limit answers no hits
// rather than holding the turn.
export async function findByName(ctx: Context): Promise<ToolResult> {
  const pattern = text(ctx.call.args.pattern).trim() || "*";
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`glob search timed out after ${GLOB_TIME_LIMIT_MS}ms`)), GLOB_TIME_LIMIT_MS);
  });
  try {
    const answer = await Promise.race([native.glob(pattern, ctx.effectiveRoot ?? "", GLOB_MAX_RESULTS), limit]);
    const hits = answer.hits.slice(0, GLOB_MAX_RESULTS);
    return ok({ ...answer, hits, truncated: answer.truncated || answer.hits.length > hits.length });
  } catch (e) {
    console.warn("[DesktopToolExecutor] find_by_name fallback:", e);
    return ok({ hits: [], truncated: true, error: errorMessage(e) });
  } finally {
    clearTimeout(timer);
  }
}

// Folders that hold dependencies, build output or caches: a listing skips them whole.
export const SKIPPED_FOLDERS = new Set([
  "node_modules",
  ".git",
  "dist",
  "build",
  "out",
  ".next",
  ".nuxt",
  ".svelte-kit",
  "target",
  "vendor",
  "__pycache__",
  ".venv",
  "venv",
  "coverage",
  ".turbo",
  ".cache",
]);

async function readEntries(folder: string): Promise<DirEntry[] | null> {
  try {
    const list = await native.readDir(folder, { gitDecorations: true });
    const dirs = list.filter((e) => e.kind === "dir").sort((a, b) => a.name.localeCompare(b.name));
    const rest = list.filter((e) => e.kind !== "dir").sort((a, b) => a.name.localeCompare(b.name));
    return [...dirs, ...rest];
  } catch {
    return null;
  }
}

// The folder and its direct sub-folders, depth first, without ignored entries and the
// dependency and build folders, up to the entry limit.
async function walkTwoLevels(root: string): Promise<{ entries: Array<{ path: string; kind: string }>; truncated: boolean }> {
  const entries: Array<{ path: string; kind: string }> = [];
  const visit = async (folder: string, prefix: string, depth: number): Promise<boolean> => {
    const list = await readEntries(folder);
    for (const entry of list ?? []) {
      if (entry.gitignored) continue;
      const isDir = entry.kind === "dir";
      if (isDir && SKIPPED_FOLDERS.has(entry.name)) continue;
      if (entries.length >= LIST_MAX_ENTRIES) return false;
      const rel = prefix + entry.name;
      entries.push(isDir ? { path: `${rel}/`, kind: "dir" } : { path: rel, kind: entry.kind });
      if (isDir && depth === 0 && !(await visit(`${folder.replace(/\/+$/, "")}/${entry.name}`, `${rel}/`, 1))) return false;
    }
    return true;
  };
  const complete = await visit(root, "", 0);
  return { entries, truncated: !complete };
}

export async function listDir(ctx: Context): Promise<ToolResult> {
  const root = await searchRoot(ctx);
  if (!root.ok) return fail(root.error);
  const recursive = ctx.call.args.recursive === true || ctx.call.args.recursive === "true";
  if (recursive) return ok(await walkTwoLevels(root.path));
  return ok(await native.readDir(root.path, { gitDecorations: true }));
}
