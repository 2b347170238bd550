// The source-control panel's view model: its state, the selection that follows the status,
// staging actions shown at once and refreshed a little later, confirmed discards, commit, push
// and the AI-written commit subject.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { native } from "../../platform/native";
import { announceGitChange } from "../../workspace/gitChanges";
import { askSelectedModel, chatAgentIdle, selectedModelConnected } from "../chat";
import { diffCache } from "../git";
import { stagedFileList, writeCommitSubject } from "./commitMessage";
import { RefreshAfterActions } from "./sourceControl";
import {
  discardStatus,
  fileEntries,
  groupEntries,
  headerCheckState,
  stageStatus,
  unstageStatus,
  type FileEntry,
  type GroupEntry,
  type RepoStatus,
  type Side,
} from "./status";
import type { SourceControlHandle } from "./useSourceControl";
import { errorText } from "../../platform/strings";

export interface OpenDiff {
  path: string;
  repoRoot: string;
  mode: Side;
  originalPath: string | null;
}

export type PendingDiscard =
  { scope: "single"; entry: GroupEntry } | { scope: "folder"; label: string; entries: GroupEntry[] } | { scope: "all"; entries: GroupEntry[] };

const isMac = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);
export const COMMIT_KEYS = isMac ? "⌘↩" : "Ctrl+Enter";
export const GENERATE_KEYS = isMac ? "⌘G" : "Ctrl+G";
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function discardQuestion(d: PendingDiscard): string {
  if (d.scope === "all") return `This will discard ${d.entries.length} unstaged ${d.entries.length === 1 ? "file" : "files"} and cannot be undone.`;
  if (d.scope === "folder") return `Discard changes in ${plural(d.entries.length, "file")} under "${d.label}"? This cannot be undone.`;
  return `Discard changes in "${d.entry.path}"? This cannot be undone.`;
}

export function pushHint(status: RepoStatus | null): string {
  if (!status) return "Push is unavailable right now.";
  if (!status.upstream) return "Configure or publish this branch in the terminal to enable push in this iteration.";
  if (status.behind > 0) return "Pull remote changes before pushing local commits.";
  if (status.ahead === 0) return `No local commits to push to ${status.upstream}.`;
  return `Pushes to ${status.upstream}.`;
}

export function useSourceControlPanel(open: boolean, sc: SourceControlHandle, onOpenDiff: (o: OpenDiff) => void) {
  const { repo, status, scm } = sc;
  const [selected, setSelected] = useState<{ path: string; mode: Side } | null>(null);
  const [selectionTransition, setTransition] = useState<"none" | "moved-group" | "reset">("none");
  const [commitMessage, setCommitMessage] = useState("");
  const [actionBusy, setActionBusy] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [actionMessage, setActionMessage] = useState<string | null>(null);
  const [pendingDiscard, setPendingDiscard] = useState<PendingDiscard | null>(null);
  const busy = useRef(false);
  const repoRoot = repo?.repoRoot ?? null;
  // Staging and discarding change what the open diff tabs show.
  const after = useMemo(
    () =>
      new RefreshAfterActions(() => {
        if (repoRoot) announceGitChange(repoRoot);
        return scm.refresh();
      }),
    [scm, repoRoot],
  );
  useEffect(() => () => after.cancel(), [after]);

  const { staged: stagedEntries, unstaged: unstagedEntries } = useMemo(() => groupEntries(status), [status]);
  const files = useMemo(() => fileEntries(status), [status]);
  const panelState = !open
    ? "closed"
    : sc.isLoading && !repo && !status
      ? "loading"
      : sc.localError && !status
        ? "error"
        : !sc.hasRepo || !repo || !status
          ? sc.isLoading
            ? "loading"
            : "no-repo"
          : "ready";

  // The selection follows its file to the other side, or goes with it.
  useEffect(() => {
    if (!selected || !status) return;
    const file = status.changedFiles.find((f) => f.path === selected.path);
    const holds = (mode: Side) => !!file && (mode === "+" ? file.staged : file.unstaged || file.untracked);
    if (holds(selected.mode)) return;
    const other: Side = selected.mode === "+" ? "-" : "+";
    if (holds(other)) {
      setSelected({ path: selected.path, mode: other });
      setTransition("moved-group");
    } else {
      setSelected(null);
      setTransition("reset");
    }
  }, [status, selected]);

  const select = (path: string, mode: Side, originalPath: string | null) => {
    setActionMessage(null);
    setActionError(null);
    if (selected?.path === path && selected.mode === mode) return setSelected(null);
    setSelected({ path, mode });
    setTransition("none");
    if (repo) onOpenDiff({ path, repoRoot: repo.repoRoot, mode, originalPath });
  };
  const selectEntry = (e: GroupEntry) => select(e.path, e.mode, e.originalPath);
  const selectFile = (f: FileEntry) => select(f.path, f.unstaged ? "-" : "+", f.originalPath);

  const forget = (paths: readonly string[]) => {
    if (!repo) return;
    for (const p of paths) for (const m of ["+", "-"]) diffCache.forgetDiff(diffCache.workingDiffKey(repo.repoRoot, m, p));
  };

  const run = useCallback(
    async (key: string, paths: string[], kind: "stage" | "unstage" | "discard", entries?: GroupEntry[]) => {
      if (!repo || busy.current || sc.busyAction || !paths.length) return;
      busy.current = true;
      setActionBusy(key);
      setActionError(null);
      scm.applyStatus((s) => (kind === "stage" ? stageStatus(s, paths) : kind === "unstage" ? unstageStatus(s, paths) : discardStatus(s, paths)));
      forget(paths);
      try {
        if (kind === "stage") await native.gitStage(repo.repoRoot, paths);
        else if (kind === "unstage") await native.gitUnstage(repo.repoRoot, paths);
        else
          await native.gitDiscard(
            repo.repoRoot,
            (entries ?? []).map((e) => ({ path: e.path, untracked: e.untracked })),
          );
        after.succeeded();
      } catch (e) {
        setActionError(errorText(e));
        after.failed();
      } finally {
        busy.current = false;
        setActionBusy(null);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- forget reads only the repository
    [repo, sc.busyAction, scm, after],
  );

  const stageEntry = (e: GroupEntry) => void run(`stage:${e.path}`, [e.path], "stage");
  const unstageEntry = (e: GroupEntry) => void run(`unstage:${e.path}`, [e.path], "unstage");
  const toggleStageFile = (f: FileEntry) =>
    void run(`${f.checkState === "checked" ? "unstage" : "stage"}:${f.path}`, [f.path], f.checkState === "checked" ? "unstage" : "stage");
  const toggleStageFolder = (folderFiles: readonly FileEntry[], state: string) =>
    state === "checked"
      ? void run(
          "unstage:batch",
          folderFiles.filter((f) => f.staged).map((f) => f.path),
          "unstage",
        )
      : void run(
          "stage:batch",
          folderFiles.filter((f) => f.checkState !== "checked").map((f) => f.path),
          "stage",
        );
  const headerCheck = headerCheckState(files);
  const stageAllEntries = () =>
    void run(
      "stage:all",
      unstagedEntries.map((e) => e.path),
      "stage",
    );
  const unstageAllEntries = () =>
    void run(
      "unstage:all",
      stagedEntries.map((e) => e.path),
      "unstage",
    );
  const toggleAll = () => (headerCheck === "checked" ? unstageAllEntries() : stageAllEntries());

  const requestDiscardEntry = (e: GroupEntry) => e.mode === "-" && setPendingDiscard({ scope: "single", entry: e });
  const requestDiscardFile = (f: FileEntry) => {
    const e = unstagedEntries.find((x) => x.path === f.path);
    if (e) setPendingDiscard({ scope: "single", entry: e });
  };
  const requestDiscardFolder = (label: string, folderFiles: readonly FileEntry[]) => {
    const paths = new Set(folderFiles.map((f) => f.path));
    const entries = unstagedEntries.filter((e) => paths.has(e.path));
    if (entries.length) setPendingDiscard({ scope: "folder", label, entries });
  };
  const requestDiscardAll = () => unstagedEntries.length && setPendingDiscard({ scope: "all", entries: unstagedEntries });
  const confirmPendingDiscard = () => {
    const d = pendingDiscard;
    setPendingDiscard(null);
    if (!d) return;
    const entries = d.scope === "single" ? [d.entry] : d.entries;
    const key = d.scope === "single" ? `discard:${d.entry.path}` : d.scope === "folder" ? `discard:folder:${d.label}` : "discard:all";
    void run(
      key,
      entries.map((e) => e.path),
      "discard",
      entries,
    );
  };

  const anyBusy = !!actionBusy || !!sc.busyAction;
  const canCommit = stagedEntries.length > 0 && !!commitMessage.trim() && !anyBusy;
  const commitHint = anyBusy
    ? "Wait for the current Git action to finish."
    : !stagedEntries.length
      ? "Stage changes to enable commit."
      : !commitMessage.trim()
        ? "Enter a commit message to enable commit."
        : `Commit with ${COMMIT_KEYS}.`;
  const commit = async () => {
    if (!repo || !canCommit) return;
    setActionBusy("commit");
    setActionError(null);
    try {
      const r = await native.gitCommit(repo.repoRoot, commitMessage);
      setCommitMessage("");
      setActionMessage(`Committed ${r.commitSha.slice(0, 7)} ${r.summary}`);
      diffCache.forgetRepoDiffs(repo.repoRoot);
      announceGitChange(repo.repoRoot);
      void scm.refresh().catch(() => {});
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setActionBusy(null);
    }
  };

  const canPush = !!status?.upstream && status.behind === 0 && !anyBusy;
  const push = async () => {
    if (!canPush) return;
    const r = await scm.runRemoteAction("push");
    if (r.ok) setActionMessage(status?.upstream ? `Pushed to ${status.upstream}` : "Push completed");
    else if (r.error) setActionError(r.error);
  };

  const connected = selectedModelConnected();
  const agentIdle = chatAgentIdle();
  const generateCommitMessageHint = !stagedEntries.length
    ? "Stage changes to generate a commit message"
    : !connected
      ? "Connect an AI provider to generate commit messages"
      : !agentIdle
        ? "Wait for the current AI action to finish"
        : "Generate commit message";
  const canGenerateCommitMessage = stagedEntries.length > 0 && !anyBusy && connected && agentIdle;
  const generateCommitMessage = async () => {
    if (!repo || !canGenerateCommitMessage) return;
    setActionBusy("generate-message");
    setActionError(null);
    try {
      const diff = await native.gitDiff(repo.repoRoot, null, true);
      const subject = await writeCommitSubject((r) => askSelectedModel({ ...r, maxOutputTokens: 1024 }), stagedFileList(stagedEntries), diff.diffText);
      setCommitMessage(subject);
    } catch (e) {
      setActionError(errorText(e));
    } finally {
      setActionBusy(null);
    }
  };

  return {
    panelState,
    repo,
    status,
    selected,
    selectionTransition,
    commitMessage,
    actionBusy,
    statusError: sc.localError,
    actionError,
    remoteError: sc.lastRemoteError,
    actionMessage,
    stagedEntries,
    unstagedEntries,
    fileEntries: files,
    headerCheckState: headerCheck,
    allClean: files.length === 0,
    canPush,
    pushHint: pushHint(status),
    canCommit,
    commitHint,
    canGenerateCommitMessage,
    generateCommitMessageHint,
    pendingDiscard,
    setCommitMessage,
    // A refresh the user asks for reaches every view of the repository, not the panel alone.
    refresh: () => {
      if (repo) announceGitChange(repo.repoRoot);
      return scm.refresh();
    },
    selectEntry,
    selectFile,
    stageEntry,
    unstageEntry,
    toggleStageFile,
    toggleStageFolder,
    toggleAll,
    requestDiscardEntry,
    requestDiscardFile,
    requestDiscardFolder,
    requestDiscardAll,
    confirmPendingDiscard,
    cancelPendingDiscard: () => setPendingDiscard(null),
    stageAllEntries,
    unstageAllEntries,
    generateCommitMessage,
    commit,
    push,
  };
}

export type SourceControlPanelModel = ReturnType<typeof useSourceControlPanel>;
