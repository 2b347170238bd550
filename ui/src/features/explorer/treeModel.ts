// The file tree behind the explorer: folders load lazily, open folders are watched and
// reload when the back end reports changes, and the file operations (create, rename, move,
// delete) go through the file commands. React-free: the view subscribes to `store`.
import { createStore, type StoreApi } from "zustand/vanilla";

import { native } from "../../platform/native";
import { errorText } from "../../platform/strings";
import { nameError } from "./names";
import { isInside, joinPath, normalizePath, parentPath } from "./paths";
import { rememberOpenFolders, rememberedOpenFolders } from "./openFolders";

export interface DirEntry {
  name: string;
  kind: string;
  gitignored?: boolean;
  [field: string]: unknown;
}

export type FolderNode = { status: "loading" } | { status: "loaded"; entries: DirEntry[] } | { status: "error"; message: string };

export interface TreeState {
  root: string | null;
  nodes: Map<string, FolderNode>;
  expanded: Set<string>;
  pendingCreate: { parentPath: string; kind: "file" | "dir" } | null;
  renaming: string | null;
  watched: Set<string>;
}

export interface TreeOptions {
  onPathRenamed?: (from: string, to: string) => void;
  onPathDeleted?: (path: string) => void;
  readOptions?: () => { showHidden: boolean; gitDecorations: boolean };
}

export function sameEntries(a: DirEntry[], b: DirEntry[]): boolean {
  return a.length === b.length && a.every((e, i) => e.name === b[i]!.name && e.kind === b[i]!.kind && Boolean(e.gitignored) === Boolean(b[i]!.gitignored));
}

export type FileTree = ReturnType<typeof createFileTree>;

export function createFileTree(options: TreeOptions = {}) {
  const store: StoreApi<TreeState> = createStore<TreeState>(() => ({
    root: null,
    nodes: new Map(),
    expanded: new Set(),
    pendingCreate: null,
    renaming: null,
    watched: new Set(),
  }));
  const get = store.getState;
  const set = store.setState;

  function watch(paths: string[]) {
    const fresh = paths.filter((p) => !get().watched.has(p));
    if (fresh.length === 0) return;
    set({ watched: new Set([...get().watched, ...fresh]) });
    void native.watchAdd(fresh).catch(() => {});
  }

  function unwatch(paths: string[]) {
    const known = paths.filter((p) => get().watched.has(p));
    if (known.length === 0) return;
    const watched = new Set(get().watched);
    for (const p of known) watched.delete(p);
    set({ watched });
    void native.watchRemove(known).catch(() => {});
  }

  // Every known path inside one of `gone` leaves the tree and the watcher.
  function dropFolders(gone: string[]) {
    if (gone.length === 0) return;
    const within = (p: string) => gone.some((g) => isInside(p, g));
    const nodes = new Map([...get().nodes].filter(([p]) => !within(p)));
    const expanded = new Set([...get().expanded].filter((p) => !within(p)));
    set({ nodes, expanded });
    unwatch([...get().watched].filter(within));
  }

  async function load(folder: string): Promise<void> {
    const path = normalizePath(folder);
    const before = get().nodes.get(path);
    if (before?.status !== "loaded") set({ nodes: new Map(get().nodes).set(path, { status: "loading" }) });
    const { showHidden, gitDecorations } = options.readOptions?.() ?? { showHidden: false, gitDecorations: false };
    const rootAtStart = get().root;
    // A folder dropped while its listing was on the way (its parent no longer lists it)
    // stays dropped.
    const stale = () => get().root !== rootAtStart || !get().nodes.has(path);
    try {
      const entries = await native.readDir(path, { showHidden, gitDecorations });
      if (stale()) return;
      const current = get().nodes.get(path);
      if (current?.status === "loaded" && sameEntries(current.entries, entries)) return;
      const dirs = new Set(entries.filter((e) => e.kind === "dir").map((e) => joinPath(path, e.name)));
      const gone = [...get().nodes.keys()].filter((p) => p !== path && parentPath(p) === path && !dirs.has(p));
      dropFolders(gone);
      set({ nodes: new Map(get().nodes).set(path, { status: "loaded", entries }) });
    } catch (error) {
      if (stale()) return;
      set({ nodes: new Map(get().nodes).set(path, { status: "error", message: errorText(error) }) });
    }
  }

  function reloadAll(): Promise<unknown> {
    const { root, expanded } = get();
    if (!root) return Promise.resolve();
    return Promise.all([root, ...expanded].map(load));
  }

  function reloadLoaded(): Promise<unknown> {
    return Promise.all([...get().nodes.keys()].filter((p) => get().nodes.get(p)?.status === "loaded").map(load));
  }

  function leaveRoot() {
    const { root, expanded, watched } = get();
    if (root) rememberOpenFolders(root, expanded);
    if (watched.size > 0) void native.watchRemove([...watched]).catch(() => {});
    set({ root: null, nodes: new Map(), expanded: new Set(), pendingCreate: null, renaming: null, watched: new Set() });
  }

  async function setRoot(next: string | null): Promise<void> {
    const root = next ? normalizePath(next) : null;
    if (root === get().root) return;
    leaveRoot();
    if (!root) return;
    const remembered = [...rememberedOpenFolders(root)].filter((p) => isInside(p, root) && p !== root);
    set({ root, expanded: new Set(remembered) });
    watch([root, ...remembered]);
    await Promise.all([root, ...remembered].map(load));
  }

  // A changed path reloads its parent and itself, where they are loaded (exact match first,
  // else ignoring case).
  function onChanged(paths: string[]): Promise<unknown> {
    const loaded = [...get().nodes.keys()];
    const targets = new Set<string>();
    const find = (p: string) => loaded.find((l) => l === p) ?? loaded.find((l) => l.toLowerCase() === p.toLowerCase());
    for (const raw of paths) {
      const p = normalizePath(raw);
      for (const candidate of [parentPath(p), p]) {
        const hit = find(candidate);
        if (hit) targets.add(hit);
      }
    }
    return Promise.all([...targets].map(load));
  }

  async function expand(folder: string) {
    const path = normalizePath(folder);
    if (get().expanded.has(path)) return;
    set({ expanded: new Set(get().expanded).add(path) });
    watch([path]);
    await load(path);
  }

  async function toggle(folder: string) {
    const path = normalizePath(folder);
    if (!get().expanded.has(path)) return expand(path);
    const expanded = new Set(get().expanded);
    expanded.delete(path);
    set({ expanded });
    unwatch([path]);
  }

  async function refresh(folder?: string) {
    if (folder) await load(folder);
    else await reloadAll();
  }

  async function beginCreate(parent: string, kind: "file" | "dir") {
    const parentPath_ = normalizePath(parent);
    set({ renaming: null, pendingCreate: { parentPath: parentPath_, kind } });
    if (parentPath_ !== get().root && !get().expanded.has(parentPath_)) {
      set({ expanded: new Set(get().expanded).add(parentPath_) });
      watch([parentPath_]);
    }
    if (get().nodes.get(parentPath_)?.status !== "loaded") await load(parentPath_);
  }

  async function commitCreate(name: string) {
    const pending = get().pendingCreate;
    if (!pending) return;
    const trimmed = name.trim();
    if (!trimmed || nameError(trimmed)) return set({ pendingCreate: null });
    const command = pending.kind === "dir" ? "fs_create_dir" : "fs_create_file";
    try {
      const path = joinPath(pending.parentPath, trimmed);
      await (pending.kind === "dir" ? native.createDir(path) : native.createFile(path));
      await load(pending.parentPath);
    } catch (error) {
      console.error(`${command} failed:`, error);
    }
    set({ pendingCreate: null });
  }

  async function commitRename(name: string) {
    const from = get().renaming;
    const trimmed = name.trim();
    if (!from || !trimmed || nameError(trimmed) || trimmed === from.slice(from.lastIndexOf("/") + 1)) return set({ renaming: null });
    const parent = parentPath(from);
    const to = joinPath(parent, trimmed);
    try {
      await native.rename(from, to);
      options.onPathRenamed?.(from, to);
      await load(parent);
    } catch (error) {
      console.error("fs_rename failed:", error);
    }
    set({ renaming: null });
  }

  async function deletePath(target: string) {
    const path = normalizePath(target);
    try {
      await native.deletePath(path);
      options.onPathDeleted?.(path);
      await load(parentPath(path));
    } catch (error) {
      console.error("fs_delete failed:", error);
    }
  }

  async function movePath(source: string, targetFolder: string) {
    const path = normalizePath(source);
    const folder = normalizePath(targetFolder);
    const name = path.slice(path.lastIndexOf("/") + 1);
    const target = joinPath(folder, name);
    if (target === path || isInside(folder, path)) return;
    const node = get().nodes.get(folder);
    if (node?.status === "loaded" && node.entries.some((e) => e.name === name)) {
      console.warn(`move skipped: "${name}" already exists in ${folder}`);
      return;
    }
    try {
      await native.rename(path, target);
      options.onPathRenamed?.(path, target);
      await Promise.all([load(parentPath(path)), get().nodes.has(folder) ? load(folder) : Promise.resolve()]);
    } catch (error) {
      console.error("fs_rename (move) failed:", error);
    }
  }

  return {
    store,
    setRoot,
    dispose: leaveRoot,
    load,
    onChanged,
    reloadAll,
    reloadLoaded,
    toggle,
    expand,
    refresh,
    beginCreate,
    cancelCreate: () => set({ pendingCreate: null }),
    commitCreate,
    beginRename: (path: string) => set({ pendingCreate: null, renaming: normalizePath(path) }),
    cancelRename: () => set({ renaming: null }),
    commitRename,
    deletePath,
    movePath,
    joinPath,
  };
}
