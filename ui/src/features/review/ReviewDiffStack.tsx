// The review tabs of an agent run: Accept keeps the run's content, Reject (after the page's own
// question) puts the file back from the snapshot; each decision moves on to the next pending
// file. A tab of the
// run's review closes once its file is settled; review tabs opened from a chat's change summary
// are not part of a review and stay.
import { useEffect, useState } from "react";
import { useStore } from "zustand";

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
import type { ReviewDiffTab } from "../../workspace/tabs/types";
import { lastSegment } from "../../workspace/tabs/types";
import { AiDiffPane } from "./lazyAiDiffPane";
import { openCurrentReviewTab, REVIEW_KEY_PREFIX, reviewStore } from "./runReview";

export function ReviewDiffStack({ tabs, activeId, onResolved }: { tabs: readonly ReviewDiffTab[]; activeId: number | null; onResolved(tabId: number): void }) {
  const files = useStore(reviewStore, (s) => s.files);
  const error = useStore(reviewStore, (s) => s.error);
  const tab = tabs.find((t) => t.id === activeId) ?? null;
  const [asking, setAsking] = useState(false);
  const ofReview = !!tab && tab.reviewKey.startsWith(REVIEW_KEY_PREFIX);
  const pending = ofReview && files.some((f) => f.file === tab.path);
  useEffect(() => {
    if (tab && ofReview && !pending) onResolved(tab.id);
  }, [tab, ofReview, pending, onResolved]);
  if (!tab) return null;
  const decided = () => openCurrentReviewTab();
  const accept = () => {
    reviewStore.getState().acceptFile(tab.path);
    decided();
  };
  const reject = () => setAsking(true);
  const revert = async () => {
    setAsking(false);
    if (await reviewStore.getState().rejectFile(tab.path)) decided();
  };
  const question = (
    <AlertDialog open={asking} onOpenChange={setAsking}>
      <AlertDialogContent size="sm" data-review-reject-confirm>
        <AlertDialogHeader>
          <AlertDialogTitle>Reject changes?</AlertDialogTitle>
          <AlertDialogDescription>Revert {lastSegment(tab.path)} to its state before this run?</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <AlertDialogAction variant="destructive" onClick={() => void revert()}>
            Revert
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
  const canDecide = ofReview ? pending : false;
  if (tab.isBinary || tab.truncated)
    return (
      <div className="tv-review-pane" data-review-tab={tab.reviewKey}>
        <header className="tv-review-head">
          <span className="tv-review-path">{tab.path}</span>
          <span className="tv-review-spacer" />
          {canDecide && (
            <>
              <button onClick={reject} data-review-reject>
                Reject
              </button>
              <button onClick={accept} data-review-accept>
                Accept
              </button>
            </>
          )}
        </header>
        <p className="tv-muted tv-review-note">{tab.isBinary ? "Binary file — no text diff to show." : "File too large to show in full."}</p>
        {error && ofReview && <p className="tv-review-error">{error}</p>}
        {question}
      </div>
    );
  return (
    <div className="tv-review-stack" data-review-tab={tab.reviewKey}>
      {error && ofReview && (
        <p className="tv-review-error" data-review-error>
          {error}
        </p>
      )}
      <AiDiffPane
        path={tab.path}
        originalContent={tab.originalContent}
        proposedContent={tab.proposedContent}
        status={canDecide ? "pending" : tab.status === "pending" && !ofReview ? "approved" : tab.status}
        isNewFile={tab.isNewFile}
        onAccept={accept}
        onReject={reject}
      />
      {question}
    </div>
  );
}
