// A tab's context menu in a strip: close it, the others, those to its right or all of them
// (each through the close guard, so unsaved edits and running processes are asked about), and
// reopen the last closed file.
import { FloatingLayer } from "../../kit/controls/FloatingLayer";
import { requestTabsClose } from "../../workspace/tabs/openers";
import { tabsToClose, type TabMenuClose } from "../../workspace/tabs/tabMenu";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";

export interface TabMenuAt {
  id: number;
  x: number;
  y: number;
}

export function TabContextMenu({
  at,
  strip,
  tabs,
  onClose,
  onDone,
}: {
  at: TabMenuAt;
  strip: readonly Tab[];
  tabs: TabsStore;
  // Closes the one tab the way the strip's own × does.
  onClose(id: number): void;
  onDone(): void;
}) {
  const canReopen = tabs.getState().closedTabs.length > 0;
  const many = (which: TabMenuClose) => tabsToClose(which, at.id, strip);
  const item = (label: string, ids: number[] | null, run: () => void) => (
    <button
      role="menuitem"
      className="tv-tab-menu-item"
      disabled={ids !== null && ids.length === 0}
      onClick={() => {
        onDone();
        run();
      }}
    >
      {label}
    </button>
  );
  const closeMany = (which: TabMenuClose) => () => void requestTabsClose(tabs, many(which));
  return (
    <FloatingLayer kind="menu" role="menu" aria-label="Tab actions" className="tv-tab-menu" at={{ x: at.x, y: at.y }} onDismiss={onDone} data-tab-menu={at.id}>
      {item("Close", null, () => onClose(at.id))}
      {item("Close Others", many("others"), closeMany("others"))}
      {item("Close to the Right", many("right"), closeMany("right"))}
      {item("Close All", many("all"), closeMany("all"))}
      <div className="tv-tab-menu-sep" role="separator" />
      {item("Reopen Closed Tab", canReopen ? null : [], () => void tabs.getState().reopenClosedTab())}
    </FloatingLayer>
  );
}
