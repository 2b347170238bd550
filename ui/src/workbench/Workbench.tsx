// The workspace surface under the title bar, loaded lazily: the pane grid with its tabs and
// terminal panes. It tells the page once, when the spaces restore has finished, that the
// workspace is ready (the window is shown then).
import { useEffect } from "react";
import { useStore } from "zustand";

import { WORKSPACE_READY_EVENT } from "./frame/boot";
import { PaneGrid } from "./panes/PaneGrid";
import { tabsStore } from "./tabs/useTabs";

let announced = false;

export function Workbench() {
  const booted = useStore(tabsStore, (m) => m.booted);
  useEffect(() => {
    if (!booted || announced) return;
    announced = true;
    window.dispatchEvent(new Event(WORKSPACE_READY_EVENT));
  }, [booted]);
  return (
    <div className="workbench">
      <PaneGrid />
    </div>
  );
}
