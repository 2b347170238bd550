// A space's tabs as saved in the spaces file, and their restoring. Only terminals (not
// private ones), editors, previews and Markdown tabs are saved; pane ids are not.
import { leafCwd, leafIds, type PaneNode } from "../panes/paneTree";
import { lastSegment, urlTitle, type Tab, type TerminalTab } from "../tabs/types";

export type SavedTree = { kind: "leaf"; cwd?: string; active?: true } | { kind: "split"; dir: "row" | "col"; children: SavedTree[] };

export type SavedTab =
  | { kind: "terminal"; tree: SavedTree; blocks?: true; customTitle?: string }
  | { kind: "editor"; path: string }
  | { kind: "preview"; url: string }
  | { kind: "markdown"; path: string };

function saveTree(node: PaneNode, activeLeafId: number): SavedTree {
  if (node.kind === "split") return { kind: "split", dir: node.dir, children: node.children.map((c) => saveTree(c, activeLeafId)) };
  const leaf: SavedTree = { kind: "leaf" };
  if (node.cwd) leaf.cwd = node.cwd;
  if (node.id === activeLeafId) leaf.active = true;
  return leaf;
}

export function toSavedTab(tab: Tab): SavedTab | null {
  switch (tab.kind) {
    case "terminal": {
      if (tab.private) return null;
      const saved: SavedTab = { kind: "terminal", tree: saveTree(tab.paneTree, tab.activeLeafId) };
      if (tab.blocks) saved.blocks = true;
      if (tab.customTitle) saved.customTitle = tab.customTitle;
      return saved;
    }
    case "editor":
      return { kind: "editor", path: tab.path };
    case "preview":
      return { kind: "preview", url: tab.url };
    case "markdown":
      return { kind: "markdown", path: tab.path };
    default:
      return null;
  }
}

export const isPersistable = (tab: Tab) => toSavedTab(tab) !== null;

// Fresh ids depth first; empty splits become a leaf, one-child splits their child.
function restoreTree(node: unknown, alloc: () => number, active: { id: number | null }, depth = 0): PaneNode {
  if (depth > 32) throw new Error("pane tree too deep");
  const n = (node ?? {}) as Record<string, unknown>;
  if (n.kind === "split") {
    const children = Array.isArray(n.children) ? n.children : [];
    if (children.length === 0) return { kind: "leaf", id: alloc() };
    if (children.length === 1) return restoreTree(children[0], alloc, active, depth + 1);
    const id = alloc();
    return { kind: "split", id, dir: n.dir === "col" ? "col" : "row", children: children.map((c) => restoreTree(c, alloc, active, depth + 1)) };
  }
  if (n.kind !== "leaf") throw new Error("unknown pane node");
  const leaf: PaneNode = { kind: "leaf", id: alloc() };
  if (typeof n.cwd === "string" && n.cwd) leaf.cwd = n.cwd;
  if (n.active === true && active.id === null) active.id = leaf.id;
  return leaf;
}

// One saved tab as a cold tab of `spaceId` in pane 1; throws for an entry it cannot read.
export function restoreSavedTab(saved: SavedTab, spaceId: string, alloc: () => number): Tab | null {
  const base = { spaceId, cold: true as const };
  switch (saved.kind) {
    case "terminal": {
      const id = alloc();
      const active = { id: null as number | null };
      const paneTree = restoreTree(saved.tree, alloc, active);
      const leaves = leafIds(paneTree);
      const activeLeafId = active.id ?? leaves[0];
      const cwd = leafCwd(paneTree, activeLeafId) ?? leafCwd(paneTree, leaves[0]);
      const title = saved.customTitle || lastSegment(cwd) || (saved.blocks ? "blocks" : "shell");
      const tab: TerminalTab = { ...base, id, kind: "terminal", title, paneTree, activeLeafId };
      if (cwd) tab.cwd = cwd;
      if (saved.blocks) tab.blocks = true;
      if (saved.customTitle) tab.customTitle = saved.customTitle;
      return tab;
    }
    case "editor":
      if (typeof saved.path !== "string") throw new Error("editor without a path");
      return { ...base, id: alloc(), kind: "editor", title: lastSegment(saved.path), path: saved.path, dirty: false, preview: false };
    case "preview":
      if (typeof saved.url !== "string") throw new Error("preview without a URL");
      return { ...base, id: alloc(), kind: "preview", title: saved.url ? urlTitle(saved.url) : "preview", url: saved.url };
    case "markdown":
      if (typeof saved.path !== "string") throw new Error("markdown without a path");
      return { ...base, id: alloc(), kind: "markdown", title: lastSegment(saved.path), path: saved.path };
    default:
      return null;
  }
}

// Every entry that can be read, in order; unknown kinds and broken entries are skipped.
export function restoreSavedTabs(saved: unknown, spaceId: string, alloc: () => number): Tab[] {
  if (!Array.isArray(saved)) return [];
  const out: Tab[] = [];
  for (const entry of saved) {
    try {
      const tab = restoreSavedTab(entry as SavedTab, spaceId, alloc);
      if (tab) out.push(tab);
    } catch {
      // one broken entry never costs the others
    }
  }
  return out;
}
