// One terminal pane and its chrome: the context menu, the find bar, the rename field, the
// drop highlight and the empty-terminal tips. The terminal view itself is the engine's.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";

import { FloatingLayer } from "../../kit/controls/FloatingLayer";
import { usePreferencesStore } from "../../platform/settings/preferences";
import * as engine from "./engine";
import { useTerminalSession } from "./useTerminalSession";
import type { TabsModel } from "../../workspace/tabs/tabsModel";
import type { TerminalTab } from "../../workspace/tabs/types";
import { useFileDragStore } from "./fileDrop";
import { reportPaneExit } from "../../workspace/panes/paneExits";
import { leafCwd, leafIds, splitRefusal, type PaneLeaf } from "../../workspace/panes/paneTree";
import { Icon } from "../../kit/icons";
import { BlockBars } from "./blocks/BlockBars";
import { ShellInput } from "./shellInput/ShellInput";
import { resultsLabel, useSearchResults } from "./searchResults";

interface Props {
  tab: TerminalTab;
  leaf: PaneLeaf;
  visible: boolean;
  model: () => TabsModel;
}

type Menu = { x: number; y: number; hasSelection: boolean } | null;

function bindingLabel(id: string): string {
  const first = usePreferencesStore.getState().shortcuts?.[id]?.[0] as { key?: string; ctrl?: boolean; shift?: boolean; alt?: boolean } | undefined;
  if (!first?.key) return "";
  return [first.ctrl && "Ctrl", first.alt && "Alt", first.shift && "Shift", first.key.length === 1 ? first.key.toUpperCase() : first.key]
    .filter(Boolean)
    .join("+");
}

export function TerminalPane({ tab, leaf, visible, model }: Props) {
  const leafKey = String(leaf.id);
  const view = useRef<HTMLDivElement>(null);
  const focused = visible && tab.activeLeafId === leaf.id;
  const session = useTerminalSession({
    leafId: leafKey,
    container: view,
    visible,
    focused,
    initialCwd: leaf.cwd ?? tab.cwd ?? null,
    blocks: !!tab.blocks,
    onCwd: (path) => model().setLeafCwd(leaf.id, path),
    onTitle: (title) => model().setLeafReport(leaf.id, "shellTitle", title),
    onProgram: (program) => model().setLeafReport(leaf.id, "program", program),
    onExit: (payload) => reportPaneExit(leaf.id, payload),
  });
  const [menu, setMenu] = useState<Menu>(null);
  const [finding, setFinding] = useState(false);
  const [renaming, setRenaming] = useState<{ text: string; openedAt: number } | null>(null);
  const dropHere = useFileDragStore((s) => s.dragging && s.overLeaf === leaf.id);
  const tips = useWelcomeTips(leafKey, visible);
  const blocks = !!tab.blocks;
  const press = useRef<{ x: number; y: number } | null>(null);

  const activate = () => {
    if (tab.activeLeafId !== leaf.id) model().focusPane(tab.id, leaf.id);
  };
  const run = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };
  // Every way out of the field gives the focus back to the terminal, and that blur would end
  // the edit a second time with the text still in hand: an Escape or × would keep the name it
  // drops. Only the first way out counts.
  const renameOpen = useRef(false);
  const startRename = (text: string) => {
    renameOpen.current = true;
    setRenaming({ text, openedAt: Date.now() });
  };
  const finishRename = (keep: boolean) => {
    if (!renameOpen.current) return;
    renameOpen.current = false;
    const title = renaming?.text.trim();
    setRenaming(null);
    if (keep && title) engine.renameLeaf(leafKey, title);
    session.focus();
  };

  // A click that barely moved selects the block under it; at the prompt the input takes focus.
  const blockClick = {
    onPointerDown: (e: ReactPointerEvent) => void (press.current = { x: e.clientX, y: e.clientY }),
    onPointerUp: (e: ReactPointerEvent) => {
      const start = press.current;
      press.current = null;
      if (!start || e.button !== 0 || Math.hypot(e.clientX - start.x, e.clientY - start.y) > 4) return;
      session.selectBlockAt(e.clientY);
      if (engine.blockModeOf(leafKey) === "prompt") engine.focusInput(leafKey);
    },
  };
  const terminalView = <div className="terminal-view zoom-exempt" ref={view} />;

  return (
    <div
      className={`terminal-pane${focused ? " focused" : ""}${blocks ? " blocks" : ""}`}
      data-pane-leaf={leaf.id}
      data-context-menu-ignore
      onPointerDown={activate}
      onFocus={activate}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY, hasSelection: !!session.getSelection() });
      }}
    >
      {/* The terminal scales by its font size (zoom × size), so its view cancels the page's CSS
          zoom: xterm.js maps pointer positions to cells in unzoomed pixels. */}
      {blocks ? (
        <>
          <div className="block-stack" {...blockClick}>
            {terminalView}
            <BlockBars leafId={leafKey} />
          </div>
          <ShellInput
            leafId={leafKey}
            focused={focused}
            onSubmit={(text) => void engine.submitCommand(leafKey, text)}
            onInterrupt={() => void engine.interruptLeaf(leafKey)}
            getCwd={() => leafCwdOf(model, tab, leaf)}
          />
        </>
      ) : (
        terminalView
      )}
      {dropHere && <div className="pane-drop-highlight">Drop file path here</div>}
      {tips && <WelcomeTips fading={tips === "leaving"} />}
      {menu && (
        <FloatingLayer
          kind="menu"
          className="pane-menu"
          role="menu"
          aria-label="Terminal"
          at={menu}
          onDismiss={() => setMenu(null)}
          onPointerDown={(e) => e.stopPropagation()}
        >
          <button role="menuitem" disabled={!menu.hasSelection} onClick={run(() => void navigator.clipboard?.writeText(session.getSelection() ?? ""))}>
            Copy
          </button>
          <button
            role="menuitem"
            onClick={run(() => {
              session.focus();
              void navigator.clipboard
                ?.readText()
                .then((text) => engine.pasteIntoLeaf(leafKey, text))
                .catch(() => {});
            })}
          >
            Paste
          </button>
          <button role="menuitem" onClick={run(() => setFinding(true))}>
            Find
          </button>
          <button role="menuitem" disabled={splitRefusal(tab.paneTree, !!tab.blocks) !== null} onClick={run(() => void model().splitActivePane(tab.id, "row"))}>
            Split Terminal
          </button>
          <button role="menuitem" onClick={run(() => startRename(engine.getTitle(leafKey) ?? tab.customTitle ?? tab.title))}>
            Rename Session
          </button>
          <button role="menuitem" onClick={run(() => engine.clearLeaf(leafKey))}>
            Clear
          </button>
          <button role="menuitem" onClick={run(() => void engine.interruptLeaf(leafKey))}>
            Interrupt <span className="menu-key">Ctrl+C</span>
          </button>
        </FloatingLayer>
      )}
      {finding && <FindBar leafKey={leafKey} onClose={() => setFinding(false)} />}
      {renaming && (
        <div className="pane-rename">
          <input
            aria-label="Rename session"
            autoFocus
            value={renaming.text}
            onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
            onKeyDown={(e) => {
              // The key is the field's: the focus goes back to the terminal within this keydown,
              // and an Enter left to run its course would reach the shell as its keypress.
              if (e.key !== "Enter" && e.key !== "Escape") return;
              e.preventDefault();
              e.stopPropagation();
              finishRename(e.key === "Enter");
            }}
            // A press on × may take the focus before its click cancels: that blur keeps nothing.
            onBlur={(e) => !(e.relatedTarget instanceof Node && e.currentTarget.parentElement?.contains(e.relatedTarget)) && finishRename(true)}
          />
          <button aria-label="Cancel rename" onPointerDown={(e) => e.preventDefault()} onClick={() => finishRename(false)}>
            ×
          </button>
        </div>
      )}
      {leafIds(tab.paneTree).length > 1 && <div className="pane-focus-ring" aria-hidden />}
    </div>
  );
}

function leafCwdOf(model: () => TabsModel, tab: TerminalTab, leaf: PaneLeaf): string | null {
  const current = model().tabs.find((t) => t.id === tab.id);
  const tree = current?.kind === "terminal" ? current.paneTree : tab.paneTree;
  return leafCwd(tree, leaf.id) ?? leaf.cwd ?? tab.cwd ?? null;
}

function FindBar({ leafKey, onClose }: { leafKey: string; onClose: () => void }) {
  const [query, setQuery] = useState(() => engine.getSearchQuery(leafKey));
  const input = useRef<HTMLInputElement>(null);
  const count = resultsLabel(useSearchResults(leafKey), query);
  useEffect(() => input.current?.select(), []);
  const close = () => {
    engine.clearSearch(leafKey);
    engine.focusLeaf(leafKey);
    onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Enter") engine.search(leafKey, query, !e.shiftKey);
    else close();
  };
  return (
    <div className="pane-find" onPointerDown={(e) => e.stopPropagation()}>
      <input
        ref={input}
        aria-label="Find in terminal"
        placeholder="Find in terminal"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          engine.search(leafKey, e.target.value, true, true);
        }}
        onKeyDown={onKey}
      />
      {count && (
        <span className="pane-find-count" data-find-count aria-live="polite">
          {count}
        </span>
      )}
      <button aria-label="Previous match" title="Previous match" onClick={() => engine.search(leafKey, query, false)}>
        <Icon name="chevron-up" />
      </button>
      <button aria-label="Next match" title="Next match" onClick={() => engine.search(leafKey, query, true)}>
        <Icon name="chevron-down" />
      </button>
      <button aria-label="Close find" onClick={close}>
        ×
      </button>
    </div>
  );
}

const WELCOME_RECHECK_MS = 100;

// Shown over a fresh pane while the engine says so; gone for good 600 ms after it turns dead.
function useWelcomeTips(leafKey: string, visible: boolean): "shown" | "leaving" | null {
  const [state, setState] = useState<"shown" | "leaving" | null>(null);
  const gone = useRef(false);
  useEffect(() => {
    if (!visible || gone.current) return;
    const tick = () => {
      const w = engine.welcomeState(leafKey);
      if (w === "visible") setState("shown");
      else if (w === "dead") {
        gone.current = true;
        setState((s) => (s ? "leaving" : null));
        setTimeout(() => setState(null), 600);
      } else setState(null);
    };
    tick();
    // Read again shortly after the engine reports a change, never on a clock of its own.
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unwatch = engine.watchLeaf(leafKey, () => {
      timer ??= setTimeout(() => {
        timer = null;
        if (!gone.current) tick();
      }, WELCOME_RECHECK_MS);
    });
    return () => {
      unwatch();
      if (timer) clearTimeout(timer);
    };
  }, [leafKey, visible]);
  return state;
}

function WelcomeTips({ fading }: { fading: boolean }) {
  const hints: Array<[string, string]> = [
    ["Browse your command history", "↑"],
    ["Autocomplete paths and commands", "Tab"],
    ["Switch between Shell and AI", bindingLabel("terminal.toggleInput")],
    ["Open the AI assistant", bindingLabel("ai.toggle")],
  ];
  return (
    <div className={`pane-tips${fading ? " fading" : ""}`} aria-hidden>
      <div className="pane-tips-logo">Torvanel</div>
      {hints.map(([text, key]) => (
        <div key={text} className="pane-tip">
          <span>{text}</span>
          {key && <kbd>{key}</kbd>}
        </div>
      ))}
    </div>
  );
}
