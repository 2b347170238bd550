// The edits of a workspace edit that concern one document (from `changes` and from
// `documentChanges`), as editor changes; edits that cannot be placed are dropped.
import type { Text } from "@codemirror/state";

import type { Edit, TextEdit } from "./completion";
import { rangeOf } from "./positions";

export interface WorkspaceEdit {
  changes?: Record<string, TextEdit[]>;
  documentChanges?: Array<{ textDocument?: { uri: string }; edits?: TextEdit[]; kind?: string }>;
}

export function editsFor(doc: Text, uri: string, edit: WorkspaceEdit | null | undefined): Edit[] {
  const raw: TextEdit[] = [...(edit?.changes?.[uri] ?? [])];
  for (const change of edit?.documentChanges ?? []) if (!change.kind && change.textDocument?.uri === uri) raw.push(...(change.edits ?? []));
  return placeEdits(doc, raw);
}

export function placeEdits(doc: Text, raw: readonly TextEdit[]): Edit[] {
  const out: Edit[] = [];
  for (const e of raw) {
    const at = rangeOf(doc, e?.range);
    if (at && typeof e.newText === "string") out.push({ from: at.from, to: at.to, insert: e.newText });
  }
  return out.sort((a, b) => a.from - b.from);
}
