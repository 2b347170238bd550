// The tree's visible rows, flattened depth-first from the loaded folders in each folder's
// listed order.
import { joinPath } from "./paths";
import type { TreeState } from "./treeModel";

export type TreeRow =
  | { kind: "entry"; path: string; name: string; isDir: boolean; expanded: boolean; depth: number; ignored: boolean }
  | { kind: "rename"; path: string; name: string; isDir: boolean; depth: number }
  | { kind: "pending"; parentPath: string; entryKind: "file" | "dir"; depth: number }
  | { kind: "status"; path: string; text: string; depth: number };

export const ROW_HEIGHT = 24;
export const indentOf = (depth: number) => 6 + 14 * depth;

export function flattenRows(state: TreeState): TreeRow[] {
  const rows: TreeRow[] = [];
  if (!state.root) return rows;
  const walk = (folder: string, depth: number, ignoredAbove: boolean) => {
    const node = state.nodes.get(folder);
    if (state.pendingCreate?.parentPath === folder) rows.push({ kind: "pending", parentPath: folder, entryKind: state.pendingCreate.kind, depth });
    if (!node || node.status === "loading") {
      rows.push({ kind: "status", path: folder, text: "Loading…", depth });
      return;
    }
    if (node.status === "error") {
      rows.push({ kind: "status", path: folder, text: node.message, depth });
      return;
    }
    for (const entry of node.entries) {
      const path = joinPath(folder, entry.name);
      const isDir = entry.kind === "dir";
      const ignored = ignoredAbove || Boolean(entry.gitignored);
      if (state.renaming === path) rows.push({ kind: "rename", path, name: entry.name, isDir, depth });
      else rows.push({ kind: "entry", path, name: entry.name, isDir, expanded: isDir && state.expanded.has(path), depth, ignored });
      if (isDir && state.expanded.has(path)) walk(path, depth + 1, ignored);
    }
  };
  walk(state.root, 0, false);
  return rows;
}
