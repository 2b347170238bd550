// The ghost suggestion: the rest of a history line drawn after the typed text, only while
// the cursor sits at the end and the suggestion still extends what was typed.
import { StateEffect, StateField, type EditorState } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";

export const setGhost = StateEffect.define<string>();

// Kept only while it starts with the typed text and is longer than it.
export const keepGhost = (suggestion: string, typed: string) => (suggestion.length > typed.length && suggestion.startsWith(typed) ? suggestion : "");

export const ghostField = StateField.define<string>({
  create: () => "",
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setGhost)) return keepGhost(e.value, tr.newDoc.toString());
    return tr.docChanged ? keepGhost(value, tr.newDoc.toString()) : value;
  },
});

// The part drawn: empty unless the cursor is at the end with nothing selected.
export function ghostTail(state: EditorState): string {
  const suggestion = state.field(ghostField);
  const sel = state.selection.main;
  const end = state.doc.length;
  if (!suggestion || !sel.empty || sel.head !== end) return "";
  return suggestion.slice(end);
}

class GhostWidget extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: GhostWidget) {
    return other.text === this.text;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-ghost";
    span.textContent = this.text;
    return span;
  }
}

export const ghostDecorations = EditorView.decorations.compute([ghostField, "doc", "selection"], (state): DecorationSet => {
  const tail = ghostTail(state);
  if (!tail) return Decoration.none;
  return Decoration.set([Decoration.widget({ widget: new GhostWidget(tail), side: 1 }).range(state.doc.length)]);
});

// Inserts the drawn part at the end; false when there is nothing to accept.
export function acceptGhost(view: EditorView): boolean {
  const tail = ghostTail(view.state);
  if (!tail) return false;
  const end = view.state.doc.length;
  view.dispatch({ changes: { from: end, insert: tail }, selection: { anchor: end + tail.length }, effects: setGhost.of("") });
  return true;
}
