// The pane's developer console: what the page logged, by level and text.
import { useState } from "react";

import { countByLevel, filterEntries, type ConsoleEntry, type ConsoleFilter } from "./consoleLog";

const FILTERS: readonly [ConsoleFilter, string][] = [
  ["all", "All"],
  ["error", "Errors"],
  ["warn", "Warnings"],
  ["info", "Info"],
];

export function ConsolePanel({
  log,
  onClear,
  onClose,
  onFix,
  notice = null,
}: {
  log: readonly ConsoleEntry[];
  notice?: string | null;
  onClear(): void;
  onClose(): void;
  onFix(entry: ConsoleEntry): void;
}) {
  const [filter, setFilter] = useState<ConsoleFilter>("all");
  const [text, setText] = useState("");
  const [expanded, setExpanded] = useState<number | null>(null);
  const counts = countByLevel(log);
  const shown = filterEntries(log, filter, text);
  return (
    <section className="tv-preview-console" aria-label="Console" data-preview-console>
      <header>
        <strong>Console</strong>
        <span className="tv-muted" data-console-counts>
          {counts.error} errors · {counts.warn} warnings · {counts.info + counts.log} messages
        </span>
        {FILTERS.map(([f, label]) => (
          <button key={f} aria-pressed={filter === f} onClick={() => setFilter(f)}>
            {label}
          </button>
        ))}
        <input placeholder="Filter logs..." value={text} onChange={(e) => setText(e.target.value)} />
        <button title="Clear console" onClick={onClear}>
          Clear
        </button>
        <button aria-label="Close console panel" title="Close console panel" onClick={onClose}>
          ×
        </button>
      </header>
      {notice && (
        <p className="tv-muted" data-console-notice role="note">
          {notice}
        </p>
      )}
      <ol>
        {log.length === 0 && <li className="tv-muted">No console output recorded yet.</li>}
        {log.length > 0 && shown.length === 0 && <li className="tv-muted">No logs match the current filter.</li>}
        {shown.map((e) => (
          <li key={e.id} data-level={e.level} data-console-entry={e.id} onClick={() => setExpanded(expanded === e.id ? null : e.id)}>
            <time>{e.timestamp}</time>
            <span className={expanded === e.id ? "" : "tv-preview-console-clamp"}>{e.message}</span>
            {e.level === "error" && (
              <button
                title="Ask Torvanel to debug and fix this error"
                onClick={(ev) => {
                  ev.stopPropagation();
                  onFix(e);
                }}
              >
                Fix with Torvanel
              </button>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}
