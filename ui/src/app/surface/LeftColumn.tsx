// The surface's left column: the chats sidebar at its remembered width, folded to nothing
// while collapsed, with the edge the user drags to resize it. The width follows the pointer
// without its transition while the drag runs.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

import { ChatsSidebar } from "../../features/sidebar";
import { startColumnDrag } from "../../kit/controls/columnDrag";
import { ResizeHandle } from "../../kit/controls/ResizeHandle";
import { useAgenticLayout } from "../../workspace/layout/agenticLayout";
import { SIDEBAR_MAX, SIDEBAR_MIN, useOuterSidebar } from "../../workspace/layout/outerSidebar";
import { ANIMATION_MS, EASE } from "./layout";

export function LeftColumn() {
  const width = useOuterSidebar((s) => s.width);
  const collapsed = useAgenticLayout((s) => !s.isLeftSidebarOpen);
  const [dragging, setDragging] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const startDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    const startWidth = width;
    const end = startColumnDrag(e, {
      move: (dx) => useOuterSidebar.getState().setWidth(startWidth + dx),
      end: () => (setDragging(false), (stop.current = null)),
    });
    if (!end) return;
    setDragging(true);
    stop.current = end;
  };
  return (
    <>
      <aside
        className="tv-surface-sidebar"
        style={{ width: collapsed ? 0 : width, transition: dragging ? "none" : `width ${ANIMATION_MS}ms ${EASE}` }}
        data-sidebar-open={!collapsed || undefined}
        data-sidebar-width={collapsed ? 0 : width}
      >
        {!collapsed && <ChatsSidebar />}
      </aside>
      {!collapsed && (
        <ResizeHandle
          className="tv-sidebar-edge"
          onPointerDown={startDrag}
          resizing={dragging}
          aria-label="Resize sidebar"
          aria-valuenow={width}
          aria-valuemin={SIDEBAR_MIN}
          aria-valuemax={SIDEBAR_MAX}
        />
      )}
    </>
  );
}
