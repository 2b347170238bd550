// The raw Markdown editor's extras: URLs underlined and opened with Ctrl/Cmd+click, and task
// check boxes toggled by a click on them (as a user edit, so undo brings it back).
import type { Extension } from "@codemirror/state";
import { Decoration, EditorView, MatchDecorator, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";

import { openUrl } from "../../platform/host/plugins/opener";

const URL_PATTERN = /https?:\/\/[^\s<>"')\]]*[^\s<>"')\].,;:!?]/g;
const TASK_PATTERN = /^\s*(?:[-*+]|\d+[.)])\s+\[([ xX])\]/;

// The URL of a line that covers `offset` (a position inside the line), if any.
export function urlAt(line: string, offset: number): string | null {
  for (const m of line.matchAll(URL_PATTERN)) if (offset >= m.index && offset <= m.index + m[0].length) return m[0];
  return null;
}

// The toggle of the line's task box when `offset` lies from one character before to two after
// its inner character: where that character sits and what replaces it.
export function taskToggleAt(line: string, offset: number): { at: number; insert: string } | null {
  const m = TASK_PATTERN.exec(line);
  if (!m) return null;
  const at = m[0].length - 2;
  if (offset < at - 1 || offset > at + 2) return null;
  return { at, insert: m[1] === " " ? "x" : " " };
}

const urlMarks = new MatchDecorator({
  regexp: URL_PATTERN,
  decoration: Decoration.mark({ class: "cm-md-url", attributes: { title: "Cmd/Ctrl+Click to open" } }),
});

const urlPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = urlMarks.createDeco(view);
    }
    update(u: ViewUpdate) {
      this.decorations = urlMarks.updateDeco(u, this.decorations);
    }
  },
  { decorations: (v) => v.decorations },
);

const clicks = EditorView.domEventHandlers({
  mousedown(event, view) {
    if (event.button !== 0) return false;
    const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
    if (pos === null) return false;
    const line = view.state.doc.lineAt(pos);
    if (event.ctrlKey || event.metaKey) {
      const url = urlAt(line.text, pos - line.from);
      if (!url) return false;
      event.preventDefault();
      void openUrl(url).catch(() => {});
      return true;
    }
    if (event.shiftKey || event.altKey) return false;
    const toggle = taskToggleAt(line.text, pos - line.from);
    if (!toggle) return false;
    event.preventDefault();
    const from = line.from + toggle.at;
    view.dispatch({ changes: { from, to: from + 1, insert: toggle.insert }, userEvent: "input" });
    return true;
  },
});

const look = EditorView.baseTheme({ ".cm-md-url": { color: "var(--primary)", textDecoration: "underline" } });

export const markdownExtras = (): Extension => [urlPlugin, clicks, look];
