// Openers any module can call without holding the tabs model: they use the mounted model when
// one has registered itself, and otherwise dispatch the matching window action (which the
// frame runs once it has mounted) and return null or false.
import { dispatch, type ActionHandlers, type TerminalTabOptions, type WindowAction } from "../actions/windowActions";
import { PANEL_VIEWS, type PanelView } from "../panes/savedLayout";
import { activeTabId, type TabsStore } from "./tabsModel";

export type { TerminalTabOptions };

let mounted: TabsStore | null = null;

export function registerTabsModel(store: TabsStore | null): void {
  mounted = store;
}

function later(action: WindowAction): void {
  void dispatch(action);
}

export function openTerminalTab(options: TerminalTabOptions): { tabId: number; leafId: number } | null {
  if (!mounted) return (later({ kind: "open-terminal", options }), null);
  const { tabId, leafId } = mounted.getState().openTerminalTab(options);
  return { tabId, leafId };
}
export function activateTab(id: number): boolean {
  if (!mounted) return (later({ kind: "activate-tab", id }), false);
  return mounted.getState().activateTab(id);
}
export function openEditorFile(path: string, pin = true): number | null {
  if (!mounted) return (later({ kind: "open-file", path, pin }), null);
  return mounted.getState().openFileTab(path, pin);
}
export const hasEditorTab = (path: string): boolean => !!mounted?.getState().tabs.some((t) => t.kind === "editor" && t.path === path);
export function openDatabaseTab(table?: string): number | null {
  if (!mounted) return (later({ kind: "open-database", table }), null);
  return mounted.getState().openDatabaseTab(table);
}
export function openNewTab(): number | null {
  if (!mounted) return (later({ kind: "open-new-tab" }), null);
  return mounted.getState().openNewTab();
}
export function openPanelTab(view: PanelView): number | null {
  if (!mounted) return (later({ kind: "open-panel", view }), null);
  return mounted.getState().openPanelTab(view);
}
export function openArtifactsTab(): number | null {
  if (!mounted) return (later({ kind: "open-artifacts" }), null);
  return mounted.getState().openArtifactsTab();
}
export function openSettingsTab(section?: string): null {
  if (!mounted) return (later({ kind: "open-settings-tab", section }), null);
  return mounted.getState().openSettingsTab(section);
}

// Closing a tab from its strip goes through the frame's close guard once the frame has
// installed one; until then the tab closes at once. The answer says whether the tab closed
// (false after a cancelled question), so a strip drops the tab only once it is gone.
let closeGuard: ((id: number) => Promise<boolean>) | null = null;
let closeManyGuard: ((ids: readonly number[]) => Promise<void>) | null = null;

export function registerCloseGuard(guard: ((id: number) => Promise<boolean>) | null, many: ((ids: readonly number[]) => Promise<void>) | null = null): void {
  closeGuard = guard;
  closeManyGuard = many;
}

// Several tabs at once (a strip's "Close Others" ...): clean ones close now, the rest after the
// guard's questions.
export function requestTabsClose(store: TabsStore, ids: readonly number[]): Promise<void> {
  if (closeManyGuard) return closeManyGuard(ids);
  store.getState().closeTabs([...ids]);
  return Promise.resolve();
}

export function requestTabClose(store: TabsStore, id: number): Promise<boolean> {
  if (closeGuard) return closeGuard(id);
  store.getState().closeTab(id);
  return Promise.resolve(true);
}

type TabKinds = "open-terminal" | "activate-tab" | "open-file" | "open-database" | "open-new-tab" | "open-panel" | "open-artifacts" | "open-settings-tab";

// The frame's handlers for the tab actions, run on the given model.
export function tabActionHandlers(store: TabsStore): Pick<ActionHandlers, TabKinds> {
  const model = () => store.getState();
  return {
    "open-terminal": (a) => void model().openTerminalTab(a.options),
    "activate-tab": (a) => (model().activateTab(a.id) ? undefined : { ok: false, reason: "That tab is gone." }),
    "open-file": (a) => void model().openFileTab(a.path, a.pin),
    "open-database": (a) => void model().openDatabaseTab(a.table),
    "open-new-tab": () => void model().openNewTab(),
    "open-panel": (a) => (Object.hasOwn(PANEL_VIEWS, a.view) ? void model().openPanelTab(a.view) : { ok: false, reason: `There is no panel “${a.view}”.` }),
    "open-artifacts": () => void model().openArtifactsTab(),
    "open-settings-tab": (a) => void model().openSettingsTab(a.section),
  };
}

// The panel tab of a view: closed when it is the tab shown, else opened (or brought forward).
export function togglePanelTab(store: TabsStore, view: PanelView): void {
  const m = store.getState();
  const shown = m.tabs.find((t) => t.id === activeTabId(m));
  if (shown?.kind === "panel" && shown.view === view) requestTabClose(store, shown.id);
  else m.openPanelTab(view);
}

// A review diff of a file the agent changed (the changed-files card); null without a model.
export function openReviewDiff(o: Parameters<ReturnType<TabsStore["getState"]>["openSnapshotDiffTab"]>[0]): number | null {
  return mounted ? mounted.getState().openSnapshotDiffTab(o) : null;
}
