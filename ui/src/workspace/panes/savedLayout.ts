// The text a workspace session's layout is saved as, and the strict reading of it back.
// Only pane 1 and its active tab are saved; a text that fails any check is ignored whole.
import { collapseToFirst, MAX_WORKSPACE_PANES, normalise, paneIds, type WsNode } from "./workspaceLayout";

export const LAYOUT_VERSION = 2;
const MAX_DEPTH = 32;

export const PANEL_VIEWS = {
  files: "Files",
  search: "Search",
  "source-control": "Source Control",
  context: "Context",
  artifacts: "Artifacts",
  device: "Device",
  database: "Database",
  preview: "Preview",
  "side-thread": "Side Thread",
  processes: "Processes",
} as const;
export type PanelView = keyof typeof PANEL_VIEWS;

export interface PanelEntry {
  kind: "view";
  view: PanelView;
  title: string;
}
export interface PanelState {
  entries: PanelEntry[];
  activeIndex: number | null;
}
export interface SavedLayout {
  root: WsNode;
  panel?: PanelState;
}

const isPanelView = (v: unknown): v is PanelView => typeof v === "string" && Object.hasOwn(PANEL_VIEWS, v);

// The side panel as saved: only view entries, the active index following the view it named.
export function reducePanel(panel: { entries: ReadonlyArray<{ kind?: string; view?: unknown }>; activeIndex: number | null }): PanelState {
  const active = panel.activeIndex === null ? undefined : panel.entries[panel.activeIndex];
  const entries: PanelEntry[] = [];
  let activeIndex: number | null = null;
  panel.entries.forEach((entry) => {
    if (entry.kind !== "view" || !isPanelView(entry.view)) return;
    if (entry === active) activeIndex = entries.length;
    entries.push({ kind: "view", view: entry.view, title: PANEL_VIEWS[entry.view] });
  });
  if (activeIndex === null) activeIndex = entries.length ? 0 : null;
  return { entries, activeIndex };
}

export function layoutText(layout: WsNode, panel?: PanelState): string {
  const first = collapseToFirst(layout);
  const root = { kind: "leaf", id: first.id, activeTabId: first.activeTabId ? first.activeTabId : null };
  return JSON.stringify(panel ? { version: LAYOUT_VERSION, root, panel: reducePanel(panel) } : { version: LAYOUT_VERSION, root });
}

const positiveInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0;

function readNode(node: unknown, depth: number): WsNode | null {
  if (depth > MAX_DEPTH || typeof node !== "object" || node === null) return null;
  const n = node as Record<string, unknown>;
  if (n.kind === "leaf") {
    const tab = n.activeTabId;
    if (!positiveInt(n.id) || !(tab === null || tab === 0 || positiveInt(tab))) return null;
    return { kind: "leaf", id: n.id, activeTabId: tab === 0 ? null : (tab as number | null) };
  }
  if (n.kind !== "split") return null;
  if ((n.dir !== "row" && n.dir !== "col") || !positiveInt(n.id)) return null;
  if (n.sizes !== undefined && !(Array.isArray(n.sizes) && n.sizes.every((s) => typeof s === "number" && Number.isFinite(s)))) return null;
  if (!Array.isArray(n.children) || n.children.length < 2 || n.children.length > MAX_WORKSPACE_PANES) return null;
  const children: WsNode[] = [];
  for (const child of n.children) {
    const read = readNode(child, depth + 1);
    if (!read) return null;
    children.push(read);
  }
  return n.sizes === undefined
    ? { kind: "split", id: n.id, dir: n.dir, children }
    : { kind: "split", id: n.id, dir: n.dir, children, sizes: n.sizes as number[] };
}

function readPanel(value: unknown): PanelState | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const p = value as Record<string, unknown>;
  const entries: PanelEntry[] = (Array.isArray(p.entries) ? p.entries : [])
    .filter((e): e is { kind: "view"; view: PanelView } => typeof e === "object" && e !== null && e.kind === "view" && isPanelView(e.view))
    .map((e) => ({ kind: "view", view: e.view, title: PANEL_VIEWS[e.view] }));
  if (entries.length === 0) return { entries, activeIndex: null };
  const index = p.activeIndex;
  const ok = typeof index === "number" && Number.isInteger(index) && index >= 0 && index < entries.length;
  return { entries, activeIndex: ok ? index : 0 };
}

// A saved layout (its text, or its parsed value), or null when it must be ignored.
export function readSavedLayout(input: unknown): SavedLayout | null {
  let value = input;
  if (typeof input === "string") {
    try {
      value = JSON.parse(input);
    } catch {
      return null;
    }
  }
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (v.version !== LAYOUT_VERSION) return null;
  const read = readNode(v.root, 1);
  const root = read && normalise(read);
  if (!root) return null;
  const ids = paneIds(root);
  if (ids.length < 1 || ids.length > MAX_WORKSPACE_PANES || new Set(ids).size !== ids.length) return null;
  const panel = readPanel(v.panel);
  return panel ? { root, panel } : { root };
}
