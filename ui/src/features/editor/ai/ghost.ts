// Inline AI completion in the editor: requests after a pause in typing (or on demand), shows
// the answer as ghost text, and takes it with Tab (all) or Mod-ArrowRight (one word).
import { Prec, StateEffect, StateField, type Extension, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, keymap, ViewPlugin, WidgetType, type DecorationSet, type ViewUpdate } from "@codemirror/view";

import {
  CHAIN_DELAY_MS,
  PREFIX_CHARS,
  SUFFIX_CHARS,
  SuggestionCache,
  SYSTEM_PROMPT,
  TYPING_DELAY_MS,
  cacheKey,
  mayFire,
  nextWord,
  postProcess,
  userPrompt,
  type IndentInfo,
} from "./suggest";

export interface AiCompleteOptions {
  // Whether completion is on and its provider usable, and whether it fires by itself.
  getPrefs(): { ready: boolean; trigger: string };
  getPath(): string;
  getLanguage(): string | null;
  getIndent(): IndentInfo;
  // Files whose text must never leave the machine (keys, credential stores, .env).
  refusesPath(path: string): boolean | Promise<boolean>;
  request(o: { system: string; prompt: string; signal: AbortSignal }): Promise<string>;
}

interface Ghost {
  from: number;
  text: string;
}

const setGhost = StateEffect.define<Ghost | null>();
const ACCEPT_EVENT = "input.complete.ai";

// A change that types exactly the next characters of the suggestion keeps the rest.
function follow(ghost: Ghost | null, tr: Transaction): Ghost | null {
  for (const e of tr.effects) if (e.is(setGhost)) return e.value;
  if (!ghost) return null;
  if (!tr.docChanged) return tr.selection ? null : ghost;
  let typed: string | null = null;
  let count = 0;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    count += 1;
    if (fromA === ghost.from && toA === fromA) typed = inserted.toString();
  });
  if (count !== 1 || typed === null || !ghost.text.startsWith(typed)) return null;
  const rest = ghost.text.slice((typed as string).length);
  return rest ? { from: ghost.from + (typed as string).length, text: rest } : null;
}

class InlineGhost extends WidgetType {
  constructor(readonly text: string) {
    super();
  }
  eq(other: InlineGhost) {
    return other.text === this.text;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-ai-ghost";
    span.textContent = this.text;
    return span;
  }
}
class BlockGhost extends InlineGhost {
  toDOM() {
    const div = document.createElement("div");
    div.className = "cm-ai-ghost cm-ai-ghost-block";
    div.textContent = this.text;
    return div;
  }
}

const ghostField = StateField.define<Ghost | null>({
  create: () => null,
  update: follow,
  provide: (f) =>
    EditorView.decorations.from(f, (ghost): DecorationSet => {
      if (!ghost) return Decoration.none;
      const first = ghost.text.split("\n")[0] ?? "";
      const marks = [Decoration.widget({ widget: new InlineGhost(first), side: 1 }).range(ghost.from)];
      return Decoration.set(marks);
    }),
});

// The lines after the first sit in a block under the cursor's line.
const blockGhost = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(_, tr) {
    const ghost = tr.state.field(ghostField);
    if (!ghost || !ghost.text.includes("\n")) return Decoration.none;
    const rest = ghost.text.slice(ghost.text.indexOf("\n") + 1);
    const end = tr.state.doc.lineAt(ghost.from).to;
    return Decoration.set([Decoration.widget({ widget: new BlockGhost(rest), block: true, side: 1 }).range(end)]);
  },
  provide: (f) => EditorView.decorations.from(f),
});

function accept(view: EditorView, take: (text: string) => string): boolean {
  const ghost = view.state.field(ghostField, false);
  if (!ghost) return false;
  const text = take(ghost.text);
  view.dispatch({ changes: { from: ghost.from, insert: text }, selection: { anchor: ghost.from + text.length }, userEvent: ACCEPT_EVENT });
  return true;
}

function completionPlugin(o: AiCompleteOptions) {
  return ViewPlugin.fromClass(
    class {
      timer: ReturnType<typeof setTimeout> | null = null;
      inFlight: { controller: AbortController; key: string } | null = null;
      cache = new SuggestionCache();
      constructor(readonly view: EditorView) {}

      cancel() {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
        this.inFlight?.controller.abort();
        this.inFlight = null;
      }
      schedule(ms: number, explicit = false) {
        if (this.timer) clearTimeout(this.timer);
        this.timer = setTimeout(() => {
          this.timer = null;
          void this.fire(explicit);
        }, ms);
      }
      update(u: ViewUpdate) {
        if (!u.docChanged) {
          if (u.selectionSet) this.cancel();
          return;
        }
        const trs = u.transactions;
        if (trs.some((t) => t.isUserEvent("delete") || t.isUserEvent("undo") || t.isUserEvent("redo"))) return this.cancel();
        if (o.getPrefs().trigger === "manual") return;
        if (trs.some((t) => t.isUserEvent(ACCEPT_EVENT))) this.schedule(CHAIN_DELAY_MS);
        else if (trs.some((t) => t.isUserEvent("input"))) this.schedule(TYPING_DELAY_MS);
      }
      async fire(explicit: boolean) {
        const path = o.getPath();
        if (!o.getPrefs().ready || !this.view.state.selection.main.empty || (await o.refusesPath(path))) return;
        // Read after the check: the text and cursor may have moved while it was asked.
        const { state } = this.view;
        const sel = state.selection.main;
        if (!sel.empty || o.getPath() !== path) return;
        const doc = state.doc.toString();
        const cursor = sel.head;
        if (!explicit && !mayFire(doc, cursor)) return;
        const prefix = doc.slice(Math.max(0, cursor - PREFIX_CHARS), cursor);
        const suffix = doc.slice(cursor, cursor + SUFFIX_CHARS);
        const language = o.getLanguage();
        const key = cacheKey(language, prefix, suffix);
        const hit = this.cache.get(key);
        if (hit !== undefined) return this.show(cursor, hit);
        if (this.inFlight?.key === key) return;
        this.inFlight?.controller.abort();
        const controller = new AbortController();
        this.inFlight = { controller, key };
        let answer: string;
        try {
          const indent = o.getIndent();
          const raw = await o.request({ system: SYSTEM_PROMPT, prompt: userPrompt({ path, language, indent, prefix, suffix }), signal: controller.signal });
          answer = postProcess(raw, prefix, suffix, indent);
        } catch {
          return;
        } finally {
          if (this.inFlight?.controller === controller) this.inFlight = null;
        }
        if (controller.signal.aborted) return;
        if (answer) this.cache.set(key, answer);
        this.show(cursor, answer);
      }
      show(cursor: number, text: string) {
        const sel = this.view.state.selection.main;
        if (!sel.empty || sel.head !== cursor) return;
        this.view.dispatch({ effects: setGhost.of(text ? { from: cursor, text } : null) });
      }
      destroy() {
        this.cancel();
      }
    },
  );
}

const ghostLook = EditorView.baseTheme({
  ".cm-ai-ghost": { opacity: "0.45", fontStyle: "italic", pointerEvents: "none" },
  ".cm-ai-ghost-block": { whiteSpace: "pre", overflowX: "hidden" },
});

// The extension and the explicit trigger (which skips the pause and the cursor checks).
export function aiCompletion(o: AiCompleteOptions): { extension: Extension; trigger(view: EditorView): void } {
  const plugin = completionPlugin(o);
  const keys = Prec.highest(
    keymap.of([
      { key: "Tab", run: (v) => accept(v, (t) => t) },
      { key: "Mod-ArrowRight", run: (v) => accept(v, nextWord) },
      {
        key: "Escape",
        run: (v) => {
          if (!v.state.field(ghostField, false)) return false;
          v.dispatch({ effects: setGhost.of(null) });
          return true;
        },
      },
    ]),
  );
  return {
    extension: [ghostField, blockGhost, plugin, ghostLook, keys],
    trigger: (view) => void view.plugin(plugin)?.fire(true),
  };
}

export const ghostOf = (view: EditorView) => view.state.field(ghostField, false) ?? null;
