// A working-tree diff (staged or unstaged side) or one file of a commit, from the shared diff
// cache. Binary files and texts too long for the diff editor show the plain patch instead.
import { useEffect, useRef, useState } from "react";

import { UnifiedDiff } from "../../kit/diff/UnifiedDiff";
import type { GitCommitFileTab, GitDiffTab } from "../../workspace/tabs/types";
import { useDiffLook } from "../editor";
import { diffCache, type LoadedDiff } from "./diffCache";
import "./git.css";
import { errorText } from "../../platform/strings";
import { useGitChangeCount } from "../../workspace/gitChanges";

export const PATCH_VIEW_LIMIT = 262_144;

export function patchCounts(patch: string): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const line of patch.split("\n")) {
    if (line.startsWith("+") && !line.startsWith("++")) added++;
    else if (line.startsWith("-") && !line.startsWith("--")) removed++;
  }
  return { added, removed };
}

type DiffTab = GitDiffTab | GitCommitFileTab;

const keyOf = (t: DiffTab) =>
  t.kind === "git-diff" ? diffCache.workingDiffKey(t.repoRoot, t.mode, t.path) : diffCache.commitDiffKey(t.repoRoot, t.sha, t.path);
const load = (t: DiffTab) =>
  t.kind === "git-diff"
    ? diffCache.loadWorkingDiff(t.repoRoot, t.path, t.mode, t.originalPath)
    : diffCache.loadCommitFileDiff(t.repoRoot, t.sha, t.path, t.originalPath);

function DiffBody({ tab }: { tab: DiffTab }) {
  const key = keyOf(tab);
  const [diff, setDiff] = useState<LoadedDiff | null>(() => diffCache.peekDiff(key) ?? null);
  const [error, setError] = useState<string | null>(null);
  const look = useDiffLook(tab.path);
  // A commit's files never change; the working tree's do, with every change of the repository.
  const changes = useGitChangeCount(tab.kind === "git-diff" ? tab.repoRoot : null);
  const seenChanges = useRef(changes);
  useEffect(() => {
    let live = true;
    setError(null);
    // After a change the shown diff stays until its new content arrives.
    const changed = seenChanges.current !== changes;
    seenChanges.current = changes;
    if (changed) diffCache.forgetDiff(key);
    const hit = diffCache.peekDiff(key);
    if (hit) return void setDiff(hit);
    if (!changed) setDiff(null);
    load(tab)
      .then((d) => live && setDiff(d))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
    // The key names everything the load depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key stands for the tab's source
  }, [key, changes]);
  const patchMode = !!diff && (diff.isBinary || diff.originalContent.length > PATCH_VIEW_LIMIT || diff.modifiedContent.length > PATCH_VIEW_LIMIT);
  const counts = patchMode ? patchCounts(diff!.fallbackPatch ?? "") : null;
  return (
    <div className="tv-git-diff" data-git-diff={tab.path}>
      <header className="tv-review-head">
        <span className="tv-git-chip-mode">{tab.kind === "git-diff" ? (tab.mode === "+" ? "Staged" : "Unstaged") : tab.shortSha}</span>
        {patchMode && (
          <span className="tv-git-badge" data-patch-badge>
            {diff!.isBinary ? "Binary / patch fallback" : "Large file / patch view"}
          </span>
        )}
        <span className="tv-review-path" title={tab.path}>
          {tab.path}
        </span>
        {counts && (
          <>
            <span className="tv-git-add">+{counts.added}</span>
            <span className="tv-git-del">−{counts.removed}</span>
          </>
        )}
        <span className="tv-review-spacer" />
        <span className="tv-muted">{tab.repoRoot}</span>
      </header>
      <div className="tv-review-body">
        {error ? (
          <div className="tv-git-error">{error}</div>
        ) : !diff ? (
          <div className="tv-git-state">Loading diff…</div>
        ) : patchMode ? (
          <pre className="tv-git-patch">{diff.fallbackPatch || "Diff preview is not available for this file."}</pre>
        ) : (
          <UnifiedDiff original={diff.originalContent} modified={diff.modifiedContent} language={look.language} scheme={look.scheme} />
        )}
      </div>
    </div>
  );
}

export function GitDiffStack({ tabs, activeId }: { tabs: readonly DiffTab[]; activeId: number | null }) {
  const tab = tabs.find((t) => t.id === activeId) ?? tabs[0];
  return tab ? <DiffBody tab={tab} /> : null;
}
