// The source-control side panel: the branch and its remote state with fetch, pull and refresh,
// the compact commit graph, and the changes with staging, discards (always confirmed), commit,
// push and the AI-written commit subject.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/controls/controls";
import { useFileIcons } from "../../kit/icons/lazyFileIcons";
import { LOCAL_KEYS, readLocal, writeLocal } from "../../platform/localState";
import { CompactGraph, type OpenCommitFile } from "../git";
import { BranchMenu } from "./BranchMenu";
import { RowMenu, type RowMenuState } from "./RowMenu";
import { buildTree, type TreeRow } from "./tree";
import { COMMIT_KEYS, discardQuestion, GENERATE_KEYS, useSourceControlPanel, type OpenDiff } from "./usePanel";
import type { SourceControlHandle } from "./useSourceControl";
import type { FileEntry } from "./status";
import "./scm.css";

const STATUS_COLOR: Record<string, string> = { A: "var(--success)", U: "var(--tone-cyan)", M: "var(--warning)", D: "var(--destructive)", R: "var(--info)" };
const FEEDBACK_MS = 3600;
const SPIN_TAIL_MS = 450;
const REVEAL_LABEL = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform) ? "Reveal in Finder" : "Reveal in File Manager";

export interface SourceControlPanelProps {
  open: boolean;
  sourceControl: SourceControlHandle;
  onOpenGitGraph?: () => void;
  onOpenDiff(o: OpenDiff): void;
  onOpenCommitFile(o: OpenCommitFile): void;
  onOpenFile?: (absolutePath: string) => void;
  onRevealFile?: (absolutePath: string) => void;
  onNavigateToPath?: (path: string) => void;
}

type Row = { kind: "banner" } | { kind: "header" } | TreeRow;
const rowHeight = (r: Row) => (r.kind === "banner" ? 32 : r.kind === "header" ? 30 : 28);

function useFeedback(text: string | null): string | null {
  const [shown, setShown] = useState<string | null>(null);
  useEffect(() => {
    setShown(text);
    if (!text) return;
    const t = setTimeout(() => setShown(null), FEEDBACK_MS);
    return () => clearTimeout(t);
  }, [text]);
  return shown;
}

function useSpinTail(active: boolean): boolean {
  const [spinning, setSpinning] = useState(active);
  useEffect(() => {
    if (active) return void setSpinning(true);
    const t = setTimeout(() => setSpinning(false), SPIN_TAIL_MS);
    return () => clearTimeout(t);
  }, [active]);
  return spinning;
}

const typingTarget = (el: EventTarget | null) =>
  el instanceof HTMLElement && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "BUTTON" || el.isContentEditable);

export function SourceControlPanel(p: SourceControlPanelProps) {
  const { fileIconUrl } = useFileIcons();
  const sc = p.sourceControl;
  const m = useSourceControlPanel(p.open, sc, p.onOpenDiff);
  const [tab, setTab] = useState<"graph" | "changes">(() => (readLocal(LOCAL_KEYS.scmPanelTab) === "changes" ? "changes" : "graph"));
  const [viewMode, setViewMode] = useState<"list" | "tree">(() => (readLocal(LOCAL_KEYS.scmViewMode) === "tree" ? "tree" : "list"));
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [focus, setFocus] = useState<number | null>(null);
  const [menu, setMenu] = useState<RowMenuState | null>(null);
  const spinning = useSpinTail(sc.isLoading);
  const feedbackText = m.actionError ?? m.remoteError ?? m.actionMessage;
  const feedback = useFeedback(feedbackText);
  const feedbackIsError = !!feedback && (feedback === m.actionError || feedback === m.remoteError);
  const list = useRef<HTMLDivElement>(null);

  const chooseTab = (t: "graph" | "changes") => (setTab(t), writeLocal(LOCAL_KEYS.scmPanelTab, t));
  const chooseView = (v: "list" | "tree") => (setViewMode(v), writeLocal(LOCAL_KEYS.scmViewMode, v));

  const status = m.status;
  const diverged = !!status && status.ahead > 0 && status.behind > 0;
  const tree = useMemo(() => buildTree(m.fileEntries, viewMode, collapsed), [m.fileEntries, viewMode, collapsed]);
  const rows: Row[] = useMemo(() => [...(diverged ? [{ kind: "banner" as const }] : []), { kind: "header" as const }, ...tree.rows], [diverged, tree.rows]);
  const focusable = rows.map((r, i) => (r.kind === "file" || r.kind === "folder" ? i : -1)).filter((i) => i >= 0);
  const virtual = useVirtualizer({ count: rows.length, getScrollElement: () => list.current, estimateSize: (i) => rowHeight(rows[i]!), overscan: 12 });

  if (m.panelState === "closed") return null;
  const branchLabel = !status ? "Source Control" : status.isDetached ? "detached" : status.branch;
  const upstream = sc.upstream;
  const pullLabel =
    sc.busyAction === "pull"
      ? "Pulling…"
      : diverged
        ? "Branch diverged — resolve in terminal"
        : !upstream
          ? "No upstream configured"
          : sc.behind > 0
            ? `Pull ${sc.behind} commits (fast-forward)`
            : "Already up to date";
  const canPull = !!upstream && sc.behind > 0 && !diverged && !sc.busyAction && !m.actionBusy;
  const canFetch = !!upstream && !sc.busyAction && !m.actionBusy;

  const absolute = (rel: string) => `${(m.repo?.repoRoot ?? "").replace(/\/+$/, "")}/${rel}`;
  const copy = (text: string) => void navigator.clipboard?.writeText(text).catch(() => {});
  const fileMenu = (f: FileEntry, x: number, y: number) => {
    const deleted = f.statusCode === "D";
    const items: RowMenuState["items"] = [["Open Diff", () => m.selectFile(f)]];
    if (p.onOpenFile && !deleted) items.push(["Open File", () => p.onOpenFile!(absolute(f.path))]);
    items.push([f.checkState === "checked" ? "Unstage" : "Stage", () => m.toggleStageFile(f)]);
    if (f.unstaged) items.push(["Discard Changes", () => m.requestDiscardFile(f)]);
    items.push(["Copy Relative Path", () => copy(f.path)], ["Copy Absolute Path", () => copy(absolute(f.path))]);
    if (p.onRevealFile && !deleted) items.push([REVEAL_LABEL, () => p.onRevealFile!(absolute(f.path))]);
    setMenu({ x, y, items });
  };
  const folderMenu = (r: TreeRow & { kind: "folder" }, x: number, y: number) => {
    const items: RowMenuState["items"] = [
      ["Stage All in Folder", () => m.toggleStageFolder(r.files, "unchecked")],
      ["Unstage All in Folder", () => m.toggleStageFolder(r.files, "checked")],
    ];
    if (r.hasUnstaged) items.push(["Discard Changes in Folder", () => m.requestDiscardFolder(r.name, r.files)]);
    items.push(["Copy Relative Path", () => copy(r.id)], ["Copy Absolute Path", () => copy(absolute(r.id))]);
    setMenu({ x, y, items });
  };

  const toggleFolder = (id: string) => setCollapsed((s) => (s.has(id) ? new Set([...s].filter((x) => x !== id)) : new Set([...s, id])));
  const collapseAll = () => setCollapsed(tree.folderIds.every((id) => collapsed.has(id)) ? new Set() : new Set(tree.folderIds));

  const onListKey = (e: KeyboardEvent) => {
    if (typingTarget(e.target) && e.target !== list.current) return;
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === "r") return (e.preventDefault(), void m.refresh());
    const row = focus !== null ? rows[focus] : undefined;
    const move = (to: number) => {
      setFocus(to);
      virtual.scrollToIndex(to);
    };
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!focusable.length) return;
      const at = focus === null ? -1 : focusable.indexOf(focus);
      if (e.key === "ArrowDown") move(focusable[at < 0 ? 0 : Math.min(at + 1, focusable.length - 1)]!);
      else move(focusable[at < 0 ? focusable.length - 1 : Math.max(at - 1, 0)]!);
      return;
    }
    if (!row || (row.kind !== "file" && row.kind !== "folder")) return;
    if (row.kind === "folder") {
      if (e.key === "ArrowLeft" && !collapsed.has(row.id)) toggleFolder(row.id);
      else if (e.key === "ArrowRight" && collapsed.has(row.id)) toggleFolder(row.id);
      else if (e.key === "Enter") toggleFolder(row.id);
      else if (!mod && (e.key === " " || e.key.toLowerCase() === "s")) m.toggleStageFolder(row.files, row.checkState);
      else if (!mod && e.key.toLowerCase() === "d" && row.hasUnstaged) m.requestDiscardFolder(row.name, row.files);
      else return;
      e.preventDefault();
      return;
    }
    if (e.key === "Enter") m.selectFile(row.file);
    else if (!mod && (e.key === " " || e.key.toLowerCase() === "s")) m.toggleStageFile(row.file);
    else if (!mod && e.key.toLowerCase() === "d" && row.file.unstaged) m.requestDiscardFile(row.file);
    else return;
    e.preventDefault();
  };

  const fileRow = (f: FileEntry, depth: number, index: number) => {
    const code = f.statusCode;
    const slash = f.path.lastIndexOf("/");
    const name = f.path.slice(slash + 1);
    const isSelected = m.selected?.path === f.path;
    return (
      <div
        className={`tv-scm-row${isSelected ? " selected" : ""}${focus === index ? " focused" : ""}`}
        style={{ paddingLeft: 8 + depth * 14 }}
        data-scm-file={f.path}
        data-status={code}
        onClick={() => (setFocus(index), m.selectFile(f))}
        onContextMenu={(e) => (e.preventDefault(), fileMenu(f, e.clientX, e.clientY))}
      >
        <span className="tv-scm-bar" style={{ background: STATUS_COLOR[code] ?? "var(--muted-foreground)" }} />
        <img className="tv-scm-icon" src={fileIconUrl(name)} alt="" width={14} height={14} data-file-icon={name} />
        <span className="tv-scm-name">{name}</span>
        {viewMode === "list" && (
          <span className="tv-muted tv-scm-folder">{f.originalPath ? `${f.originalPath} → ${f.path}` : slash > 0 ? f.path.slice(0, slash) : ""}</span>
        )}
        <span className="tv-scm-spacer" />
        {f.unstaged && (
          <button
            className="tv-scm-hover"
            aria-label={`Discard ${f.path}`}
            title={`Discard ${f.path}`}
            onClick={(e) => (e.stopPropagation(), m.requestDiscardFile(f))}
          >
            ↺
          </button>
        )}
        <input
          type="checkbox"
          aria-label={`Stage ${f.path}`}
          checked={f.checkState === "checked"}
          ref={(el) => void (el && (el.indeterminate = f.checkState === "indeterminate"))}
          onClick={(e) => e.stopPropagation()}
          onChange={() => m.toggleStageFile(f)}
        />
        {m.actionBusy?.endsWith(`:${f.path}`) && <span className="tv-scm-spinner" aria-hidden />}
        <span className="tv-scm-code" style={{ color: STATUS_COLOR[code], textDecoration: code === "D" ? "line-through" : undefined }}>
          {code}
        </span>
      </div>
    );
  };

  const renderRow = (r: Row, index: number) => {
    if (r.kind === "banner")
      return (
        <div className="tv-scm-banner" data-diverged-banner>
          Diverged from upstream <span className="tv-muted">— resolve in terminal</span>
        </div>
      );
    if (r.kind === "header") {
      const unstagedCount = m.unstagedEntries.length;
      return (
        <div className="tv-scm-list-head">
          <span>Changes</span> <span className="tv-muted">{m.fileEntries.length}</span>
          <span className="tv-scm-spacer" />
          <button onClick={() => chooseView(viewMode === "list" ? "tree" : "list")}>{viewMode === "list" ? "View as Tree" : "View as List"}</button>
          {viewMode === "tree" && tree.folderIds.length > 0 && (
            <button onClick={collapseAll}>{tree.folderIds.every((id) => collapsed.has(id)) ? "Expand All Folders" : "Collapse All Folders"}</button>
          )}
          <button
            aria-label={`Discard all unstaged changes (${unstagedCount} ${unstagedCount === 1 ? "file" : "files"})`}
            title={`Discard all unstaged changes (${unstagedCount} ${unstagedCount === 1 ? "file" : "files"})`}
            disabled={!!m.actionBusy || !unstagedCount}
            onClick={m.requestDiscardAll}
          >
            ↺
          </button>
          <input
            type="checkbox"
            aria-label="Stage all changes"
            title={m.headerCheckState === "checked" ? "Unstage all changes" : "Stage all changes"}
            checked={m.headerCheckState === "checked"}
            ref={(el) => void (el && (el.indeterminate = m.headerCheckState === "indeterminate"))}
            onChange={m.toggleAll}
          />
        </div>
      );
    }
    if (r.kind === "folder")
      return (
        <div
          className={`tv-scm-row tv-scm-folder-row${focus === index ? " focused" : ""}`}
          style={{ paddingLeft: 8 + r.depth * 14 }}
          onClick={() => (setFocus(index), toggleFolder(r.id))}
          onContextMenu={(e) => (e.preventDefault(), folderMenu(r, e.clientX, e.clientY))}
          data-scm-folder={r.id}
        >
          <button aria-label={collapsed.has(r.id) ? "Expand folder" : "Collapse folder"}>{collapsed.has(r.id) ? "▸" : "▾"}</button>
          <span className="tv-scm-name">{r.name}</span>
          <span className="tv-muted">({r.fileCount})</span>
          <span className="tv-scm-spacer" />
          {r.hasUnstaged && (
            <button
              className="tv-scm-hover"
              aria-label={`Discard changes in ${r.name}`}
              onClick={(e) => (e.stopPropagation(), m.requestDiscardFolder(r.name, r.files))}
            >
              ↺
            </button>
          )}
          <input
            type="checkbox"
            aria-label={`Stage ${r.name}`}
            checked={r.checkState === "checked"}
            ref={(el) => void (el && (el.indeterminate = r.checkState === "indeterminate"))}
            onClick={(e) => e.stopPropagation()}
            onChange={() => m.toggleStageFolder(r.files, r.checkState)}
          />
        </div>
      );
    return fileRow(r.file, r.depth, index);
  };

  const stagedCount = m.stagedEntries.length;
  return (
    <div className="tv-scm" data-source-control data-panel-state={m.panelState}>
      <header className="tv-scm-head">
        <strong>Source Control</strong>
        <div className="tv-scm-toolbar">
          {m.repo ? (
            <BranchMenu repoRoot={m.repo.repoRoot} label={branchLabel} onSwitched={() => void m.refresh()} onNavigateToPath={p.onNavigateToPath} />
          ) : (
            <span>{branchLabel}</span>
          )}
          {sc.ahead > 0 && (
            <span title="Ahead" data-ahead={sc.ahead}>
              ↑{sc.ahead}
            </span>
          )}
          {sc.behind > 0 && (
            <span title="Behind" data-behind={sc.behind}>
              ↓{sc.behind}
            </span>
          )}
          {status?.isDetached && <span className="tv-git-badge">detached</span>}
          <span className="tv-scm-spacer" />
          <button
            aria-label="Fetch from remote"
            title={sc.busyAction === "fetch" ? "Fetching…" : "Fetch from remote"}
            disabled={!canFetch}
            onClick={() => void sc.scm.runRemoteAction("fetch")}
          >
            ⇣
          </button>
          <button aria-label={pullLabel} title={pullLabel} disabled={!canPull} onClick={() => void sc.scm.runRemoteAction("pull")} data-pull>
            ⤓
          </button>
          <button
            aria-label="Refresh source control"
            title="Refresh source control"
            disabled={sc.isLoading || !!sc.busyAction}
            onClick={() => void m.refresh()}
            data-spinning={spinning || undefined}
          >
            ⟳
          </button>
          {p.onOpenGitGraph && (
            <button aria-label="View Git Graph / History" title="View Git Graph / History" onClick={p.onOpenGitGraph}>
              ⑂
            </button>
          )}
        </div>
      </header>
      {m.panelState === "loading" ? (
        <div className="tv-git-state">Loading repository</div>
      ) : m.panelState === "no-repo" ? (
        <div className="tv-git-state" data-no-repo>
          <strong>No repository</strong>
          <p>The active workspace is not inside a Git repository.</p>
        </div>
      ) : m.panelState === "error" ? (
        <div className="tv-git-state">
          <strong>Source control error</strong>
          <p>{m.statusError || "Unknown source control error"}</p>
          <button onClick={() => void m.refresh()}>Retry</button>
        </div>
      ) : (
        <>
          <div className="tv-scm-tabs" role="tablist">
            <button role="tab" aria-selected={tab === "graph"} onClick={() => chooseTab("graph")} data-scm-graph-tab>
              Git Graph
            </button>
            <button role="tab" aria-selected={tab === "changes"} onClick={() => chooseTab("changes")} data-scm-changes-tab>
              Changes <span className="tv-muted">{m.fileEntries.length}</span>
            </button>
          </div>
          {tab === "graph" ? (
            <CompactGraph
              key={`${m.repo!.repoRoot}|${status!.branch}`}
              repoRoot={m.repo!.repoRoot}
              branch={branchLabel}
              onOpenTab={p.onOpenGitGraph}
              onOpenCommitFile={p.onOpenCommitFile}
            />
          ) : (
            <div className="tv-scm-changes">
              <div className="tv-scm-commit">
                <div className="tv-scm-commit-box">
                  <textarea
                    placeholder="Commit message"
                    aria-label="Commit message"
                    rows={3}
                    value={m.commitMessage}
                    onChange={(e) => m.setCommitMessage(e.target.value)}
                    onKeyDown={(e) => {
                      const mod = e.ctrlKey || e.metaKey;
                      if (mod && e.key === "Enter") {
                        e.preventDefault();
                        void m.commit();
                      } else if (mod && e.key.toLowerCase() === "g") {
                        e.preventDefault();
                        void m.generateCommitMessage();
                      }
                    }}
                  />
                  <button
                    className="tv-scm-generate"
                    aria-label={`${m.generateCommitMessageHint} (${GENERATE_KEYS})`}
                    title={`${m.generateCommitMessageHint} (${GENERATE_KEYS})`}
                    disabled={!m.canGenerateCommitMessage}
                    onClick={() => void m.generateCommitMessage()}
                  >
                    {m.actionBusy === "generate-message" ? <span className="tv-scm-spinner" /> : "✦"}
                  </button>
                  <div className="tv-muted tv-scm-commit-foot">{m.commitMessage ? `Ch: ${m.commitMessage.length}` : `${COMMIT_KEYS} to commit`}</div>
                </div>
                <div className="tv-scm-status-line">
                  {stagedCount ? `${stagedCount} ${stagedCount === 1 ? "file" : "files"} staged` : "Nothing staged"} · {upstream ?? "No upstream"}
                </div>
                <div className="tv-scm-commit-actions">
                  <button disabled={!m.canCommit} title={m.commitHint} onClick={() => void m.commit()} data-commit>
                    {m.actionBusy === "commit" ? "Committing…" : "Commit"}
                  </button>
                  <button disabled={!m.canPush} title={m.pushHint} onClick={() => void m.push()} data-push>
                    {sc.busyAction === "push" ? "Pushing…" : "Push"}
                  </button>
                </div>
                {feedback && (
                  <div className={feedbackIsError ? "tv-scm-feedback error" : "tv-scm-feedback"} data-scm-feedback>
                    {feedback}
                  </div>
                )}
              </div>
              {m.allClean && !diverged ? (
                <div className="tv-git-state" data-clean>
                  <strong>Working tree clean</strong>
                  <p>on {branchLabel}</p>
                </div>
              ) : (
                <div className="tv-scm-list" ref={list} tabIndex={0} onKeyDown={onListKey} data-scm-list>
                  <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
                    {virtual.getVirtualItems().map((item) => (
                      <div
                        key={item.key}
                        style={{ position: "absolute", top: 0, left: 0, right: 0, height: item.size, transform: `translateY(${item.start}px)` }}
                      >
                        {renderRow(rows[item.index]!, item.index)}
                      </div>
                    ))}
                  </div>
                </div>
              )}
            </div>
          )}
        </>
      )}
      {menu && <RowMenu menu={menu} onClose={() => setMenu(null)} />}
      <AlertDialog open={!!m.pendingDiscard} onOpenChange={(o) => !o && m.cancelPendingDiscard()}>
        <AlertDialogContent data-discard-dialog>
          <AlertDialogHeader>
            <AlertDialogTitle>Discard changes?</AlertDialogTitle>
            <AlertDialogDescription>{m.pendingDiscard ? discardQuestion(m.pendingDiscard) : ""}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel onClick={m.cancelPendingDiscard}>Cancel</AlertDialogCancel>
            <AlertDialogAction onClick={m.confirmPendingDiscard}>Discard</AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
}
