// The pane tree of a terminal tab: leaves are terminal panes, splits divide their space
// equally between two or more children. Pure and React-free; an operation that changes
// nothing returns the very same tree object.

export type PaneDir = "row" | "col";
export type Direction = "left" | "right" | "up" | "down";

export interface PaneLeaf {
  kind: "leaf";
  id: number;
  cwd?: string;
  // What its terminal reports while it runs (never saved): the title the shell or a program
  // set with its title sequence, and the program running in the foreground.
  shellTitle?: string;
  program?: string;
  // The rendering slot of this position; a leaf without one uses its own id.
  slotId?: number;
}
export interface PaneSplit {
  kind: "split";
  id: number;
  dir: PaneDir;
  children: PaneNode[];
}
export type PaneNode = PaneLeaf | PaneSplit;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const MAX_TERMINAL_PANES = 4;

// Both kinds of split tree (terminal panes, workspace panes) share these walks.
type TreeLeaf = { kind: "leaf"; id: number };
type TreeSplit<N> = { kind: "split"; id: number; children: N[] };

export function treeLeafIds<N extends TreeLeaf | TreeSplit<N>>(tree: N): number[] {
  if (tree.kind === "leaf") return [tree.id];
  return (tree as TreeSplit<N>).children.flatMap((c) => treeLeafIds(c));
}

export function findTreeLeaf<N extends TreeLeaf | TreeSplit<N>>(tree: N, id: number): Extract<N, TreeLeaf> | null {
  if (tree.kind === "leaf") return tree.id === id ? (tree as Extract<N, TreeLeaf>) : null;
  for (const child of (tree as TreeSplit<N>).children) {
    const hit = findTreeLeaf(child, id);
    if (hit) return hit;
  }
  return null;
}

// The split with each child passed through `fn`; the same split when no child changed.
export function mapChildren<S extends { children: unknown[] }>(split: S, fn: (child: S["children"][number]) => S["children"][number]): S {
  let changed = false;
  const children = split.children.map((child) => {
    const next = fn(child);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...split, children } : split;
}

export const leafIds = (tree: PaneNode) => treeLeafIds(tree);
export const findLeaf = (tree: PaneNode, id: number) => findTreeLeaf(tree, id) as PaneLeaf | null;

export const containsLeaf = (tree: PaneNode, id: number) => findLeaf(tree, id) !== null;
export const leafCwd = (tree: PaneNode, id: number) => findLeaf(tree, id)?.cwd;

// Rebuilds only the path to the leaf `id`; the same tree when `fn` changes nothing.
function mapLeaf(tree: PaneNode, id: number, fn: (leaf: PaneLeaf) => PaneNode): PaneNode {
  if (tree.kind === "leaf") return tree.id === id ? fn(tree) : tree;
  return mapChildren(tree, (child) => mapLeaf(child, id, fn));
}

export function withLeafCwd(tree: PaneNode, id: number, cwd: string): PaneNode {
  return mapLeaf(tree, id, (leaf) => (leaf.cwd === cwd ? leaf : { ...leaf, cwd }));
}

// The leaf `id` with its reported title or program set (a blank value removes it).
export function withLeafReport(tree: PaneNode, id: number, field: "shellTitle" | "program", value: string | null): PaneNode {
  return mapLeaf(tree, id, (leaf) => {
    const next = value?.trim() || undefined;
    if (leaf[field] === next) return leaf;
    const changed = { ...leaf };
    if (next === undefined) delete changed[field];
    else changed[field] = next;
    return changed;
  });
}

export function slotOf(tree: PaneNode): number {
  if (tree.kind === "leaf") return tree.slotId ?? tree.id;
  return slotOf(tree.children[0]);
}

// A same-direction parent takes the new leaf right after the old one (three equal columns,
// not a nested split); otherwise the leaf becomes a split of [leaf, new leaf].
export function splitLeaf(tree: PaneNode, leafId: number, splitId: number, newLeafId: number, dir: PaneDir, cwd?: string): PaneNode {
  const fresh: PaneLeaf = cwd === undefined ? { kind: "leaf", id: newLeafId } : { kind: "leaf", id: newLeafId, cwd };
  const walk = (node: PaneNode): PaneNode => {
    if (node.kind === "leaf") {
      return node.id === leafId ? { kind: "split", id: splitId, dir, children: [node, fresh] } : node;
    }
    const at = node.children.findIndex((c) => c.kind === "leaf" && c.id === leafId);
    if (at >= 0 && node.dir === dir) {
      const children = [...node.children];
      children.splice(at + 1, 0, fresh);
      return { ...node, children };
    }
    return mapChildren(node, walk);
  };
  return walk(tree);
}

// Splits left with one child are replaced by it; removing the last leaf gives null.
export function removeLeaf(tree: PaneNode, id: number): PaneNode | null {
  if (tree.kind === "leaf") return tree.id === id ? null : tree;
  let changed = false;
  const children: PaneNode[] = [];
  for (const child of tree.children) {
    const next = removeLeaf(child, id);
    if (next !== child) changed = true;
    if (next) children.push(next);
  }
  if (!changed) return tree;
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  return { ...tree, children };
}

export function nextLeaf(tree: PaneNode, id: number, delta: number): number {
  const ids = leafIds(tree);
  const at = ids.indexOf(id);
  if (at < 0) return ids[0];
  const n = ids.length;
  return ids[(((at + delta) % n) + n) % n];
}

function firstLeaf(node: PaneNode): number {
  return node.kind === "leaf" ? node.id : firstLeaf(node.children[0]);
}

// The pane that takes over when `id` goes: its parent's next child, else the previous one.
export function siblingAfterRemoval(tree: PaneNode, id: number): number | null {
  if (tree.kind === "leaf") return null;
  const at = tree.children.findIndex((c) => c.kind === "leaf" && c.id === id);
  if (at >= 0) {
    const sibling = tree.children[at + 1] ?? tree.children[at - 1];
    return sibling ? firstLeaf(sibling) : null;
  }
  for (const child of tree.children) {
    const hit = siblingAfterRemoval(child, id);
    if (hit !== null) return hit;
  }
  return null;
}

export function equalGeometry(tree: PaneNode, rect: Rect = { x: 0, y: 0, w: 1, h: 1 }, out = new Map<number, Rect>()): Map<number, Rect> {
  if (tree.kind === "leaf") {
    out.set(tree.id, rect);
    return out;
  }
  const n = tree.children.length;
  tree.children.forEach((child, i) => {
    const part =
      tree.dir === "row"
        ? { x: rect.x + (rect.w * i) / n, y: rect.y, w: rect.w / n, h: rect.h }
        : { x: rect.x, y: rect.y + (rect.h * i) / n, w: rect.w, h: rect.h / n };
    equalGeometry(child, part, out);
  });
  return out;
}

const centre = (r: Rect) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });
const overlaps = (a0: number, a1: number, b0: number, b1: number) => Math.min(a1, b1) - Math.max(a0, b0) > 0;

// The pane the active one changes places with when moved in `direction`; wraps around when
// nothing lies beyond.
export function swapTarget(rects: Map<number, Rect>, activeId: number, direction: Direction): number | null {
  const active = rects.get(activeId);
  if (!active || rects.size < 2) return null;
  const horizontal = direction === "left" || direction === "right";
  const c = centre(active);
  const along = (r: Rect) => (horizontal ? centre(r).x : centre(r).y);
  const across = (r: Rect) => Math.abs(horizontal ? centre(r).y - c.y : centre(r).x - c.x);
  const candidates = [...rects].filter(
    ([id, r]) =>
      id !== activeId && (horizontal ? overlaps(r.y, r.y + r.h, active.y, active.y + active.h) : overlaps(r.x, r.x + r.w, active.x, active.x + active.w)),
  );
  if (candidates.length === 0) return null;
  const forward = direction === "right" || direction === "down";
  const own = horizontal ? c.x : c.y;
  const beyond = candidates.filter(([, r]) => (forward ? along(r) > own : along(r) < own));
  const pick = (list: Array<[number, Rect]>, score: (r: Rect) => number) =>
    list.reduce((best, cur) => {
      const d = score(cur[1]) - score(best[1]);
      return d < 0 || (d === 0 && across(cur[1]) < across(best[1])) ? cur : best;
    })[0];
  if (beyond.length) return pick(beyond, (r) => Math.abs(along(r) - own));
  // Wrap: right/down to the smallest centre, left/up to the largest.
  return pick(candidates, (r) => (forward ? along(r) : -along(r)));
}

// Exchanges two leaves' places; each position keeps its rendering slot, so the terminal view
// drawn at a position is not re-created.
export function swapLeaves(tree: PaneNode, a: number, b: number): PaneNode {
  const la = findLeaf(tree, a);
  const lb = findLeaf(tree, b);
  if (!la || !lb || a === b) return tree;
  const slotA = la.slotId ?? la.id;
  const slotB = lb.slotId ?? lb.id;
  const walk = (node: PaneNode): PaneNode => {
    if (node.kind === "leaf") {
      if (node.id === a) return { ...lb, slotId: slotA };
      if (node.id === b) return { ...la, slotId: slotB };
      return node;
    }
    return { ...node, children: node.children.map(walk) };
  };
  return walk(tree);
}

// DOM rectangles are used when every leaf has a non-empty one, else the equal geometry.
export function swapInDirection(tree: PaneNode, leafId: number, direction: Direction, domRects?: Map<number, Rect>): PaneNode {
  const ids = leafIds(tree);
  if (ids.length < 2) return tree;
  const usable =
    domRects &&
    ids.every((id) => {
      const r = domRects.get(id);
      return r && r.w > 0 && r.h > 0;
    });
  // The page also draws the panes of hidden tabs (at full size, behind this one): only this
  // tree's own panes can be swapped with.
  const rects = usable ? new Map(ids.map((id) => [id, domRects.get(id)!])) : equalGeometry(tree);
  const target = swapTarget(rects, leafId, direction);
  return target === null ? tree : swapLeaves(tree, leafId, target);
}

// Why a terminal tab cannot be split, or null when it can.
export function splitRefusal(tree: PaneNode, blocks: boolean): "blocks" | "leaf-cap" | null {
  if (blocks) return "blocks";
  return leafIds(tree).length >= MAX_TERMINAL_PANES ? "leaf-cap" : null;
}

// Reads the pane rectangles of the page (each pane carries data-pane-leaf), empty ones left out.
export function domPaneRects(root: ParentNode = document): Map<number, Rect> {
  const rects = new Map<number, Rect>();
  root.querySelectorAll<HTMLElement>("[data-pane-leaf]").forEach((el) => {
    const r = el.getBoundingClientRect();
    const id = Number(el.dataset.paneLeaf);
    if (r.width > 0 && r.height > 0 && Number.isInteger(id)) rects.set(id, { x: r.left, y: r.top, w: r.width, h: r.height });
  });
  return rects;
}
