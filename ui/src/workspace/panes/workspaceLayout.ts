// The workspace-pane layout of a workspace session: up to four panes, each showing one tab
// of its group, in splits whose children carry percentage sizes. Pure and React-free; an
// operation that changes nothing returns the same layout object.
import { findTreeLeaf, mapChildren, treeLeafIds, type Direction, type PaneDir, type Rect } from "./paneTree";

export interface WsLeaf {
  kind: "leaf";
  id: number;
  activeTabId: number | null;
}
export interface WsSplit {
  kind: "split";
  id: number;
  dir: PaneDir;
  children: WsNode[];
  sizes?: number[];
}
export type WsNode = WsLeaf | WsSplit;

export type LayoutReason = "no-tab" | "no-target" | "leaf-cap" | "last-pane";

export const MAX_WORKSPACE_PANES = 4;
export const PRIMARY_PANE = 1;
const EPS = 0.01;

export const singlePane = (activeTabId: number | null = null): WsLeaf => ({ kind: "leaf", id: PRIMARY_PANE, activeTabId });

export const paneIds = (layout: WsNode) => treeLeafIds(layout);
export const findPane = (layout: WsNode, id: number) => findTreeLeaf(layout, id) as WsLeaf | null;

export function maxId(layout: WsNode): number {
  if (layout.kind === "leaf") return layout.id;
  return Math.max(layout.id, ...layout.children.map(maxId));
}

export const lastPane = (layout: WsNode) => paneIds(layout).at(-1)!;
export const equalShares = (n: number) => Array.from({ length: n }, () => 100 / n);
export const minShare = (n: number) => Math.min(10, 100 / n);

// The sizes a split of `n` children really gets for `sizes`, or null when they are unusable.
export function normaliseSizes(sizes: readonly unknown[] | undefined, n: number): number[] | null {
  if (!sizes || sizes.length !== n || n === 0) return null;
  if (!sizes.every((s) => typeof s === "number" && Number.isFinite(s) && s > 0)) return null;
  const nums = sizes as number[];
  const total = nums.reduce((a, b) => a + b, 0);
  const scaled = nums.map((s) => (s * 100) / total);
  const min = minShare(n);
  if (scaled.every((s) => s >= min - EPS)) return scaled;
  const excess = scaled.map((s) => Math.max(0, s - min));
  const sum = excess.reduce((a, b) => a + b, 0);
  if (sum <= 0) return equalShares(n);
  const rest = 100 - min * n;
  return excess.map((e) => min + (rest * e) / sum);
}

function mapPane(layout: WsNode, id: number, fn: (leaf: WsLeaf) => WsNode): WsNode {
  if (layout.kind === "leaf") return layout.id === id ? fn(layout) : layout;
  return mapChildren(layout, (child) => mapPane(child, id, fn));
}

export function splitPane(layout: WsNode, paneId: number, dir: PaneDir, splitId: number, newPaneId: number): WsNode {
  if (!findPane(layout, paneId) || paneIds(layout).length >= MAX_WORKSPACE_PANES) return layout;
  const fresh: WsLeaf = { kind: "leaf", id: newPaneId, activeTabId: null };
  const walk = (node: WsNode): WsNode => {
    if (node.kind === "leaf") return node.id === paneId ? { kind: "split", id: splitId, dir, children: [node, fresh], sizes: [50, 50] } : node;
    const at = node.children.findIndex((c) => c.kind === "leaf" && c.id === paneId);
    if (at >= 0 && node.dir === dir) {
      const children = [...node.children];
      children.splice(at + 1, 0, fresh);
      return { ...node, children, sizes: equalShares(children.length) };
    }
    return mapChildren(node, walk);
  };
  return walk(layout);
}

export function removePane(layout: WsNode, paneId: number): WsNode {
  if (paneIds(layout).length < 2 || !findPane(layout, paneId)) return layout;
  const walk = (node: WsNode): WsNode | null => {
    if (node.kind === "leaf") return node.id === paneId ? null : node;
    let changed = false;
    const children: WsNode[] = [];
    for (const child of node.children) {
      const next = walk(child);
      if (next !== child) changed = true;
      if (next) children.push(next);
    }
    if (!changed) return node;
    if (children.length === 0) return null;
    if (children.length === 1) return children[0];
    const { sizes: _dropped, ...rest } = node;
    return children.length === node.children.length ? { ...node, children } : { ...rest, children };
  };
  return walk(layout) ?? layout;
}

export function setPaneTab(layout: WsNode, paneId: number, tabId: number | null): WsNode {
  return mapPane(layout, paneId, (leaf) => (leaf.activeTabId === tabId ? leaf : { ...leaf, activeTabId: tabId }));
}

export function resizeSplit(layout: WsNode, splitId: number, sizes: readonly number[]): WsNode {
  const walk = (node: WsNode): WsNode => {
    if (node.kind === "leaf") return node;
    if (node.id === splitId) {
      const next = normaliseSizes(sizes, node.children.length);
      if (!next) return node;
      const current = normaliseSizes(node.sizes, node.children.length) ?? equalShares(node.children.length);
      if (next.every((s, i) => Math.abs(s - current[i]) <= EPS)) return node;
      return { ...node, sizes: next };
    }
    return mapChildren(node, walk);
  };
  return walk(layout);
}

// Empty splits go, single-child splits become their child, every split's sizes are recomputed.
// Null when nothing is left.
export function normalise(layout: WsNode): WsNode | null {
  if (layout.kind === "leaf") return layout;
  const children = layout.children.map(normalise).filter((c): c is WsNode => c !== null);
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  const kept = children.length === layout.children.length ? layout.sizes : undefined;
  const sizes = normaliseSizes(kept, children.length) ?? equalShares(children.length);
  return { kind: "split", id: layout.id, dir: layout.dir, children, sizes };
}

export function geometry(layout: WsNode, rect: Rect = { x: 0, y: 0, w: 1, h: 1 }, out = new Map<number, Rect>()): Map<number, Rect> {
  if (layout.kind === "leaf") {
    out.set(layout.id, rect);
    return out;
  }
  const n = layout.children.length;
  const sizes = normaliseSizes(layout.sizes, n) ?? equalShares(n);
  let offset = 0;
  layout.children.forEach((child, i) => {
    const share = sizes[i] / 100;
    const part =
      layout.dir === "row"
        ? { x: rect.x + rect.w * offset, y: rect.y, w: rect.w * share, h: rect.h }
        : { x: rect.x, y: rect.y + rect.h * offset, w: rect.w, h: rect.h * share };
    offset += share;
    geometry(child, part, out);
  });
  return out;
}

// The nearest pane beyond the pane's edge in `direction`; no wrap-around.
export function paneInDirection(layout: WsNode, paneId: number, direction: Direction): number | null {
  const rects = geometry(layout);
  const from = rects.get(paneId);
  if (!from) return null;
  const horizontal = direction === "left" || direction === "right";
  const overlap = (r: Rect) =>
    horizontal ? Math.min(r.y + r.h, from.y + from.h) - Math.max(r.y, from.y) : Math.min(r.x + r.w, from.x + from.w) - Math.max(r.x, from.x);
  const gap = (r: Rect) => {
    switch (direction) {
      case "right":
        return r.x - (from.x + from.w);
      case "left":
        return from.x - (r.x + r.w);
      case "down":
        return r.y - (from.y + from.h);
      case "up":
        return from.y - (r.y + r.h);
    }
  };
  const across = (r: Rect) => (horizontal ? Math.abs(r.y + r.h / 2 - (from.y + from.h / 2)) : Math.abs(r.x + r.w / 2 - (from.x + from.w / 2)));
  let best: { id: number; gap: number; across: number } | null = null;
  for (const [id, r] of rects) {
    if (id === paneId || overlap(r) <= EPS || gap(r) < -EPS) continue;
    const cand = { id, gap: gap(r), across: across(r) };
    if (!best || cand.gap < best.gap - EPS || (Math.abs(cand.gap - best.gap) <= EPS && cand.across < best.across)) best = cand;
  }
  return best?.id ?? null;
}

// Pane 1 alone, keeping its active tab: what a session's saved layout holds.
export function collapseToFirst(layout: WsNode): WsLeaf {
  return singlePane(findPane(layout, PRIMARY_PANE)?.activeTabId ?? null);
}
