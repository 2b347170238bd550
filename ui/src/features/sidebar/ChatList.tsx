// The chats by date (or flat) as one virtual list: only the rows in view and a few either side
// are drawn, so thousands of chats cost what a screenful does. Rows and headers have fixed
// heights (sidebar.css), so every offset is exact without measuring a row (a row measured on
// mounting would make the page lay out in the middle of each update); when the active
// chat changes it is scrolled into view once, from those offsets.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef } from "react";

import { ChatRowView } from "./ChatRowView";
import { indexOfChat, itemKey, type ChatRow, type ListItem } from "./model";

// Kept equal to the heights in sidebar.css.
const HEADER_PX = 26;
const ROW_PX = 38;
const COMPACT_ROW_PX = 32;
const OVERSCAN = 10;

export function ChatList({
  items,
  activeId,
  nameOf,
  compact,
}: {
  items: ListItem<ChatRow>[];
  compact: boolean;
  activeId: string | null;
  nameOf: (spaceId: string) => string;
}) {
  // The list scrolls in the element around it, found from the list's own element: handed down
  // from the sidebar, it would cost the sidebar a second render as it first draws.
  const boxRef = useRef<HTMLDivElement | null>(null);
  const scrollerOf = () => boxRef.current?.parentElement ?? null;
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: scrollerOf,
    estimateSize: (i) => (items[i]?.kind === "group" ? HEADER_PX : compact ? COMPACT_ROW_PX : ROW_PX),
    getItemKey: (i) => itemKey(items[i]!),
    overscan: OVERSCAN,
  });

  const activeIndex = indexOfChat(items, activeId);
  useEffect(() => {
    const el = scrollerOf();
    if (!el || activeIndex < 0) return;
    const to = virtualizer.getOffsetForIndex(activeIndex, "auto");
    if (to && Math.abs(to[0] - el.scrollTop) >= 1) el.scrollTop = to[0];
    // Only a change of the active chat moves the list; a search keystroke leaves it be.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeId]);

  return (
    <div ref={boxRef} className="tv-chat-list" style={{ height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((v) => {
        const item = items[v.index]!;
        return (
          <div key={v.key} className="tv-chat-list-item" data-index={v.index} style={{ height: v.size, transform: `translateY(${v.start}px)` }}>
            {item.kind === "group" ? (
              <h3 className="tv-chat-list-group" data-chat-group={item.label}>
                {item.label}
              </h3>
            ) : (
              <ChatRowView chat={item.chat} active={item.chat.id === activeId} spaceName={nameOf(item.chat.spaceId)} />
            )}
          </div>
        );
      })}
    </div>
  );
}
