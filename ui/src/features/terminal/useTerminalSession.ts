// The React side of the terminal engine: a pane hands over its container, visibility and
// focus; the engine lends it a view while it is shown.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore, type RefObject } from "react";
import type { SearchAddon } from "@xterm/addon-search";

import type { BlockMatch, BlockMode } from "./blocks/blockModel";
import * as engine from "./engine";

export interface TerminalSessionOptions {
  leafId: string;
  container: RefObject<HTMLElement | null>;
  visible: boolean;
  focused?: boolean;
  initialCwd?: string | null;
  blocks?: boolean;
  onSearchReady?: (search: SearchAddon) => void;
  onExit?: (payload: unknown) => void;
  onCwd?: (path: string) => void;
  onTitle?: (title: string | null) => void;
  onProgram?: (program: string | null) => void;
}

export function useTerminalSession(o: TerminalSessionOptions) {
  const callbacks = useRef(o);
  callbacks.current = o;
  const { leafId, visible, focused = true, initialCwd = null, blocks = false } = o;

  useEffect(() => {
    engine.updateLeaf(leafId, {
      container: o.container.current,
      visible,
      focused,
      initialCwd,
      blocks,
      onSearchReady: (search) => callbacks.current.onSearchReady?.(search),
      onExit: (payload) => callbacks.current.onExit?.(payload),
      onCwd: (path) => callbacks.current.onCwd?.(path),
      onTitle: (title) => callbacks.current.onTitle?.(title),
      onProgram: (program) => callbacks.current.onProgram?.(program),
    });
  });

  // Unmounting hides the pane; only disposeLeaf ends its session.
  useEffect(
    () => () => {
      const s = engine.peekSession(leafId);
      if (s && !s.disposed) engine.updateLeaf(leafId, { container: s.container, visible: false, focused: false, initialCwd: null, blocks: s.blocks });
    },
    [leafId],
  );

  return useMemo(
    () => ({
      write: (text: string) => void engine.writeToLeaf(leafId, text),
      focus: () => engine.focusLeaf(leafId),
      getSelection: () => engine.getSelection(leafId),
      applyTheme: () => engine.applyTheme(),
      getBuffer: (n?: number) => engine.getBuffer(leafId, n),
      selectBlockAt: (clientY: number) => engine.selectBlockAt(leafId, clientY),
      readBlockId: (id: string) => engine.readBlockId(leafId, id),
      subscribeBlocks: (listener: () => void) => engine.subscribeBlocks(leafId, listener),
      visibleBlocks: () => engine.visibleBlocks(leafId),
      searchBlock: (id: string, query: string) => engine.searchBlock(leafId, id, query),
      revealMatch: (match: BlockMatch) => engine.revealMatch(leafId, match),
      clearBlockSearch: () => engine.clearBlockSearch(leafId),
      clearSearch: () => engine.clearSearch(leafId),
    }),
    [leafId],
  );
}

// A block pane's mode, for the few small parts that show it: it changes at every command's
// start and end, and a render of the whole pane there costs the switch a long frame.
export function useBlockMode(leafId: string): BlockMode {
  const subscribe = useCallback((listener: () => void) => engine.subscribeBlockMode(leafId, listener), [leafId]);
  return useSyncExternalStore(subscribe, () => engine.blockModeOf(leafId));
}
