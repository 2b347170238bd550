// The agent's proposed file edits waiting for approval, and the restore tabs a checkpoint
// restore opens. A proposal is answered through the chat's approval responder; a restore tab's
// accept keeps the restore, and its reject puts the earlier text back while the file still holds
// what the restore wrote.
import { useStore } from "zustand";

import type { AiDiffTab } from "../../workspace/tabs/types";
import { useChatStore } from "../chat";
import { AiDiffPane } from "./lazyAiDiffPane";
import { nativeCheckpoints, undoCheckpointRestore, type RestoredFile } from "./checkpointRestore";

export const RESTORE_APPROVAL_PREFIX = "checkpoint-restore:";

export function AiDiffStack({
  tabs,
  activeId,
  onAccept,
  onReject,
  onRestoreReview,
}: {
  tabs: readonly AiDiffTab[];
  activeId: number | null;
  onAccept(approvalId: string): void;
  onReject(approvalId: string): void;
  onRestoreReview(restored: RestoredFile): void;
}) {
  const sessionId = useStore(useChatStore, (s) => s.activeSessionId);
  const tab = tabs.find((t) => t.id === activeId);
  if (!tab) return null;
  return (
    <AiDiffPane
      path={tab.path}
      originalContent={tab.originalContent}
      proposedContent={tab.proposedContent}
      status={tab.status}
      isNewFile={tab.isNewFile}
      onAccept={() => onAccept(tab.approvalId)}
      onReject={() => onReject(tab.approvalId)}
      sessionId={sessionId}
      onRestoreReview={onRestoreReview}
    />
  );
}

// What the tab host answers for an ai-diff tab.
export function aiDiffAnswers(o: {
  closeTab(approvalId: string): void;
  setStatus(approvalId: string, status: string): void;
  tabOf(approvalId: string): AiDiffTab | undefined;
}) {
  const respond = (approvalId: string, approved: boolean) => {
    if (approvalId.startsWith(RESTORE_APPROVAL_PREFIX)) {
      const tab = o.tabOf(approvalId);
      if (approved || !tab) return o.closeTab(approvalId);
      void undoCheckpointRestore(nativeCheckpoints, tab).finally(() => o.closeTab(approvalId));
      return;
    }
    o.setStatus(approvalId, approved ? "approved" : "rejected");
    useChatStore.getState().respondToApproval(approvalId, approved, false, false);
  };
  return { onAccept: (id: string) => respond(id, true), onReject: (id: string) => respond(id, false) };
}
