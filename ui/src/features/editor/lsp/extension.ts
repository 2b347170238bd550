// The editor side of a language session: document sync, diagnostics, hover, completion,
// highlights, rename, definitions and references, all through one attached client.
import { type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
import { indentUnit } from "@codemirror/language";
import { setDiagnostics } from "@codemirror/lint";
import { EditorSelection, EditorState, Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import { Decoration, EditorView, hoverTooltip, keymap, showPanel, ViewPlugin, type DecorationSet, type Panel, type ViewUpdate } from "@codemirror/view";

import type { TorvanelLspClient } from "./client";
import { applyEdits, filterItems, isWordToken, kindColour, kindName, type CompletionItem } from "./completion";
import { contentChanges } from "./changes";
import { countOf, toEditorDiagnostics, type LspDiagnostic } from "./diagnostics";
import { editsFor, placeEdits, type WorkspaceEdit } from "./edits";
import { documentationMarkdown, hoverMarkdown } from "./hover";
import { placeLabels, placesOf, type Place } from "./locations";
import { offsetOf, positionOf, rangeOf } from "./positions";
import { diagnosticsStore } from "./store";
import { uriToPath } from "./uri";

export interface LspContext {
  client: TorvanelLspClient;
  uri: string;
  path: string;
  root: string;
  languageId: string;
  // Whether another user of the session has the document open already.
  isOpen(): boolean;
  markOpen(): void;
  // Renders Markdown into a tooltip's element; the answer unmounts it.
  renderMarkdown(dom: HTMLElement, markdown: string): () => void;
  openFile(path: string, line: number): void;
}

const caps = (c: TorvanelLspClient) => c.capabilities as Record<string, unknown>;
const has = (c: TorvanelLspClient, name: string) => c.ready && !!caps(c)[name];
const swallow = () => null;

export interface LspCommands {
  definition(view: EditorView): void;
  references(view: EditorView): void;
  rename(view: EditorView): void;
  canRename(): boolean;
}

export function lspExtension(ctx: LspContext): { extension: Extension; commands: LspCommands } {
  const { client, uri } = ctx;
  const at = (state: EditorState, pos: number) => ({ textDocument: { uri }, position: positionOf(state.doc, pos) });

  // ---- synchronisation and diagnostics ----
  const sync = ViewPlugin.fromClass(
    class {
      version = 0;
      live = true;
      off: () => void;
      constructor(readonly view: EditorView) {
        this.off = client.onNotification((method, params) => {
          const p = params as { uri?: string; diagnostics?: LspDiagnostic[] };
          if (method === "textDocument/publishDiagnostics" && p?.uri === uri) this.show(p.diagnostics ?? []);
        });
        void client.initialized.then(() => {
          if (!this.live) return;
          if (!ctx.isOpen()) {
            ctx.markOpen();
            client.textDocumentDidOpen(uri, ctx.languageId, view.state.doc.toString());
          }
          const cached = client.getDiagnostics(uri);
          if (cached) this.show(cached);
        }, swallow);
      }
      show(list: LspDiagnostic[]) {
        if (!this.live) return;
        this.view.dispatch(setDiagnostics(this.view.state, toEditorDiagnostics(this.view.state.doc, list)));
        diagnosticsStore.getState().report(ctx.path, countOf(list));
        diagnosticsStore.getState().reportDetailed(
          ctx.path,
          list.map((d) => ({
            path: ctx.path,
            line: (d.range?.start?.line ?? 0) + 1,
            column: (d.range?.start?.character ?? 0) + 1,
            severity: d.severity === 2 ? "warning" : (d.severity ?? 1) === 1 ? "error" : "info",
            message: d.message,
            source: d.source,
          })),
        );
      }
      update(u: ViewUpdate) {
        if (!u.docChanged || !client.ready) return;
        this.version += 1;
        client.notify("textDocument/didChange", { textDocument: { uri, version: this.version }, contentChanges: contentChanges(u.startState.doc, u.changes) });
      }
      destroy() {
        this.live = false;
        this.off();
        diagnosticsStore.getState().report(ctx.path, null);
        diagnosticsStore.getState().reportDetailed(ctx.path, []);
      }
    },
  );

  // ---- hover ----
  const hover = hoverTooltip(async (view, pos) => {
    if (!has(client, "hoverProvider")) return null;
    const answer = await client.request<{ contents?: unknown; range?: never } | null>("textDocument/hover", at(view.state, pos)).catch(swallow);
    const md = answer ? hoverMarkdown(answer.contents) : "";
    if (!md) return null;
    const range = answer?.range ? rangeOf(view.state.doc, answer.range) : null;
    return {
      pos: range?.from ?? pos,
      end: range?.to ?? pos,
      above: true,
      create() {
        const dom = document.createElement("div");
        dom.className = "cm-lsp-hover";
        const unmount = ctx.renderMarkdown(dom, md);
        return { dom, destroy: unmount };
      },
    };
  });

  // ---- completion ----
  async function complete(cx: CompletionContext): Promise<CompletionResult | null> {
    if (!has(client, "completionProvider")) return null;
    const provider = caps(client).completionProvider as { triggerCharacters?: string[]; resolveProvider?: boolean };
    const word = cx.matchBefore(/[\p{L}\p{N}_$]+/u);
    const before = cx.state.sliceDoc(cx.pos - 1, cx.pos);
    const trigger = (provider.triggerCharacters ?? []).includes(before) ? before : null;
    if (!cx.explicit && !word && !trigger) return null;
    const context = !cx.explicit && !word && trigger ? { triggerKind: 2, triggerCharacter: trigger } : { triggerKind: 1 };
    const answer = await client
      .request<{ items?: CompletionItem[] } | CompletionItem[] | null>("textDocument/completion", { ...at(cx.state, cx.pos), context })
      .catch(swallow);
    if (cx.aborted || !answer) return null;
    const items = Array.isArray(answer) ? answer : (answer.items ?? []);
    const from = word?.from ?? cx.pos;
    const token = cx.state.sliceDoc(from, cx.pos);
    const options: Completion[] = filterItems(items, isWordToken(token) ? token : "").map((item, index) => ({
      label: item.label,
      detail: item.detail,
      type: iconType(item.kind),
      boost: -index / Math.max(1, items.length),
      info: async () => {
        let full = item;
        if (!item.documentation && provider.resolveProvider)
          full = (await client.request<CompletionItem>("completionItem/resolve", item).catch(swallow)) ?? item;
        const md = [full.detail ? `\`\`\`${ctx.languageId}\n${full.detail}\n\`\`\`` : "", documentationMarkdown(full.documentation)]
          .filter(Boolean)
          .join("\n\n");
        if (!md) return null;
        const dom = document.createElement("div");
        dom.className = "cm-lsp-doc";
        const unmount = ctx.renderMarkdown(dom, md);
        return { dom, destroy: unmount };
      },
      apply: (view, _c, tokenFrom, to) => {
        const edits = applyEdits(view.state.doc, item, tokenFrom, to);
        const main = edits[0];
        view.dispatch({ changes: edits, selection: EditorSelection.cursor(main.from + main.insert.length), userEvent: "input.complete" });
      },
    }));
    return { from, options, filter: false };
  }
  const completionSource = EditorState.languageData.of(() => [{ autocomplete: complete }]);

  // ---- document highlights ----
  const highlights = highlightPlugin(client, uri);

  // ---- rename, definitions, references ----
  async function goTo(view: EditorView, method: string, title: "Definitions" | "References", sameDocOnly = false): Promise<boolean> {
    const pos = view.state.selection.main.head;
    const params = method === "textDocument/references" ? { ...at(view.state, pos), context: { includeDeclaration: true } } : at(view.state, pos);
    const answer = await client.request(method, params).catch(swallow);
    let places = placesOf(answer);
    if (sameDocOnly) places = places.filter((p) => p.uri === uri);
    if (places.length === 0) return false;
    if (places.length === 1) jump(view, places[0]);
    else openPicker(view, `${title} (${places.length})`, placeLabels(places, ctx.root), (p) => jump(view, p));
    return true;
  }
  function jump(view: EditorView, place: Place) {
    if (place.uri === uri) {
      const pos = offsetOf(view.state.doc, place.range.start);
      if (pos === null) return;
      view.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y: "center" }) });
      view.focus();
    } else ctx.openFile(uriToPath(place.uri), place.range.start.line + 1);
  }
  async function startRename(view: EditorView): Promise<void> {
    if (!has(client, "renameProvider")) return;
    const pos = view.state.selection.main.head;
    let start = wordAt(view.state, pos);
    const provider = caps(client).renameProvider;
    if (provider && typeof provider === "object" && (provider as { prepareProvider?: boolean }).prepareProvider) {
      const prep = await client
        .request<{ placeholder?: string; range?: never; start?: never } | null>("textDocument/prepareRename", at(view.state, pos))
        .catch(swallow);
      if (prep && typeof prep.placeholder === "string") start = prep.placeholder;
      else if (prep) {
        const r = rangeOf(view.state.doc, (prep.range ?? prep) as never);
        if (r) start = view.state.sliceDoc(r.from, r.to);
      }
    }
    openRename(view, start, async (name) => {
      const edit = await client.request<WorkspaceEdit | null>("textDocument/rename", { ...at(view.state, pos), newName: name }).catch(swallow);
      const changes = editsFor(view.state.doc, uri, edit);
      if (changes.length) view.dispatch({ changes, userEvent: "rename" });
    });
  }

  const keys = Prec.high(
    keymap.of([
      { key: "F2", run: (v) => (void startRename(v), true) },
      { key: "F12", run: (v) => (void goTo(v, "textDocument/definition", "Definitions"), true) },
      { key: "Shift-F12", run: (v) => (void goTo(v, "textDocument/references", "References"), true) },
      { key: "Mod-F12", run: (v) => (void goTo(v, "textDocument/typeDefinition", "Definitions", true), true) },
    ]),
  );
  const modClick = EditorView.domEventHandlers({
    mousedown(e, view) {
      if (e.button !== 0 || !(e.ctrlKey || e.metaKey)) return false;
      const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
      if (pos === null) return false;
      view.dispatch({ selection: EditorSelection.cursor(pos) });
      void goTo(view, "textDocument/definition", "Definitions");
      e.preventDefault();
      return true;
    },
  });

  const commands: LspCommands = {
    definition: (v) => void goTo(v, "textDocument/definition", "Definitions"),
    references: (v) => void goTo(v, "textDocument/references", "References"),
    rename: (v) => void startRename(v),
    canRename: () => has(client, "renameProvider"),
  };
  return { extension: [sync, hover, completionSource, highlights, keys, modClick, panelField, linkPlugin, kindIcons], commands };
}

const iconType = (kind: number | undefined) => kindName(kind).replace(/ /g, "-") || "text";
// Item icons coloured by kind.
const kindIcons = EditorView.baseTheme(
  Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`.cm-completionIcon-${iconType(i + 1)}`, { color: kindColour(i + 1) }])),
);

// ---- formatting ----
export async function formatWith(
  view: EditorView,
  client: TorvanelLspClient,
  uri: string,
  range?: { from: number; to: number },
): Promise<"done" | "unsupported"> {
  if (!client.ready) return "unsupported";
  const options = { tabSize: view.state.tabSize, insertSpaces: !view.state.facet(indentUnit).includes("\t") };
  const useRange = range && has(client, "documentRangeFormattingProvider");
  if (!useRange && !has(client, "documentFormattingProvider")) return "unsupported";
  const docBefore = view.state.doc;
  const edits = await client
    .request<Parameters<typeof placeEdits>[1] | null>(
      useRange ? "textDocument/rangeFormatting" : "textDocument/formatting",
      useRange
        ? { textDocument: { uri }, range: { start: positionOf(docBefore, range.from), end: positionOf(docBefore, range.to) }, options }
        : { textDocument: { uri }, options },
    )
    .catch(swallow);
  // Typing meanwhile wins: the answer no longer fits the text.
  if (view.state.doc !== docBefore || !edits) return "done";
  const changes = placeEdits(docBefore, edits);
  if (changes.length) view.dispatch({ changes, userEvent: "format" });
  return "done";
}

function wordAt(state: EditorState, pos: number): string {
  const w = state.wordAt(pos);
  return w ? state.sliceDoc(w.from, w.to) : "";
}

// ---- highlights ----
const setHighlights = StateEffect.define<DecorationSet>();
const highlightField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    if (tr.docChanged) return Decoration.none;
    for (const e of tr.effects) if (e.is(setHighlights)) return e.value;
    return value;
  },
  provide: (f) => EditorView.decorations.from(f),
});
const HIGHLIGHT_CLASS = ["cm-lsp-highlight-text", "cm-lsp-highlight-text", "cm-lsp-highlight-read", "cm-lsp-highlight-write"];

function highlightPlugin(client: TorvanelLspClient, uri: string): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      timer: ReturnType<typeof setTimeout> | null = null;
      constructor(readonly view: EditorView) {}
      update(u: ViewUpdate) {
        if (u.docChanged) {
          this.clear();
          return;
        }
        if (!u.selectionSet) return;
        this.clear();
        this.timer = setTimeout(() => void this.ask(), 100);
      }
      clear() {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
      }
      async ask() {
        if (!has(client, "documentHighlightProvider")) return;
        const view = this.view;
        const head = view.state.selection.main.head;
        const doc = view.state.doc;
        const answer = await client
          .request<{ range: never; kind?: number }[] | null>("textDocument/documentHighlight", { textDocument: { uri }, position: positionOf(doc, head) })
          .catch(swallow);
        // Stale: the cursor moved or the text changed.
        if (!answer || view.state.selection.main.head !== head || view.state.doc !== doc) return;
        const marks = answer
          .map((h) => ({ r: rangeOf(doc, h.range), kind: h.kind ?? 1 }))
          .filter((h): h is { r: { from: number; to: number }; kind: number } => !!h.r && h.r.to > h.r.from)
          .sort((a, b) => a.r.from - b.r.from)
          .map((h) => Decoration.mark({ class: HIGHLIGHT_CLASS[h.kind] ?? HIGHLIGHT_CLASS[1] }).range(h.r.from, h.r.to));
        view.dispatch({ effects: setHighlights.of(Decoration.set(marks, true)) });
      }
      destroy() {
        this.clear();
      }
    },
  );
  return [highlightField, plugin];
}

// ---- the top panel: rename input or a picker ----
type PanelMaker = ((view: EditorView) => Panel) | null;
const setPanel = StateEffect.define<PanelMaker>();
const panelField = StateField.define<PanelMaker>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setPanel)) return e.value;
    return value;
  },
  provide: (f) => showPanel.from(f, (maker) => (maker ? (view: EditorView) => ({ ...maker(view), top: true }) : null)),
});
const closePanel = (view: EditorView) => {
  view.dispatch({ effects: setPanel.of(null) });
  view.focus();
};

function openRename(view: EditorView, start: string, onRename: (name: string) => void) {
  view.dispatch({
    effects: setPanel.of(() => {
      const dom = document.createElement("div");
      dom.className = "cm-lsp-rename";
      const label = document.createElement("label");
      label.textContent = "New name";
      const input = document.createElement("input");
      input.value = start;
      input.setAttribute("aria-label", "New name");
      label.append(input);
      dom.append(label);
      input.addEventListener("keydown", (e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          closePanel(view);
        } else if (e.key === "Enter") {
          e.preventDefault();
          const name = input.value.trim();
          closePanel(view);
          if (name && name !== start) onRename(name);
        }
      });
      return { dom, mount: () => (input.focus(), input.select()) };
    }),
  });
}

function openPicker<T extends { label: string; place: Place }>(view: EditorView, title: string, rows: T[], pick: (p: Place) => void) {
  view.dispatch({
    effects: setPanel.of(() => {
      let index = 0;
      const dom = document.createElement("div");
      dom.className = "cm-lsp-picker";
      dom.tabIndex = -1;
      const heading = document.createElement("div");
      heading.className = "cm-lsp-picker-title";
      heading.textContent = title;
      const list = document.createElement("ul");
      list.setAttribute("role", "listbox");
      const items = rows.map((row, i) => {
        const li = document.createElement("li");
        li.textContent = row.label;
        li.setAttribute("role", "option");
        li.addEventListener("mousedown", (e) => {
          e.preventDefault();
          closePanel(view);
          pick(rows[i].place);
        });
        list.append(li);
        return li;
      });
      const mark = () => items.forEach((li, i) => li.setAttribute("aria-selected", String(i === index)));
      mark();
      dom.addEventListener("keydown", (e) => {
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          index = (index + (e.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length;
          mark();
        } else if (e.key === "Enter") {
          closePanel(view);
          pick(rows[index].place);
        } else if (e.key === "Escape") closePanel(view);
        else return;
        e.preventDefault();
      });
      dom.append(heading, list);
      return { dom, mount: () => dom.focus() };
    }),
  });
}

// ---- the word under the mouse as a link while Ctrl or Cmd is held ----
const setLink = StateEffect.define<{ from: number; to: number } | null>();
const linkField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects)
      if (e.is(setLink)) return e.value ? Decoration.set([Decoration.mark({ class: "cm-lsp-link" }).range(e.value.from, e.value.to)]) : Decoration.none;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});
const linkPlugin = [
  linkField,
  EditorView.domEventHandlers({
    mousemove(e, view) {
      const pos = e.ctrlKey || e.metaKey ? view.posAtCoords({ x: e.clientX, y: e.clientY }) : null;
      const w = pos === null ? null : view.state.wordAt(pos);
      const now = view.state.field(linkField);
      let current: { from: number; to: number } | null = null;
      now.between(0, view.state.doc.length, (from, to) => void (current = { from, to }));
      const same = (current as { from: number; to: number } | null)?.from === w?.from && (current as { from: number; to: number } | null)?.to === w?.to;
      if (!same) view.dispatch({ effects: setLink.of(w ? { from: w.from, to: w.to } : null) });
      return false;
    },
    keyup(e, view) {
      if ((e.key === "Control" || e.key === "Meta") && view.state.field(linkField).size) view.dispatch({ effects: setLink.of(null) });
      return false;
    },
  }),
];
