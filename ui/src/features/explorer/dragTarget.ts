// Where a dragged explorer row would land: the hovered folder, the hovered file's folder, or
// the root over the tree's empty area. A drop that would change nothing or put a folder into
// itself has no target.
import { isInside, parentPath } from "./paths";

export type DragHover = { path: string; isDir: boolean } | "root" | null;

export function dropFolderFor(hover: DragHover, root: string | null): string | null {
  if (hover === "root") return root;
  if (!hover) return null;
  return hover.isDir ? hover.path : parentPath(hover.path);
}

export function moveTargetFolder(source: string, hover: DragHover, root: string | null): string | null {
  const folder = dropFolderFor(hover, root);
  if (!folder || folder === parentPath(source) || isInside(folder, source)) return null;
  return folder;
}
