// An editor change as incremental content changes: one per changed range of the old
// document, last first, so that a server applying them in order never sees a shifted range.
import type { ChangeSet, Text } from "@codemirror/state";

import { positionOf, type Range } from "./positions";

export interface ContentChange {
  range: Range;
  text: string;
}

export function contentChanges(before: Text, changes: ChangeSet): ContentChange[] {
  const out: ContentChange[] = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    out.push({ range: { start: positionOf(before, fromA), end: positionOf(before, toA) }, text: inserted.toString() });
  });
  return out.reverse();
}
