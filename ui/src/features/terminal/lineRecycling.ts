// Once the scrollback is full, every line that scrolls in reuses the oldest line's storage:
// the view copies the blank line into it, and that copy gives the line two new (nearly
// always empty) tables, for combined characters and for extended attributes. A flood of
// short lines makes millions of them; their garbage grew the web process by hundreds of MiB.
// The copy here keeps the line's own table when both it and the source's are empty, and
// otherwise copies as before.
import type { Terminal } from "@xterm/xterm";

// The view's line storage (not part of the view's public interface).
interface LineStorage {
  _data: Uint32Array;
  length: number;
  _combined: Record<number, string>;
  _extendedAttrs: Record<number, unknown>;
  isWrapped: boolean;
  copyFrom(line: LineStorage): void;
}

const patched = new WeakSet<object>();

function empty(table: object): boolean {
  for (const _ in table) return false;
  return true;
}

function copiedTable<T>(own: Record<number, T>, source: Record<number, T>): Record<number, T> {
  if (empty(own) && empty(source)) return own;
  const table: Record<number, T> = {};
  for (const key in source) table[key] = source[key];
  return table;
}

function copyFrom(this: LineStorage, line: LineStorage): void {
  if (this.length !== line.length) this._data = new Uint32Array(line._data);
  else this._data.set(line._data);
  this.length = line.length;
  this._combined = copiedTable(this._combined, line._combined);
  this._extendedAttrs = copiedTable(this._extendedAttrs, line._extendedAttrs);
  this.isWrapped = line.isWrapped;
}

function lineOf(term: Pick<Terminal, "buffer">): Partial<LineStorage> | null {
  const core = (term as unknown as { _core?: { buffer?: { lines?: { get(i: number): unknown } } } })._core;
  const line = core?.buffer?.lines?.get(0) as Partial<LineStorage> | undefined;
  return line ?? null;
}

// Gives the line class of `term` the copy above; true when it has it. A view whose lines do
// not look as expected keeps its own copy.
export function recycleLineTables(term: Pick<Terminal, "buffer">): boolean {
  const line = lineOf(term);
  if (!line || !(line._data instanceof Uint32Array) || typeof line.copyFrom !== "function") return false;
  if (typeof line._combined !== "object" || typeof line._extendedAttrs !== "object") return false;
  const proto = Object.getPrototypeOf(line) as object;
  if (!patched.has(proto)) {
    (proto as LineStorage).copyFrom = copyFrom;
    patched.add(proto);
  }
  return true;
}
