// The command line of a block pane: a one-line editor with shell colouring, completion, a
// ghost suggestion from the shell history and a history popover. At a prompt the user types
// here; while a command runs the terminal has the keys and this input is dimmed.
import { acceptCompletion, autocompletion, completionStatus, startCompletion, type CompletionContext } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { Compartment, EditorState, Prec } from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { zoomedTooltips } from "../../../kit/code/zoomedTooltips";
import { historyCommands, historyList, historyRecord, historySuggest } from "../../../platform/history";
import { native } from "../../../platform/native";
import { isMac } from "../../../platform/platform";
import * as engine from "../engine";
import { acceptGhost, ghostDecorations, ghostField, setGhost } from "./ghost";
import { completeShell, withUsedCommand, type OptionKind } from "./shellComplete";

interface Props {
  leafId: string;
  focused: boolean;
  onSubmit(text: string): void;
  onInterrupt(): void;
  getCwd(): string | null;
}

const GHOST_DELAY_MS = 70;
const POPOVER_DELAY_MS = 60;
const ICONS: Record<OptionKind, string> = { command: "▸", keyword: "#", folder: "▤", file: "▫", word: "·" };

const colour = (name: string) => `var(--terminal-ansi-${name}, var(--terminal-foreground, var(--foreground)))`;
const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: colour("magenta") },
  { tag: tags.string, color: colour("green") },
  { tag: tags.comment, color: colour("bright-black"), fontStyle: "italic" },
  { tag: [tags.number, tags.bool, tags.atom], color: colour("yellow") },
  { tag: tags.standard(tags.variableName), color: colour("cyan") },
  { tag: tags.special(tags.variableName), color: colour("blue") },
  { tag: tags.variableName, color: "var(--terminal-foreground, var(--foreground))" },
  { tag: tags.operator, color: colour("bright-black") },
]);

// The terminal's font, size and weight, rebuilt when the theme or the settings change them. The
// completion list is drawn in the page's popover colours: the editor's own default is a light
// box whose footer text has no contrast on a dark window.
function look() {
  const font = engine.fontOptions();
  return EditorView.theme({
    "&": { background: "transparent", fontFamily: font.fontFamily, fontSize: `${font.fontSize}px`, fontWeight: String(font.fontWeight) },
    ".cm-content": { lineHeight: "1.5", caretColor: "var(--terminal-cursor, currentColor)", padding: "0" },
    ".cm-scroller": { maxHeight: "200px", overflow: "auto", fontFamily: "inherit" },
    ".cm-cursor": { borderLeftColor: "var(--terminal-cursor, currentColor)" },
    "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { background: "var(--terminal-selection, rgba(141,94,242,0.3))" },
    ".cm-placeholder": { color: "color-mix(in srgb, var(--muted-foreground) 50%, transparent)" },
    "&.cm-focused": { outline: "none" },
    ".cm-tooltip": {
      background: "var(--popover, #1e1e24)",
      color: "var(--popover-foreground, var(--foreground, #e6e6ef))",
      border: "1px solid var(--border, #333)",
      borderRadius: "6px",
    },
    ".cm-tooltip.cm-tooltip-autocomplete > ul": { fontFamily: font.fontFamily, fontSize: `${font.fontSize}px` },
    ".cm-tooltip.cm-tooltip-autocomplete > ul > li[aria-selected]": { background: "var(--terminal-selection, rgba(141,94,242,0.3))", color: "inherit" },
  });
}

export const placeholderText = (mac: boolean) => `Run a command  -  ↑ history  ${mac ? "⌘U" : "Ctrl+U"} switch to AI`;

interface Popover {
  open: boolean;
  items: string[];
  index: number;
}

export function ShellInput({ leafId, focused, onSubmit, onInterrupt, getCwd }: Props) {
  const frame = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const names = useRef<string[]>([]);
  const [popover, setPopoverState] = useState<Popover>({ open: false, items: [], index: 0 });
  const pop = useRef(popover);
  const setPopover = (next: Popover) => {
    pop.current = next;
    setPopoverState(next);
  };
  const props = useRef({ leafId, onSubmit, onInterrupt, getCwd, focused });
  props.current = { leafId, onSubmit, onInterrupt, getCwd, focused };

  useEffect(() => {
    let alive = true;
    void historyCommands("", 2000).then((list) => {
      if (alive) names.current = list;
    });
    return () => void (alive = false);
  }, []);

  // The editor, made once per mounted input.
  useEffect(() => {
    let ghostTimer: ReturnType<typeof setTimeout> | null = null;
    let popTimer: ReturnType<typeof setTimeout> | null = null;
    const openPopover = async (query: string) => {
      const items = (await historyList(query, 200)).filter(Boolean);
      if (!items.length) return false;
      setPopover({ open: true, items, index: 0 });
      return true;
    };
    const apply = (v: EditorView, text: string) => {
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, selection: { anchor: text.length } });
      // Reached from the focused editor's own keys: the focus stays where it is.
      setPopover({ open: false, items: [], index: 0 });
    };
    const submit = (v: EditorView) => {
      const text = v.state.doc.toString();
      if (!text.trim()) return true;
      historyRecord(text);
      names.current = withUsedCommand(names.current, text);
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: "" } });
      props.current.onSubmit(text);
      return true;
    };
    const source = async (ctx: CompletionContext) => {
      if (pop.current.open) return null;
      const result = await completeShell(ctx.state.doc.toString(), ctx.pos, ctx.explicit, {
        commandNames: names.current,
        cwd: props.current.getCwd(),
        readDir: (path, showHidden) => native.readDir(path, { showHidden }),
      });
      if (!result) return null;
      return {
        from: result.from,
        options: result.options.map((o) => ({
          label: o.label,
          type: o.kind,
          apply:
            o.kind === "folder"
              ? (v: EditorView, _c: unknown, from: number, to: number) => {
                  v.dispatch({ changes: { from, to, insert: o.label }, selection: { anchor: from + o.label.length } });
                  startCompletion(v);
                }
              : undefined,
        })),
        filter: false,
      };
    };
    const keys = Prec.highest(
      keymap.of([
        { key: "ArrowRight", run: acceptGhost },
        { key: "End", run: acceptGhost },
        { key: "Mod-f", run: acceptGhost },
        {
          key: "ArrowUp",
          run: (v) => {
            const p = pop.current;
            if (p.open) {
              setPopover({ ...p, index: Math.max(0, p.index - 1) });
              return true;
            }
            if (completionStatus(v.state) === "active") return false;
            if (v.state.doc.lineAt(v.state.selection.main.head).number !== 1) return false;
            void openPopover(v.state.doc.toString());
            return true;
          },
        },
        {
          key: "ArrowDown",
          run: () => {
            const p = pop.current;
            if (!p.open) return false;
            if (p.index + 1 >= p.items.length) setPopover({ open: false, items: [], index: 0 });
            else setPopover({ ...p, index: p.index + 1 });
            return true;
          },
        },
        {
          key: "Enter",
          run: (v) => {
            const p = pop.current;
            if (p.open) {
              if (p.items[p.index] !== undefined) apply(v, p.items[p.index]);
              return true;
            }
            if (completionStatus(v.state) === "active") return false;
            return submit(v);
          },
        },
        {
          key: "Escape",
          run: () => {
            if (!pop.current.open) return false;
            setPopover({ open: false, items: [], index: 0 });
            return true;
          },
        },
      ]),
    );
    const lowKeys = keymap.of([
      { key: "Enter", run: submit },
      { key: "Shift-Enter", run: (v) => (v.dispatch(v.state.replaceSelection("\n")), true) },
      { key: "Tab", run: (v) => acceptCompletion(v) || startCompletion(v) },
      {
        key: "Ctrl-c",
        run: (v) => {
          if (!v.state.selection.main.empty) return false;
          props.current.onInterrupt();
          v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: "" } });
          return true;
        },
      },
    ]);
    const lookSlot = new Compartment();
    const lowest = Prec.lowest(keymap.of([{ key: "Escape", run: () => (engine.clearBlockSelection(props.current.leafId), true) }]));
    const v = new EditorView({
      parent: host.current!,
      state: EditorState.create({
        doc: engine.getInputDraft(leafId),
        extensions: [
          keys,
          autocompletion({ override: [source], icons: false, addToOptions: [{ render: (c) => optionIcon(c.type as OptionKind), position: 20 }] }),
          lowKeys,
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          lowest,
          EditorState.allowMultipleSelections.of(true),
          EditorView.lineWrapping,
          zoomedTooltips(),
          StreamLanguage.define(shell),
          syntaxHighlighting(highlight),
          lookSlot.of(look()),
          placeholder(placeholderText(isMac)),
          ghostField,
          ghostDecorations,
          EditorView.domEventHandlers({
            copy: (e, view) => {
              if (!view.state.selection.main.empty) return false;
              const text = engine.getSelection(props.current.leafId);
              if (!text) return false;
              e.preventDefault();
              e.clipboardData?.setData("text/plain", text);
              return true;
            },
          }),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            const text = u.state.doc.toString();
            engine.setInputActive(props.current.leafId, text.length > 0);
            if (ghostTimer) clearTimeout(ghostTimer);
            ghostTimer = text
              ? setTimeout(() => {
                  void historySuggest(text).then((line) => {
                    if (line && view.current?.state.doc.toString() === text) view.current.dispatch({ effects: setGhost.of(line) });
                  });
                }, GHOST_DELAY_MS)
              : null;
            if (pop.current.open) {
              if (popTimer) clearTimeout(popTimer);
              popTimer = setTimeout(() => {
                if (pop.current.open) void openPopover(text);
              }, POPOVER_DELAY_MS);
            }
          }),
        ],
      }),
    });
    view.current = v;
    // The prompt glyph beside the editor takes the same font.
    const glyphFont = () => {
      const font = engine.fontOptions();
      frame.current?.style.setProperty("font-family", font.fontFamily);
      frame.current?.style.setProperty("font-size", `${font.fontSize}px`);
    };
    glyphFont();
    const stopLook = engine.subscribeTerminalLook(() => {
      glyphFont();
      v.dispatch({ effects: lookSlot.reconfigure(look()) });
    });
    return () => {
      stopLook();
      if (ghostTimer) clearTimeout(ghostTimer);
      if (popTimer) clearTimeout(popTimer);
      view.current = null;
      v.destroy();
    };
    // The editor lives as long as the component; the pane it serves is re-bound below.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made once, reads its props through a ref
  }, []);

  // Bound to its pane: focus hook and draft.
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const draft = engine.getInputDraft(leafId);
    if (draft !== v.state.doc.toString()) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: draft } });
    engine.registerInputFocus(leafId, () => focusOnce(v));
    return () => {
      engine.setInputDraft(leafId, v.state.doc.toString());
      engine.registerInputFocus(leafId, null);
    };
  }, [leafId]);

  // The mode changes at every command's start and end. It is put straight on the input's
  // elements, as neither the pane nor the editor needs to render for it: away from the prompt
  // the input is dimmed and inert (nothing types, clicks or focuses into it), which also keeps
  // the editor's configuration as it is. Back at the prompt of the focused pane it takes the
  // focus at once, before a key typed meanwhile could reach the terminal.
  useLayoutEffect(() => {
    let prompt: boolean | null = null;
    const apply = () => {
      const now = engine.blockModeOf(leafId) === "prompt";
      if (now === prompt) return;
      prompt = now;
      frame.current?.classList.toggle("dimmed", !now);
      if (host.current) host.current.inert = !now;
      if (now && props.current.focused && view.current) focusOnce(view.current);
    };
    apply();
    return engine.subscribeBlockMode(leafId, apply);
  }, [leafId]);

  useEffect(() => {
    if (focused && view.current && engine.blockModeOf(leafId) === "prompt") focusOnce(view.current);
  }, [focused, leafId]);

  // The class list is the mode's (above) after the first render: React sets it only once.
  return (
    <div ref={frame} className="shell-input" data-shell-input={leafId}>
      <span className="shell-input-glyph" aria-hidden>
        ❯
      </span>
      <div className="shell-input-editor" ref={host} />
      {popover.open && (
        <div className="cm-history-popover" role="listbox" aria-label="Command history">
          <div className="cm-history-list">
            {popover.items.map((item, i) => (
              <div
                key={`${i}-${item}`}
                className="cm-history-item"
                role="option"
                aria-selected={i === popover.index}
                onMouseEnter={() => setPopover({ ...pop.current, index: i })}
                onMouseDown={(e) => {
                  e.preventDefault();
                  const v = view.current;
                  if (!v) return;
                  v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: item }, selection: { anchor: item.length } });
                  setPopover({ open: false, items: [], index: 0 });
                }}
              >
                <span className="cm-history-icon">◷</span>
                <span className="cm-history-text">{item}</span>
              </div>
            ))}
          </div>
          <div className="cm-history-footer">↑↓ navigate · ↵ run · esc</div>
        </div>
      )}
    </div>
  );
}

// A focus asked for again while the editor has it would only lay the page out once more.
function focusOnce(v: EditorView) {
  if (!v.hasFocus) v.focus();
}

function optionIcon(kind: OptionKind): HTMLElement {
  const span = document.createElement("span");
  span.className = "cm-opt-icon";
  span.textContent = ICONS[kind] ?? "";
  return span;
}
