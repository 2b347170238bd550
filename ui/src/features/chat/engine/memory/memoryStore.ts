// The page's copy of the agent's long-term memory. Every change is mirrored to the back end's
// memory store (whose errors are ignored: the page copy stays authoritative for the page);
// the items, opt-ins and the enabled flag come from the back end inside the desktop, the
// extraction cursors always from the page's own file.
import { create } from "zustand";

import { now } from "../../../../platform/clock";
import { randomBase36 } from "../../../../platform/ids";
import { isNativeHarnessAvailable, native } from "../../../../platform/native/native";
import { keepScore, MEMORY_KINDS, memoryHash, normalizeTags, searchMemory, type MemoryInput, type MemoryItem, type SearchOptions } from "./memoryRules";

export const MEMORY_FILE = "torvanel-memory.json";
export const MAX_ITEMS = 2000;
export const REINFORCE_QUIET_MS = 60_000;
const SAVE_DELAY_MS = 400;

interface MemoryState {
  items: MemoryItem[];
  optIn: Record<string, boolean>;
  cursors: Record<string, string>;
  enabled: boolean;
  hydrated: boolean;
  hydrate(): Promise<void>;
  setEnabled(flag: boolean): void;
  // The number of items added or reinforced.
  remember(inputs: readonly MemoryInput[]): number;
  rememberCounted(inputs: readonly MemoryInput[]): RememberCounts;
  update(id: string, patch: { title?: string; content?: string; tags?: string[]; importance?: number }): void;
  forget(id: string): void;
  forgetProject(projectKey: string): void;
  setOptIn(spaceId: string, allowed: boolean): void;
  isOptedIn(spaceId: string): boolean;
  getCursor(sessionId: string): string | undefined;
  setCursor(sessionId: string, messageId: string): void;
  resetCursor(sessionId: string): void;
  itemsFor(scope: "project" | "global", projectKey: string): MemoryItem[];
  search(query: string, options?: SearchOptions): MemoryItem[];
  readableItems(projectKey: string | null): MemoryItem[];
}

export interface RememberCounts {
  added: number;
  reinforced: number;
}

const quiet = (p: Promise<unknown>) => void p.catch(() => undefined);
const inDesktop = () => isNativeHarnessAvailable();
const clamp01 = (n: number) => Math.min(1, Math.max(0, n));

function validItem(raw: unknown): raw is MemoryItem {
  if (!raw || typeof raw !== "object") return false;
  const r = raw as Record<string, unknown>;
  return ["id", "title", "content", "projectKey", "hash"].every((k) => typeof r[k] === "string") && (MEMORY_KINDS as readonly unknown[]).includes(r.kind);
}

function loadedItems(raw: unknown): MemoryItem[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter(validItem).map((r) => ({
    ...r,
    tags: normalizeTags(r.tags),
    messageIds: Array.isArray(r.messageIds) ? r.messageIds.slice(-20) : [],
    reinforcements: Number(r.reinforcements) || 0,
    importance: typeof r.importance === "number" ? clamp01(r.importance) : 0.5,
    createdAt: Number(r.createdAt) || 0,
    updatedAt: Number(r.updatedAt) || 0,
    scope: r.scope === "project" ? "project" : "global",
    source: r.source === "manual" ? "manual" : "extraction",
  }));
}

const asFlags = (raw: unknown): Record<string, boolean> =>
  raw && typeof raw === "object" ? Object.fromEntries(Object.entries(raw).filter(([, v]) => v === true)) : {};
const asCursors = (raw: unknown): Record<string, string> =>
  raw && typeof raw === "object" ? Object.fromEntries(Object.entries(raw).filter(([, v]) => typeof v === "string")) : {};

let saveTimer: ReturnType<typeof setTimeout> | undefined;
let hydrating: Promise<void> | null = null;

export const useMemoryStore = create<MemoryState>()((set, get) => {
  const save = () => {
    if (saveTimer) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      const s = get();
      quiet(native.storeSet(MEMORY_FILE, "items", s.items));
      quiet(native.storeSet(MEMORY_FILE, "optIn", s.optIn));
      quiet(native.storeSet(MEMORY_FILE, "cursors", s.cursors));
      quiet(native.storeSet(MEMORY_FILE, "enabled", s.enabled));
    }, SAVE_DELAY_MS);
  };
  const change = (patch: Partial<MemoryState>) => {
    set(patch);
    save();
  };

  return {
    items: [],
    optIn: {},
    cursors: {},
    enabled: true,
    hydrated: false,

    hydrate() {
      if (get().hydrated) return Promise.resolve();
      hydrating ??= (async () => {
        const read = (key: string) => native.storeGet(MEMORY_FILE, key).catch(() => null);
        const cursors = asCursors(await read("cursors"));
        if (inDesktop()) {
          const state = await native.harnessMemoryGetState().catch(() => null);
          set({ items: loadedItems(state?.items), optIn: asFlags(state?.optIn), enabled: state?.enabled !== false, cursors, hydrated: true });
        } else {
          const enabled = await read("enabled");
          set({ items: loadedItems(await read("items")), optIn: asFlags(await read("optIn")), enabled: enabled !== false, cursors, hydrated: true });
        }
      })().finally(() => (hydrating = null));
      return hydrating;
    },

    setEnabled(flag) {
      change({ enabled: flag });
      if (inDesktop()) quiet(native.harnessMemorySetEnabled(flag));
    },

    remember(inputs) {
      const { added, reinforced } = get().rememberCounted(inputs);
      return added + reinforced;
    },

    rememberCounted(inputs) {
      const at = now();
      const items = [...get().items];
      let added = 0;
      let reinforced = 0;
      for (const input of inputs) {
        const title = input.title.trim();
        const content = input.content.trim();
        if (!title || !content) continue;
        const hash = memoryHash(input.kind, title, content);
        const index = items.findIndex((i) => i.projectKey === input.projectKey && i.hash === hash);
        // A new note takes the back end's id once it answers, so that a later edit or delete
        // names the item the back end keeps.
        const pageId = index >= 0 ? null : `mem-${at.toString(36)}-${randomBase36().slice(0, 6)}`;
        if (inDesktop())
          quiet(
            native
              .harnessMemoryUpsert({
                kind: input.kind,
                scope: input.scope,
                projectKey: input.projectKey,
                projectName: input.projectName,
                title,
                content,
                tags: normalizeTags(input.tags),
                sessionId: input.sessionId ?? "",
                messageIds: (input.messageIds ?? []).slice(-20),
                importance: input.importance ?? 0.5,
                source: "extraction",
              })
              .then((stored) => {
                if (pageId && stored.id !== pageId) set({ items: get().items.map((i) => (i.id === pageId ? { ...i, id: stored.id } : i)) });
              }),
          );
        if (index >= 0) {
          const old = items[index];
          if (old.reinforcedAt !== undefined && at - old.reinforcedAt < REINFORCE_QUIET_MS) continue;
          reinforced += 1;
          items[index] = {
            ...old,
            reinforcedAt: at,
            updatedAt: at,
            reinforcements: old.reinforcements + 1,
            importance: Math.min(1, Math.max(old.importance, input.importance ?? 0.5) + 0.05),
          };
        } else {
          added += 1;
          items.push({
            id: pageId!,
            kind: input.kind,
            scope: input.scope,
            projectKey: input.projectKey,
            projectName: input.projectName,
            title,
            content,
            tags: normalizeTags(input.tags),
            sessionId: input.sessionId,
            messageIds: (input.messageIds ?? []).slice(-20),
            hash,
            createdAt: at,
            updatedAt: at,
            reinforcements: 0,
            importance: clamp01(input.importance ?? 0.5),
            source: "extraction",
          });
        }
      }
      if (!added && !reinforced) return { added, reinforced };
      const kept = items.length > MAX_ITEMS ? [...items].sort((a, b) => keepScore(b, at) - keepScore(a, at)).slice(0, MAX_ITEMS) : items;
      change({ items: kept });
      return { added, reinforced };
    },

    update(id, patch) {
      // The back end's answer replaces the page's guess, so its hash and times are the ones kept.
      if (inDesktop())
        quiet(
          native
            .harnessMemoryEdit(id, {
              title: patch.title ?? null,
              content: patch.content ?? null,
              tags: patch.tags ?? null,
              importance: patch.importance ?? null,
            })
            .then((stored) => {
              if (stored) change({ items: get().items.map((i) => (i.id === id ? (loadedItems([stored])[0] ?? i) : i)) });
            }),
        );
      change({
        items: get().items.map((item) => {
          if (item.id !== id) return item;
          const title = patch.title?.trim() || item.title;
          const content = patch.content?.trim() || item.content;
          return {
            ...item,
            title,
            content,
            tags: patch.tags ? normalizeTags(patch.tags) : item.tags,
            importance: typeof patch.importance === "number" ? clamp01(patch.importance) : item.importance,
            hash: memoryHash(item.kind, title, content),
            source: "manual",
            updatedAt: now(),
          };
        }),
      });
    },

    forget(id) {
      change({ items: get().items.filter((i) => i.id !== id) });
      if (inDesktop()) quiet(native.harnessMemoryDelete(id));
    },

    forgetProject(projectKey) {
      const gone = get().items.filter((i) => i.projectKey === projectKey);
      change({ items: get().items.filter((i) => i.projectKey !== projectKey) });
      if (inDesktop()) for (const item of gone) quiet(native.harnessMemoryDelete(item.id));
    },

    setOptIn(spaceId, allowed) {
      const optIn = { ...get().optIn };
      if (allowed) optIn[spaceId] = true;
      else delete optIn[spaceId];
      change({ optIn });
      if (inDesktop()) quiet(native.harnessMemorySetOptIn(spaceId, allowed));
    },
    isOptedIn: (spaceId) => get().optIn[spaceId] === true,

    getCursor: (sessionId) => get().cursors[sessionId],
    setCursor(sessionId, messageId) {
      change({ cursors: { ...get().cursors, [sessionId]: messageId } });
    },
    resetCursor(sessionId) {
      const cursors = { ...get().cursors };
      delete cursors[sessionId];
      change({ cursors });
    },

    itemsFor: (scope, projectKey) => get().items.filter((i) => i.scope === scope && i.projectKey === projectKey),
    search: (query, options) => searchMemory(get().items, query, now(), options),
    readableItems(projectKey) {
      const { items, optIn } = get();
      if (projectKey === null) return items.filter((i) => i.scope === "global" || optIn[i.projectKey] === true);
      return items.filter((i) => i.projectKey === projectKey || i.scope === "global");
    },
  };
});
