// The spaces store: the list of spaces in display order and the active one. Every change of
// the list writes the whole list to the spaces file.
import { create } from "zustand";

import { randomBase36 } from "../../platform/ids";
import { usePreferencesStore } from "../../platform/settings/preferences";
import type { WorkspaceEnv } from "../../platform/workspaceEnv";
import { deleteSpaceState, writeActiveId, writeSpaces, type SpaceRecord } from "./spacesFile";

export const DEFAULT_SPACE_ID = "default";

export function envFromSetting(value: unknown): WorkspaceEnv {
  if (typeof value === "string" && value.startsWith("wsl:") && value.length > 4) return { kind: "wsl", distro: value.slice(4) };
  return { kind: "local" };
}
export const defaultEnv = () => envFromSetting(usePreferencesStore.getState().defaultWorkspaceEnv);

export const newSpaceId = (now = Date.now()) => `sp-${now.toString(36)}-${randomBase36().slice(0, 6)}`;

// "A" when free, else "A 2", "A 3", ...: the first free number.
export function uniqueName(name: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  if (!used.has(name)) return name;
  for (let n = 2; ; n++) if (!used.has(`${name} ${n}`)) return `${name} ${n}`;
}

// One space per name: the one edited last (the first met on a tie), in order of first meeting.
export function dedupeByName(spaces: readonly SpaceRecord[]): SpaceRecord[] {
  const byName = new Map<string, SpaceRecord>();
  for (const space of spaces) {
    const kept = byName.get(space.name);
    if (!kept || space.updatedAt > kept.updatedAt) byName.set(space.name, space);
  }
  const order: string[] = [];
  for (const space of spaces) if (!order.includes(space.name)) order.push(space.name);
  return order.map((name) => byName.get(name)!);
}

const logged = (what: string) => (error: unknown) => console.error(`[torvanel] ${what} failed:`, error);

export interface SpacesState {
  spaces: SpaceRecord[];
  activeId: string | null;
  hydrated: boolean;
  initialActiveIndex: Record<string, number>;
  hydrate(spaces: SpaceRecord[], activeId: string | null, initialActiveIndex?: Record<string, number>): void;
  create(o: { id?: string; name: string; root: string | null; lastCwd?: string | null; env?: WorkspaceEnv }): SpaceRecord;
  rename(id: string, name: string): void;
  setEnv(id: string, env: WorkspaceEnv): void;
  setColor(id: string, index: number): void;
  setCustomColor(id: string, hex: string): void;
  clearColor(id: string): void;
  setThumbnail(id: string, path: string | null): void;
  setLastCwd(id: string, path: string | null): void;
  reorder(ids: string[]): void;
  remove(id: string): string | null;
  setActive(id: string): void;
  setArchived(id: string, archived: boolean): string | null;
}

export const useSpacesStore = create<SpacesState>((set, get) => {
  const commit = (spaces: SpaceRecord[]) => {
    set({ spaces });
    writeSpaces(spaces).catch(logged("saving spaces"));
  };
  const edit = (id: string, fn: (s: SpaceRecord) => SpaceRecord) => {
    const { spaces } = get();
    if (!spaces.some((s) => s.id === id)) return;
    commit(spaces.map((s) => (s.id === id ? { ...fn(s), updatedAt: Date.now() } : s)));
  };
  const activate = (activeId: string | null) => {
    set({ activeId });
    writeActiveId(activeId).catch(logged("saving the active space"));
  };

  return {
    spaces: [],
    activeId: null,
    hydrated: false,
    initialActiveIndex: {},

    hydrate(spaces, activeId, initialActiveIndex = {}) {
      const kept = dedupeByName(spaces);
      const active = activeId !== null && kept.some((s) => s.id === activeId) ? activeId : (kept[0]?.id ?? null);
      set({ spaces: kept, activeId: active, hydrated: true, initialActiveIndex });
    },
    create({ id, name, root, lastCwd = null, env }) {
      const now = Date.now();
      const record: SpaceRecord = {
        id: id ?? newSpaceId(now),
        name: uniqueName(
          name,
          get().spaces.map((s) => s.name),
        ),
        root,
        lastCwd,
        env: env ?? defaultEnv(),
        createdAt: now,
        updatedAt: now,
      };
      commit([...get().spaces, record]);
      return record;
    },
    rename: (id, name) => edit(id, (s) => ({ ...s, name })),
    setEnv: (id, env) => edit(id, (s) => ({ ...s, env })),
    setColor: (id, index) =>
      edit(id, (s) => {
        const { customColor: _c, ...rest } = s;
        return { ...rest, color: index };
      }),
    setCustomColor: (id, hex) =>
      edit(id, (s) => {
        const { color: _c, ...rest } = s;
        return { ...rest, customColor: hex };
      }),
    clearColor: (id) =>
      edit(id, (s) => {
        const { color: _c, customColor: _cc, ...rest } = s;
        return rest;
      }),
    setThumbnail: (id, path) => edit(id, (s) => ({ ...s, thumbnail: path })),
    setLastCwd: (id, path) => edit(id, (s) => ({ ...s, lastCwd: path })),
    reorder(ids) {
      const { spaces } = get();
      const named = ids.map((id) => spaces.find((s) => s.id === id)).filter((s): s is SpaceRecord => !!s);
      const unique = [...new Set(named)];
      const next = [...unique, ...spaces.filter((s) => !unique.includes(s))];
      if (next.length === spaces.length && next.some((s, i) => s !== spaces[i])) commit(next);
    },
    remove(id) {
      const { spaces, activeId } = get();
      if (!spaces.some((s) => s.id === id)) return activeId;
      const rest = spaces.filter((s) => s.id !== id);
      commit(rest);
      deleteSpaceState(id).catch(logged("deleting a space's tabs"));
      if (activeId === id) activate(rest[0]?.id ?? null);
      return get().activeId;
    },
    setActive(id) {
      if (get().activeId !== id) activate(id);
    },
    setArchived(id, archived) {
      const { spaces, activeId } = get();
      if (!spaces.some((s) => s.id === id)) return activeId;
      edit(id, (s) => {
        const { archived: _a, ...rest } = s;
        return archived ? { ...rest, archived: true } : rest;
      });
      if (archived && activeId === id) {
        const open = get().spaces.filter((s) => !s.archived);
        const next = open.find((s) => s.id !== DEFAULT_SPACE_ID && s.name.toLowerCase() !== "default") ?? open[0];
        activate(next?.id ?? null);
      }
      return get().activeId;
    },
  };
});

// The active space's folder, or null when it has none.
export const activeSpaceRoot = (s: Pick<SpacesState, "spaces" | "activeId"> = useSpacesStore.getState()): string | null =>
  s.spaces.find((x) => x.id === s.activeId)?.root ?? null;
export const useActiveSpaceRoot = () => useSpacesStore(activeSpaceRoot);
