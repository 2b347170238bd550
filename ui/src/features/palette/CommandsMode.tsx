// The commands mode: the one part of the palette that follows each keystroke there. It reads
// the term from the palette's input store, ranks the commands, keeps the chosen row over the
// ranking (most rows are not drawn) and answers the list's keys for the dialog. It follows
// the store itself, not through a render: a keystroke writes the rows in view and nothing else
// (commandRowsView.ts); the component renders only when the palette opens or its commands,
// shortcuts or element change.
import { useLayoutEffect, useMemo, useRef, type KeyboardEvent as ReactKeyboardEvent, type MutableRefObject } from "react";

import { isMac } from "../../platform/platform";
import { shortcutLabel } from "../../workspace/shortcuts/bindings";
import { useShortcutOverrides } from "../../workspace/shortcuts/useShortcuts";
import { commandRowsView, type Listing } from "./commandRowsView";
import { commandSections, type CommandItem } from "./commands";
import type { PaletteInputStore } from "./inputStore";
import { chosenOrFirst, commandRows, moveOf, moveSelection } from "./listing";
import { readInput } from "./mode";
import { createRanker } from "./ranker";
import type { RecentUses } from "./recent";
import { rowPlaces } from "./rowPlaces";

export type ListKeys = (e: ReactKeyboardEvent) => void;

// The sections, rows and row places of each ranking, made once: the ranker hands back the same
// answer for a term typed again, and then so does this.
function listings(rank: (term: string) => CommandItem[]): (term: string) => Listing {
  const made = new WeakMap<CommandItem[], Listing>();
  return (term) => {
    const ranked = rank(term);
    let listing = made.get(ranked);
    if (!listing) {
      const sections = commandSections(ranked);
      const rows = commandRows(sections);
      listing = { sections, rows, places: rowPlaces(rows) };
      made.set(ranked, listing);
    }
    return listing;
  };
}

export function CommandsMode({
  input,
  items,
  recent,
  scroller,
  onChoose,
  keysRef,
  emptyText,
}: {
  input: PaletteInputStore;
  items: readonly CommandItem[];
  recent: RecentUses;
  scroller: HTMLDivElement | null;
  onChoose: (item: CommandItem) => void;
  keysRef: MutableRefObject<ListKeys | null>;
  emptyText: string;
}) {
  const overrides = useShortcutOverrides();
  const boxRef = useRef<HTMLDivElement | null>(null);
  const listingOf = useMemo(() => listings(createRanker(items, recent)), [items, recent]);
  const itemOf = useMemo(() => {
    const byId = new Map(items.map((i) => [i.id, i]));
    return (id: string) => byId.get(id);
  }, [items]);
  // Each command's hint is worked out once, when its row is first drawn.
  const hint = useMemo(() => {
    const known = new WeakMap<CommandItem, string>();
    return (item: CommandItem) => {
      let text = known.get(item);
      if (text === undefined) {
        text = item.disabledReason ?? item.trailing ?? (item.shortcutId ? shortcutLabel(item.shortcutId, overrides, isMac) : "");
        known.set(item, text);
      }
      return text;
    };
  }, [overrides]);
  const chooseRef = useRef(onChoose);
  useLayoutEffect(() => {
    chooseRef.current = onChoose;
  });

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box || !scroller) return;
    const note = document.createElement("div");
    note.className = "tv-palette-note";
    note.setAttribute("data-palette-note", "");
    note.textContent = emptyText;
    let term: string | null = null;
    let listing = listingOf("");
    // The choice belongs to the term it was made for: a new term starts from its first row.
    let chosen = { term: "", id: "" };
    let current = "";
    const show = () => {
      current = chosenOrFirst(listing.sections, chosen.term === term ? chosen.id : "");
      const empty = listing.sections.length === 0;
      if (empty && !note.isConnected) box.after(note);
      else if (!empty && note.isConnected) note.remove();
      view.show(listing, current);
    };
    const choose = (id: string) => {
      const item = itemOf(id);
      if (item) chooseRef.current(item);
    };
    const view = commandRowsView(box, scroller, {
      hint,
      choose,
      point: (id) => {
        chosen = { term: term ?? "", id };
        show();
      },
    });
    const follow = (value: string) => {
      const read = readInput(value);
      // Another mode's text: the palette is about to put that mode's list here.
      if (read.mode !== "commands" || read.term === term) return;
      term = read.term;
      listing = listingOf(term);
      show();
    };
    follow(input.getState().input);
    const unsubscribe = input.subscribe((s) => follow(s.input));

    keysRef.current = (e) => {
      const move = moveOf(e);
      if (move || e.key === "Enter") e.preventDefault();
      if (move) {
        const to = moveSelection(listing.sections, current, move);
        if (to) {
          chosen = { term: term ?? "", id: to };
          show();
          view.reveal(to);
        }
      } else if (e.key === "Enter" && current) choose(current);
    };
    return () => {
      keysRef.current = null;
      unsubscribe();
      view.dispose();
      note.remove();
    };
  }, [input, scroller, listingOf, itemOf, hint, keysRef, emptyText]);

  return <div data-palette-rows style={{ position: "relative" }} ref={boxRef} />;
}
