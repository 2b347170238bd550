// Commands that work on the document's syntax tree: growing and shrinking the selection by
// syntax nodes, folding and unfolding everything inside a range at every depth, and the
// coloured HTML of a range for a rich copy.
import { selectParentSyntax } from "@codemirror/commands";
import { foldable, foldedRanges, foldEffect, highlightingFor, syntaxTree, unfoldEffect } from "@codemirror/language";
import { EditorSelection, type EditorState, type StateCommand, type StateEffect } from "@codemirror/state";
import { classHighlighter, highlightTree, type Highlighter } from "@lezer/highlight";

export const expandSelection: StateCommand = selectParentSyntax;

// The smallest node inside the selection that touches either of its ends and is smaller
// than it; nothing when no such node exists (an empty selection, a leaf).
export const shrinkSelection: StateCommand = ({ state, dispatch }) => {
  const { from, to } = state.selection.main;
  if (from === to) return false;
  let best: { from: number; to: number } | null = null;
  syntaxTree(state).iterate({
    from,
    to,
    enter(node) {
      if (node.from < from || node.to > to) return;
      const size = node.to - node.from;
      if (size <= 0 || size >= to - from || (node.from !== from && node.to !== to)) return;
      if (!best || size < best.to - best.from) best = { from: node.from, to: node.to };
    },
  });
  if (!best) return false;
  const { from: a, to: b } = best;
  dispatch(state.update({ selection: EditorSelection.single(a, b), scrollIntoView: true, userEvent: "select" }));
  return true;
};

// The range the recursive fold commands work in: the selection, or the foldable range that
// starts on the cursor's line.
function scopeOf(state: EditorState): { from: number; to: number } | null {
  const { from, to, empty } = state.selection.main;
  if (!empty) return { from, to };
  const line = state.doc.lineAt(from);
  return foldable(state, line.from, line.to);
}

// Every foldable range inside the scope, nested ones included, so unfolding an outer range
// leaves the inner ones folded.
export const foldRecursively: StateCommand = ({ state, dispatch }) => {
  const scope = scopeOf(state);
  if (!scope) return false;
  const open = new Set<string>();
  foldedRanges(state).between(scope.from, scope.to, (a, b) => void open.add(`${a}:${b}`));
  const effects: StateEffect<unknown>[] = [];
  const first = state.doc.lineAt(scope.from).number;
  const last = state.doc.lineAt(scope.to).number;
  for (let n = first; n <= last; n += 1) {
    const line = state.doc.line(n);
    const range = foldable(state, line.from, line.to);
    if (!range || range.from < scope.from || range.to > scope.to || open.has(`${range.from}:${range.to}`)) continue;
    effects.push(foldEffect.of(range));
  }
  if (!effects.length) return false;
  dispatch(state.update({ effects }));
  return true;
};

// Every folded range inside the selection, or the first one at the cursor.
export const unfoldRecursively: StateCommand = ({ state, dispatch }) => {
  const { from, to, empty } = state.selection.main;
  const effects: StateEffect<unknown>[] = [];
  if (empty) {
    const line = state.doc.lineAt(from);
    foldedRanges(state).between(line.from, line.to, (a, b) => {
      if (effects.length) return false;
      effects.push(unfoldEffect.of({ from: a, to: b }));
    });
  } else {
    foldedRanges(state).between(from, to, (a, b) => {
      if (a >= from && b <= to) effects.push(unfoldEffect.of({ from: a, to: b }));
    });
  }
  if (!effects.length) return false;
  dispatch(state.update({ effects }));
  return true;
};

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// The selection (or the whole document) as a `pre` whose spans carry the highlighter classes
// (the stable "tok-" names and the active scheme's), and as plain text.
export function highlightedCopy(state: EditorState): { html: string; text: string } {
  const sel = state.selection.main;
  const [from, to] = sel.empty ? [0, state.doc.length] : [sel.from, sel.to];
  const text = state.sliceDoc(from, to);
  const highlighter: Highlighter = {
    style: (tags) => [classHighlighter.style(tags), highlightingFor(state, tags)].filter(Boolean).join(" ") || null,
  };
  let html = "";
  let at = from;
  const plain = (end: number) => {
    if (end > at) html += escapeHtml(state.sliceDoc(at, end));
    at = Math.max(at, end);
  };
  highlightTree(
    syntaxTree(state),
    highlighter,
    (a, b, classes) => {
      const start = Math.max(a, from);
      const end = Math.min(b, to);
      if (end <= start) return;
      plain(start);
      html += `<span class="${escapeHtml(classes)}">${escapeHtml(state.sliceDoc(start, end))}</span>`;
      at = end;
    },
    from,
    to,
  );
  plain(to);
  return { html: `<pre style="font-family: monospace; white-space: pre">${html}</pre>`, text };
}

// Both forms on the clipboard where rich copy exists; the plain text alone otherwise.
export async function copyHighlighted(state: EditorState): Promise<void> {
  const { html, text } = highlightedCopy(state);
  if (typeof ClipboardItem !== "undefined" && navigator.clipboard.write) {
    try {
      await navigator.clipboard.write([
        new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([text], { type: "text/plain" }) }),
      ]);
      return;
    } catch {
      // The web view may refuse rich data; the text still goes.
    }
  }
  await navigator.clipboard.writeText(text);
}
