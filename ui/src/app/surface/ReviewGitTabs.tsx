// The tab views of the review, git and source-control features, handed the tabs model's
// openers: diff tabs, the history tab (whose search the title bar's find box drives) and the
// source-control panel of the active space's repository.
import { useCallback, useEffect, type ReactNode } from "react";

import { GitDiffStack, GitHistoryStack, type SearchHandle } from "../../features/git";
import { AiDiffStack, aiDiffAnswers, ReviewDiffStack } from "../../features/review";
import { SourceControlPanel, useSourceControl } from "../../features/source-control";
import { revealItemInDir } from "../../platform/host/plugins/opener";
import { registerEditorHandle } from "../../workspace/tabs/editorHandles";
import { openEditorFile, requestTabClose } from "../../workspace/tabs/openers";
import type { TabsStore } from "../../workspace/tabs/tabsModel";
import type { AiDiffTab, Tab } from "../../workspace/tabs/types";
import { useActiveSpaceRoot } from "../../workspace/spaces/spacesStore";

const noop = () => {};

// The find box reaches a history tab through the same handle registry as editors.
function searchHandleFor(tabId: number, h: SearchHandle | null): void {
  if (!h) return registerEditorHandle(tabId, null);
  registerEditorHandle(tabId, {
    setQuery: h.setQuery,
    clearQuery: h.clearQuery,
    findNext: noop,
    findPrevious: noop,
    openSearch: noop,
    focus: noop,
    getSelection: () => null,
    getPath: () => "",
    reload: async () => false,
    save: async () => false,
    gotoLine: noop,
    undo: noop,
    redo: noop,
    triggerAiComplete: noop,
    triggerCodeComplete: noop,
    formatDocument: async () => {},
  });
}

function HistoryTab({ tab, tabs, active }: { tab: Tab & { kind: "git-history" }; tabs: TabsStore; active: boolean }) {
  const onSearchHandle = useCallback((h: SearchHandle | null) => searchHandleFor(tab.id, h), [tab.id]);
  return (
    <GitHistoryStack
      tabs={[tab]}
      activeId={active ? tab.id : null}
      onOpenCommitFile={(o) => tabs.getState().openCommitFileDiffTab(o)}
      onSearchHandle={onSearchHandle}
    />
  );
}

export function SourceControlTab({ tabs, active }: { tabs: TabsStore; active: boolean }) {
  const root = useActiveSpaceRoot();
  const sc = useSourceControl(root, true);
  // Coming back to the panel shows fresh state.
  useEffect(() => {
    if (active) void sc.scm.refresh().catch(() => {});
  }, [active, sc.scm]);
  const repoRoot = sc.repo?.repoRoot ?? null;
  if (!root || (sc.loaded && !sc.hasRepo && !sc.localError && !sc.isLoading))
    return (
      <div className="tv-side-empty" data-no-git-repository>
        No Git repository found in active workspace.
      </div>
    );
  return (
    <SourceControlPanel
      open
      sourceControl={sc}
      onOpenGitGraph={repoRoot ? () => tabs.getState().openCommitHistoryTab({ repoRoot, branch: sc.status?.branch }) : undefined}
      onOpenDiff={(o) =>
        tabs.getState().openGitDiffTab({ path: o.path, repoRoot: o.repoRoot, mode: o.mode, ...(o.originalPath ? { originalPath: o.originalPath } : {}) })
      }
      onOpenCommitFile={(o) => tabs.getState().openCommitFileDiffTab(o)}
      onOpenFile={(path) => void openEditorFile(path)}
      onRevealFile={(path) => void revealItemInDir(path).catch(() => {})}
    />
  );
}

// The view of a tab of these kinds, or undefined for any other kind.
export function reviewGitTabView(tab: Tab, tabs: TabsStore, active: boolean): ReactNode | undefined {
  switch (tab.kind) {
    case "review-diff":
      return <ReviewDiffStack tabs={[tab]} activeId={active ? tab.id : null} onResolved={(id) => void requestTabClose(tabs, id)} />;
    case "ai-diff": {
      const answers = aiDiffAnswers({
        closeTab: (approvalId) => {
          const t = tabs.getState().tabs.find((x): x is AiDiffTab => x.kind === "ai-diff" && x.approvalId === approvalId);
          if (t) void requestTabClose(tabs, t.id);
        },
        setStatus: (approvalId, status) => tabs.getState().setAiDiffStatus(approvalId, status),
        tabOf: (approvalId) => tabs.getState().tabs.find((x): x is AiDiffTab => x.kind === "ai-diff" && x.approvalId === approvalId),
      });
      return (
        <AiDiffStack
          tabs={[tab]}
          activeId={tab.id}
          onAccept={answers.onAccept}
          onReject={answers.onReject}
          onRestoreReview={(r) =>
            tabs.getState().openCheckpointRestoreTab({
              path: r.path,
              originalContent: r.originalContent,
              proposedContent: r.proposedContent,
              checkpointId: r.checkpointId,
              isNewFile: r.isNewFile,
            })
          }
        />
      );
    }
    case "git-history":
      return <HistoryTab tab={tab} tabs={tabs} active={active} />;
    case "git-diff":
    case "git-commit-file":
      return <GitDiffStack tabs={[tab]} activeId={tab.id} />;
    case "panel":
      return tab.view === "source-control" ? <SourceControlTab tabs={tabs} active={active} /> : undefined;
    default:
      return undefined;
  }
}
