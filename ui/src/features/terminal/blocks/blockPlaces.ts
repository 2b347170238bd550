// Where blocks start, as lines of the normal buffer, with one xterm marker for them all. xterm
// moves every marker for each line it trims from the scrollback, so a marker per block made a
// flood after 1,000 blocks pay 1,000 moves a line. Here only the anchor, the lowest start, is
// a marker; every start is a number of rows above it, and also a number of unwrapped lines, which
// is what a change of width that rewraps the buffer keeps. A start whose row falls above the
// buffer's top has left the scrollback; when the anchor's own line goes, every start goes.
import type { IBuffer, IMarker } from "@xterm/xterm";

export interface PlacesTerm {
  readonly cols: number;
  readonly buffer: { readonly active: IBuffer; readonly normal: IBuffer };
  registerMarker(cursorYOffset?: number): IMarker | undefined;
}

// One start: its row and unwrapped line counted in the places' own numbering, and how many
// characters into its unwrapped line it is. Only BlockPlaces reads or changes them.
export interface Place {
  row: number;
  lineNo: number;
  offset: number;
}

export class BlockPlaces {
  private anchor: IMarker | null = null;
  // The anchor's row and unwrapped line in the places' numbering.
  private anchorRow = 0;
  private anchorLineNo = 0;
  private readonly all = new Set<Place>();
  private rewrapPending = false;

  constructor(private readonly term: PlacesTerm) {}

  // A start at the cursor of the normal buffer, which must be the active one. `lost` tells
  // that every start made before has gone with the anchor's line.
  add(): { place: Place | null; lost: boolean } {
    this.relocate();
    const buffer = this.term.buffer.normal;
    let lost = false;
    if (this.anchor?.isDisposed) {
      this.anchor = null;
      this.all.clear();
      lost = true;
    }
    const line = buffer.baseY + buffer.cursorY;
    const offset = (line - firstRowOf(buffer, line)) * this.term.cols + buffer.cursorX;
    if (!this.anchor) {
      const marker = this.markerAt(line);
      if (!marker) return { place: null, lost };
      this.anchor = marker;
      this.anchorRow = 0;
      this.anchorLineNo = 0;
      return { place: this.keep({ row: 0, lineNo: 0, offset }), lost };
    }
    const at = this.anchor.line;
    if (line < at) return { place: this.keep({ row: this.anchorRow - (at - line), lineNo: this.anchorLineNo - lineStarts(buffer, line, at), offset }), lost };
    const place = this.keep({ row: this.anchorRow + (line - at), lineNo: this.anchorLineNo + lineStarts(buffer, at, line), offset });
    const marker = line > at ? this.markerAt(line) : undefined;
    if (marker) {
      this.anchor.dispose();
      this.anchor = marker;
      this.anchorRow = place.row;
      this.anchorLineNo = place.lineNo;
    }
    return { place, lost };
  }

  // The start's line in the normal buffer now, or null once it has left the scrollback.
  line(place: Place): number | null {
    this.relocate();
    const anchor = this.anchor;
    if (!anchor || anchor.isDisposed || !this.all.has(place)) return null;
    const line = anchor.line - (this.anchorRow - place.row);
    return line >= 0 ? line : null;
  }

  remove(place: Place) {
    this.all.delete(place);
  }

  // The buffer was rewrapped: rows are found again from the unwrapped lines before next use.
  rewrapped() {
    this.rewrapPending = true;
  }

  dispose() {
    this.anchor?.dispose();
    this.anchor = null;
    this.all.clear();
  }

  private keep(place: Place): Place {
    this.all.add(place);
    return place;
  }

  private markerAt(line: number): IMarker | undefined {
    const active = this.term.buffer.active;
    return this.term.registerMarker(line - (active.baseY + active.cursorY));
  }

  // xterm moved the anchor with the rewrap; every other start is found again by walking up from
  // it, one unwrapped line at a time, in one pass from the lowest start to the highest.
  private relocate() {
    if (!this.rewrapPending) return;
    this.rewrapPending = false;
    const anchor = this.anchor;
    if (!anchor || anchor.isDisposed) return;
    const buffer = this.term.buffer.normal;
    const at = anchor.line;
    const places = [...this.all].sort((a, b) => b.lineNo - a.lineNo);
    let lineNo = this.anchorLineNo;
    let row = firstRowOf(buffer, at);
    for (const place of places) {
      while (lineNo > place.lineNo && row > 0) {
        row = firstRowOf(buffer, row - 1);
        lineNo--;
      }
      if (lineNo > place.lineNo) {
        // Above the buffer's top: one row above it, and further up as lines are trimmed.
        place.row = this.anchorRow - at - 1;
        continue;
      }
      // The row of its character, as far as the line reaches.
      const subRow = Math.floor(place.offset / this.term.cols);
      let line = row;
      while (line - row < subRow && buffer.getLine(line + 1)?.isWrapped) line++;
      place.row = this.anchorRow - (at - line);
    }
  }
}

// The first row of the unwrapped line that holds `line`.
function firstRowOf(buffer: IBuffer, line: number): number {
  let row = line;
  while (row > 0 && buffer.getLine(row)?.isWrapped) row--;
  return row;
}

// How many unwrapped lines start in (from, to].
function lineStarts(buffer: IBuffer, from: number, to: number): number {
  let starts = 0;
  for (let row = from + 1; row <= to; row++) if (!buffer.getLine(row)?.isWrapped) starts++;
  return starts;
}
