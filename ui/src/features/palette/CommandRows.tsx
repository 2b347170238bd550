// The commands mode's list: the ranked sections as one virtual list, so a keystroke over a
// couple of hundred commands draws the dozen or two rows in view, not all of them. The rows
// are the palette's own, not cmdk's: cmdk registers, scores and re-selects each row it owns as
// rows come and go, a second render on every keystroke for a list ranked here anyway. They
// carry cmdk's row attributes so they look and read as the other modes' rows. The pointer and
// the keyboard choose over the data, and `reveal` scrolls a row (with its heading when it
// leads its section) into view.
//
// Rows sit at fixed heights (rowPlaces.ts), so nothing is measured while typing: a measured row
// would make the page lay out in the middle of each keystroke's update. The drawn rows are
// slots keyed by their place in the list modulo a ring larger than any screenful, each with
// the same elements whether it shows a heading or a command, and given only plain values: a
// keystroke that changes what is listed writes the texts and attributes that changed into the
// elements already there, and a slot whose values did not change is not drawn again. The
// pointer's events are taken once for the whole list, not bound to each row.
import { memo, useEffect, useLayoutEffect, useRef, useState, type MutableRefObject, type PointerEvent, type MouseEvent } from "react";

import type { CommandItem } from "./commands";
import type { CommandRowOf } from "./listing";
import { rowHeight, rowsInView, type RowPlaces } from "./rowPlaces";

// The list's largest height (palette.css): more than this is never in view.
const VIEW_PX = 420;
const OVERSCAN = 4;
const RING = 64;

interface SlotProps {
  index: number;
  start: number;
  height: number;
  // A heading's group; empty on a command's row.
  group: string;
  id: string;
  title: string;
  hint: string;
  reason: string;
  selected: boolean;
}

const Slot = memo(function Slot({ index, start, height, group, id, title, hint, reason, selected }: SlotProps) {
  const item = group === "";
  return (
    <div data-index={index} style={{ position: "absolute", top: 0, left: 0, right: 0, height, transform: `translateY(${start}px)` }}>
      <div
        className={item ? undefined : "tv-palette-heading"}
        cmdk-item={item ? "" : undefined}
        role={item ? "option" : undefined}
        aria-selected={item ? selected : undefined}
        data-selected={item ? selected : undefined}
        data-value={item ? id : undefined}
        data-palette-item={item ? id : undefined}
        data-disabled-reason={reason || undefined}
        data-palette-group={item ? undefined : group}
        aria-hidden={item ? undefined : true}
      >
        <span className={item ? "tv-palette-title" : undefined}>{item ? title : group}</span>
        <span className={!item ? undefined : reason ? "tv-palette-hint tv-palette-reason" : "tv-palette-hint"}>{hint}</span>
      </div>
    </div>
  );
});

// The command under a pointer event, by the row it happened in.
const idAt = (e: { target: EventTarget }) =>
  e.target instanceof Element ? (e.target.closest("[data-palette-item]")?.getAttribute("data-palette-item") ?? null) : null;

export function CommandRows({
  rows,
  places,
  current,
  hint,
  itemOf,
  onChoose,
  onPoint,
  scroller,
  revealRef,
}: {
  rows: readonly CommandRowOf[];
  places: RowPlaces;
  current: string;
  hint: (item: CommandItem) => string;
  itemOf: (id: string) => CommandItem | undefined;
  onChoose: (item: CommandItem) => void;
  onPoint: (id: string) => void;
  scroller: HTMLDivElement | null;
  revealRef: MutableRefObject<((id: string) => void) | null>;
}) {
  // The scroll offset, from the list's scroll events, and the rows it was read over: a new
  // list is drawn from the top, where the palette puts the scroll on each new term.
  const [scroll, setScroll] = useState<{ rows: readonly CommandRowOf[] | null; top: number }>({ rows: null, top: 0 });
  const rowsRef = useRef(rows);
  useLayoutEffect(() => {
    rowsRef.current = rows;
  });
  useEffect(() => {
    if (!scroller) return;
    const onScroll = () => setScroll({ rows: rowsRef.current, top: scroller.scrollTop });
    scroller.addEventListener("scroll", onScroll, { passive: true });
    return () => scroller.removeEventListener("scroll", onScroll);
  }, [scroller]);
  const top = scroll.rows === rows ? scroll.top : 0;

  useEffect(() => {
    // The ends are reached by scrolling to the list's own ends, any other row is placed and,
    // should the list have moved under it, placed again on the next frame.
    const place = (id: string) => {
      const el = scroller;
      const box = el?.querySelector<HTMLElement>("[data-palette-rows]");
      const i = rows.findIndex((r) => r.kind === "item" && r.item.id === id);
      if (!el || !box || i < 0) return false;
      const before = el.scrollTop;
      if (i <= 1) el.scrollTop = 0;
      else if (i === rows.length - 1) el.scrollTop = el.scrollHeight;
      else {
        const lead = rows[i - 1]?.kind === "heading" ? i - 1 : i;
        // The rows' box sits below the list's own padding.
        const base = box.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
        const upper = base + places.starts[lead];
        const lower = base + places.starts[i] + rowHeight(rows[i]);
        if (upper < el.scrollTop) el.scrollTop = upper;
        else if (lower > el.scrollTop + el.clientHeight) el.scrollTop = lower - el.clientHeight;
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

  const onClick = (e: MouseEvent) => {
    const id = idAt(e);
    const item = id === null ? undefined : itemOf(id);
    if (item) onChoose(item);
  };
  const onPointerMove = (e: PointerEvent) => {
    const id = idAt(e);
    if (id !== null && id !== current) onPoint(id);
  };

  const [from, to] = rowsInView(places, top, VIEW_PX, OVERSCAN);
  const slots = [];
  for (let i = from; i < to; i++) {
    const row = rows[i];
    const start = places.starts[i];
    const height = rowHeight(row);
    slots.push(
      row.kind === "heading" ? (
        <Slot key={i % RING} index={i} start={start} height={height} group={row.group} id="" title="" hint="" reason="" selected={false} />
      ) : (
        <Slot
          key={i % RING}
          index={i}
          start={start}
          height={height}
          group=""
          id={row.item.id}
          title={row.item.title}
          hint={hint(row.item)}
          reason={row.item.disabledReason ?? ""}
          selected={row.item.id === current}
        />
      ),
    );
  }
  return (
    <div data-palette-rows style={{ position: "relative", height: places.total }} onClick={onClick} onPointerMove={onPointerMove}>
      {slots}
    </div>
  );
}
