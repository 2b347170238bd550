// The window's left column: the width it is dragged to, kept in local storage (read with the
// earlier product's key as a fallback). A width is taken at once and written 200 ms after the
// last change, so a drag writes once. Whether the column is open belongs to the agentic layout.
import { create } from "zustand";

import { LOCAL_KEYS, readLocalWithLegacy, writeLocal } from "../../platform/localState";
import { useAgenticLayout } from "./agenticLayout";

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

export interface OuterSidebarState {
  width: number;
  setWidth(px: number): void;
}

let widthTimer: ReturnType<typeof setTimeout> | null = null;

export const useOuterSidebar = create<OuterSidebarState>((set, get) => ({
  width: readSidebarWidth(),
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

// The width the column takes in the layout: none while it is folded.
export const shownSidebarWidth = (width: number, open: boolean) => (open ? width : 0);

// `follow` false reads nothing, so a reader that needs the width only at times does not draw
// again on each change of it.
export function useShownSidebarWidth(follow = true): number {
  const width = useOuterSidebar((s) => (follow ? s.width : 0));
  const open = useAgenticLayout((s) => follow && s.isLeftSidebarOpen);
  return shownSidebarWidth(width, open);
}
