// Published diagnostics as editor diagnostics: placed by range (unplaceable ones dropped),
// severities folded to the editor's three, sorted by start.
import type { Diagnostic } from "@codemirror/lint";
import type { Text } from "@codemirror/state";

import { rangeOf, type Range } from "./positions";

export interface LspDiagnostic {
  range: Range;
  severity?: number;
  message: string;
  source?: string;
  code?: string | number;
}

const SEVERITY: Record<number, Diagnostic["severity"]> = { 1: "error", 2: "warning", 3: "info", 4: "info" };

export function toEditorDiagnostics(doc: Text, list: readonly LspDiagnostic[]): Diagnostic[] {
  const out: Diagnostic[] = [];
  for (const d of list) {
    const at = d && typeof d.message === "string" ? rangeOf(doc, d.range) : null;
    if (!at) continue;
    out.push({ from: at.from, to: at.to, severity: SEVERITY[d.severity ?? 1] ?? "error", message: d.message, source: d.source });
  }
  return out.sort((a, b) => a.from - b.from || a.to - b.to);
}

export function countOf(list: readonly LspDiagnostic[]): { errors: number; warnings: number } {
  let errors = 0;
  let warnings = 0;
  for (const d of list) {
    const s = d.severity ?? 1;
    if (s === 1) errors++;
    else if (s === 2) warnings++;
  }
  return { errors, warnings };
}
