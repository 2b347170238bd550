// The history tab of a repository: commits in pages of thirty with their lane graph, loaded as
// the list nears its end, a search the title bar's find box drives, and a popover per commit with
// its files and its page on the repository's web host.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";

import { native } from "../../platform/native";
import { openUrl } from "../../platform/host/plugins/opener";
import type { GitHistoryTab } from "../../workspace/tabs/types";
import { GraphCell } from "./GraphCell";
import { authorChip, commitDate, filesChangedTitle, searchCommits, type Commit, type CommitFile } from "./commits";
import { useCommitFiles, useCommitPages } from "./commitPages";
import { GraphCache, graphColumnWidth, maxLaneCount, type GraphRow } from "./graph";
import { commitWebLink } from "./remoteLinks";
import "./git.css";

export const HISTORY_PAGE = 30;
const ROW_HEIGHT = 32;
const LOAD_AHEAD_PX = 240;

export interface SearchHandle {
  setQuery(text: string): void;
  clearQuery(): void;
}

export interface OpenCommitFile {
  repoRoot: string;
  sha: string;
  shortSha: string;
  subject: string;
  path: string;
  originalPath?: string;
}

const STATUS_COLORS: Record<string, string> = { A: "var(--success)", M: "var(--warning)", D: "var(--destructive)", R: "var(--info)", C: "var(--info)" };

function CommitPopover({
  commit,
  at,
  repoRoot,
  remote,
  files,
  onRetry,
  onOpenFile,
}: {
  commit: Commit;
  at: { x: number; y: number };
  repoRoot: string;
  remote: string | null;
  files: ReturnType<typeof useCommitFiles>["files"];
  onRetry(): void;
  onOpenFile(f: CommitFile): void;
}) {
  const [copied, setCopied] = useState(false);
  const link = commitWebLink(remote, commit.sha);
  const width = 420;
  const left = Math.max(16, Math.min(at.x, window.innerWidth - width - 16));
  const top = Math.max(16, Math.min(at.y, window.innerHeight - 200));
  const list = files?.sha === commit.sha ? files : null;
  return (
    <div className="tv-git-popover" style={{ left, top, width }} data-commit-popover={commit.sha} onClick={(e) => e.stopPropagation()}>
      <div className="tv-git-popover-head">
        <code>{commit.shortSha}</code>
        <strong>{commit.subject || "(no subject)"}</strong>
      </div>
      <div className="tv-muted">
        {commit.author || "Unknown"} {commit.authorEmail && `<${commit.authorEmail}>`} · {new Date(commit.timestampSecs * 1000).toLocaleString()}
      </div>
      <div className="tv-git-popover-actions">
        <button
          onClick={() =>
            void navigator.clipboard?.writeText(commit.sha).then(() => {
              setCopied(true);
              setTimeout(() => setCopied(false), 1100);
            })
          }
        >
          {copied ? "Copied" : "Copy SHA"}
        </button>
        {link && (
          <button onClick={() => void openUrl(link.url)} data-commit-web-link={link.url}>
            {link.label}
          </button>
        )}
      </div>
      {!list || (list.list === null && !list.error) ? (
        <div className="tv-muted">Loading files…</div>
      ) : list.error ? (
        <div className="tv-git-error">
          {list.error} <button onClick={onRetry}>Retry</button>
        </div>
      ) : list.list!.length === 0 ? (
        <div className="tv-muted">No file changes.</div>
      ) : (
        <>
          <div className="tv-muted">
            Files <span>{list.list!.length}</span>
          </div>
          <div className="tv-git-popover-files">
            {list.list!.map((f) => {
              const slash = f.path.lastIndexOf("/");
              const letter = f.status.toUpperCase();
              return (
                <button key={f.path} onClick={() => onOpenFile(f)} data-commit-file={f.path}>
                  <span>{f.path.slice(slash + 1)}</span>
                  <span className="tv-muted">{slash > 0 ? f.path.slice(0, slash) : ""}</span>
                  <span className="tv-review-spacer" />
                  {f.isBinary ? (
                    <span className="tv-muted">binary</span>
                  ) : (
                    <>
                      <span className="tv-git-add">+{f.added}</span> <span className="tv-git-del">−{f.removed}</span>
                    </>
                  )}
                  <span title={f.statusLabel} style={{ color: STATUS_COLORS[letter[0] ?? ""] }}>
                    {letter}
                  </span>
                </button>
              );
            })}
          </div>
        </>
      )}
      <span hidden>{repoRoot}</span>
    </div>
  );
}

function Highlight({ text, query }: { text: string; query: string }) {
  const at = query.length >= 2 ? text.toLowerCase().indexOf(query.toLowerCase()) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + query.length)}</mark>
      {text.slice(at + query.length)}
    </>
  );
}

function History({
  tab,
  onOpenCommitFile,
  onSearchHandle,
}: {
  tab: GitHistoryTab;
  onOpenCommitFile(o: OpenCommitFile): void;
  onSearchHandle(h: SearchHandle | null): void;
}) {
  const repoRoot = tab.repoRoot;
  const pages = useCommitPages(repoRoot, HISTORY_PAGE);
  const [query, setQuery] = useState("");
  const q = query.trim();
  const searching = q.length >= 2;
  const shown = useMemo(() => searchCommits(pages.commits, q), [pages.commits, q]);
  const graph = useRef(new GraphCache());
  const rows = useMemo(() => graph.current.update(pages.commits), [pages.commits]);
  const rowOf = useMemo(() => new Map<string, GraphRow>(rows.map((r) => [r.sha, r])), [rows]);
  const lanes = maxLaneCount(rows);
  const [popover, setPopover] = useState<{ commit: Commit; x: number; y: number } | null>(null);
  const [remote, setRemote] = useState<string | null>(null);
  const commitFiles = useCommitFiles(repoRoot);
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    onSearchHandle({ setQuery, clearQuery: () => setQuery("") });
    return () => onSearchHandle(null);
  }, [onSearchHandle]);
  useEffect(() => {
    native
      .gitRemoteUrl(repoRoot)
      .then(setRemote)
      .catch(() => setRemote(null));
  }, [repoRoot]);

  const virtual = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    getItemKey: (i) => shown[i]!.sha,
  });
  const nearEnd = useCallback(() => {
    const el = scroller.current;
    return !!el && el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_AHEAD_PX;
  }, []);
  const maybeLoadMore = useCallback(() => {
    if (searching || pages.end || pages.more !== "idle" || pages.state !== "ready") return;
    if (nearEnd()) pages.loadMore();
  }, [searching, pages, nearEnd]);
  // After each page: a list that does not fill the view asks for the next one.
  useEffect(() => {
    const t = setTimeout(maybeLoadMore, 0);
    return () => clearTimeout(t);
  }, [pages.commits, maybeLoadMore]);

  const openPopover = (e: MouseEvent, commit: Commit) => {
    if (popover?.commit.sha === commit.sha) return setPopover(null);
    setPopover({ commit, x: e.clientX, y: e.clientY });
    commitFiles.load(commit.sha);
  };

  if (pages.state === "loading") return <div className="tv-git-state">Loading commits…</div>;
  if (pages.state === "error")
    return (
      <div className="tv-git-state">
        <strong>Could not load history</strong>
        <p>{pages.error}</p>
        <button onClick={pages.first}>Retry</button>
      </div>
    );
  if (!pages.commits.length)
    return (
      <div className="tv-git-state">
        <strong>No commits yet</strong>
        <p>This branch has no commits.</p>
      </div>
    );
  return (
    <div className="tv-git-history" data-git-history={repoRoot} onClick={() => setPopover(null)}>
      <div className="tv-git-history-head" style={{ height: 24 }}>
        <span style={{ width: graphColumnWidth(6) + 4 }} />
        <span style={{ width: 60 }}>SHA</span>
        <span style={{ flex: "1 1 auto", maxWidth: 560 }}>Subject</span>
        <span style={{ minWidth: 140 }}>Author</span>
        <span style={{ width: 96 }}>Date</span>
        <span style={{ width: 116 }}>Changes</span>
      </div>
      <div
        className="tv-git-history-list"
        ref={scroller}
        onScroll={() => {
          setPopover(null);
          maybeLoadMore();
        }}
        data-history-count={pages.commits.length}
        data-shown-count={shown.length}
      >
        <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
          {virtual.getVirtualItems().map((item) => {
            const c = shown[item.index]!;
            const row = rowOf.get(c.sha);
            const chip = authorChip(c.author, c.authorEmail);
            return (
              <div
                key={item.key}
                className="tv-git-history-row"
                data-commit={c.sha}
                style={{ position: "absolute", top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
                onClick={(e) => (e.stopPropagation(), openPopover(e, c))}
              >
                <span style={{ width: graphColumnWidth(6) + 4, flex: "none" }}>
                  {row && <GraphCell row={row} rowHeight={ROW_HEIGHT} maxLaneCount={lanes} active={popover?.commit.sha === c.sha} />}
                </span>
                <code style={{ width: 60 }}>{c.shortSha}</code>
                <span className="tv-git-subject" style={{ flex: "1 1 auto", maxWidth: 560 }}>
                  <Highlight text={c.subject || "(no subject)"} query={q} />
                </span>
                <span className="tv-git-author" style={{ minWidth: 140 }} title={c.authorEmail}>
                  <span className="tv-git-chip" style={{ background: chip.color }}>
                    {chip.initials}
                  </span>
                  <Highlight text={c.author || "Unknown"} query={q} />
                </span>
                <span style={{ width: 96 }}>{commitDate(c.timestampSecs)}</span>
                <span style={{ width: 116 }} title={filesChangedTitle(c.filesChanged)}>
                  {c.filesChanged === 0 ? (
                    "—"
                  ) : (
                    <>
                      {c.filesChanged} {c.insertions > 0 && <span className="tv-git-add">+{c.insertions}</span>}{" "}
                      {c.deletions > 0 && <span className="tv-git-del">−{c.deletions}</span>}
                    </>
                  )}
                </span>
              </div>
            );
          })}
        </div>
        <div className="tv-git-history-foot">
          {pages.more === "loading" ? (
            "Loading more…"
          ) : pages.more === "error" ? (
            <>
              {pages.moreError} <button onClick={pages.loadMore}>Retry</button>
            </>
          ) : pages.end && !searching ? (
            <span data-history-end>End of history</span>
          ) : null}
        </div>
      </div>
      {popover && (
        <CommitPopover
          commit={popover.commit}
          at={popover}
          repoRoot={repoRoot}
          remote={remote}
          files={commitFiles.files}
          onRetry={() => commitFiles.load(popover.commit.sha)}
          onOpenFile={(f) => {
            setPopover(null);
            onOpenCommitFile({
              repoRoot,
              sha: popover.commit.sha,
              shortSha: popover.commit.shortSha,
              subject: popover.commit.subject,
              path: f.path,
              ...(f.originalPath ? { originalPath: f.originalPath } : {}),
            });
          }}
        />
      )}
    </div>
  );
}

export function GitHistoryStack({
  tabs,
  activeId,
  onOpenCommitFile,
  onSearchHandle,
}: {
  tabs: readonly GitHistoryTab[];
  activeId: number | null;
  onOpenCommitFile(o: OpenCommitFile): void;
  onSearchHandle(h: SearchHandle | null): void;
}) {
  const tab = tabs.find((t) => t.id === activeId) ?? tabs[0];
  if (!tab) return null;
  return <History key={tab.repoRoot} tab={tab} onOpenCommitFile={onOpenCommitFile} onSearchHandle={onSearchHandle} />;
}
