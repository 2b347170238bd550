// Saves the workspace layout of the active workspace session 600 ms after its last change and
// reads a session's saved layout back when that session becomes active. The start-up session
// "root" is never saved. Failures are ignored: the layout in memory stays as it is.
import { native } from "../../platform/native/native";
import type { TabsData, TabsStore } from "../tabs/tabsModel";
import { currentPane, layoutOf } from "../tabs/tabsModel";
import { ROOT_SESSION } from "../tabs/types";
import { layoutText, readSavedLayout, type PanelState } from "./savedLayout";
import { collapseToFirst, maxId, paneIds, type WsNode } from "./workspaceLayout";

export const LAYOUT_SAVE_DELAY_MS = 600;

export interface LayoutCalls {
  save(workspaceSessionId: string, layoutJson: string, focusedLeafId: number): Promise<unknown>;
  load(workspaceSessionId: string): Promise<unknown>;
}

export const nativeLayoutCalls: LayoutCalls = {
  save: (id, text, focused) => native.workspaceSessionSaveLayout(id, text, focused),
  load: (id) => native.workspaceSessionLoadLayout(id),
};

export interface LayoutPersistenceOptions {
  calls?: LayoutCalls;
  // The side panel's state to save with the layout, and where a loaded one goes.
  panel?: () => PanelState | undefined;
  restorePanel?: (panel: PanelState) => void;
}

export function installLayoutPersistence(store: TabsStore, options: LayoutPersistenceOptions = {}): () => void {
  const calls = options.calls ?? nativeLayoutCalls;
  const lastText = new Map<string, string>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const save = () => {
    timer = null;
    const s = store.getState();
    const session = s.activeSessionId;
    if (session === ROOT_SESSION || s.loadingLayouts[session]) return;
    const text = layoutText(layoutOf(s), options.panel?.());
    if (lastText.get(session) === text) return;
    lastText.set(session, text);
    const focused = s.focused[session];
    const layout = layoutOf(s);
    const focusedLeafId = focused !== undefined && paneIds(layout).includes(focused) ? focused : paneIds(layout)[0];
    calls.save(session, text, focusedLeafId).catch(() => {});
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(save, LAYOUT_SAVE_DELAY_MS);
  };

  const load = async (session: string) => {
    store.getState().setLayoutLoading(session, true);
    try {
      const answer = (await calls.load(session)) as { layoutJson?: unknown } | null;
      const saved = answer && typeof answer.layoutJson === "string" ? readSavedLayout(answer.layoutJson) : null;
      if (!saved) return;
      const s = store.getState();
      const top = maxId(saved.root);
      if (s.counter < top + 1) store.setState({ counter: top + 1 });
      if (saved.panel) options.restorePanel?.(saved.panel);
      const held = s.layouts[session];
      if (held && paneIds(held).length > 1) return;
      const layout: WsNode = paneIds(saved.root).length > 1 ? collapseToFirst(saved.root) : saved.root;
      store.getState().setSessionLayout(session, layout);
      // What was just read is what the session holds: saving it back is not a change.
      lastText.set(session, layoutText(layout, options.panel?.()));
    } catch {
      // A session without a saved layout, or a back end that failed: keep what is there.
    } finally {
      store.getState().setLayoutLoading(session, false);
    }
  };

  const watched = (s: TabsData) => [s.activeSessionId, layoutOf(s), currentPane(s)] as const;
  let previous = watched(store.getState());
  const unsubscribe = store.subscribe((s) => {
    const next = watched(s);
    const [session, layout, pane] = next;
    const before = previous;
    // Set first: a load changes the store again from inside this call.
    previous = next;
    if (session !== before[0]) {
      if (session !== ROOT_SESSION) void load(session);
    } else if (layout !== before[1] || pane !== before[2]) {
      schedule();
    }
  });
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}
