// The bars drawn over a block pane: a header and a divider for every finished block in view,
// the sticky header of the block that starts above the view, the block's actions and its
// find strip. Positions come from the engine's visible-block list, redrawn only when a
// block's id, place or running state changes.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { toast } from "sonner";

import { FloatingLayer } from "../../../kit/controls/FloatingLayer";
import { Icon } from "../../../kit/icons";
import { useFrameEnvStore } from "../../../platform/frameEnv";
import { useChatStore } from "../../chat";
import * as engine from "../engine";
import type { BlockMatch, BlockMode, VisibleBlock } from "./blockModel";
import { attachText, copyBlockText, displayFolder, formatClock, formatDuration } from "./blockRules";
import "./blocks.css";

interface Props {
  leafId: string;
  mode: BlockMode;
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

export function BlockBars({ leafId, mode }: Props) {
  const { blocks, sticky } = useVisibleBlocks(leafId);
  const home = useFrameEnvStore((s) => s.home);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [finding, setFinding] = useState<string | null>(null);
  const atPrompt = mode === "prompt";

  const runAgain = (id: string) => {
    const block = engine.readBlockId(leafId, id);
    if (block?.command && engine.blockModeOf(leafId) === "prompt") engine.submitCommand(leafId, block.command);
  };
  const act = (id: string, action: string) => {
    setMenu(null);
    const block = engine.readBlockId(leafId, id);
    if (!block) return;
    if (action === "run") runAgain(id);
    else if (action === "command") copy(block.command, "Command copied");
    else if (action === "output") copy(block.output, "Output copied");
    else if (action === "both") copy(copyBlockText(block.command, block.output), "Block copied");
    else if (action === "attach") useChatStore.getState().attachSelection(attachText(block.command, block.output), "terminal");
    else if (action === "find") setFinding(id);
  };

  return (
    <div className="bt-overlay zoom-exempt" data-block-overlay>
      {blocks
        .filter((b) => !b.running)
        .map((b) => (
          <div key={b.id} data-block-id={b.id} data-block-exit={b.exitCode ?? ""}>
            {/* The first prompt leaves one blank row above its block, not two: a block that starts
                in view keeps its bar in view. */}
            <div className={`bt-divider${b.ok ? "" : " bt-divider-fail"}`} style={{ top: b.bottom }} />
            <div className="bt-bar" style={{ top: b.top >= 0 ? Math.max(0, b.headerTop) : b.headerTop }} onPointerDown={(e) => e.stopPropagation()}>
              <span className="bt-head-meta">
                <span className="bt-cwd" title={b.cwd ?? ""}>
                  {displayFolder(b.cwd, home)}
                </span>
                <span className="bt-clock">{formatClock(b.startedAt)}</span>
              </span>
              <span className="bt-tools">
                {!b.ok && b.exitCode !== null && <span className="bt-exit">exit {b.exitCode}</span>}
                <span className="bt-dur">{formatDuration((b.finishedAt ?? b.startedAt) - b.startedAt)}</span>
                <button className="bt-btn" aria-label="Run again" title="Run again" disabled={!atPrompt} onClick={() => runAgain(b.id)}>
                  <Icon name="refresh" />
                </button>
                <button className="bt-btn" aria-label="Block actions" title="Block actions" onClick={(e) => setMenu({ id: b.id, x: e.clientX, y: e.clientY })}>
                  <Icon name="dots" />
                </button>
              </span>
            </div>
          </div>
        ))}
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
          <button role="menuitem" disabled={!atPrompt} onClick={() => act(menu.id, "run")}>
            Run again
          </button>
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
