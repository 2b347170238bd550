// The source-control panel's "Git Graph": the branch's commits forty at a time with their lanes,
// a filter, and a details card per commit listing its files.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import { GraphCell } from "./GraphCell";
import { authorAvatar, commitAge, filterCommits, type Commit } from "./commits";
import { useCommitFiles, useCommitPages } from "./commitPages";
import type { OpenCommitFile } from "./GitHistoryStack";
import { computeGraphRows, maxLaneCount, type GraphRow } from "./graph";
import "./git.css";

const PAGE = 40;
const ROW_HEIGHT = 46;
const LOAD_AHEAD_PX = 200;

export function CompactGraph({
  repoRoot,
  branch,
  onOpenTab,
  onOpenCommitFile,
}: {
  repoRoot: string;
  branch: string;
  onOpenTab?: () => void;
  onOpenCommitFile(o: OpenCommitFile): void;
}) {
  const pages = useCommitPages(repoRoot, PAGE);
  const [filter, setFilter] = useState("");
  const shown = useMemo(() => filterCommits(pages.commits, filter), [pages.commits, filter]);
  const rows = useMemo(() => computeGraphRows(pages.commits).rows, [pages.commits]);
  const rowOf = useMemo(() => new Map<string, GraphRow>(rows.map((r) => [r.sha, r])), [rows]);
  const lanes = maxLaneCount(rows);
  const [open, setOpen] = useState<Commit | null>(null);
  const files = useCommitFiles(repoRoot);
  const list = useRef<HTMLDivElement>(null);
  const maybeMore = useCallback(() => {
    const el = list.current;
    if (!el || filter.trim() || pages.end || pages.more !== "idle" || pages.state !== "ready") return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_AHEAD_PX) pages.loadMore();
  }, [filter, pages]);
  useEffect(() => {
    const t = setTimeout(maybeMore, 0);
    return () => clearTimeout(t);
  }, [pages.commits, maybeMore]);

  const copy = (sha: string) => void navigator.clipboard?.writeText(sha).then(() => toast("Copied commit hash"));
  return (
    <div className="tv-scm-graph" data-compact-graph>
      <div className="tv-scm-graph-head">
        <input placeholder="Filter commits…" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {filter && (
          <button aria-label="Clear filter" onClick={() => setFilter("")}>
            ×
          </button>
        )}
        <span className="tv-muted">{branch}</span>
        <button aria-label="Refresh Git Graph" title="Refresh Graph" onClick={pages.first}>
          ⟳
        </button>
        {onOpenTab && (
          <button aria-label="Open Full Git Graph Tab" title="Open in Tab" onClick={onOpenTab}>
            ⧉
          </button>
        )}
      </div>
      {pages.state === "loading" ? (
        <div className="tv-git-state">Loading commit graph…</div>
      ) : pages.state === "error" ? (
        <div className="tv-git-state">
          <strong>Failed to load Git graph</strong>
          <p>{pages.error}</p>
          <button onClick={pages.first}>Retry</button>
        </div>
      ) : !shown.length ? (
        <div className="tv-git-state">No commits found{filter.trim() && <p>Try adjusting your search query</p>}</div>
      ) : (
        <div className="tv-scm-graph-list" ref={list} onScroll={maybeMore}>
          {shown.map((c, i) => {
            const row = rowOf.get(c.sha);
            const avatar = authorAvatar(c.author);
            return (
              <div
                key={c.sha}
                className="tv-scm-graph-row"
                style={{ minHeight: ROW_HEIGHT }}
                data-graph-commit={c.sha}
                onClick={() => setOpen(open?.sha === c.sha ? null : (files.load(c.sha), c))}
              >
                {row && <GraphCell row={row} rowHeight={ROW_HEIGHT} maxLaneCount={lanes} active={open?.sha === c.sha} />}
                <div className="tv-scm-graph-text">
                  <div>
                    {i === 0 && !filter.trim() && <span className="tv-git-badge">HEAD</span>} {c.subject || "(no subject)"}
                  </div>
                  <div className="tv-muted">
                    {commitAge(c.timestampSecs)}{" "}
                    <code title="Click to copy hash" onClick={(e) => (e.stopPropagation(), copy(c.sha))}>
                      {c.shortSha}
                    </code>{" "}
                    •{" "}
                    <span className="tv-git-chip" style={{ background: avatar.color }}>
                      {avatar.initials}
                    </span>
                    {c.author} <span className="tv-git-add">+{c.insertions}</span> <span className="tv-git-del">−{c.deletions}</span>
                  </div>
                </div>
              </div>
            );
          })}
          {pages.more === "loading" && <div className="tv-git-state">Loading more commits…</div>}
        </div>
      )}
      {open && (
        <div className="tv-scm-graph-card" style={{ maxHeight: "48%" }}>
          <div>
            <code>{open.shortSha}</code> <button onClick={() => copy(open.sha)}>Copy full hash</button>{" "}
            <button aria-label="Collapse commit details" onClick={() => setOpen(null)}>
              ×
            </button>
          </div>
          <strong>{open.subject}</strong>
          <div className="tv-muted">
            {open.author} · {commitAge(open.timestampSecs)}
          </div>
          <div>
            Changed Files ({open.filesChanged}) <span className="tv-git-add">+{open.insertions}</span> <span className="tv-git-del">−{open.deletions}</span>
          </div>
          {files.files?.sha !== open.sha || (files.files.list === null && !files.files.error) ? (
            <div className="tv-muted">Loading files…</div>
          ) : files.files.error ? (
            <div className="tv-git-error">Failed to load commit files</div>
          ) : (
            files.files.list!.map((f) => (
              <button
                key={f.path}
                className="tv-scm-graph-file"
                onClick={() =>
                  onOpenCommitFile({
                    repoRoot,
                    sha: open.sha,
                    shortSha: open.shortSha,
                    subject: open.subject,
                    path: f.path,
                    ...(f.originalPath ? { originalPath: f.originalPath } : {}),
                  })
                }
              >
                {f.path} <span className="tv-git-add">+{f.added}</span> <span className="tv-git-del">−{f.removed}</span> {f.status.toUpperCase()}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  );
}
