// Protocol positions (line, UTF-16 character) against editor offsets. Editor offsets count
// UTF-16 code units as the protocol does, so a character maps one to one inside its line.
import type { Text } from "@codemirror/state";

export interface Position {
  line: number;
  character: number;
}
export interface Range {
  start: Position;
  end: Position;
}

// The offset of a position, or null when its line lies outside the document. A character past
// the line's end lands on the end (servers send the line length for "end of line").
export function offsetOf(doc: Text, pos: Position): number | null {
  if (!Number.isInteger(pos?.line) || !Number.isInteger(pos?.character) || pos.line < 0 || pos.character < 0) return null;
  if (pos.line >= doc.lines) return pos.line === doc.lines && pos.character === 0 ? doc.length : null;
  const line = doc.line(pos.line + 1);
  return Math.min(line.from + pos.character, line.to);
}

export function positionOf(doc: Text, offset: number): Position {
  const line = doc.lineAt(Math.max(0, Math.min(offset, doc.length)));
  return { line: line.number - 1, character: Math.max(0, Math.min(offset, doc.length)) - line.from };
}

export function rangeOf(doc: Text, range: Range): { from: number; to: number } | null {
  const from = offsetOf(doc, range?.start);
  const to = offsetOf(doc, range?.end);
  if (from === null || to === null || to < from) return null;
  return { from, to };
}
