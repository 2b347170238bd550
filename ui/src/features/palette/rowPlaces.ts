// Where the commands list's rows sit: headings and rows have fixed heights, so every offset is
// known from the rows alone, without measuring an element, and the rows in view follow from
// the scroll offset by a search over those offsets.
import { lastAtOrBefore } from "../../kit/bisect";
import type { CommandRowOf } from "./listing";

// The heights the heading's and the row's styles (palette.css) draw at; kept equal to them.
export const HEADING_PX = 27;
export const ROW_PX = 34;

export interface RowPlaces {
  // The top of each row, from the top of the first.
  starts: readonly number[];
  total: number;
}

export const rowHeight = (row: CommandRowOf) => (row.kind === "heading" ? HEADING_PX : ROW_PX);

export function rowPlaces(rows: readonly CommandRowOf[]): RowPlaces {
  const starts: number[] = new Array(rows.length);
  let at = 0;
  for (let i = 0; i < rows.length; i++) {
    starts[i] = at;
    at += rowHeight(rows[i]);
  }
  return { starts, total: at };
}

// The rows [from, to) that show any part of the band [top, top + view), widened by `overscan`
// rows on each side and kept within the list.
export function rowsInView({ starts, total }: RowPlaces, top: number, view: number, overscan: number): [number, number] {
  const n = starts.length;
  if (n === 0) return [0, 0];
  const y = Math.max(0, Math.min(top, total));
  // The last row starting at or above the band's top.
  const lo = lastAtOrBefore((i) => starts[i], n, y);
  let end = lo;
  while (end < n && starts[end] < y + view) end++;
  return [Math.max(0, lo - overscan), Math.min(n, Math.max(end, lo + 1) + overscan)];
}
