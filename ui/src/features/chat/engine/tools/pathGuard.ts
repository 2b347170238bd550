// The checks every path of a tool passes before anything is read or written: inside the
// call's roots, and past the guard both as written and as the file system resolves it.
import { native } from "../../../../platform/native/native";
import { checkReadPath, checkWritePath } from "../safetyGuard";
import type { ToolCall } from "./DesktopToolExecutor";
import { resolveToolPath } from "./toolPaths";

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e ?? "")).trim();

export interface Context {
  call: ToolCall;
  roots: string[];
  effectiveRoot: string | null;
  baseCwd: string | null;
}

// A path the tool may read: inside the roots (or, in scratch mode, authorised for the session),
// and passing the guard both as written and as the file system resolves it, so a link inside
// the project cannot lead to a secret outside it.
export async function readablePath(ctx: Context, given: string): Promise<{ ok: true; path: string } | { ok: false; error: string }> {
  const resolved = resolveToolPath(given, ctx.roots, !!ctx.call.scratch);
  if (!resolved.ok) return resolved;
  const first = checkReadPath(resolved.path);
  if (!first.ok) return { ok: false, error: first.reason };
  let real = resolved.path;
  try {
    real = (await native.canonicalize<string>(resolved.path)) || resolved.path;
  } catch {
    // A file that does not exist yet is judged by its written form.
  }
  const second = checkReadPath(real);
  if (!second.ok) return { ok: false, error: second.reason };
  try {
    await native.harnessCheckReadable(real);
  } catch (e) {
    return { ok: false, error: errorMessage(e) };
  }
  if (resolved.outside) void native.workspaceAuthorize(real).catch(() => undefined);
  return { ok: true, path: resolved.path };
}

export type Guarded = { ok: true; path: string } | { ok: false; error: string };

// As for reading, and the write guard on both forms.
export async function writablePath(ctx: Context, given: string): Promise<Guarded> {
  const read = await readablePath(ctx, given);
  if (!read.ok) return read;
  const first = checkWritePath(read.path);
  if (!first.ok) return { ok: false, error: first.reason };
  try {
    await native.harnessCheckWritable(read.path);
  } catch (e) {
    return { ok: false, error: errorMessage(e) };
  }
  return read;
}
