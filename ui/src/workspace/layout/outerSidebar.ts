// The window's left column: whether it is collapsed and the width it is dragged to. Both are
// kept in local storage (read with the earlier product's keys as a fallback). A width is taken
// at once and written 200 ms after the last change, so a drag writes once; collapsing is
// written at once.
import { create } from "zustand";

import { LOCAL_KEYS, readLocalWithLegacy, writeLocal } from "../../platform/localState";

export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 480;
export const SIDEBAR_DEFAULT = 248;
export const WIDTH_WRITE_MS = 200;

// A stored width: a whole number clamped to the bounds; the default when missing or unreadable.
export function parseSidebarWidth(text: string | null): number {
  if (text === null || !/^\s*-?\d+(\.\d+)?\s*$/.test(text)) return SIDEBAR_DEFAULT;
  return clampSidebarWidth(Number(text));
}
export const clampSidebarWidth = (px: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(px)));

export const readSidebarWidth = () => parseSidebarWidth(readLocalWithLegacy(LOCAL_KEYS.sidebarWidth));
// "1" is collapsed and any other stored text expanded; a window that never stored the flag
// starts collapsed, so the first start gives the chat the whole width.
export function readSidebarCollapsed(): boolean {
  const stored = readLocalWithLegacy(LOCAL_KEYS.sidebarCollapsed);
  return stored === null || stored === "1";
}

export interface OuterSidebarState {
  width: number;
  collapsed: boolean;
  toggle(): void;
  setCollapsed(collapsed: boolean): void;
  setWidth(px: number): void;
}

let widthTimer: ReturnType<typeof setTimeout> | null = null;

export const useOuterSidebar = create<OuterSidebarState>((set, get) => ({
  width: readSidebarWidth(),
  collapsed: readSidebarCollapsed(),
  toggle: () => get().setCollapsed(!get().collapsed),
  setCollapsed: (collapsed) => {
    if (collapsed === get().collapsed) return;
    set({ collapsed });
    writeLocal(LOCAL_KEYS.sidebarCollapsed, collapsed ? "1" : "0");
  },
  setWidth: (px) => {
    const width = clampSidebarWidth(px);
    if (width === get().width) return;
    set({ width });
    if (widthTimer) clearTimeout(widthTimer);
    widthTimer = setTimeout(() => {
      widthTimer = null;
      writeLocal(LOCAL_KEYS.sidebarWidth, String(get().width));
    }, WIDTH_WRITE_MS);
  },
}));

// The width the column takes in the layout: none while collapsed.
export const shownSidebarWidth = (s: Pick<OuterSidebarState, "width" | "collapsed">) => (s.collapsed ? 0 : s.width);
