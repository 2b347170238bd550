// The side pane's panel picker: a card of buttons, each opening a panel or tab in the pane, with
// a count where one helps (entries of the space's folder, open browsers, terminals, changed
// files, files waiting for review).
import { useEffect, useState } from "react";
import { useStore } from "zustand";

import { openCurrentReviewTab, reviewStore } from "../../features/review";
import { useSourceControl } from "../../features/source-control";
import { native } from "../../platform/native";
import { dispatch } from "../../workspace/actions/windowActions";
import type { PanelView } from "../../workspace/panes/savedLayout";
import { activeTabId, type TabsStore } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";

export interface PanelAction {
  id: string;
  label: string;
  count?: number;
  // The tab it opened or showed, or null when it opened none (it then says why).
  run(): number | null;
}

// Only the actions the caller supplies are listed; none supplied shows nothing.
export function PanelPicker({ actions, onChosen }: { actions: readonly PanelAction[]; onChosen?: (tabId: number) => void }) {
  if (!actions.length) return null;
  return (
    <div className="tv-panel-picker" data-panel-picker>
      {actions.map((a) => (
        <button
          key={a.id}
          onClick={() => {
            const id = a.run();
            if (id !== null) onChosen?.(id);
          }}
          data-panel-action={a.id}
        >
          {a.label}
          {a.count !== undefined && <span className="tv-muted"> {a.count}</span>}
        </button>
      ))}
    </div>
  );
}

// How many entries the space's folder holds, for the picker's "Files".
function useRootEntryCount(root: string | null): number | undefined {
  const [count, setCount] = useState<number | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setCount(undefined);
    if (root)
      native
        .readDir(root)
        .then((entries) => live && setCount(entries.length))
        .catch(() => {});
    return () => {
      live = false;
    };
  }, [root]);
  return count;
}

export const NO_REVIEW_TEXT = "No agent changes are waiting for review.";

// The pending review's focused file, in the pane of the chat whose run it reviews.
function openPendingReview(tabs: TabsStore): number | null {
  if (reviewStore.getState().files.length === 0) {
    void dispatch({ kind: "toast", message: NO_REVIEW_TEXT });
    return null;
  }
  openCurrentReviewTab();
  const m = tabs.getState();
  const shown = m.tabs.find((t) => t.id === activeTabId(m));
  return shown?.kind === "review-diff" ? shown.id : null;
}

// The picker's actions in their order, for the pane's tabs and the space's folder.
export function usePanelActions(tabs: TabsStore, paneTabs: readonly Tab[], allTabs: readonly Tab[], spaceRoot: string | null): PanelAction[] {
  const rootEntries = useRootEntryCount(spaceRoot);
  const changedFiles = useSourceControl(spaceRoot, true).changedCount;
  const reviewFiles = useStore(reviewStore, (s) => s.files.length);
  const m = () => tabs.getState();
  const panel = (view: PanelView) => () => m().openPanelTab(view);
  return [
    { id: "files", label: "Files", count: rootEntries, run: panel("files") },
    { id: "search", label: "Search", run: panel("search") },
    { id: "review", label: "Review", count: reviewFiles || undefined, run: () => openPendingReview(tabs) },
    { id: "browser", label: "Browser", count: allTabs.filter((t) => t.kind === "preview" && !t.cold).length, run: () => m().newPreviewTab("") },
    { id: "terminal", label: "Terminal", count: paneTabs.filter((t) => t.kind === "terminal").length, run: () => m().newTab() },
    { id: "device", label: "Emulator", run: panel("device") },
    { id: "source-control", label: "Source Control", count: changedFiles, run: panel("source-control") },
    { id: "context", label: "AI Context", run: panel("context") },
    { id: "processes", label: "Sub-Agents & Processes", run: panel("processes") },
    { id: "database", label: "Local DB", run: panel("database") },
    { id: "artifacts", label: "Assets & Artifacts", run: panel("artifacts") },
  ];
}
