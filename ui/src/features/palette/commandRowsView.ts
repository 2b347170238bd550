// The commands mode's rows, written straight into the page: a keystroke there is answered by
// this code alone, with no render of components, the way a plain list is redrawn. The ranked
// sections are one virtual list, so a keystroke over a couple of hundred commands writes the
// dozen or two rows in view, not all of them. The rows carry cmdk's row attributes so they
// look and read as the other modes' rows.
//
// Rows sit at fixed heights (rowPlaces.ts), so nothing is measured while typing: a measured row
// would make the page lay out in the middle of each keystroke. The drawn rows are slots kept
// by their place in the list modulo a ring larger than any screenful, each with the same
// elements whether it shows a heading or a command, and each remembering what it shows: a new
// term writes only the texts and attributes that changed into the elements already there.
// The pointer's events are taken once for the whole list, not bound to each row.
import type { CommandItem, CommandSection } from "./commands";
import type { CommandRowOf } from "./listing";
import { HEADING_PX, ROW_PX, rowHeight, rowsInView, type RowPlaces } from "./rowPlaces";

export interface Listing {
  sections: CommandSection[];
  rows: CommandRowOf[];
  places: RowPlaces;
}

export interface RowsViewHooks {
  hint(item: CommandItem): string;
  choose(id: string): void;
  point(id: string): void;
}

export interface RowsView {
  // Shows a listing with a chosen row; the same listing again keeps the scroll.
  show(listing: Listing, current: string): void;
  // Scrolls the row of a command (with its heading when it leads its section) into view.
  reveal(id: string): void;
  dispose(): void;
}

// The list's largest height (palette.css): more than this is never in view.
const VIEW_PX = 420;
const OVERSCAN = 4;
const RING = 64;

// What a slot shows; a heading has a group and no id.
interface Shown {
  index: number;
  start: number;
  group: string;
  id: string;
  title: string;
  hint: string;
  reason: string;
  selected: boolean;
}

interface Slot {
  outer: HTMLDivElement;
  row: HTMLDivElement;
  title: HTMLSpanElement;
  hint: HTMLSpanElement;
  shown: Shown | null;
}

function newSlot(): Slot {
  const outer = document.createElement("div");
  outer.style.cssText = "position:absolute;top:0;left:0;right:0";
  const row = document.createElement("div");
  const title = document.createElement("span");
  const hint = document.createElement("span");
  row.append(title, hint);
  outer.append(row);
  return { outer, row, title, hint, shown: null };
}

const setAttr = (el: Element, name: string, value: string | null) => (value === null ? el.removeAttribute(name) : el.setAttribute(name, value));

// Writes what changed between the slot's last values and the new ones.
function write(slot: Slot, next: Shown) {
  const was = slot.shown;
  const { outer, row } = slot;
  if (was?.index !== next.index) outer.setAttribute("data-index", String(next.index));
  if (was?.start !== next.start) outer.style.transform = `translateY(${next.start}px)`;
  const item = next.group === "";
  if (!was || (was.group === "") !== item) {
    outer.style.height = `${item ? ROW_PX : HEADING_PX}px`;
    row.className = item ? "" : "tv-palette-heading";
    setAttr(row, "cmdk-item", item ? "" : null);
    setAttr(row, "role", item ? "option" : null);
    setAttr(row, "aria-hidden", item ? null : "true");
    slot.title.className = item ? "tv-palette-title" : "";
    if (!item) {
      for (const name of ["aria-selected", "data-selected", "data-value", "data-palette-item", "data-disabled-reason"]) row.removeAttribute(name);
      slot.hint.className = "";
      slot.hint.textContent = "";
    }
  }
  if (!item) {
    if (was?.group !== next.group) {
      row.setAttribute("data-palette-group", next.group);
      slot.title.textContent = next.group;
    }
    slot.shown = next;
    return;
  }
  if (was && was.group !== "") row.removeAttribute("data-palette-group");
  const fresh = !was || was.group !== "";
  if (fresh || was.id !== next.id) {
    row.setAttribute("data-value", next.id);
    row.setAttribute("data-palette-item", next.id);
  }
  if (fresh || was.selected !== next.selected) {
    row.setAttribute("aria-selected", String(next.selected));
    row.setAttribute("data-selected", String(next.selected));
  }
  if (fresh || was.reason !== next.reason) {
    setAttr(row, "data-disabled-reason", next.reason || null);
    slot.hint.className = next.reason ? "tv-palette-hint tv-palette-reason" : "tv-palette-hint";
  }
  if (fresh || was.title !== next.title) slot.title.textContent = next.title;
  if (fresh || was.hint !== next.hint) slot.hint.textContent = next.hint;
  slot.shown = next;
}

// The command under a pointer event, by the row it happened in.
const idAt = (e: Event) => (e.target instanceof Element ? (e.target.closest("[data-palette-item]")?.getAttribute("data-palette-item") ?? null) : null);

export function commandRowsView(box: HTMLElement, scroller: HTMLElement, hooks: RowsViewHooks): RowsView {
  const slots = new Map<number, Slot>();
  let listing: Listing | null = null;
  let current = "";
  // The scroll offset, from the list's scroll events; a new listing starts from the top, where
  // the palette puts the scroll on each new term.
  let top = 0;
  let height = -1;

  const draw = () => {
    if (!listing) return;
    const { rows, places } = listing;
    if (places.total !== height) {
      height = places.total;
      box.style.height = `${height}px`;
    }
    const [from, to] = rowsInView(places, top, VIEW_PX, OVERSCAN);
    // Slots out of view leave the page first (a reader of the list finds only what is drawn)
    // and are kept to be filled again; the drawn ones then stand in the list's order, which
    // moves an element only when a scroll brought in rows above the others.
    const used = new Set<number>();
    for (let i = from; i < to; i++) used.add(i % RING);
    for (const [key, slot] of slots) if (!used.has(key) && slot.outer.isConnected) slot.outer.remove();
    let after: HTMLElement | null = null;
    for (let i = from; i < to; i++) {
      const key = i % RING;
      let slot = slots.get(key);
      if (!slot) {
        slot = newSlot();
        slots.set(key, slot);
      }
      const at: ChildNode | null = after ? after.nextSibling : box.firstChild;
      if (at !== slot.outer) box.insertBefore(slot.outer, at);
      after = slot.outer;
      const row = rows[i];
      const start = places.starts[i];
      write(
        slot,
        row.kind === "heading"
          ? { index: i, start, group: row.group, id: "", title: "", hint: "", reason: "", selected: false }
          : {
              index: i,
              start,
              group: "",
              id: row.item.id,
              title: row.item.title,
              hint: hooks.hint(row.item),
              reason: row.item.disabledReason ?? "",
              selected: row.item.id === current,
            },
      );
    }
  };

  const onScroll = () => {
    top = scroller.scrollTop;
    draw();
  };
  const onClick = (e: Event) => {
    const id = idAt(e);
    if (id !== null) hooks.choose(id);
  };
  const onPointerMove = (e: Event) => {
    const id = idAt(e);
    if (id !== null && id !== current) hooks.point(id);
  };
  scroller.addEventListener("scroll", onScroll, { passive: true });
  box.addEventListener("click", onClick);
  box.addEventListener("pointermove", onPointerMove);

  // The ends are reached by scrolling to the list's own ends, any other row is placed and,
  // should the list have moved under it, placed again on the next frame.
  const place = (id: string) => {
    if (!listing) return false;
    const { rows, places } = listing;
    const i = rows.findIndex((r) => r.kind === "item" && r.item.id === id);
    if (i < 0) return false;
    const before = scroller.scrollTop;
    if (i <= 1) scroller.scrollTop = 0;
    else if (i === rows.length - 1) scroller.scrollTop = scroller.scrollHeight;
    else {
      const lead = rows[i - 1]?.kind === "heading" ? i - 1 : i;
      // The rows' box sits below the list's own padding.
      const base = box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const upper = base + places.starts[lead];
      const lower = base + places.starts[i] + rowHeight(rows[i]);
      if (upper < scroller.scrollTop) scroller.scrollTop = upper;
      else if (lower > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = lower - scroller.clientHeight;
    }
    return scroller.scrollTop !== before;
  };

  return {
    show(next, chosen) {
      if (next !== listing) top = 0;
      listing = next;
      current = chosen;
      draw();
    },
    reveal(id) {
      if (place(id)) requestAnimationFrame(() => place(id));
    },
    dispose() {
      scroller.removeEventListener("scroll", onScroll);
      box.removeEventListener("click", onClick);
      box.removeEventListener("pointermove", onPointerMove);
      for (const slot of slots.values()) slot.outer.remove();
      slots.clear();
    },
  };
}
