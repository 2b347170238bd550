// The workspace surface under the title bar, loaded lazily: the chat-centred surface with its
// per-chat side pane, or (with `__surface = false`, or ?surface=0) the older pane grid with
// its tabs and split terminal panes. It tells the page once, when the spaces restore has finished and the
// chat sessions are hydrated (or known unavailable), that the workspace is ready (the window
// is shown then).
import { useEffect } from "react";
import { useStore } from "zustand";

import { useChatStore } from "../features/chat/engine/store";
import { KitActionsProvider } from "../kit/actions/KitActions";
import { appKitActions } from "./kitActions";
import { WorkspaceSurface } from "./surface/WorkspaceSurface";
import { WORKSPACE_READY_EVENT } from "./frame/boot";
import { PaneGrid } from "./panes/PaneGrid";
import { tabsStore } from "../workspace/tabs/useTabs";

let announced = false;

export function surfaceEnabled(): boolean {
  const flag = (globalThis as { __surface?: unknown }).__surface;
  if (typeof flag === "boolean") return flag;
  const q = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("surface");
  return !(q === "0" || q === "false");
}

export function Workbench() {
  const booted = useStore(tabsStore, (m) => m.booted);
  const sessionsReady = useStore(useChatStore, (s) => s.sessionsHydrated || s.sessionsUnavailable);
  useEffect(() => {
    if (!booted || !sessionsReady || announced) return;
    announced = true;
    window.dispatchEvent(new Event(WORKSPACE_READY_EVENT));
  }, [booted, sessionsReady]);
  return (
    <KitActionsProvider actions={appKitActions}>
      <div className="workbench">{surfaceEnabled() ? <WorkspaceSurface tabs={tabsStore} /> : <PaneGrid />}</div>
    </KitActionsProvider>
  );
}
