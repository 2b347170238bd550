// The React side of the terminal engine: a pane hands over its container, visibility and
// focus; the engine lends it a view while it is shown.
import { useEffect, useMemo, useRef, type RefObject } from "react";
import type { SearchAddon } from "@xterm/addon-search";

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
      // Block mode arrives with the command-block model; these keep its hooks in place.
      blockMode: engine.peekSession(leafId)?.blockMode ?? "prompt",
      selectBlockAt: (_clientY: number) => null,
      readBlockId: (_id: string) => null,
      subscribeBlocks: (_listener: () => void) => () => {},
      visibleBlocks: () => [] as unknown[],
      searchBlock: (_id: string, _query: string) => [] as unknown[],
      revealMatch: (_match: unknown) => {},
      clearSearch: () => engine.clearSearch(leafId),
    }),
    [leafId],
  );
}
