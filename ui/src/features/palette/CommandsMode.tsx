// The commands mode: the one part of the palette that follows each keystroke there. It reads
// the term from the palette's input store, ranks the commands, keeps the chosen row over the
// ranking (most rows are not drawn) and answers the list's keys for the dialog.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MutableRefObject,
  type ReactNode,
} from "react";
import { useStore } from "zustand";

import { isMac } from "../../platform/platform";
import { shortcutLabel } from "../../workspace/shortcuts/bindings";
import { useShortcutOverrides } from "../../workspace/shortcuts/useShortcuts";
import { CommandRows } from "./CommandRows";
import { commandSections, type CommandItem, type CommandSection } from "./commands";
import type { PaletteInputStore } from "./inputStore";
import { chosenOrFirst, commandRows, moveOf, moveSelection, type CommandRowOf } from "./listing";
import { readInput } from "./mode";
import { createRanker } from "./ranker";
import type { RecentUses } from "./recent";
import { rowPlaces, type RowPlaces } from "./rowPlaces";

interface Listing {
  sections: CommandSection[];
  rows: CommandRowOf[];
  places: RowPlaces;
}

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

export type ListKeys = (e: ReactKeyboardEvent) => void;

export function CommandsMode({
  input,
  items,
  recent,
  scroller,
  onChoose,
  keysRef,
  empty,
}: {
  input: PaletteInputStore;
  items: readonly CommandItem[];
  recent: RecentUses;
  scroller: HTMLDivElement | null;
  onChoose: (item: CommandItem) => void;
  keysRef: MutableRefObject<ListKeys | null>;
  empty: ReactNode;
}) {
  const term = useStore(input, (s) => readInput(s.input).term);
  const overrides = useShortcutOverrides();
  const listingOf = useMemo(() => listings(createRanker(items, recent)), [items, recent]);
  const { sections, rows, places } = listingOf(term);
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
  // The choice belongs to the term it was made for: a new term starts from its first row.
  const [chosen, setChosen] = useState({ term, id: "" });
  const current = chosenOrFirst(sections, chosen.term === term ? chosen.id : "");
  const termRef = useRef(term);
  useLayoutEffect(() => {
    termRef.current = term;
  });
  const onPoint = useCallback((id: string) => setChosen({ term: termRef.current, id }), []);
  const revealRef = useRef<((id: string) => void) | null>(null);

  useEffect(() => {
    keysRef.current = (e) => {
      const move = moveOf(e);
      if (move || e.key === "Enter") e.preventDefault();
      if (move) {
        const to = moveSelection(sections, current, move);
        if (to) {
          setChosen({ term, id: to });
          revealRef.current?.(to);
        }
      } else if (e.key === "Enter") {
        const item = sections.flatMap((sec) => sec.items).find((i) => i.id === current);
        if (item) onChoose(item);
      }
    };
    return () => {
      keysRef.current = null;
    };
  });

  if (!sections.length) return empty;
  return (
    <CommandRows
      rows={rows}
      places={places}
      current={current}
      hint={hint}
      itemOf={itemOf}
      onChoose={onChoose}
      onPoint={onPoint}
      scroller={scroller}
      revealRef={revealRef}
    />
  );
}
