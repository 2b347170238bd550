// The start-up restore of spaces and their tabs, run once the launch folder and the home
// folder are known: read the spaces file, repair folders that are gone, rebuild every
// space's tabs, authorise the folders they touch, and hand the tabs to the tabs model.
import { useEffect, useRef } from "react";

import { native } from "../../platform/native/native";
import { usePreferencesStore } from "../../platform/settings/preferences";
import type { WorkspaceEnv } from "../../platform/workspaceEnv";
import { leafIds, leafCwd } from "../panes/paneTree";
import { CHAT_TAB_TITLE, type Tab } from "../tabs/types";
import { restoreSavedTabs } from "./savedTabs";
import { readSpacesFile, writeActiveId, writeSpaces, type SpaceRecord, type SpacesFile } from "./spacesFile";
import { DEFAULT_SPACE_ID, envFromSetting, useSpacesStore } from "./spacesStore";

export interface SpacesBootTarget {
  allocId(): number;
  replaceTabs(tabs: Tab[], activeId: number | null): void;
  markBooted(): void;
  setActiveSpaceForNewTabs(spaceId: string): void;
  adoptWorkspaceEnv(env: WorkspaceEnv): unknown;
}

export interface SpacesBootInput extends SpacesBootTarget {
  launchCwd?: string | null;
  home: string | null;
}

const slashes = (p: string) => p.replace(/\\/g, "/").replace(/(.)\/+$/, "$1");
export const sameFolder = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && slashes(a) === slashes(b);

// A missing folder is expected after a restart (a deleted project); only other failures are worth a log line.
const SILENT = ["os error 2", "cannot find the file", "cannot find the path", "no such file or directory"];
export const isSilentAuthorizeError = (error: unknown) => {
  const text = String(error instanceof Error ? error.message : error).toLowerCase();
  return SILENT.some((s) => text.includes(s));
};

function authorize(folder: string, env: WorkspaceEnv): Promise<boolean> {
  return native.workspaceAuthorize(folder, env).then(
    () => true,
    (error) => {
      if (!isSilentAuthorizeError(error)) console.warn(`[torvanel] boot authorize failed for ${folder} (env ${JSON.stringify(env)}):`, error);
      return false;
    },
  );
}

const exists = (path: string, env: WorkspaceEnv) =>
  native.canonicalizeIn(path, env).then(
    () => true,
    () => false,
  );

async function defaultEnvSetting(): Promise<WorkspaceEnv> {
  try {
    await usePreferencesStore.getState().init();
  } catch {
    // the defaults serve
  }
  return envFromSetting(usePreferencesStore.getState().defaultWorkspaceEnv);
}

const chatTab = (id: number, spaceId: string): Tab => ({ id, kind: "agentic", spaceId, title: CHAT_TAB_TITLE, sourceTabId: null });

async function readFile(): Promise<SpacesFile> {
  const first = await readSpacesFile();
  // A write may have been in flight: states without spaces are read once more.
  if (first.spaces.length === 0 && Object.keys(first.states).length > 0) return readSpacesFile();
  return first;
}

// The launch folder as the default space's root: not the home folder, and only when the
// workspace registry accepts it (it never accepts the file-system root).
async function launchRoot(input: SpacesBootInput, env: WorkspaceEnv, authorized: Set<string>): Promise<string | null> {
  const launch = input.launchCwd;
  if (!launch || sameFolder(launch, input.home)) return null;
  if (!(await authorize(launch, env))) return null;
  authorized.add(JSON.stringify([launch, env]));
  return launch;
}

export async function bootSpaces(input: SpacesBootInput): Promise<void> {
  try {
    const file = await readFile();
    const authorized = new Set<string>();

    if (file.spaces.length === 0) {
      const env = await defaultEnvSetting();
      const now = Date.now();
      const space: SpaceRecord = {
        id: DEFAULT_SPACE_ID,
        name: "Default",
        root: await launchRoot(input, env, authorized),
        lastCwd: null,
        env,
        createdAt: now,
        updatedAt: now,
      };
      // Saved states without spaces: a file caught mid-write, so nothing is written over it.
      if (Object.keys(file.states).length === 0) {
        await writeSpaces([space]);
        await writeActiveId(DEFAULT_SPACE_ID);
      }
      input.setActiveSpaceForNewTabs(DEFAULT_SPACE_ID);
      useSpacesStore.getState().hydrate([space], DEFAULT_SPACE_ID);
      const chat = chatTab(input.allocId(), DEFAULT_SPACE_ID);
      input.replaceTabs([chat], chat.id);
      return;
    }

    // Repair folders that are gone.
    let changed = false;
    const spaces = await Promise.all(
      file.spaces.map(async (space) => {
        let { root, lastCwd } = space;
        const launch = space.id === DEFAULT_SPACE_ID && !sameFolder(input.launchCwd, root) ? await launchRoot(input, space.env, authorized) : null;
        if (launch) root = launch;
        else if (root && (sameFolder(root, input.home) || !(await exists(root, space.env)))) root = null;
        if (lastCwd && !(await exists(lastCwd, space.env))) lastCwd = null;
        if (root === space.root && lastCwd === space.lastCwd) return space;
        changed = true;
        return { ...space, root, lastCwd, updatedAt: Date.now() };
      }),
    );
    if (changed) await writeSpaces(spaces);

    // Every space's tabs, the chat tab first.
    const bySpace = new Map<string, Tab[]>();
    for (const space of spaces) {
      const restored = restoreSavedTabs(file.states[space.id]?.tabs, space.id, input.allocId);
      bySpace.set(space.id, [chatTab(input.allocId(), space.id), ...restored]);
    }
    const active = spaces.find((s) => s.id === file.activeId) ?? spaces[0];
    input.setActiveSpaceForNewTabs(active.id);
    void input.adoptWorkspaceEnv(active.env);
    const tabs = spaces.flatMap((s) => bySpace.get(s.id) ?? []);

    // Authorise what the restored state may touch, each folder in its space's environment.
    const folders: Array<[string, WorkspaceEnv]> = [];
    for (const space of spaces) {
      for (const tab of bySpace.get(space.id) ?? [])
        if (tab.kind === "terminal")
          for (const leaf of leafIds(tab.paneTree)) {
            const cwd = leafCwd(tab.paneTree, leaf);
            if (cwd) folders.push([cwd, space.env]);
          }
      if (space.lastCwd) folders.push([space.lastCwd, space.env]);
      if (space.root) folders.push([space.root, space.env]);
    }
    const unique = new Map(folders.map((f) => [JSON.stringify(f), f]));
    await Promise.all([...unique].filter(([key]) => !authorized.has(key)).map(([, [folder, env]]) => authorize(folder, env)));

    const initialActiveIndex: Record<string, number> = {};
    for (const space of spaces) {
      const index = file.states[space.id]?.activeTabIndex;
      if (typeof index === "number" && Number.isInteger(index)) initialActiveIndex[space.id] = index;
    }
    useSpacesStore.getState().hydrate(spaces, active.id, initialActiveIndex);

    const own = bySpace.get(active.id) ?? [];
    const chat = own.find((t) => t.kind === "agentic");
    const index = initialActiveIndex[active.id];
    const activeTab = chat ?? (index !== undefined ? own[index] : undefined) ?? own[0] ?? tabs[0];
    input.replaceTabs(tabs, activeTab?.id ?? null);
  } catch (error) {
    console.error("[torvanel] spaces boot failed:", error);
  } finally {
    input.markBooted();
  }
}

// The frame calls this on every render; the restore runs once, when `ready` first holds.
export function useSpacesBoot(o: SpacesBootInput & { ready: boolean }): void {
  const started = useRef(false);
  const latest = useRef(o);
  latest.current = o;
  useEffect(() => {
    if (!o.ready || started.current) return;
    started.current = true;
    void bootSpaces(latest.current);
  }, [o.ready]);
}
