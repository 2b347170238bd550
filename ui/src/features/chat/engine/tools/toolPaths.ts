// Where the page's own tools may reach: the roots of a call, lexical path resolution under
// them, and the refusals that come before any tool runs.

export const NO_ROOT_MESSAGE = "Open a project folder to use local tools (files, shell, search). Chat works without one.";
export const SESSION_DB_MESSAGE = "torvanel-sessions.db is Torvanel's live session database and cannot be read or edited by a tool.";

// Tools that work without a project folder.
export const ROOT_FREE_TOOLS = new Set([
  "ask_user",
  "notify",
  "load_skill",
  "list_skills",
  "__model_relay",
  "delegate_task",
  "blackboard_post",
  "blackboard_write",
  "blackboard_read",
  "call_connector",
  "browser",
  "mcp_call",
  "mcp_call_tool",
  "mcp_list",
  "mcp_add_server",
]);

export const pathEscapeMessage = (path: string) => `PATH_ESCAPES_WORKSPACE: ${JSON.stringify(path)} resolves outside the workspace root — refused.`;

export interface CallRoots {
  roots: string[];
  effectiveRoot: string | null;
  baseCwd: string | null;
}

// The workspace root first, then the allowed roots; blanks and repeats dropped.
export function callRoots(workspaceRoot: string | null | undefined, allowedRoots: readonly unknown[] | null | undefined, cwd?: string | null): CallRoots {
  const roots: string[] = [];
  for (const r of [workspaceRoot, ...(allowedRoots ?? [])]) {
    const t = typeof r === "string" ? r.trim() : "";
    if (t && !roots.includes(t)) roots.push(t);
  }
  const effectiveRoot = roots[0] ?? null;
  const base = typeof cwd === "string" && cwd.trim() ? cwd.trim() : effectiveRoot;
  return { roots, effectiveRoot, baseCwd: base };
}

const isAbsolute = (p: string) => p.startsWith("/") || /^[A-Za-z]:\//.test(p);

// Drops "." segments and lets ".." remove the previous one; null when ".." climbs above the
// start of the path.
export function normalizePosix(path: string): string | null {
  const p = path.replace(/\\/g, "/");
  const drive = /^[A-Za-z]:/.exec(p)?.[0] ?? "";
  const rest = p.slice(drive.length);
  const absolute = rest.startsWith("/");
  const out: string[] = [];
  for (const seg of rest.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else out.push(seg);
  }
  return drive + (absolute ? "/" : "") + out.join("/");
}

// Whether `path` is `root` or lies under it, compared without case at a separator boundary
// ("/a/bc" is not under "/a/b"). The answer is the path spelt with the root's own letters, so
// a path that matched only by case still names a file inside the root on a file system that
// tells cases apart; null when it is not under the root.
export function withinRoot(path: string, root: string): string | null {
  const r = root.length > 1 && root.endsWith("/") ? root.slice(0, -1) : root;
  let p = path.toLowerCase();
  let l = r.toLowerCase();
  // A letter whose lower case is longer would shift the cut below; such names compare exactly.
  if (p.length !== path.length || l.length !== r.length) [p, l] = [path, r];
  if (p === l) return r;
  const prefix = l === "/" ? "/" : `${l}/`;
  return p.startsWith(prefix) ? r + path.slice(r.length) : null;
}

export const isWithin = (path: string, root: string) => withinRoot(path, root) !== null;

// A chat without a project folder, or one whose folder is the global chat's or a scratch
// folder, may reach absolute paths outside its roots (the guard still judges each one).
export function isScratchRoot(workspaceRoot: string | null | undefined): boolean {
  const root = (workspaceRoot ?? "").trim().toLowerCase();
  return !root || root.includes("ask-torvanel") || root.includes("scratch");
}

export type Resolved = { ok: true; path: string; outside: boolean } | { ok: false; error: string };

const firstWithin = (path: string, roots: readonly string[]): string | null => {
  for (const root of roots) {
    const spelt = withinRoot(path, root);
    if (spelt !== null) return spelt;
  }
  return null;
};

// Resolves a tool's path against the call's roots. Outside every root only a scratch chat may
// reach an absolute path, and the caller still runs the guard on it.
export function resolveToolPath(given: string, roots: readonly string[], scratch: boolean): Resolved {
  const raw = given.replace(/\\/g, "/");
  const normalRoots = roots.map((r) => normalizePosix(r)).filter((r): r is string => !!r);
  if (isAbsolute(raw)) {
    const path = normalizePosix(raw);
    if (path === null) return { ok: false, error: pathEscapeMessage(given) };
    const spelt = firstWithin(path, normalRoots);
    if (spelt !== null) return { ok: true, path: spelt, outside: false };
    if (scratch) return { ok: true, path, outside: true };
    return { ok: false, error: pathEscapeMessage(given) };
  }
  for (const root of normalRoots) {
    const path = normalizePosix(`${root}/${raw}`);
    const spelt = path === null ? null : withinRoot(path, root);
    if (spelt !== null) return { ok: true, path: spelt, outside: false };
  }
  return { ok: false, error: pathEscapeMessage(given) };
}

const SESSION_DB = /(^|\/)torvanel-sessions\.db(-wal|-shm|-journal)?$/i;

export function isSessionDatabase(path: unknown): boolean {
  return typeof path === "string" && SESSION_DB.test(path.replace(/\\/g, "/").replace(/\/+$/, ""));
}
