// The question "where does this work live?": a prompt sent from a chat without a folder waits
// here, with its chat and images, until the user picks a space, a folder or a clone, or skips.
// The composer asks; the workspace-opening dialog answers.
import { create } from "zustand";

import type { SpaceRecord } from "./spacesFile";

export interface PendingPrompt {
  text: string;
  chatId: string | null;
  files: unknown[];
}

export interface PendingOpenState extends PendingPrompt {
  open: boolean;
  // Bumped on every opening, so the dialog resets to its source list even when it was open.
  opening: number;
  ask(text: string, chatId: string | null, files?: readonly unknown[]): void;
  openCreate(): void;
  take(): PendingPrompt;
  close(): void;
}

const EMPTY: PendingPrompt = { text: "", chatId: null, files: [] };

export const usePendingOpen = create<PendingOpenState>()((set, get) => ({
  ...EMPTY,
  open: false,
  opening: 0,
  ask: (text, chatId, files = []) => set({ open: true, text, chatId, files: [...files], opening: get().opening + 1 }),
  openCreate: () => set({ ...EMPTY, open: true, opening: get().opening + 1 }),
  take() {
    const { text, chatId, files } = get();
    set({ ...EMPTY, open: false });
    return { text, chatId, files };
  },
  close: () => set({ ...EMPTY, open: false }),
}));

// A chat works on a folder when its own space (else the active one) has a root. The default
// space counts too once it holds the folder the app was started in; a chat's space that is not
// in the list (a global chat's) counts as none.
export function chatFolder(spaces: readonly SpaceRecord[], chatSpaceId: string | null | undefined, activeId: string | null): string | null {
  const space = spaces.find((s) => s.id === chatSpaceId) ?? spaces.find((s) => s.id === activeId);
  return space?.root || null;
}
