// The window's layout around the chat: whether the left sidebar is open and which view the
// right side shows. It is the one owner of the sidebar's open flag: the shortcut, the title
// bar's toggle, the palette, the frame's UI actions and zen mode all change it here, and the
// left column reads it from here. Kept as JSON in local storage; a value that cannot be read
// gives the defaults.
import { create } from "zustand";

import { LOCAL_KEYS, readLocal, readLocalWithLegacy, writeLocalJson } from "../../platform/localState";

export const RIGHT_VIEWS = ["files", "search", "source-control", "context", "artifacts", "database", "preview"] as const;
export type RightView = (typeof RIGHT_VIEWS)[number];

export interface AgenticLayout {
  isLeftSidebarOpen: boolean;
  activeRightView: RightView | null;
}

export const DEFAULT_AGENTIC_LAYOUT: AgenticLayout = Object.freeze({ isLeftSidebarOpen: true, activeRightView: null });

export const isRightView = (v: unknown): v is RightView => typeof v === "string" && (RIGHT_VIEWS as readonly string[]).includes(v);

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const openFlag = (o: Record<string, unknown>) => (typeof o.isLeftSidebarOpen === "boolean" ? o.isLeftSidebarOpen : true);

export function parseAgenticLayout(text: string): AgenticLayout {
  const o = parseObject(text);
  if (!o) return { ...DEFAULT_AGENTIC_LAYOUT };
  return { isLeftSidebarOpen: openFlag(o), activeRightView: isRightView(o.activeRightView) ? o.activeRightView : null };
}

// Views the older layout could restore; its blackboard is today's artifacts view.
const KEPT_OLD_VIEWS: Readonly<Record<string, RightView>> = { files: "files", search: "search", artifacts: "artifacts", blackboard: "artifacts" };

// The older layout value: its source-control and context switches open those views with the
// sidebar open; of its stored views only the explorer's, search and artifacts come back.
export function migrateOldLayout(text: string): AgenticLayout {
  const o = parseObject(text);
  if (!o) return { ...DEFAULT_AGENTIC_LAYOUT };
  if (o.showSourceControl === true) return { isLeftSidebarOpen: true, activeRightView: "source-control" };
  if (o.showContext === true) return { isLeftSidebarOpen: true, activeRightView: "context" };
  const stored = o.activeRightView;
  const view = typeof stored === "string" && Object.hasOwn(KEPT_OLD_VIEWS, stored) ? KEPT_OLD_VIEWS[stored] : null;
  return { isLeftSidebarOpen: openFlag(o), activeRightView: view };
}

// The frame's earlier folded flag: "1" folded, other text open. A window that never stored any
// layout starts folded, so the first start gives the chat the whole width.
export function readSidebarCollapsed(): boolean {
  const stored = readLocalWithLegacy(LOCAL_KEYS.sidebarCollapsed);
  return stored === null || stored === "1";
}

// The layout at start: the current value; else the older value, migrated and written back so
// it is read only once; else the frame's earlier folded flag with no right view.
export function loadAgenticLayout(): AgenticLayout {
  const current = readLocal(LOCAL_KEYS.agenticLayout);
  if (current !== null) return parseAgenticLayout(current);
  const old = readLocal(LOCAL_KEYS.agenticLayoutOld);
  if (old !== null) {
    const migrated = migrateOldLayout(old);
    writeLocalJson(LOCAL_KEYS.agenticLayout, migrated);
    return migrated;
  }
  return { isLeftSidebarOpen: !readSidebarCollapsed(), activeRightView: null };
}

// The pure operations: layout in, layout out (the same object when nothing changes).
export const agenticLayoutOps = {
  setLeftSidebarOpen: (s: AgenticLayout, open: boolean): AgenticLayout => (s.isLeftSidebarOpen === open ? s : { ...s, isLeftSidebarOpen: open }),
  toggleLeftSidebar: (s: AgenticLayout): AgenticLayout => ({ ...s, isLeftSidebarOpen: !s.isLeftSidebarOpen }),
  setRightView: (s: AgenticLayout, view: RightView | null): AgenticLayout => (s.activeRightView === view ? s : { ...s, activeRightView: view }),
  // Toggling the view that is shown clears it; any other view becomes the shown one.
  toggleRightView: (s: AgenticLayout, view: RightView): AgenticLayout => ({ ...s, activeRightView: s.activeRightView === view ? null : view }),
  reset: (s: AgenticLayout): AgenticLayout => (s.isLeftSidebarOpen && s.activeRightView === null ? s : { isLeftSidebarOpen: true, activeRightView: null }),
};

export interface AgenticLayoutStore extends AgenticLayout {
  setLeftSidebarOpen(open: boolean): void;
  toggleLeftSidebar(): void;
  setRightView(view: RightView | null): void;
  toggleRightView(view: RightView): void;
  reset(): void;
}

const layoutOf = (s: AgenticLayout): AgenticLayout => ({ isLeftSidebarOpen: s.isLeftSidebarOpen, activeRightView: s.activeRightView });

export const useAgenticLayout = create<AgenticLayoutStore>()((set, get) => {
  const apply = (step: (s: AgenticLayout) => AgenticLayout) => {
    const before = layoutOf(get());
    const after = step(before);
    if (after === before) return;
    set(after);
    writeLocalJson(LOCAL_KEYS.agenticLayout, layoutOf(after));
  };
  return {
    ...loadAgenticLayout(),
    setLeftSidebarOpen: (open) => apply((s) => agenticLayoutOps.setLeftSidebarOpen(s, open)),
    toggleLeftSidebar: () => apply(agenticLayoutOps.toggleLeftSidebar),
    setRightView: (view) => apply((s) => agenticLayoutOps.setRightView(s, view)),
    toggleRightView: (view) => apply((s) => agenticLayoutOps.toggleRightView(s, view)),
    reset: () => apply(agenticLayoutOps.reset),
  };
});

// The handle the frame's sidebar controls (and zen mode) use: whether it is open, open or fold
// it, toggle it.
export const leftSidebar = {
  get: () => useAgenticLayout.getState().isLeftSidebarOpen,
  set: (open: boolean) => useAgenticLayout.getState().setLeftSidebarOpen(open),
  toggle: () => useAgenticLayout.getState().toggleLeftSidebar(),
};
