// The spaces file of the key-value store: the list of spaces, the active space id, and one
// "state:<spaceId>" entry per space with its saved tabs. A damaged file is set aside by the
// store plugin and reads as empty.
import { LazyStore } from "../../platform/host";
import { STORE_FILES } from "../../platform/localState";
import type { WorkspaceEnv } from "../../platform/workspaceEnv";
import type { SavedTab } from "./savedTabs";

export interface SpaceRecord {
  id: string;
  name: string;
  root: string | null;
  lastCwd: string | null;
  env: WorkspaceEnv;
  createdAt: number;
  updatedAt: number;
  color?: number;
  customColor?: string;
  thumbnail?: string | null;
  archived?: boolean;
}

export interface SpaceState {
  tabs: SavedTab[];
  activeTabIndex: number;
}

export interface SpacesFile {
  spaces: SpaceRecord[];
  activeId: string | null;
  states: Record<string, SpaceState>;
}

const STATE_PREFIX = "state:";
let store = new LazyStore(STORE_FILES.spaces.path, { defaults: {}, autoSave: STORE_FILES.spaces.autoSave });

// Writes what is pending now, rather than after the file's save delay (the window is closing).
export const saveSpacesFile = () => store.save();

// Tests start each case with a fresh handle on the file.
export function resetSpacesFileForTests(): void {
  store = new LazyStore(STORE_FILES.spaces.path, { defaults: {}, autoSave: STORE_FILES.spaces.autoSave });
}

export async function readSpacesFile(): Promise<SpacesFile> {
  const entries = await (await store.store()).entries<unknown>();
  const file: SpacesFile = { spaces: [], activeId: null, states: {} };
  for (const [key, value] of entries) {
    if (key === "spaces" && Array.isArray(value)) file.spaces = value as SpaceRecord[];
    else if (key === "activeId" && typeof value === "string") file.activeId = value;
    else if (key.startsWith(STATE_PREFIX) && value && typeof value === "object") file.states[key.slice(STATE_PREFIX.length)] = value as SpaceState;
  }
  return file;
}

export const writeSpaces = (spaces: SpaceRecord[]) => store.set("spaces", spaces);
export const writeActiveId = (id: string | null) => store.set("activeId", id);
export const writeSpaceState = (id: string, state: SpaceState) => store.set(STATE_PREFIX + id, state);
export const deleteSpaceState = (id: string) => store.delete(STATE_PREFIX + id).then(() => {});
