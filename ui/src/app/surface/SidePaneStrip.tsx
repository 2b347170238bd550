// The side pane's tab strip: one tab per pane tab with its icon and label, the active one
// marked, a close button each, drag to reorder with a line where the tab will land, and at
// the end the new-tab and collapse buttons. The tabs scroll; the buttons stay in view. A
// right click on a tab opens its context menu.
import { Fragment, useCallback, useState } from "react";

import { useDragReorder } from "../../kit/controls/dragReorder";
import { markHiddenEnds, useScrollStrip } from "../../kit/controls/scrollStrip";
import { Icon } from "../../kit/icons";
import { stripLabel } from "../../workspace/tabs/presentation";
import { TabIcon } from "../frame/TabIcon";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import type { Tab } from "../../workspace/tabs/types";
import { TabContextMenu, type TabMenuAt } from "./TabContextMenu";

export function SidePaneStrip(p: {
  tabs: readonly Tab[];
  model: TabsStore;
  activeId: number | null;
  onSelect(id: number): void;
  onClose(id: number): void;
  onReorder(id: number, gap: number): void;
  onNew(): void;
  onCollapse(): void;
}) {
  const drag = useDragReorder((id, _from, gap) => p.onReorder(Number(id), gap));
  const [menu, setMenu] = useState<TabMenuAt | null>(null);
  const scroll = useScrollStrip(p.activeId, p.tabs.length);
  const bindStrip = useCallback(
    (el: HTMLDivElement | null) => {
      drag.strip.current = el;
      scroll.strip.current = el;
      return markHiddenEnds(el);
    },
    [drag.strip, scroll.strip],
  );
  const indicator = (i: number) => drag.state && drag.state.gap === i && <span className="tv-strip-drop" data-drop-indicator={i} aria-hidden />;
  return (
    <div className="tv-side-strip" data-side-strip>
      <div className="tv-side-strip-tabs tv-scroll-strip" role="tablist" ref={bindStrip} onWheel={scroll.onWheel} onPointerDown={scroll.onPointerDown}>
        {p.tabs.map((t, i) => {
          const label = stripLabel(t);
          return (
            <Fragment key={t.id}>
              {indicator(i)}
              <div
                role="tab"
                aria-selected={t.id === p.activeId}
                className={`${t.id === p.activeId ? "active" : ""}${drag.state?.id === String(t.id) ? " dragging" : ""}`}
                data-side-tab={t.id}
                data-dirty={(t.kind === "editor" && t.dirty) || undefined}
                data-reorder-id={t.id}
                onPointerDown={drag.onPointerDown(String(t.id))}
                onContextMenu={(e) => (e.preventDefault(), setMenu({ id: t.id, x: e.clientX, y: e.clientY }))}
              >
                <button title={label} onClick={drag.onClick(() => p.onSelect(t.id))}>
                  <TabIcon tab={t} />
                  <span className="tab-title">{label}</span>
                </button>
                <button aria-label={`Close ${label}`} title={`Close ${label}`} data-reorder-skip onClick={() => p.onClose(t.id)}>
                  ×
                </button>
              </div>
            </Fragment>
          );
        })}
        {indicator(p.tabs.length)}
      </div>
      <button aria-label="New tab in the side pane" title="New tab" onClick={p.onNew}>
        <Icon name="plus" />
      </button>
      <button aria-label="Collapse side pane" title="Collapse side pane" onClick={p.onCollapse}>
        <Icon name="panel-close" />
      </button>
      {menu && <TabContextMenu at={menu} strip={p.tabs} tabs={p.model} onClose={p.onClose} onDone={() => setMenu(null)} />}
    </div>
  );
}
