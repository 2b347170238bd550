// The title bar: a 40 px drag region with the logo (the sidebar toggle), notifications, Back
// and Forward; the chat-session strip's place; the space switcher; the find box of the
// active tab; and, with custom chrome, the window controls.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { currentWindow, isDesktopHost } from "../../platform/host";
import { isMac, usesCustomChrome } from "../../platform/platform";
import { SpaceSwitcher } from "../../features/spaces/SpaceSwitcher";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import { editorHandle } from "../../workspace/tabs/editorHandles";
import { useAgenticLayout } from "../../workspace/layout/agenticLayout";
import * as engine from "../../features/terminal/engine";
import { resultsLabel, useSearchResults } from "../../features/terminal/searchResults";
import { Icon } from "../../kit/icons";
import { NotificationBell } from "../../features/notifications";
import { useChatStore } from "../../features/chat";
import { openSettingsSection } from "../../features/settings";
import { SessionTabStrip } from "./SessionTabStrip";
import { Logo } from "./Logo";

// A notification's chat: made active, its composer focused.
export function openChatFromNotice(sessionId: string): void {
  const chat = useChatStore.getState();
  if (!chat.sessions.some((s) => s.id === sessionId)) return;
  chat.switchSession(sessionId);
  chat.focusInput();
}

export const COMPACT_BELOW_PX = 720;

export interface TitleBarProps {
  tabs: TabsStore;
  settingsMode?: boolean;
  onToggleSidebar(): void;
  canBack: boolean;
  canForward: boolean;
  onBack(): void;
  onForward(): void;
  // The find box's target: the active terminal pane, when a terminal tab is active.
  searchLeaf: number | null;
  // Or the active editor tab, searched through its handle.
  searchEditor?: number | null;
  searchShortcut?: string;
  spacesOpen?: boolean;
  onSpacesOpenChange?(open: boolean): void;
}

function leftWidth(settingsMode: boolean, sidebarOpen: boolean): number {
  if (settingsMode) return 208;
  if (sidebarOpen) return 216;
  return isMac ? 204 : 158;
}

const swallow = (p: Promise<unknown>) => void p.catch((error) => console.error("[torvanel]", error));

export function TitleBar(p: TitleBarProps) {
  // Read here rather than handed down: the frame around the title bar does not draw again
  // when the sidebar folds or unfolds.
  const sidebarOpen = useAgenticLayout((s) => s.isLeftSidebarOpen);
  const header = useRef<HTMLElement>(null);
  const [compact, setCompact] = useState(false);
  useEffect(() => {
    const el = header.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setCompact(el.getBoundingClientRect().width < COMPACT_BELOW_PX));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <header ref={header} className={`titlebar${compact ? " compact" : ""}`} data-drag-region data-tauri-drag-region>
      <div className="titlebar-left" style={{ width: leftWidth(!!p.settingsMode, sidebarOpen) }}>
        {p.settingsMode ? (
          <span className="titlebar-settings-title">
            <Logo /> Settings
          </span>
        ) : (
          <>
            <button
              type="button"
              className="titlebar-logo"
              aria-label={sidebarOpen ? "Collapse Primary Sidebar" : "Expand Primary Sidebar"}
              onClick={p.onToggleSidebar}
            >
              <Logo />
            </button>
            <NotificationBell onOpenChat={openChatFromNotice} onOpenSettings={() => openSettingsSection("agents")} />
            <button type="button" className="titlebar-icon" aria-label="Navigate Back" title="Navigate Back" disabled={!p.canBack} onClick={p.onBack}>
              <Icon name="arrow-left" />
            </button>
            <button
              type="button"
              className="titlebar-icon"
              aria-label="Navigate Forward"
              title="Navigate Forward"
              disabled={!p.canForward}
              onClick={p.onForward}
            >
              <Icon name="arrow-right" />
            </button>
          </>
        )}
      </div>
      <div className="titlebar-middle">
        {!p.settingsMode && (
          <div className="session-strip-slot" data-slot="chat-session-strip" data-compact={compact ? "true" : "false"}>
            <SessionTabStrip compact={compact} />
          </div>
        )}
        {!p.settingsMode && <SpaceSwitcher tabs={p.tabs} open={p.spacesOpen} onOpenChange={p.onSpacesOpenChange} />}
      </div>
      {!p.settingsMode && <FindBox leaf={p.searchLeaf} editor={p.searchEditor ?? null} compact={compact} shortcut={p.searchShortcut ?? ""} />}
      {usesCustomChrome && <WindowControls />}
    </header>
  );
}

// Searches the target incrementally; Enter and Shift+Enter step; Escape clears and gives the
// focus back. A new target clears the old target's highlights.
export function FindBox({ leaf, editor = null, compact, shortcut }: { leaf: number | null; editor?: number | null; compact: boolean; shortcut: string }) {
  const [query, setQuery] = useState("");
  const [expanded, setExpanded] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const previous = useRef<number | null>(null);
  const previousEditor = useRef<number | null>(null);
  const found = useSearchResults(leaf !== null && editor === null ? String(leaf) : null);
  const count = resultsLabel(found, query);

  useEffect(() => {
    const old = previous.current;
    previous.current = leaf;
    if (old !== null && old !== leaf) engine.clearSearch(String(old));
    const oldEditor = previousEditor.current;
    previousEditor.current = editor;
    if (oldEditor !== null && oldEditor !== editor) editorHandle(oldEditor)?.clearQuery();
    setQuery("");
  }, [leaf, editor]);

  const run = (text: string, forward: boolean, incremental: boolean) => {
    const handle = editorHandle(editor);
    if (handle) {
      if (incremental) handle.setQuery(text);
      else if (forward) handle.findNext();
      else handle.findPrevious();
    } else if (leaf !== null) engine.search(String(leaf), text, forward, incremental);
  };
  const clear = (refocus: boolean) => {
    setQuery("");
    const handle = editorHandle(editor);
    if (handle) {
      handle.clearQuery();
      if (refocus) handle.focus();
    } else if (leaf !== null) {
      engine.clearSearch(String(leaf));
      if (refocus) engine.focusLeaf(String(leaf));
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      run(query, !e.shiftKey, false);
    } else if (e.key === "Escape") {
      e.preventDefault();
      clear(true);
      setExpanded(false);
      input.current?.blur();
    }
  };

  if (compact && !expanded)
    return (
      <button
        type="button"
        className="find-box-collapsed"
        aria-label="Search"
        title="Search"
        onClick={() => (setExpanded(true), setTimeout(() => input.current?.focus(), 0))}
        onFocus={() => setExpanded(true)}
      >
        <Icon name="search" />
      </button>
    );
  return (
    <div className="find-box" data-find-box>
      <input
        ref={input}
        aria-label="Search"
        placeholder={shortcut ? `Search (${shortcut})` : "Search"}
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          run(e.target.value, true, true);
        }}
        onKeyDown={onKey}
        onBlur={() => compact && !query && setExpanded(false)}
      />
      {count && (
        <span className="find-box-count" data-find-count aria-live="polite">
          {count}
        </span>
      )}
      {query && (
        <button type="button" aria-label="Clear search" title="Clear search" onClick={() => clear(false)}>
          <Icon name="close" size={14} />
        </button>
      )}
    </div>
  );
}

function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!isDesktopHost()) return;
    const check = () =>
      void currentWindow()
        .isMaximized()
        .then(setMaximized, () => {});
    check();
    window.addEventListener("resize", check);
    return () => window.removeEventListener("resize", check);
  }, []);
  const win = () => currentWindow();
  return (
    <div className="titlebar-controls">
      <div className="titlebar-spacer" data-drag-region />
      <button type="button" aria-label="Minimize" title="Minimize" onClick={() => swallow(win().minimize())}>
        <Icon name="minimize" />
      </button>
      <button
        type="button"
        aria-label={maximized ? "Restore" : "Maximize"}
        title={maximized ? "Restore" : "Maximize"}
        onClick={() => swallow(win().toggleMaximize())}
      >
        <Icon name={maximized ? "restore" : "maximize"} />
      </button>
      <button type="button" className="titlebar-close" aria-label="Close" title="Close" onClick={() => swallow(win().close())}>
        <Icon name="window-close" />
      </button>
    </div>
  );
}
