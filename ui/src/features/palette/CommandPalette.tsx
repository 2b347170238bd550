// The command palette: one input over four modes (commands, ">" history, "#" file contents,
// "?" help) and a themes view with a live preview. cmdk draws the rows; the palette's own
// ranking decides what is listed and in which order. The commands list is virtual, so there
// the keyboard's moves are the palette's (over the ranking); elsewhere cmdk moves the selection.
import { Command } from "cmdk";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";

import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../kit/controls/controls";
import { BUILTIN_THEMES } from "../../kit/theme/builtins";
import { useTheme } from "../../kit/theme/ThemeProvider";
import { isMac } from "../../platform/platform";
import { shortcutLabel } from "../../workspace/shortcuts/bindings";
import { useShortcutOverrides } from "../../workspace/shortcuts/useShortcuts";
import { CommandRows } from "./CommandRows";
import { commandSections, rankCommands, SIGIL_ITEMS, THEME_PICK_ID, type CommandItem } from "./commands";
import { fuzzyScore } from "./fuzzy";
import { commandRows, moveOf, moveSelection } from "./listing";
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

export function CommandPalette(p: CommandPaletteProps) {
  const [input, setInput] = useState("");
  const [view, setView] = useState<"root" | "themes">("root");
  const [selected, setSelected] = useState("");
  const [recent, setRecent] = useState(readRecent);
  const theme = useTheme();
  const overrides = useShortcutOverrides();
  const previewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A plain input, not cmdk's: cmdk's own input takes an id of its own and, with the list
  // ranked here, the selection is put on the first row here too.
  const inputRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  // Also in state: the virtual commands list needs the element once it exists, and a ref is
  // set only after the children's effects have run.
  const [listEl, setListEl] = useState<HTMLDivElement | null>(null);
  const attachList = useCallback((el: HTMLDivElement | null) => {
    listRef.current = el;
    setListEl(el);
  }, []);
  const revealRef = useRef<((id: string) => void) | null>(null);
  const changeInput = (value: string) => {
    setInput(value);
    setSelected("");
    // A new term lists from the top.
    const list = listRef.current;
    if (list && list.scrollTop) list.scrollTop = 0;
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
    setSelected("");
    setRecent(readRecent());
    const timer = setTimeout(() => {
      inputRef.current?.focus();
      window.scrollTo(0, 0);
    }, 0);
    return () => clearTimeout(timer);
  }, [p.open]);

  const close = () => {
    stopPreview();
    setInput("");
    setSelected("");
    setView("root");
    p.onOpenChange(false);
  };

  const { mode, term } = readInput(input);
  const inThemes = view === "themes";
  const history = useHistorySearch(term, p.open && !inThemes && mode === "history" && p.insertCommand !== null);
  const contentOn = p.open && !inThemes && mode === "content" && !!p.workspaceRoot && term.length >= 2;
  const content = useContentSearch(p.workspaceRoot, term, contentOn);

  const sections = useMemo(() => commandSections(rankCommands(p.commandItems, term, recent)), [p.commandItems, term, recent]);
  const rows = useMemo(() => commandRows(sections), [sections]);
  // In the commands mode the selection is kept over the data (most rows are not drawn): the
  // chosen command while it is listed, else the first.
  const inCommands = !inThemes && mode === "commands";
  const current = inCommands && !sections.some((sec) => sec.items.some((i) => i.id === selected)) ? (sections[0]?.items[0]?.id ?? "") : selected;

  const themes = useMemo(() => {
    // Ranked only for the themes view, not on every keystroke of the others.
    if (!inThemes) return [];
    const all = [...BUILTIN_THEMES, ...theme.customThemes];
    const query = input.trim();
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
  }, [inCommands, selected, input, view, themes, history.results, content.results, p.insertCommand, p.workspaceRoot]);

  const leaveThemes = () => {
    stopPreview();
    setView("root");
    setInput("");
    setSelected("");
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
      setSelected("");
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
      const move = moveOf(e);
      if (move || e.key === "Enter") e.preventDefault();
      if (move) {
        const to = moveSelection(sections, current, move);
        if (to) {
          setSelected(to);
          revealRef.current?.(to);
        }
      } else if (e.key === "Enter") {
        const item = sections.flatMap((sec) => sec.items).find((i) => i.id === current);
        if (item) choose(item);
      }
      return;
    }
    if (!inThemes) return;
    if (e.key === "Escape" || (e.key === "Backspace" && input === "")) {
      e.preventDefault();
      e.stopPropagation();
      leaveThemes();
    }
  };

  const hint = (item: CommandItem) => item.disabledReason ?? item.trailing ?? (item.shortcutId ? shortcutLabel(item.shortcutId, overrides, isMac) : "");

  const commandList = sections.length ? (
    <CommandRows rows={rows} hint={hint} onChoose={onChoose} scroller={listEl} revealRef={revealRef} />
  ) : (
    <Note text="No commands found. Press ? to explore search modes." />
  );

  const historyList = (
    <Command.Group heading="Command history">
      {p.insertCommand === null ? (
        <Note text="Open a terminal to run history" />
      ) : (
        <>
          <SearchStates state={history} empty="No history" />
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
        <Command label="Command Palette" shouldFilter={false} loop value={current} onValueChange={onSelectionChange} onKeyDown={onKeyDown}>
          <input
            ref={inputRef}
            id={PALETTE_INPUT_ID}
            className="tv-palette-input"
            role="combobox"
            aria-expanded
            aria-label="Command Palette"
            autoComplete="off"
            spellCheck={false}
            value={input}
            onChange={(e) => changeInput(e.target.value)}
            placeholder={inThemes ? PLACEHOLDERS.themes : PLACEHOLDERS[mode]}
          />
          <Command.List ref={attachList} className="tv-palette-list">
            {body}
          </Command.List>
        </Command>
      </DialogContent>
    </Dialog>
  );
}
