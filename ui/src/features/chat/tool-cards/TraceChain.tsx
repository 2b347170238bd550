// The trace chain of a process group: one compact row per tool call (primary word, target,
// meta) under a header counting them; a row opens to a few lines of details (a command's
// output, the start of a read file, an edit's diff rows, an error) and to the card's full body:
// at once for calls without a compact view of their own, one click further for the others. Output stays text: terminal colours
// become styled spans and nothing a tool returned is read as markup.
import { memo, useMemo, useState } from "react";

import { CodeBlock } from "../../../kit/code/CodeRenderer";
import { AnsiOutput } from "./AnsiOutput";
import { ICONS, sameCard, ToolBody, type ToolPart } from "./ToolCard";
import { canOpen, toolLook } from "./rules";
import { chainHeader, detailCut, detailLines, nodeMetaPieces, nodeStatus, traceNode, type TraceNode } from "./traceChain";
import "./toolCards.css";
import { Icon } from "../../../kit/icons";

const EDIT_ROWS = 400;

function More({ text, onClick }: { text: string; onClick(): void }) {
  return (
    <button className="tv-trace-more" data-trace-more onClick={onClick}>
      {text}
    </button>
  );
}

// Commands, reads and edits have their compact details; the card's whole view (both streams,
// copy buttons, the raw value) is one click further.
function Details({ node, part }: { node: TraceNode; part: ToolPart }) {
  const [all, setAll] = useState(false);
  const [full, setFull] = useState(false);
  const toggled = canOpen(node.tool) && node.kind !== "other";
  const total = detailLines(node);
  const cut = detailCut(total);
  // Expanded, a command's output is virtualised; diff rows are plain rows, so as in the card
  // at most 400 of them are mounted.
  const shown = all ? (node.kind === "edit" ? Math.min(total, EDIT_ROWS) : total) : cut.shown;
  const more = all ? null : cut.more;
  const runText = useMemo(() => {
    if (node.kind !== "run") return "";
    if (shown >= total) return node.output;
    return node.output.split("\n", shown).join("\n");
  }, [node, shown, total]);
  return (
    <div className="tv-trace-details" data-trace-details>
      {node.kind === "run" && runText && <AnsiOutput text={runText} />}
      {node.kind === "read" && node.lines.length > 0 && <CodeBlock text={node.lines.slice(0, shown).join("\n")} tag={node.language ?? ""} />}
      {node.kind === "edit" && (
        <div className="tv-diff">
          {node.rows.slice(0, shown).map((l, i) => (
            <div key={i} className={`tv-diff-line ${l.type}`}>
              <span className="tv-sign">{l.type === "add" ? "+" : l.type === "del" ? "−" : " "}</span>
              <span>{l.text}</span>
            </div>
          ))}
        </div>
      )}
      {node.kind === "other" &&
        node.errorLines.slice(0, shown).map((l, i) => (
          <div key={i} className="tv-trace-error tv-bad">
            {l}
          </div>
        ))}
      {(more || toggled) && (
        <div className="tv-trace-actions">
          {more && <More text={more} onClick={() => setAll(true)} />}
          {toggled && (
            <button className="tv-trace-more" data-trace-full aria-expanded={full} onClick={() => setFull(!full)}>
              {full ? "Hide full card" : "Show full card"}
            </button>
          )}
        </div>
      )}
      {canOpen(node.tool) && (node.kind === "other" || full) && <FullBody part={part} />}
    </div>
  );
}

function FullBody({ part }: { part: ToolPart }) {
  return (
    <div className="tv-trace-body" data-trace-body>
      <ToolBody part={part} />
    </div>
  );
}

const NodeRow = memo(function NodeRow({ part }: { part: ToolPart }) {
  const node = useMemo(() => traceNode(part), [part]);
  const [open, setOpen] = useState(false);
  if (!node) return null;
  const openable = detailLines(node) > 0 || canOpen(node.tool);
  const meta = nodeMetaPieces(node, part.state);
  const icon = toolLook(node.tool).icon;
  return (
    <li
      className={`tv-trace-node ${node.status}`}
      data-tool-card={node.tool}
      data-trace-node={node.kind}
      data-state={String(part.state ?? "")}
      data-status={node.status}
    >
      <button
        className="tv-tool-head tv-trace-row"
        title={[node.primary, node.target, ...meta].filter(Boolean).join(" · ")}
        disabled={!openable}
        aria-expanded={openable ? open : undefined}
        onClick={() => openable && setOpen(!open)}
      >
        <span className={`tv-tool-icon${node.status === "failed" ? " tv-bad" : ""}`} data-icon={icon}>
          <Icon name={ICONS[icon]} size={14} />
        </span>
        <span className="tv-trace-primary">{node.primary}</span>
        {node.target && (
          <span className="tv-tool-summary tv-trace-target" title={node.target}>
            {node.target}
          </span>
        )}
        {meta.length > 0 && (
          <span className="tv-trace-meta" data-trace-meta={meta.join(" · ")}>
            {meta.map((m, i) => (
              <span key={i}>
                {i > 0 && " · "}
                {m.startsWith("exit ") ? (
                  <span className={m === "exit 0" ? "tv-ok" : "tv-bad"} data-exit-code={m.slice(5)}>
                    {m}
                  </span>
                ) : m.startsWith("+") ? (
                  <span>
                    <span className="tv-add">{m.split(" ")[0]}</span> <span className="tv-del">{m.split(" ")[1]}</span>
                  </span>
                ) : (
                  <span className={m === "failed" || m === "denied" ? "tv-bad" : undefined} data-refused={m === "denied" || undefined}>
                    {m}
                  </span>
                )}
              </span>
            ))}
          </span>
        )}
        {openable && <Icon name={open ? "chevron-down" : "chevron-right"} size={12} className="tv-chevron" />}
      </button>
      {open && <Details node={node} part={part} />}
    </li>
  );
}, sameCard);

// Redrawn when a call is added or any call's shown content changes; a streamed reply hands
// over fresh arrays every frame.
function sameChain(a: { parts: ToolPart[] }, b: { parts: ToolPart[] }): boolean {
  return a.parts.length === b.parts.length && a.parts.every((p, i) => sameCard({ part: p }, { part: b.parts[i] }));
}

export const TraceChain = memo(function TraceChain({ parts }: { parts: ToolPart[] }) {
  const header = chainHeader(parts.map((p) => nodeStatus(p.state)));
  return (
    <div className="tv-trace" data-trace-chain>
      <div className="tv-trace-header" data-trace-header>
        {header}
      </div>
      <ol className="tv-trace-nodes">
        {parts.map((p, i) => (
          <NodeRow key={String(p.toolCallId ?? i)} part={p} />
        ))}
      </ol>
    </div>
  );
}, sameChain);
