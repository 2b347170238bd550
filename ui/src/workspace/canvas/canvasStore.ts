// The agentic canvas beside the chat: whether it shows the chat or the companion preview, the
// preview's address and viewport, and when a run last reported the preview ready. The mode,
// the address and the viewport outlive a restart.
import { create } from "zustand";

import { LOCAL_KEYS, readLocal, writeLocal } from "../../platform/localState";

export type CanvasMode = "chat" | "preview";
export type CanvasViewport = "desktop" | "tablet" | "mobile";
export const DEFAULT_PREVIEW_URL = "http://localhost:5173";

export interface AgenticCanvasState {
  canvasMode: CanvasMode;
  previewUrl: string;
  isChatCollapsed: boolean;
  isAgentLogOpen: boolean;
  viewport: CanvasViewport;
  selectedTurnId: string | null;
  autoPreviewOnFinish: boolean;
  lastReadyTimestamp: number;
  hasEverHadPreview: boolean;
  setCanvasMode(mode: CanvasMode): void;
  setPreviewUrl(url: string): void;
  toggleChatCollapsed(): void;
  setChatCollapsed(collapsed: boolean): void;
  toggleAgentLog(): void;
  setAgentLogOpen(open: boolean): void;
  setViewport(viewport: CanvasViewport): void;
  setSelectedTurnId(id: string | null): void;
  setAutoPreviewOnFinish(on: boolean): void;
  notifyPreviewReady(url?: string): void;
}

// Storage trouble leaves the values in memory only.
const save = (key: string, value: string) => {
  try {
    writeLocal(key, value);
  } catch {
    /* kept in memory */
  }
};
const read = (key: string) => {
  try {
    return readLocal(key);
  } catch {
    return null;
  }
};

export function initialCanvas(): Pick<AgenticCanvasState, "canvasMode" | "previewUrl" | "viewport"> {
  const mode = read(LOCAL_KEYS.canvasMode);
  const viewport = read(LOCAL_KEYS.canvasViewport);
  return {
    canvasMode: mode === "preview" ? "preview" : "chat",
    previewUrl: read(LOCAL_KEYS.companionPreviewUrl) || DEFAULT_PREVIEW_URL,
    viewport: viewport === "tablet" || viewport === "mobile" || viewport === "desktop" ? viewport : "desktop",
  };
}

export const useAgenticCanvasStore = create<AgenticCanvasState>((set, get) => ({
  ...initialCanvas(),
  isChatCollapsed: false,
  isAgentLogOpen: false,
  selectedTurnId: null,
  autoPreviewOnFinish: true,
  lastReadyTimestamp: 0,
  hasEverHadPreview: false,
  setCanvasMode(canvasMode) {
    set({ canvasMode });
    save(LOCAL_KEYS.canvasMode, canvasMode);
  },
  setPreviewUrl(url) {
    const previewUrl = url.trim();
    if (!previewUrl) return;
    set({ previewUrl, hasEverHadPreview: true });
    save(LOCAL_KEYS.companionPreviewUrl, previewUrl);
  },
  toggleChatCollapsed: () => set({ isChatCollapsed: !get().isChatCollapsed }),
  setChatCollapsed: (isChatCollapsed) => set({ isChatCollapsed }),
  toggleAgentLog: () => set({ isAgentLogOpen: !get().isAgentLogOpen }),
  setAgentLogOpen: (isAgentLogOpen) => set({ isAgentLogOpen }),
  setViewport(viewport) {
    set({ viewport });
    save(LOCAL_KEYS.canvasViewport, viewport);
  },
  setSelectedTurnId: (selectedTurnId) => set({ selectedTurnId }),
  setAutoPreviewOnFinish: (autoPreviewOnFinish) => set({ autoPreviewOnFinish }),
  notifyPreviewReady(url) {
    const previewUrl = url?.trim() || get().previewUrl;
    set({ previewUrl, lastReadyTimestamp: Date.now(), hasEverHadPreview: true, canvasMode: "preview" });
    save(LOCAL_KEYS.companionPreviewUrl, previewUrl);
    save(LOCAL_KEYS.canvasMode, "preview");
  },
}));
