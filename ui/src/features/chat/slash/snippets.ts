// Prompt snippets used with `#handle`: kept in the snippets store file, reloaded in every
// window when one of them saves.
import { create } from "zustand";

import { emit, isDesktopHost, LazyStore, listen } from "../../../platform/host";
import { LOGICAL_FILES } from "../../../platform/localState";
import type { Snippet } from "../composer/rules";
import { addToTestHandle } from "../../../platform/testHandle";

export const SNIPPETS_KEY = "snippets";
export const SNIPPETS_CHANGED_EVENT = "torvanel://ai-snippets-changed";

let file: LazyStore | null = null;
const store = () => (file ??= new LazyStore(LOGICAL_FILES.snippets, { autoSave: 200 }));

const isSnippet = (v: unknown): v is Snippet => {
  const s = v as Partial<Snippet> | null;
  return !!s && typeof s.id === "string" && typeof s.handle === "string" && typeof s.content === "string";
};

interface SnippetsState {
  snippets: Snippet[];
  loaded: boolean;
  load(): Promise<void>;
  upsert(snippet: Snippet): Promise<void>;
  remove(id: string): Promise<void>;
}

async function save(list: Snippet[]): Promise<void> {
  if (!isDesktopHost()) return;
  await store().set(SNIPPETS_KEY, list);
  await store().save();
  await emit(SNIPPETS_CHANGED_EVENT, { count: list.length });
}

export const useSnippetsStore = create<SnippetsState>((set, get) => ({
  snippets: [],
  loaded: false,
  async load() {
    if (!isDesktopHost()) return set({ loaded: true });
    try {
      const raw = await store().get<unknown>(SNIPPETS_KEY);
      set({ snippets: Array.isArray(raw) ? raw.filter(isSnippet) : [], loaded: true });
    } catch (error) {
      console.warn("[snippets] load failed:", error);
      set({ loaded: true });
    }
  },
  async upsert(snippet) {
    const list = [...get().snippets];
    const at = list.findIndex((s) => s.id === snippet.id);
    if (at >= 0) list[at] = snippet;
    else list.push(snippet);
    set({ snippets: list });
    await save(list);
  },
  async remove(id) {
    const list = get().snippets.filter((s) => s.id !== id);
    set({ snippets: list });
    await save(list);
  },
}));

// Loads once, then again whenever any window announces a change.
let installed = false;
export function installSnippets(): void {
  if (installed) return;
  installed = true;
  addToTestHandle("snippets", useSnippetsStore);
  void useSnippetsStore.getState().load();
  if (isDesktopHost())
    listen(SNIPPETS_CHANGED_EVENT, () => void useSnippetsStore.getState().load()).catch((error) => console.warn("[snippets] listen failed:", error));
}
