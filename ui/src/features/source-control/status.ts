// The repository status as the panel shows it: one status letter per side of a file, the staged
// and unstaged groups, one entry per file with its checkbox state, and the changes shown at once
// when the user stages, unstages or discards, before the refreshed status arrives.

import type { ChangedFile, RepoStatus } from "../../platform/native/replies/git";

export type { ChangedFile, RepoStatus };

export type Side = "+" | "-";
export type CheckState = "checked" | "unchecked" | "indeterminate";

export interface GroupEntry {
  key: string;
  path: string;
  mode: Side;
  indexStatus: string;
  worktreeStatus: string;
  statusLabel: string;
  statusCode: string;
  originalPath: string | null;
  untracked: boolean;
}

export interface FileEntry {
  key: string;
  path: string;
  originalPath: string | null;
  statusCode: string;
  statusLabel: string;
  checkState: CheckState;
  staged: boolean;
  unstaged: boolean;
  untracked: boolean;
}

const hasUnstagedSide = (f: ChangedFile) => f.unstaged || f.untracked;

export function statusCode(file: Pick<ChangedFile, "indexStatus" | "worktreeStatus" | "untracked">, side: Side): string {
  if (side === "-" && file.untracked) return "U";
  const own = side === "+" ? file.indexStatus : file.worktreeStatus;
  const other = side === "+" ? file.worktreeStatus : file.indexStatus;
  const letter = (own && own !== " " ? own : other)?.trim() ?? "";
  if (!letter) return "M";
  if (letter === "?") return "U";
  if (letter === "R" || letter === "C") return "R";
  return letter.toUpperCase();
}

function groupEntry(f: ChangedFile, mode: Side): GroupEntry {
  return {
    key: `${mode}:${f.path}`,
    path: f.path,
    mode,
    indexStatus: f.indexStatus,
    worktreeStatus: f.worktreeStatus,
    statusLabel: f.statusLabel,
    statusCode: statusCode(f, mode),
    originalPath: f.originalPath,
    untracked: f.untracked,
  };
}

export function groupEntries(status: RepoStatus | null): { staged: GroupEntry[]; unstaged: GroupEntry[] } {
  const files = status?.changedFiles ?? [];
  return {
    staged: files.filter((f) => f.staged).map((f) => groupEntry(f, "+")),
    unstaged: files.filter(hasUnstagedSide).map((f) => groupEntry(f, "-")),
  };
}

export const checkStateOf = (f: Pick<ChangedFile, "staged" | "unstaged" | "untracked">): CheckState =>
  f.staged && !(f.unstaged || f.untracked) ? "checked" : f.staged ? "indeterminate" : "unchecked";

export function fileEntries(status: RepoStatus | null): FileEntry[] {
  const seen = new Set<string>();
  const out: FileEntry[] = [];
  for (const f of status?.changedFiles ?? []) {
    if (seen.has(f.path)) continue;
    seen.add(f.path);
    out.push({
      key: f.path,
      path: f.path,
      originalPath: f.originalPath,
      statusCode: statusCode(f, hasUnstagedSide(f) ? "-" : "+"),
      statusLabel: f.statusLabel,
      checkState: checkStateOf(f),
      staged: f.staged,
      unstaged: hasUnstagedSide(f),
      untracked: f.untracked,
    });
  }
  return out;
}

export function headerCheckState(files: readonly FileEntry[]): CheckState {
  if (!files.length) return "unchecked";
  if (files.every((f) => f.checkState === "checked")) return "checked";
  return files.some((f) => f.staged) ? "indeterminate" : "unchecked";
}

// ---- shown at once ----

function mapFiles(status: RepoStatus, paths: readonly string[], fn: (f: ChangedFile) => ChangedFile[]): RepoStatus {
  const affected = new Set(paths);
  return { ...status, changedFiles: status.changedFiles.flatMap((f) => (affected.has(f.path) ? fn(f) : [f])) };
}

export const stageStatus = (status: RepoStatus, paths: readonly string[]) =>
  mapFiles(status, paths, (f) =>
    hasUnstagedSide(f)
      ? [
          {
            ...f,
            indexStatus: f.worktreeStatus !== " " ? f.worktreeStatus : f.indexStatus,
            worktreeStatus: " ",
            staged: true,
            unstaged: false,
            untracked: false,
          },
        ]
      : [f],
  );

export const unstageStatus = (status: RepoStatus, paths: readonly string[]) =>
  mapFiles(status, paths, (f) => {
    if (!f.staged) return [f];
    const s = f.indexStatus !== " " ? f.indexStatus : f.worktreeStatus;
    const base = { indexStatus: " ", staged: false, unstaged: true, originalPath: null };
    if (f.originalPath && (s === "R" || s === "C" || f.originalPath !== f.path)) {
      return [
        { ...base, path: f.originalPath, worktreeStatus: "D", untracked: false, statusLabel: "Deleted" },
        { ...base, path: f.path, worktreeStatus: "?", untracked: true, statusLabel: "Untracked" },
      ];
    }
    return [{ ...f, ...base, worktreeStatus: s === "A" ? "?" : s, untracked: s === "A" }];
  });

export const discardStatus = (status: RepoStatus, paths: readonly string[]) =>
  mapFiles(status, paths, (f) => (f.staged ? [{ ...f, worktreeStatus: " ", unstaged: false, untracked: false }] : []));

export const stagedCount = (status: RepoStatus | null) => status?.changedFiles.filter((f) => f.staged).length ?? 0;
