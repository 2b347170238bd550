// Saves each space's tabs 3000 ms after the last change of the tabs, the active tab or the
// active space, and at once when the page is hidden, the window loses focus, the page
// unloads or the frame unmounts. A space's state is written only when it changed.
import { useEffect, useRef } from "react";

import type { Tab } from "../tabs/types";
import { isPersistable, toSavedTab } from "./savedTabs";
import { saveSpacesFile, writeSpaceState, type SpaceState } from "./spacesFile";
import { useSpacesStore } from "./spacesStore";

export const TABS_SAVE_DELAY_MS = 3000;

export interface SaverInput {
  tabs: Tab[];
  activeId: number | null;
  activeSpaceId: string | null;
}

export class SpaceTabsSaver {
  #timer: ReturnType<typeof setTimeout> | null = null;
  #input: SaverInput | null = null;
  #written = new Map<string, string>();
  #lastIndex = new Map<string, number>();

  constructor(
    private readonly write: (id: string, state: SpaceState) => Promise<unknown> = writeSpaceState,
    private readonly spaceIds: () => string[] = () => useSpacesStore.getState().spaces.map((s) => s.id),
    private readonly savedIndex: (id: string) => number | undefined = (id) => useSpacesStore.getState().initialActiveIndex[id],
  ) {}

  changed(input: SaverInput): void {
    this.#input = input;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.flush(), TABS_SAVE_DELAY_MS);
  }

  flush(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const input = this.#input;
    if (!input) return;
    const groups = new Map<string, Tab[]>(this.spaceIds().map((id) => [id, []]));
    for (const tab of input.tabs) groups.set(tab.spaceId, [...(groups.get(tab.spaceId) ?? []), tab]);
    for (const [spaceId, tabs] of groups) {
      const persistable = tabs.filter(isPersistable);
      let index = this.#lastIndex.get(spaceId) ?? this.savedIndex(spaceId) ?? 0;
      if (spaceId === input.activeSpaceId) {
        const at = persistable.findIndex((t) => t.id === input.activeId);
        if (at >= 0) index = at;
      }
      const state: SpaceState = { tabs: persistable.map((t) => toSavedTab(t)!), activeTabIndex: index };
      const text = JSON.stringify(state.tabs);
      if (this.#written.get(spaceId) === text && this.#lastIndex.get(spaceId) === index) continue;
      this.#written.set(spaceId, text);
      this.#lastIndex.set(spaceId, index);
      this.write(spaceId, state).catch((error) => console.error("[torvanel] saving a space's tabs failed:", error));
    }
  }

  dispose(): void {
    this.flush();
  }
}

// Runs `flush` when the page is hidden, the window loses focus or the page unloads.
export function flushOnLeave(flush: () => void): () => void {
  const onVisibility = () => {
    if (document.visibilityState === "hidden") flush();
  };
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("blur", flush);
  window.addEventListener("beforeunload", flush);
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("blur", flush);
    window.removeEventListener("beforeunload", flush);
  };
}

let live: SpaceTabsSaver | null = null;

// Before the window closes for good: the tabs as they are now, and the file on disk, so that
// the next start opens them. Bounded, so that a store that does not answer cannot keep the
// window open.
export async function saveTabsBeforeClose(limitMs = 1500): Promise<void> {
  live?.flush();
  await Promise.race([saveSpacesFile().catch(() => {}), new Promise((r) => setTimeout(r, limitMs))]);
}

export function useSpaceTabsSaver({ tabs, activeId, activeSpaceId, enabled }: SaverInput & { enabled: boolean }): void {
  const saver = useRef<SpaceTabsSaver | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const s = (live = saver.current = new SpaceTabsSaver());
    const stop = flushOnLeave(() => s.flush());
    return () => {
      stop();
      s.dispose();
      if (live === s) live = null;
      saver.current = null;
    };
  }, [enabled]);
  useEffect(() => {
    if (enabled) saver.current?.changed({ tabs, activeId, activeSpaceId });
  }, [enabled, tabs, activeId, activeSpaceId]);
}
