// The checks every path of a tool passes before anything is read or written: inside the
// call's roots, and past the guard both as written and as the file system resolves it.
import { native } from "../../../../platform/native/native";
import { checkReadPath, checkWritePath } from "../safetyGuard";
import type { ToolCall } from "./DesktopToolExecutor";
import { errorMessage } from "./results";
import { resolveToolPath } from "./toolPaths";

export interface Context {
  call: ToolCall;
  // Grows by each outside path a scratch chat is given, so the call's later paths may use it.
  roots: string[];
  effectiveRoot: string | null;
  baseCwd: string | null;
  scratch: boolean;
}

// The path as the file system resolves it; a file that does not exist yet by its folder, so a
// new file under a linked folder is judged where it would really land.
async function realPath(path: string): Promise<string> {
  try {
    return (await native.canonicalize(path)) || path;
  } catch {
    const cut = path.lastIndexOf("/");
    if (cut <= 0) return path;
    try {
      const folder = await native.canonicalize(path.slice(0, cut));
      return folder ? `${folder.replace(/\/+$/, "")}/${path.slice(cut + 1)}` : path;
    } catch {
      return path;
    }
  }
}

type Checked = { ok: true; path: string; real: string } | { ok: false; error: string };

// Why the back end's guard refuses one of the forms, or null when it lets all of them pass.
// The guard answers a verdict; a call that fails refuses as well.
async function backEndRefusal(forms: string[], check: (path: string) => Promise<{ ok: boolean; reason?: string | undefined }>): Promise<string | null> {
  try {
    for (const form of new Set(forms)) {
      const verdict = await check(form);
      if (!verdict.ok) return verdict.reason ?? `${form} is not allowed`;
    }
    return null;
  } catch (e) {
    return errorMessage(e);
  }
}

// A path the tool may read: inside the roots (or, in scratch mode, authorised for the session),
// and passing the guard both as written and as the file system resolves it, so a link inside
// the project cannot lead to a secret outside it.
async function checkedRead(ctx: Context, given: string): Promise<Checked> {
  const resolved = resolveToolPath(given, ctx.roots, ctx.scratch);
  if (!resolved.ok) return resolved;
  const first = checkReadPath(resolved.path);
  if (!first.ok) return { ok: false, error: first.reason };
  const real = await realPath(resolved.path);
  const second = checkReadPath(real);
  if (!second.ok) return { ok: false, error: second.reason };
  const refused = await backEndRefusal([resolved.path, real], native.harnessCheckReadable);
  if (refused !== null) return { ok: false, error: refused };
  if (resolved.outside) {
    void native.workspaceAuthorize(real).catch(() => undefined);
    ctx.roots.push(resolved.path);
  }
  return { ok: true, path: resolved.path, real };
}

export type Guarded = { ok: true; path: string } | { ok: false; error: string };

export async function readablePath(ctx: Context, given: string): Promise<Guarded> {
  const read = await checkedRead(ctx, given);
  return read.ok ? { ok: true, path: read.path } : read;
}

// As for reading, and the write guard on both forms.
export async function writablePath(ctx: Context, given: string): Promise<Guarded> {
  const read = await checkedRead(ctx, given);
  if (!read.ok) return read;
  for (const form of new Set([read.path, read.real])) {
    const guard = checkWritePath(form);
    if (!guard.ok) return { ok: false, error: guard.reason };
  }
  const refused = await backEndRefusal([read.path, read.real], native.harnessCheckWritable);
  if (refused !== null) return { ok: false, error: refused };
  return { ok: true, path: read.path };
}
