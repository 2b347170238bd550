// Earlier user/assistant text pairs of a turn, kept when the user edits a message or
// regenerates an answer, so the transcript can page through them. Not persisted.
import { create } from "zustand";

export const MAX_VERSIONS = 12;

export interface TurnVersion {
  userText: string;
  assistantText: string;
  createdAt: number;
}

interface TurnVersionsState {
  versions: Record<string, TurnVersion[]>;
  active: Record<string, number>;
  upsert(turnKey: string, version: TurnVersion): void;
  setActive(turnKey: string, index: number): void;
  clear(turnKey: string): void;
}

export const useTurnVersionsStore = create<TurnVersionsState>()((set, get) => ({
  versions: {},
  active: {},
  upsert(turnKey, version) {
    const list = get().versions[turnKey] ?? [];
    const newest = list.at(-1);
    if (newest && newest.userText === version.userText && newest.assistantText === version.assistantText) {
      set((s) => ({ active: { ...s.active, [turnKey]: list.length - 1 } }));
      return;
    }
    const next = [...list, version].slice(-MAX_VERSIONS);
    set((s) => ({ versions: { ...s.versions, [turnKey]: next }, active: { ...s.active, [turnKey]: next.length - 1 } }));
  },
  setActive(turnKey, index) {
    const count = get().versions[turnKey]?.length ?? 0;
    if (!Number.isInteger(index) || index < 0 || index >= count) return;
    set((s) => ({ active: { ...s.active, [turnKey]: index } }));
  },
  clear(turnKey) {
    set((s) => {
      const versions = { ...s.versions };
      const active = { ...s.active };
      delete versions[turnKey];
      delete active[turnKey];
      return { versions, active };
    });
  },
}));
