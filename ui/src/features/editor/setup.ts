// The CodeMirror view of an editor tab and the few operations the tab performs on it. The
// language, colour scheme, wrapping and indentation sit in compartments so that they change
// without rebuilding the view (and losing its history).
import { acceptCompletion, autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, startCompletion } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab, redo, undo } from "@codemirror/commands";
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, indentUnit } from "@codemirror/language";
import {
  findNext,
  findPrevious,
  gotoLine,
  highlightSelectionMatches,
  openSearchPanel,
  search,
  searchKeymap,
  SearchQuery,
  setSearchQuery,
} from "@codemirror/search";
import { Compartment, EditorSelection, EditorState, Prec, type Extension } from "@codemirror/state";
import { drawSelection, EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";

import type { EditorSchemeId } from "../../kit/theme";
import { aiCompletion, type AiCompleteOptions } from "./ai/ghost";
import { detectIndent, indentUnitOf, tabSizeOf, type Indent } from "./document";
import { EDITOR_KEYS } from "./keys";
import { loadedScheme, loadScheme } from "./schemes";
import { expandSelection, shrinkSelection } from "./structure";

export interface EditorParts {
  view: EditorView;
  setLanguage(ext: Extension): void;
  // The language server's features, or none.
  setLsp(ext: Extension): void;
  setScheme(id: EditorSchemeId): void;
  setWrap(on: boolean): void;
  setQuery(text: string): void;
  findNext(): void;
  findPrevious(): void;
  openSearch(): void;
  selection(): string | null;
  gotoLine(line: number): void;
  undo(): void;
  redo(): void;
  complete(): void;
  triggerAi(): void;
  indent: Indent;
}

export interface EditorOptions {
  parent: HTMLElement;
  text: string;
  indentFrom: string;
  wrap: boolean;
  // What the view starts with when it is at hand already (loaded for an earlier editor):
  // the first paint is then coloured.
  language?: Extension;
  scheme?: EditorSchemeId;
  onChange(): void;
  onSave(): void;
  onFormat(): void;
  onFormatSelection(from: number, to: number): void;
  // Inline AI completion; the indent unit comes from the document.
  ai?: Omit<AiCompleteOptions, "getIndent">;
}

const baseTheme = EditorView.theme({
  "&": {
    height: "100%",
    backgroundColor: "transparent",
    fontSize: "calc(var(--editor-font-size, 12px) * var(--app-zoom, 1))",
  },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.45" },
  ".cm-gutters": { backdropFilter: "blur(12px)", borderRight: "none" },
  ".cm-lineNumbers .cm-gutterElement": { opacity: "0.55", minWidth: "18px" },
  ".cm-foldGutter .cm-gutterElement": { width: "10px" },
  ".cm-activeLine": { borderTopRightRadius: "4px", borderBottomRightRadius: "4px" },
  ".cm-panels": { backgroundColor: "var(--popover)", color: "var(--popover-foreground)" },
  ".cm-tooltip": { backgroundColor: "var(--popover)", color: "var(--popover-foreground)", backdropFilter: "blur(12px)" },
  ".cm-tooltip.cm-completionInfo": { maxWidth: "420px", maxHeight: "320px", overflow: "auto" },
  ".cm-tooltip-autocomplete > ul": { minWidth: "220px", maxWidth: "460px", maxHeight: "246px" },
  ".cm-gutter-lint": { display: "none" },
});

export function createEditorView(o: EditorOptions): EditorParts {
  const language = new Compartment();
  const lsp = new Compartment();
  const scheme = new Compartment();
  const wrap = new Compartment();
  const indent = detectIndent(o.indentFrom);
  const startScheme = o.scheme ? loadedScheme(o.scheme) : null;
  let currentLanguage: Extension | null = o.language ?? null;
  const ai = o.ai ? aiCompletion({ ...o.ai, getIndent: () => indent }) : null;
  const commands = Prec.highest(
    keymap.of([
      { key: "Mod-s", preventDefault: true, run: () => (o.onSave(), true) },
      { key: "Shift-Alt-f", preventDefault: true, run: () => (o.onFormat(), true) },
      {
        key: EDITOR_KEYS.formatSelection,
        preventDefault: true,
        run: (v) => {
          const { from, to, empty } = v.state.selection.main;
          if (!empty) o.onFormatSelection(from, to);
          return !empty;
        },
      },
      { key: EDITOR_KEYS.expand, preventDefault: true, run: expandSelection },
      { key: EDITOR_KEYS.shrink, preventDefault: true, run: shrinkSelection },
      { key: "Ctrl-g", run: gotoLine },
      { key: "Tab", run: acceptCompletion },
      { key: "Alt-\\", preventDefault: true, run: (v) => (ai?.trigger(v), true) },
    ]),
  );
  const state = EditorState.create({
    doc: o.text,
    extensions: [
      ai ? ai.extension : [],
      commands,
      lineNumbers(),
      highlightActiveLineGutter(),
      foldGutter(),
      history(),
      drawSelection(),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      autocompletion(),
      highlightActiveLine(),
      highlightSelectionMatches(),
      search({ top: true }),
      keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap, indentWithTab]),
      EditorState.tabSize.of(tabSizeOf(indent)),
      indentUnit.of(indentUnitOf(indent)),
      baseTheme,
      language.of(o.language ?? []),
      lsp.of([]),
      scheme.of(startScheme ?? []),
      wrap.of(o.wrap ? EditorView.lineWrapping : []),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) o.onChange();
      }),
    ],
  });
  const view = new EditorView({ state, parent: o.parent });
  let wantedScheme: EditorSchemeId | null = startScheme ? (o.scheme ?? null) : null;
  return {
    view,
    setLanguage(ext) {
      // The one it started with comes again from the tab's language effect.
      if (ext === currentLanguage) return;
      currentLanguage = ext;
      view.dispatch({ effects: language.reconfigure(ext) });
    },
    setLsp: (ext) => view.dispatch({ effects: lsp.reconfigure(ext) }),
    setScheme(id) {
      if (wantedScheme === id) return;
      wantedScheme = id;
      void loadScheme(id).then((ext) => {
        if (wantedScheme === id) view.dispatch({ effects: scheme.reconfigure(ext) });
      });
    },
    setWrap: (on) => view.dispatch({ effects: wrap.reconfigure(on ? EditorView.lineWrapping : []) }),
    setQuery(text) {
      view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: text, caseSensitive: false })) });
      if (text) findNext(view);
    },
    findNext: () => void findNext(view),
    findPrevious: () => void findPrevious(view),
    openSearch: () => void openSearchPanel(view),
    selection() {
      const r = view.state.selection.main;
      return r.empty ? null : view.state.sliceDoc(r.from, r.to);
    },
    gotoLine(n) {
      const doc = view.state.doc;
      const line = doc.line(Math.min(Math.max(1, Math.floor(n) || 1), doc.lines));
      view.dispatch({ selection: EditorSelection.cursor(line.from), effects: EditorView.scrollIntoView(line.from, { y: "center" }) });
      view.focus();
    },
    undo: () => void undo(view),
    redo: () => void redo(view),
    complete() {
      view.focus();
      startCompletion(view);
    },
    triggerAi: () => ai?.trigger(view),
    indent,
  };
}
