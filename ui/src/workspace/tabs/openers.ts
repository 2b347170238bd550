// Openers any module can call without holding the tabs model: they use the mounted model when
// one has registered itself, and otherwise raise the matching window event (which a model
// mounted later, or in another frame of the page, listens to) and return null or false.
import type { PanelView } from "../panes/savedLayout";
import type { TabsStore } from "./tabsModel";

export const TAB_EVENTS = {
  openTerminal: "torvanel:open-terminal-tab",
  activate: "torvanel:activate-tab",
  openFile: "torvanel:open-file-tab",
  openDatabase: "torvanel:open-database-tab",
  openNew: "torvanel:open-new-tab",
  openPanel: "torvanel:open-panel-tab",
  openArtifacts: "torvanel:open-artifacts-tab",
  openSettings: "torvanel:open-settings-tab",
} as const;

export interface TerminalTabOptions {
  command?: string;
  cwd?: string;
  title?: string;
}

let mounted: TabsStore | null = null;

export function registerTabsModel(store: TabsStore | null): void {
  mounted = store;
}

function raise(name: string, detail?: unknown): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function openTerminalTab(options: TerminalTabOptions): { tabId: number; leafId: number } | null {
  if (!mounted) return (raise(TAB_EVENTS.openTerminal, options), null);
  const { tabId, leafId } = mounted.getState().openTerminalTab(options);
  return { tabId, leafId };
}
export function activateTab(id: number): boolean {
  if (!mounted) return (raise(TAB_EVENTS.activate, id), false);
  return mounted.getState().activateTab(id);
}
export function openEditorFile(path: string, pin = true): number | null {
  if (!mounted) return (raise(TAB_EVENTS.openFile, { path, pin }), null);
  return mounted.getState().openFileTab(path, pin);
}
export function openDatabaseTab(table?: string): number | null {
  if (!mounted) return (raise(TAB_EVENTS.openDatabase, { table }), null);
  return mounted.getState().openDatabaseTab(table);
}
export function openNewTab(): number | null {
  if (!mounted) return (raise(TAB_EVENTS.openNew), null);
  return mounted.getState().openNewTab();
}
export function openPanelTab(view: PanelView): number | null {
  if (!mounted) return (raise(TAB_EVENTS.openPanel, { view }), null);
  return mounted.getState().openPanelTab(view);
}
export function openArtifactsTab(): number | null {
  if (!mounted) return (raise(TAB_EVENTS.openArtifacts), null);
  return mounted.getState().openArtifactsTab();
}
export function openSettingsTab(section?: string): null {
  if (!mounted) return (raise(TAB_EVENTS.openSettings, { tab: section }), null);
  return mounted.getState().openSettingsTab(section);
}

// Closing a tab from its strip goes through the frame's close guard once the frame has
// installed one; until then the tab closes at once.
let closeGuard: ((id: number) => void) | null = null;

export function registerCloseGuard(guard: ((id: number) => void) | null): void {
  closeGuard = guard;
}

export function requestTabClose(store: TabsStore, id: number): void {
  if (closeGuard) closeGuard(id);
  else store.getState().closeTab(id);
}

// The mounted model's ears for the same events; the returned function stops listening.
export function listenToTabEvents(store: TabsStore, target: EventTarget = window): () => void {
  const detail = (e: Event) => (e as CustomEvent).detail as Record<string, unknown> | undefined;
  const model = () => store.getState();
  const handlers: Record<string, (e: Event) => void> = {
    [TAB_EVENTS.openTerminal]: (e) => void model().openTerminalTab((detail(e) ?? {}) as TerminalTabOptions),
    [TAB_EVENTS.activate]: (e) => {
      const id = (e as CustomEvent).detail;
      if (typeof id === "number") model().activateTab(id);
    },
    [TAB_EVENTS.openFile]: (e) => {
      const d = detail(e);
      if (typeof d?.path === "string") model().openFileTab(d.path, d.pin === undefined ? true : d.pin !== false);
    },
    [TAB_EVENTS.openDatabase]: (e) => void model().openDatabaseTab(typeof detail(e)?.table === "string" ? (detail(e)!.table as string) : undefined),
    [TAB_EVENTS.openNew]: () => void model().openNewTab(),
    [TAB_EVENTS.openPanel]: (e) => {
      const view = detail(e)?.view;
      if (typeof view === "string") model().openPanelTab(view as PanelView);
    },
    [TAB_EVENTS.openArtifacts]: () => void model().openArtifactsTab(),
    [TAB_EVENTS.openSettings]: (e) => void model().openSettingsTab(detail(e)?.tab as string | undefined),
  };
  for (const [name, fn] of Object.entries(handlers)) target.addEventListener(name, fn);
  return () => {
    for (const [name, fn] of Object.entries(handlers)) target.removeEventListener(name, fn);
  };
}

// A review diff of a file the agent changed (the changed-files card); null without a model.
export function openReviewDiff(o: Parameters<ReturnType<TabsStore["getState"]>["openSnapshotDiffTab"]>[0]): number | null {
  return mounted ? mounted.getState().openSnapshotDiffTab(o) : null;
}
