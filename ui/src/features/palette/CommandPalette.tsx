// The command palette: one input over four modes (commands, ">" history, "#" file contents,
// "?" help) and a themes view with a live preview. The palette's own ranking decides what is
// listed and in which order. The commands list is virtual and its own (CommandsMode): there a
// keystroke renders no component, the list writes its rows itself, and the keyboard's moves are
// the list's, over the ranking; elsewhere cmdk draws the rows and moves the selection.
import { Command } from "cmdk";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";
import { useStore } from "zustand";

import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../kit/controls/controls";
import { BUILTIN_THEMES } from "../../kit/theme/builtins";
import { useTheme } from "../../kit/theme/ThemeProvider";
import { SIGIL_ITEMS, THEME_PICK_ID, type CommandItem } from "./commands";
import { CommandsMode, type ListKeys } from "./CommandsMode";
import { fuzzyScore } from "./fuzzy";
import { createPaletteInput, shellFollows, type PaletteInputStore } from "./inputStore";
import { HELP_ENTRIES, PLACEHOLDERS, readInput, THEME_PREVIEW_DELAY_MS } from "./mode";
import { readRecent, recordUse } from "./recent";
import { useContentSearch, useHistorySearch, type SearchState } from "./searches";
import type { PaletteMode } from "./store";
import "./palette.css";

export const PALETTE_INPUT_ID = "torvanel-command-palette-input";

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  initialMode: PaletteMode;
  commandItems: readonly CommandItem[];
  workspaceRoot: string | null;
  onOpenContentHit(path: string, line: number): void;
  // Null when the active tab is not a terminal.
  insertCommand: ((text: string) => void) | null;
}

const later = (run: () => void) => void setTimeout(run, 0);

function Note({ text }: { text: string }) {
  return (
    <div className="tv-palette-note" data-palette-note>
      {text}
    </div>
  );
}

// The state rows shared by the two searches: loading, failure with a retry, nothing found.
function SearchStates({ state, empty, retry }: { state: SearchState<unknown>; empty: string; retry?: () => void }) {
  if (state.error)
    return (
      <>
        <Note text="Search failed" />
        {retry && (
          <Command.Item value="retry" onSelect={retry}>
            Retry
          </Command.Item>
        )}
      </>
    );
  if (state.results.length > 0) return null;
  return <Note text={state.loading ? "Searching..." : empty} />;
}

// A plain input, not cmdk's: cmdk's own input takes an id of its own and, with the list ranked
// here, the selection is put on the first row here too.
function PaletteInput({
  store,
  inThemes,
  inputRef,
  onChange,
}: {
  store: PaletteInputStore;
  inThemes: boolean;
  inputRef: RefObject<HTMLInputElement | null>;
  onChange: (value: string) => void;
}) {
  const mode = useStore(store, (s) => readInput(s.input).mode);
  const onChangeRef = useRef(onChange);
  useLayoutEffect(() => {
    onChangeRef.current = onChange;
  });
  // Not a controlled input: the text typed is read from the element's own input events and
  // the text the palette sets is written into it, so a keystroke renders nothing here.
  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    const write = (value: string) => {
      if (el.value !== value) el.value = value;
    };
    write(store.getState().input);
    const unsubscribe = store.subscribe((s) => write(s.input));
    const onInput = () => onChangeRef.current(el.value);
    el.addEventListener("input", onInput);
    return () => {
      unsubscribe();
      el.removeEventListener("input", onInput);
    };
  }, [store, inputRef]);
  return (
    <input
      ref={inputRef}
      id={PALETTE_INPUT_ID}
      className="tv-palette-input"
      role="combobox"
      aria-expanded
      aria-label="Command Palette"
      autoComplete="off"
      spellCheck={false}
      placeholder={inThemes ? PLACEHOLDERS.themes : PLACEHOLDERS[mode]}
    />
  );
}

export function CommandPalette(p: CommandPaletteProps) {
  const [store] = useState(createPaletteInput);
  const [view, setView] = useState<"root" | "themes">("root");
  const inThemes = view === "themes";
  // Null in the commands mode, where the dialog does not follow the text.
  const input = useStore(store, (s) => (shellFollows(s.input, inThemes) ? s.input : null));
  const selected = useStore(store, (s) => (shellFollows(s.input, inThemes) ? s.selected : ""));
  const setInput = useCallback((input: string) => store.setState({ input, selected: "" }), [store]);
  const setSelected = useCallback((selected: string) => store.setState({ selected }), [store]);
  const [recent, setRecent] = useState(readRecent);
  const theme = useTheme();
  const previewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  // Also in state: the virtual commands list needs the element once it exists, and a ref is
  // set only after the children's effects have run.
  const [listEl, setListEl] = useState<HTMLDivElement | null>(null);
  const attachList = useCallback((el: HTMLDivElement | null) => {
    listRef.current = el;
    setListEl(el);
  }, []);
  const keysRef = useRef<ListKeys | null>(null);
  // Whether the list is scrolled, from its scroll events: read on a keystroke, the list's
  // scrollTop would make the page lay out in the middle of the keystroke's update.
  const scrolled = useRef(false);
  const changeInput = (value: string) => {
    setInput(value);
    // A new term lists from the top.
    const list = listRef.current;
    if (list && scrolled.current) list.scrollTop = 0;
  };

  const stopPreview = () => {
    if (previewTimer.current) clearTimeout(previewTimer.current);
    previewTimer.current = null;
    theme.previewThemeId(null);
  };

  // Opening: the mode's sigil, the root view, then the focus and the page scrolled to the top.
  const initialMode = useRef(p.initialMode);
  initialMode.current = p.initialMode;
  useEffect(() => {
    if (!p.open) return;
    setInput(initialMode.current === "content" ? "#" : "");
    setView("root");
    setRecent(readRecent());
    const timer = setTimeout(() => {
      inputRef.current?.focus();
      window.scrollTo(0, 0);
    }, 0);
    return () => clearTimeout(timer);
  }, [p.open, setInput]);

  const close = () => {
    stopPreview();
    setInput("");
    setView("root");
    p.onOpenChange(false);
  };

  const { mode, term } = input === null ? { mode: "commands" as const, term: "" } : readInput(input);
  const history = useHistorySearch(term, p.open && !inThemes && mode === "history" && p.insertCommand !== null);
  const contentOn = p.open && !inThemes && mode === "content" && !!p.workspaceRoot && term.length >= 2;
  const content = useContentSearch(p.workspaceRoot, term, contentOn);

  const inCommands = !inThemes && mode === "commands";

  const themes = useMemo(() => {
    // Ranked only for the themes view, not on every keystroke of the others.
    if (!inThemes) return [];
    const all = [...BUILTIN_THEMES, ...theme.customThemes];
    const query = (input ?? "").trim();
    if (!query) return all;
    return all
      .map((t) => ({ t, score: Math.max(fuzzyScore(query, t.name) ?? -Infinity, fuzzyScore(query, t.id) ?? -Infinity) }))
      .filter((x) => x.score > -Infinity)
      .sort((a, b) => b.score - a.score)
      .map((x) => x.t);
  }, [inThemes, input, theme.customThemes]);

  // The selection stays on a listed row: the first one when its row went away.
  useEffect(() => {
    if (inCommands) return;
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>("[cmdk-item]") ?? [])].map((el) => el.getAttribute("data-value") ?? "");
    if (rows.length > 0 && !rows.includes(selected)) setSelected(rows[0]);
  }, [inCommands, selected, input, view, themes, history.results, content.results, p.insertCommand, p.workspaceRoot, setSelected]);

  const leaveThemes = () => {
    stopPreview();
    setView("root");
    setInput("");
  };

  // The selection previews the theme under it after a short pause.
  const onSelectionChange = (value: string) => {
    setSelected(value);
    if (!inThemes) return;
    if (previewTimer.current) clearTimeout(previewTimer.current);
    const id = value.startsWith("theme:") ? value.slice(6) : null;
    previewTimer.current = setTimeout(() => theme.previewThemeId(id), THEME_PREVIEW_DELAY_MS);
  };

  const choose = (item: CommandItem) => {
    if (item.disabledReason) return;
    if (item.id === THEME_PICK_ID) {
      setView("themes");
      setInput("");
      return;
    }
    const sigil = SIGIL_ITEMS[item.id];
    if (sigil) return changeInput(sigil);
    recordUse(item.id);
    close();
    later(item.run);
  };

  // The rows call the latest `choose` through a callback that never changes.
  const chooseRef = useRef(choose);
  useEffect(() => {
    chooseRef.current = choose;
  });
  const onChoose = useCallback((item: CommandItem) => chooseRef.current(item), []);

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (inCommands && !e.nativeEvent.isComposing) {
      keysRef.current?.(e);
      return;
    }
    if (!inThemes) return;
    if (e.key === "Escape" || (e.key === "Backspace" && input === "")) {
      e.preventDefault();
      e.stopPropagation();
      leaveThemes();
    }
  };

  const commandList = (
    <CommandsMode
      input={store}
      items={p.commandItems}
      recent={recent}
      scroller={listEl}
      onChoose={onChoose}
      keysRef={keysRef}
      emptyText="No commands found. Press ? to explore search modes."
    />
  );

  const historyList = (
    <Command.Group heading="Command history">
      {p.insertCommand === null ? (
        <Note text="Open a terminal to run history" />
      ) : (
        <>
          <SearchStates state={history} empty="No history" retry={history.retry} />
          {history.results.map((command, i) => (
            <Command.Item
              key={`${i}:${command}`}
              value={`history:${i}`}
              data-palette-history
              onSelect={() => {
                const insert = p.insertCommand;
                close();
                if (insert) later(() => insert(command));
              }}
            >
              <span className="tv-palette-title tv-palette-mono">{command}</span>
            </Command.Item>
          ))}
        </>
      )}
    </Command.Group>
  );

  const contentList = (
    <Command.Group heading="Contents">
      {!p.workspaceRoot ? (
        <Note text="No workspace root" />
      ) : term.length < 2 ? (
        <Note text="Type at least 2 characters" />
      ) : (
        <>
          <SearchStates state={content} empty="No matches" retry={content.retry} />
          {content.results.map((hit, i) => (
            <Command.Item
              key={`${hit.path}:${hit.line}:${i}`}
              value={`hit:${i}`}
              data-palette-hit={`${hit.rel}:${hit.line}`}
              onSelect={() => {
                close();
                later(() => p.onOpenContentHit(hit.path, hit.line));
              }}
            >
              <span className="tv-palette-title tv-palette-mono">{hit.text.trim()}</span>
              <span className="tv-palette-hint">{`${hit.rel}:${hit.line}`}</span>
            </Command.Item>
          ))}
        </>
      )}
    </Command.Group>
  );

  const helpList = (
    <Command.Group heading="Search modes">
      {HELP_ENTRIES.map((entry) => (
        <Command.Item key={entry.sigil} value={`help:${entry.sigil}`} onSelect={() => changeInput(entry.sigil)}>
          <span className="tv-palette-sigil">{entry.sigil}</span>
          <span className="tv-palette-title">{entry.title}</span>
        </Command.Item>
      ))}
    </Command.Group>
  );

  const themeList = (
    <>
      <Command.Item value="back" onSelect={leaveThemes}>
        Back
      </Command.Item>
      <Command.Group heading="Themes">
        {themes.length === 0 && <Note text="No themes" />}
        {themes.map((t) => (
          <Command.Item
            key={t.id}
            value={`theme:${t.id}`}
            data-palette-theme={t.id}
            onSelect={() => {
              theme.setThemeId(t.id);
              close();
            }}
          >
            <span className="tv-palette-check" aria-hidden>
              {t.id === theme.themeId ? "✓" : ""}
            </span>
            <span className="tv-palette-title">{t.name}</span>
          </Command.Item>
        ))}
      </Command.Group>
    </>
  );

  const body = inThemes ? themeList : mode === "history" ? historyList : mode === "content" ? contentList : mode === "help" ? helpList : commandList;

  return (
    <Dialog open={p.open} onOpenChange={(open) => (open ? p.onOpenChange(true) : close())}>
      <DialogContent
        className="tv-palette"
        showCloseButton={false}
        overlayBlur={false}
        onEscapeKeyDown={(e) => {
          if (inThemes) {
            e.preventDefault();
            leaveThemes();
          }
        }}
        onOpenAutoFocus={(e) => e.preventDefault()}
        data-command-palette
      >
        <DialogTitle className="tv-sr-only">Command Palette</DialogTitle>
        <DialogDescription className="tv-sr-only">Run a command, switch theme, or search your workspace.</DialogDescription>
        <Command label="Command Palette" shouldFilter={false} loop value={selected} onValueChange={onSelectionChange} onKeyDown={onKeyDown}>
          <PaletteInput store={store} inThemes={inThemes} inputRef={inputRef} onChange={changeInput} />
          <Command.List ref={attachList} className="tv-palette-list" onScroll={(e) => (scrolled.current = e.currentTarget.scrollTop > 0)}>
            {body}
          </Command.List>
        </Command>
      </DialogContent>
    </Dialog>
  );
}
