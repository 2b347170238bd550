// Completion items: which to keep for the typed token, in what order, and the edits that
// applying one makes.
import type { Text } from "@codemirror/state";

import { rangeOf, type Range } from "./positions";

export interface TextEdit {
  range: Range;
  newText: string;
}
export interface CompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  documentation?: string | { kind?: string; value: string };
  sortText?: string;
  filterText?: string;
  insertText?: string;
  textEdit?: TextEdit | { newText: string; insert: Range; replace: Range };
  additionalTextEdits?: TextEdit[];
  data?: unknown;
}

export const isWordToken = (token: string) => /^[\p{L}\p{N}_$]+$/u.test(token);

// Kept: items whose filter text (or label) starts with the word, case-insensitive; first those
// whose sort text (or label) starts with it exactly. The server's order holds otherwise.
export function filterItems(items: readonly CompletionItem[], token: string): CompletionItem[] {
  if (!token || !isWordToken(token)) return [...items];
  const lower = token.toLowerCase();
  const kept = items.filter((i) => (i.filterText ?? i.label).toLowerCase().startsWith(lower));
  const exact = kept.filter((i) => (i.sortText ?? i.label).startsWith(token));
  const rest = kept.filter((i) => !(i.sortText ?? i.label).startsWith(token));
  return [...exact, ...rest];
}

export interface Edit {
  from: number;
  to: number;
  insert: string;
}

// The edits of applying `item` with the cursor at `cursor` and the typed token starting at
// `tokenFrom`: its text edit (end extended to the cursor) or the token replaced by the label,
// plus its additional edits. Edits that cannot be placed are dropped.
export function applyEdits(doc: Text, item: CompletionItem, tokenFrom: number, cursor: number): Edit[] {
  const out: Edit[] = [];
  const te = item.textEdit;
  const main = te ? rangeOf(doc, "range" in te ? te.range : te.replace) : null;
  if (te && main) out.push({ from: main.from, to: Math.max(main.to, cursor), insert: te.newText });
  else out.push({ from: tokenFrom, to: cursor, insert: item.insertText ?? item.label });
  for (const e of item.additionalTextEdits ?? []) {
    const at = rangeOf(doc, e.range);
    if (at) out.push({ from: at.from, to: at.to, insert: e.newText });
  }
  return out;
}

// Icon colours by item kind.
const KIND_COLOURS: [number[], string][] = [
  [[2, 3, 4], "#b3a6d9"],
  [[5, 6, 10], "#93b0d6"],
  [[7, 13, 20, 22, 23], "#d1b285"],
  [[8, 9, 25], "#8ec4bc"],
];
export function kindColour(kind: number | undefined): string {
  for (const [kinds, colour] of KIND_COLOURS) if (kind !== undefined && kinds.includes(kind)) return colour;
  return "#9aa0a8";
}

const KIND_NAMES = [
  "",
  "text",
  "method",
  "function",
  "constructor",
  "field",
  "variable",
  "class",
  "interface",
  "module",
  "property",
  "unit",
  "value",
  "enum",
  "keyword",
  "snippet",
  "color",
  "file",
  "reference",
  "folder",
  "enum member",
  "constant",
  "struct",
  "event",
  "operator",
  "type parameter",
];
export const kindName = (kind: number | undefined) => (kind !== undefined ? (KIND_NAMES[kind] ?? "") : "");
