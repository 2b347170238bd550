// Git colours of the tree: one letter per changed file, and for each folder above it the
// strongest letter below.
import type { ChangedFile, RepoStatus } from "../../platform/native/replies/git";
import { isInside, joinPath, normalizePath, parentPath } from "./paths";

export type GitCode = "M" | "U" | "A" | "R" | "D";

export type GitChangedFile = Pick<ChangedFile, "path" | "indexStatus" | "worktreeStatus" | "staged" | "unstaged" | "untracked">;

export interface GitRepoStatus {
  repoRoot: RepoStatus["repoRoot"];
  changedFiles: GitChangedFile[];
}

const PRIORITY: Record<GitCode, number> = { M: 5, U: 4, A: 3, R: 2, D: 1 };

export function fileCode(file: GitChangedFile): GitCode {
  const index = file.indexStatus.trim();
  const worktree = file.worktreeStatus.trim();
  if (file.untracked || index === "U" || worktree === "U") return "U";
  const letter = (file.unstaged ? worktree || index : index || worktree) || "M";
  if (letter === "?") return "U";
  if (letter === "A" || letter === "D") return letter;
  if (letter === "R" || letter === "C") return "R";
  return "M";
}

// Codes by absolute path, files and folders alike, or none when the repository and the root
// are unrelated (neither lies inside the other).
export function gitCodes(status: GitRepoStatus | null, root: string, canonicalRoot?: string): Map<string, GitCode> {
  const codes = new Map<string, GitCode>();
  if (!status) return codes;
  const repo = normalizePath(status.repoRoot);
  const roots = [normalizePath(root), ...(canonicalRoot ? [normalizePath(canonicalRoot)] : [])];
  const related = roots.find((r) => isInside(r, repo) || isInside(repo, r));
  if (!related) return codes;
  const stop = isInside(related, repo) ? related : repo;
  for (const file of status.changedFiles) {
    const path = normalizePath(joinPath(repo, file.path));
    const code = fileCode(file);
    codes.set(path, code);
    for (let dir = parentPath(path); isInside(dir, stop) && dir !== path; dir = parentPath(dir)) {
      const held = codes.get(dir);
      if (!held || PRIORITY[code] > PRIORITY[held]) codes.set(dir, code);
      if (dir === stop) break;
    }
  }
  return codes;
}
