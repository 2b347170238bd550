// The commands mode's list: the ranked sections as one virtual list, so a keystroke over a
// couple of hundred commands draws the dozen or two rows in view, not all of them. The rows
// are the palette's own, not cmdk's: cmdk registers, scores and re-selects each row it owns as
// rows come and go, a second render on every keystroke for a list ranked here anyway. They
// carry cmdk's row attributes so they look and read as the other modes' rows. The pointer and
// the keyboard choose over the data, and `reveal` scrolls a row (with its heading when it
// leads its section) into view.
//
// Headings and rows are placed in boxes of fixed heights, so every offset is exact without
// measuring a row: a row measured on mounting would make the page lay out in the middle of
// each keystroke's update. The drawn rows are keyed by their place in the list modulo a ring
// larger than any screenful, not by command: a keystroke that changes what is listed fills
// the same elements again rather than making new ones, and a scroll by one row draws one.
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, type MutableRefObject } from "react";

import type { CommandItem } from "./commands";
import type { CommandRowOf } from "./listing";

// The heights the heading's and the row's styles (palette.css) draw at; kept equal to them.
const HEADING_PX = 27;
const ROW_PX = 34;
const OVERSCAN = 4;
const RING = 64;

interface RowProps {
  item: CommandItem;
  hint: string;
  selected: boolean;
  onChoose: (item: CommandItem) => void;
  onPoint: (id: string) => void;
}

// Memoised with stable callbacks: rows that stay in view are not drawn again, and a new choice
// draws the two rows it moves between.
const CommandRow = memo(function CommandRow({ item, hint, selected, onChoose, onPoint }: RowProps) {
  return (
    <div
      cmdk-item=""
      role="option"
      aria-selected={selected}
      data-selected={selected}
      data-value={item.id}
      data-palette-item={item.id}
      data-disabled-reason={item.disabledReason}
      onPointerMove={selected ? undefined : () => onPoint(item.id)}
      onClick={() => onChoose(item)}
    >
      <span className="tv-palette-title">{item.title}</span>
      <span className={item.disabledReason ? "tv-palette-hint tv-palette-reason" : "tv-palette-hint"}>{hint}</span>
    </div>
  );
});

export function CommandRows({
  rows,
  current,
  hint,
  onChoose,
  onPoint,
  scroller,
  revealRef,
}: {
  rows: readonly CommandRowOf[];
  current: string;
  hint: (item: CommandItem) => string;
  onChoose: (item: CommandItem) => void;
  onPoint: (id: string) => void;
  scroller: HTMLDivElement | null;
  revealRef: MutableRefObject<((id: string) => void) | null>;
}) {
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller,
    estimateSize: (i) => (rows[i]?.kind === "heading" ? HEADING_PX : ROW_PX),
    overscan: OVERSCAN,
  });

  useEffect(() => {
    // The ends are reached by scrolling to the list's own ends, any other row is placed and,
    // should the list have moved under it, placed again on the next frame.
    const place = (id: string) => {
      const el = scroller;
      const box = el?.querySelector<HTMLElement>("[data-palette-rows]");
      const i = rows.findIndex((r) => r.kind === "item" && r.item.id === id);
      const item = virtualizer.measurementsCache[i];
      if (!el || !box || !item) return false;
      const before = el.scrollTop;
      if (i <= 1) el.scrollTop = 0;
      else if (i === rows.length - 1) el.scrollTop = el.scrollHeight;
      else {
        const lead = rows[i - 1]?.kind === "heading" ? virtualizer.measurementsCache[i - 1] : undefined;
        // The rows' box sits below the list's own padding.
        const base = box.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
        const top = base + (lead ?? item).start;
        const bottom = base + item.end;
        if (top < el.scrollTop) el.scrollTop = top;
        else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
      }
      return el.scrollTop !== before;
    };
    revealRef.current = (id) => {
      if (place(id)) requestAnimationFrame(() => place(id));
    };
    return () => {
      revealRef.current = null;
    };
  });

  const drawn = virtualizer.getVirtualItems();
  const ring = Math.max(RING, drawn.length);
  return (
    <div data-palette-rows style={{ position: "relative", height: virtualizer.getTotalSize() }}>
      {drawn.map((v) => {
        const row = rows[v.index]!;
        return (
          <div
            key={v.index % ring}
            data-index={v.index}
            style={{ position: "absolute", top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}
          >
            {row.kind === "heading" ? (
              <div className="tv-palette-heading" data-palette-group={row.group} aria-hidden>
                {row.group}
              </div>
            ) : (
              <CommandRow item={row.item} hint={hint(row.item)} selected={row.item.id === current} onChoose={onChoose} onPoint={onPoint} />
            )}
          </div>
        );
      })}
    </div>
  );
}
