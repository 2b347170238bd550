// Where the New file dialog creates its file. A name is relative to the root; a name that
// begins with "/" counts only when it resolves inside the root, so the dialog can never
// create a file elsewhere on the machine.
import { nameError } from "./names";
import { isInside, joinPath, normalizePath, resolveDots } from "./paths";

export type NewFileTarget = { path: string } | { error: string };

export function newFileTarget(root: string | null, name: string): NewFileTarget {
  const trimmed = name.trim();
  if (!trimmed) return { error: "Name is required" };
  if (!root) return { error: "No workspace root" };
  const base = normalizePath(root);
  const absolute = trimmed.startsWith("/") || /^[a-zA-Z]:[\\/]/.test(trimmed);
  const parts = trimmed.split(/[\\/]/);
  if (parts.includes("..")) return { error: "Path must be relative" };
  for (const part of parts) {
    const error = part && part !== "." ? nameError(part) : null;
    if (error) return { error };
  }
  const resolved = resolveDots(absolute ? trimmed : joinPath(base, trimmed));
  if (!resolved || !isInside(resolved, base) || resolved === base) return { error: "Path must be relative" };
  return { path: resolved };
}
