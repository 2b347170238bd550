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
import { commandSections, type CommandItem } from "./commands";
import type { PaletteInputStore } from "./inputStore";
import { chosenOrFirst, commandRows, moveOf, moveSelection } from "./listing";
import { readInput } from "./mode";
import { createRanker } from "./ranker";
import type { RecentUses } from "./recent";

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
  const rank = useMemo(() => createRanker(items, recent), [items, recent]);
  const sections = useMemo(() => commandSections(rank(term)), [rank, term]);
  const rows = useMemo(() => commandRows(sections), [sections]);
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
  const hint = (item: CommandItem) => item.disabledReason ?? item.trailing ?? (item.shortcutId ? shortcutLabel(item.shortcutId, overrides, isMac) : "");
  return <CommandRows rows={rows} current={current} hint={hint} onChoose={onChoose} onPoint={onPoint} scroller={scroller} revealRef={revealRef} />;
}
