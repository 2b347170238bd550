// The changed files as rows: a flat list, or a tree of folders (a chain of folders holding no
// files and one subfolder shown as one "a/b" name), folders before files, each sorted by name
// ignoring case and accents.
import type { CheckState, FileEntry } from "./status";

export type TreeRow =
  | { kind: "file"; file: FileEntry; depth: number }
  | { kind: "folder"; id: string; name: string; depth: number; files: FileEntry[]; checkState: CheckState; hasUnstaged: boolean; fileCount: number };

interface Folder {
  name: string;
  path: string;
  folders: Map<string, Folder>;
  files: FileEntry[];
}

const byName = new Intl.Collator(undefined, { sensitivity: "base" });

function allFiles(f: Folder): FileEntry[] {
  return [...f.files, ...[...f.folders.values()].flatMap(allFiles)];
}

function folderState(files: readonly FileEntry[]): CheckState {
  if (!files.length || files.every((f) => f.checkState === "unchecked")) return "unchecked";
  return files.every((f) => f.checkState === "checked") ? "checked" : "indeterminate";
}

export function buildTree(files: readonly FileEntry[], mode: "list" | "tree", collapsed: ReadonlySet<string>): { rows: TreeRow[]; folderIds: string[] } {
  if (mode === "list") return { rows: files.map((file) => ({ kind: "file", file, depth: 0 })), folderIds: [] };
  const root: Folder = { name: "", path: "", folders: new Map(), files: [] };
  for (const file of files) {
    const parts = file.path.replace(/\\/g, "/").split("/").filter(Boolean);
    let at = root;
    for (const part of parts.slice(0, -1)) {
      const path = at.path ? `${at.path}/${part}` : part;
      let next = at.folders.get(part);
      if (!next) at.folders.set(part, (next = { name: part, path, folders: new Map(), files: [] }));
      at = next;
    }
    at.files.push(file);
  }
  const rows: TreeRow[] = [];
  const folderIds: string[] = [];
  const walk = (folder: Folder, depth: number) => {
    const subfolders = [...folder.folders.values()].map((f) => {
      let name = f.name;
      let node = f;
      while (node.files.length === 0 && node.folders.size === 1) {
        node = [...node.folders.values()][0]!;
        name = `${name}/${node.name}`;
      }
      return { name, node };
    });
    subfolders.sort((a, b) => byName.compare(a.name, b.name));
    for (const { name, node } of subfolders) {
      const beneath = allFiles(node);
      folderIds.push(node.path);
      rows.push({
        kind: "folder",
        id: node.path,
        name,
        depth,
        files: beneath,
        checkState: folderState(beneath),
        hasUnstaged: beneath.some((f) => f.unstaged),
        fileCount: beneath.length,
      });
      if (!collapsed.has(node.path)) walk(node, depth + 1);
    }
    const own = [...folder.files].sort((a, b) => byName.compare(a.path.slice(a.path.lastIndexOf("/") + 1), b.path.slice(b.path.lastIndexOf("/") + 1)));
    for (const file of own) rows.push({ kind: "file", file, depth });
  };
  walk(root, 0);
  return { rows, folderIds };
}
