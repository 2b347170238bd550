// The bars drawn over a block pane: a header and a divider for every finished block in view,
// the sticky header of the block that starts above the view, the block's actions and its
// find strip. Positions come from the engine's visible-block list, redrawn only when a
// block's id, place or running state changes.
import { memo, useCallback, useEffect, useRef, useState, type ButtonHTMLAttributes, type KeyboardEvent } from "react";
import { toast } from "sonner";

import { FloatingLayer } from "../../../kit/controls/FloatingLayer";
import { Icon } from "../../../kit/icons";
import { useFrameEnvStore } from "../../../platform/frameEnv";
import { useChatStore } from "../../chat";
import * as engine from "../engine";
import { useBlockMode } from "../useTerminalSession";
import type { BlockMatch, VisibleBlock } from "./blockModel";
import { attachText, copyBlockText, displayFolder, formatClock, formatDuration } from "./blockRules";
import "./blocks.css";

interface Props {
  leafId: string;
}

type View = { blocks: VisibleBlock[]; sticky: VisibleBlock | null };
const keyOf = (v: View) => v.blocks.map((b) => `${b.id}:${b.top}:${b.bottom}:${b.running}`).join("|") + `#${v.sticky?.id ?? ""}`;

function useVisibleBlocks(leafId: string): View {
  const [view, setView] = useState<View>(() => engine.visibleBlocks(leafId));
  const last = useRef(keyOf(view));
  useEffect(() => {
    const read = () => {
      const next = engine.visibleBlocks(leafId);
      const key = keyOf(next);
      if (key === last.current) return;
      last.current = key;
      setView(next);
    };
    read();
    return engine.subscribeBlocks(leafId, read);
  }, [leafId]);
  return view;
}

const copy = (text: string, done: string) =>
  void navigator.clipboard?.writeText(text).then(
    () => toast.success(done),
    () => toast.error("Could not copy"),
  );

type OpenMenu = (id: string, x: number, y: number) => void;

const runAgain = (leafId: string, id: string) => {
  const block = engine.readBlockId(leafId, id);
  if (block?.command && engine.blockModeOf(leafId) === "prompt") engine.submitCommand(leafId, block.command);
};

export function BlockBars({ leafId }: Props) {
  const { blocks, sticky } = useVisibleBlocks(leafId);
  const home = useFrameEnvStore((s) => s.home);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [finding, setFinding] = useState<string | null>(null);
  const openMenu = useCallback<OpenMenu>((id, x, y) => setMenu({ id, x, y }), []);

  const drawn = blocks.filter((b) => !b.running);
  // The bars sit in a layer as far from the buffer's first line as their blocks are, moved by
  // how far the view has scrolled: a scroll (every command's start and end scroll a row)
  // moves the layer and draws no bar again.
  const shift = drawn.length ? drawn[0].top - drawn[0].fromStart.top : 0;

  const act = (id: string, action: string) => {
    setMenu(null);
    const block = engine.readBlockId(leafId, id);
    if (!block) return;
    if (action === "run") runAgain(leafId, id);
    else if (action === "command") copy(block.command, "Command copied");
    else if (action === "output") copy(block.output, "Output copied");
    else if (action === "both") copy(copyBlockText(block.command, block.output), "Block copied");
    else if (action === "attach") useChatStore.getState().attachSelection(attachText(block.command, block.output), "terminal");
    else if (action === "find") setFinding(id);
  };

  return (
    <div className="bt-overlay zoom-exempt" data-block-overlay>
      <div className="bt-layer" style={{ transform: `translateY(${shift}px)` }}>
        {drawn.map((b) => (
          // A block that starts in view keeps its bar in view: the first prompt leaves one blank
          // row above its block, not two.
          <BlockBar key={b.id} leafId={leafId} block={b} pinnedAt={b.top >= 0 && b.headerTop < 0 ? -shift : null} home={home} onMenu={openMenu} />
        ))}
      </div>
      {sticky && (
        <div className="bt-sticky" data-block-sticky={sticky.id} onPointerDown={(e) => e.stopPropagation()}>
          <span className="bt-sticky-icon">❯</span>
          <span className="bt-sticky-cmd">{sticky.command}</span>
        </div>
      )}
      {menu && (
        <FloatingLayer
          kind="menu"
          className="pane-menu"
          role="menu"
          aria-label="Block actions"
          at={menu}
          onDismiss={() => setMenu(null)}
          onPointerDown={(e) => e.stopPropagation()}
        >
          <RunAgain leafId={leafId} role="menuitem" onClick={() => act(menu.id, "run")}>
            Run again
          </RunAgain>
          <button role="menuitem" onClick={() => act(menu.id, "command")}>
            Copy command
          </button>
          <button role="menuitem" onClick={() => act(menu.id, "output")}>
            Copy output
          </button>
          <button role="menuitem" onClick={() => act(menu.id, "both")}>
            Copy command and output
          </button>
          <button role="menuitem" onClick={() => act(menu.id, "attach")}>
            Attach to AI chat
          </button>
          <button role="menuitem" onClick={() => act(menu.id, "find")}>
            Find in block
          </button>
        </FloatingLayer>
      )}
      {finding && <BlockFind leafId={leafId} blockId={finding} onClose={() => setFinding(null)} />}
    </div>
  );
}

interface BarProps {
  leafId: string;
  block: VisibleBlock;
  // Where the header is held when it would start above the view, in the layer's pixels.
  pinnedAt: number | null;
  home: string | null;
  onMenu: OpenMenu;
}

// The overlay reads a fresh list on every change of place; a bar whose block looks the same
// and has not moved in the layer is not drawn again.
const BlockBar = memo(function BlockBar({ leafId, block: b, pinnedAt, home, onMenu }: BarProps) {
  return (
    <div data-block-id={b.id} data-block-exit={b.exitCode ?? ""}>
      <div className={`bt-divider${b.ok ? "" : " bt-divider-fail"}`} style={{ top: b.fromStart.bottom }} />
      <div className="bt-bar" style={{ top: pinnedAt ?? b.fromStart.headerTop }} onPointerDown={(e) => e.stopPropagation()}>
        <span className="bt-head-meta">
          <span className="bt-cwd" title={b.cwd ?? ""}>
            {displayFolder(b.cwd, home)}
          </span>
          <span className="bt-clock">{formatClock(b.startedAt)}</span>
        </span>
        <span className="bt-tools">
          {!b.ok && b.exitCode !== null && <span className="bt-exit">exit {b.exitCode}</span>}
          <span className="bt-dur">{formatDuration((b.finishedAt ?? b.startedAt) - b.startedAt)}</span>
          <RunAgain leafId={leafId} className="bt-btn" aria-label="Run again" title="Run again" onClick={() => runAgain(leafId, b.id)}>
            <Icon name="refresh" />
          </RunAgain>
          <button className="bt-btn" aria-label="Block actions" title="Block actions" onClick={(e) => onMenu(b.id, e.clientX, e.clientY)}>
            <Icon name="dots" />
          </button>
        </span>
      </div>
    </div>
  );
}, sameBar);

// The places within the view change with every scroll; those from the buffer's start do not.
const VIEW_PLACES = new Set<keyof VisibleBlock>(["top", "bottom", "headerTop", "fromStart"]);

function sameBar(a: BarProps, b: BarProps): boolean {
  if (a.leafId !== b.leafId || a.pinnedAt !== b.pinnedAt || a.home !== b.home || a.onMenu !== b.onMenu) return false;
  const x = a.block;
  const y = b.block;
  const fx = x.fromStart;
  const fy = y.fromStart;
  if (fx.top !== fy.top || fx.bottom !== fy.bottom || fx.headerTop !== fy.headerTop) return false;
  return (Object.keys(x) as Array<keyof VisibleBlock>).every((k) => VIEW_PLACES.has(k) || x[k] === y[k]);
}

// "Run again" works only at the prompt; each button follows the mode itself, so a command's
// start and end redraw these buttons and nothing else of the overlay.
function RunAgain({ leafId, ...button }: { leafId: string } & Omit<ButtonHTMLAttributes<HTMLButtonElement>, "disabled">) {
  const atPrompt = useBlockMode(leafId) === "prompt";
  return <button {...button} disabled={!atPrompt} />;
}

function BlockFind({ leafId, blockId, onClose }: { leafId: string; blockId: string; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [matches, setMatches] = useState<BlockMatch[]>([]);
  const [index, setIndex] = useState(0);
  const show = (list: BlockMatch[], at: number) => {
    setIndex(at);
    if (list[at]) engine.revealMatch(leafId, list[at]);
    else engine.clearBlockSearch(leafId);
  };
  const step = (delta: number) => {
    if (!matches.length) return;
    show(matches, (index + delta + matches.length) % matches.length);
  };
  const close = () => {
    engine.clearBlockSearch(leafId);
    onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") step(e.shiftKey ? -1 : 1);
    else if (e.key === "Escape") close();
  };
  return (
    <div className="bt-search" onPointerDown={(e) => e.stopPropagation()}>
      <input
        className="bt-search-input"
        aria-label="Find in block"
        placeholder="Find in block"
        autoFocus
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          const list = engine.searchBlock(leafId, blockId, e.target.value);
          setMatches(list);
          show(list, 0);
        }}
        onKeyDown={onKey}
      />
      <span className="bt-search-count">{matches.length ? `${index + 1}/${matches.length}` : "0/0"}</span>
      <button className="bt-btn" aria-label="Previous" onClick={() => step(-1)}>
        <Icon name="chevron-up" />
      </button>
      <button className="bt-btn" aria-label="Next" onClick={() => step(1)}>
        <Icon name="chevron-down" />
      </button>
      <button className="bt-btn" aria-label="Close" onClick={close}>
        ×
      </button>
    </div>
  );
}
