// The side pane of each chat session: whether it is open, its width (and whether the user set
// it), whether it fills the area, its tabs and which one is active. Every operation takes the
// session id first, changes only that session's state, and leaves the state object as it was
// when nothing changes.
import { create } from "zustand";

export interface SidePaneState {
  open: boolean;
  width: number;
  tabs: number[];
  activeTabId: number | null;
  customWidth?: boolean;
  expanded?: boolean;
}

export const DEFAULT_SIDE_PANE: SidePaneState = Object.freeze({ open: false, width: 620, tabs: [], activeTabId: null }) as SidePaneState;
export const SIDE_PANE_MAX = 1400;

export const activeSideTab = (s: SidePaneState): number | null =>
  s.activeTabId !== null && s.tabs.includes(s.activeTabId) ? s.activeTabId : (s.tabs[0] ?? null);

// The pure operations: state in, state out (the same object when nothing changes).
export const sidePaneOps = {
  open(s: SidePaneState, tab: number): SidePaneState {
    if (s.open && s.activeTabId === tab && s.tabs.includes(tab)) return s;
    return { ...s, tabs: s.tabs.includes(tab) ? s.tabs : [...s.tabs, tab], activeTabId: tab, open: true };
  },
  close(s: SidePaneState, tab: number): SidePaneState {
    const at = s.tabs.indexOf(tab);
    if (at < 0) return s;
    const tabs = s.tabs.filter((t) => t !== tab);
    if (tabs.length === 0) return { ...s, tabs, open: false, activeTabId: null };
    const activeTabId = s.activeTabId === tab ? (tabs[at] ?? tabs[tabs.length - 1]) : s.activeTabId;
    return { ...s, tabs, activeTabId };
  },
  focus(s: SidePaneState, tab: number): SidePaneState {
    return s.tabs.includes(tab) && s.activeTabId !== tab ? { ...s, activeTabId: tab } : s;
  },
  // Lands the tab before the item at the target index (clamped); its own place or the next is no move.
  reorder(s: SidePaneState, tab: number, target: number): SidePaneState {
    const from = s.tabs.indexOf(tab);
    if (from < 0) return s;
    const to = Math.max(0, Math.min(s.tabs.length, Math.trunc(target)));
    if (to === from || to === from + 1) return s;
    const tabs = s.tabs.filter((t) => t !== tab);
    tabs.splice(to > from ? to - 1 : to, 0, tab);
    return { ...s, tabs };
  },
  setOpen(s: SidePaneState, open: boolean): SidePaneState {
    return s.open === open ? s : { ...s, open };
  },
  toggleExpanded(s: SidePaneState): SidePaneState {
    return { ...s, expanded: !s.expanded };
  },
  setWidth(s: SidePaneState, available: number, requested: number, smallest: number, largest = SIDE_PANE_MAX): SidePaneState {
    const width = Math.round(Math.min(Math.max(smallest, Math.min(largest, requested)), Math.max(smallest, available)));
    if (width === s.width && s.customWidth && !s.expanded) return s;
    return { ...s, width, customWidth: true, expanded: false };
  },
  prune(s: SidePaneState, valid: readonly number[]): SidePaneState {
    const keep = new Set(valid);
    const tabs = s.tabs.filter((t) => keep.has(t));
    if (tabs.length === s.tabs.length) return s;
    if (tabs.length === 0) return { ...s, tabs, open: false, activeTabId: null };
    return { ...s, tabs, activeTabId: s.activeTabId !== null && tabs.includes(s.activeTabId) ? s.activeTabId : tabs[0] };
  },
};

export interface SidePaneStore {
  bySession: Record<string, SidePaneState>;
  get(sessionId: string): SidePaneState;
  open(sessionId: string, tab: number): void;
  close(sessionId: string, tab: number): void;
  focus(sessionId: string, tab: number): void;
  reorder(sessionId: string, tab: number, target: number): void;
  setOpen(sessionId: string, open: boolean): void;
  toggleExpanded(sessionId: string): void;
  setWidth(sessionId: string, available: number, requested: number, smallest: number, largest?: number): void;
  prune(sessionId: string, valid: readonly number[]): void;
}

export const useSidePaneStore = create<SidePaneStore>()((set, get) => {
  const apply = (sessionId: string, step: (s: SidePaneState) => SidePaneState) => {
    const before = get().get(sessionId);
    const after = step(before);
    if (after !== before) set({ bySession: { ...get().bySession, [sessionId]: after } });
  };
  return {
    bySession: {},
    get: (sessionId) => get().bySession[sessionId] ?? DEFAULT_SIDE_PANE,
    open: (id, tab) => apply(id, (s) => sidePaneOps.open(s, tab)),
    close: (id, tab) => apply(id, (s) => sidePaneOps.close(s, tab)),
    focus: (id, tab) => apply(id, (s) => sidePaneOps.focus(s, tab)),
    reorder: (id, tab, target) => apply(id, (s) => sidePaneOps.reorder(s, tab, target)),
    setOpen: (id, open) => apply(id, (s) => sidePaneOps.setOpen(s, open)),
    toggleExpanded: (id) => apply(id, sidePaneOps.toggleExpanded),
    setWidth: (id, available, requested, smallest, largest) => apply(id, (s) => sidePaneOps.setWidth(s, available, requested, smallest, largest)),
    prune: (id, valid) => apply(id, (s) => sidePaneOps.prune(s, valid)),
  };
});
