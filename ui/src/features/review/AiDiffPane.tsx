// One proposed or finished change of a file as a unified diff: its status, counts, Accept and
// Reject while pending, and, for a chat session, putting the file back from a checkpoint.
import { useMemo, useState } from "react";

import { changedLineCounts, UnifiedDiff } from "../../kit/diff/UnifiedDiff";
import { Badge, Button, Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { checkpointSummaryLine } from "../chat";
import { useDiffLook } from "../editor";
import { nativeCheckpoints, restoreFromCheckpoint, type CheckpointRow, type RestoredFile } from "./checkpointRestore";
import "./review.css";
import { errorText } from "../../platform/strings";

const STATUS: Record<string, { word: string; variant: "outline" | "secondary" | "destructive" }> = {
  pending: { word: "Pending review", variant: "outline" },
  approved: { word: "Applied", variant: "secondary" },
  rejected: { word: "Rejected", variant: "destructive" },
};

export interface AiDiffPaneProps {
  path: string;
  originalContent: string;
  proposedContent: string;
  status: string;
  isNewFile: boolean;
  onAccept(): void;
  onReject(): void;
  sessionId?: string | null;
  onRestoreReview?: (restored: RestoredFile) => void;
}

function CheckpointMenu({ sessionId, path, onRestored }: { sessionId: string; path: string; onRestored: (r: RestoredFile) => void }) {
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState<CheckpointRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const load = () => {
    setRows(null);
    setError(null);
    nativeCheckpoints
      .list(sessionId)
      .then(setRows)
      .catch((e) => setError(errorText(e)));
  };
  const choose = async (id: string) => {
    setBusy(id);
    setError(null);
    try {
      const restored = await restoreFromCheckpoint(nativeCheckpoints, { sessionId, checkpointId: id, path });
      setOpen(false);
      if (restored) onRestored(restored);
    } catch (e) {
      setError(`Restore failed: ${errorText(e)}`);
    } finally {
      setBusy(null);
    }
  };
  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (next) load();
      }}
    >
      <PopoverTrigger asChild>
        <Button variant="ghost" size="xs" title="Restore from checkpoint">
          Restore
        </Button>
      </PopoverTrigger>
      <PopoverContent className="tv-review-checkpoints">
        <strong>Restore to checkpoint</strong>
        {error ? (
          <div className="tv-review-error">
            {error}{" "}
            <Button size="xs" onClick={load}>
              Retry
            </Button>
          </div>
        ) : rows === null ? (
          <div className="tv-muted">Loading checkpoints...</div>
        ) : rows.length === 0 ? (
          <div className="tv-muted">No checkpoints for this session.</div>
        ) : (
          rows.map((r) => (
            <button key={r.id} disabled={busy !== null} onClick={() => void choose(r.id)}>
              <code>{r.id}</code> <span className="tv-muted">{checkpointSummaryLine(r)}</span>
            </button>
          ))
        )}
      </PopoverContent>
    </Popover>
  );
}

export function AiDiffPane(p: AiDiffPaneProps) {
  const counts = useMemo(() => changedLineCounts(p.originalContent, p.proposedContent), [p.originalContent, p.proposedContent]);
  const look = useDiffLook(p.path);
  const status = STATUS[p.status] ?? STATUS.pending!;
  return (
    <div className="tv-review-pane" data-ai-diff-pane data-path={p.path}>
      <header className="tv-review-head">
        <Badge variant={status.variant}>{status.word}</Badge>
        {p.isNewFile && <Badge variant="outline">New file</Badge>}
        <span className="tv-review-path" title={p.path}>
          {p.path}
        </span>
        <span className="tv-review-add">+{counts.added}</span>
        <span className="tv-review-del">−{counts.removed}</span>
        <span className="tv-review-spacer" />
        {p.sessionId && p.onRestoreReview && <CheckpointMenu sessionId={p.sessionId} path={p.path} onRestored={p.onRestoreReview} />}
        {p.status === "pending" && (
          <>
            <Button size="xs" variant="outline" onClick={p.onReject} data-review-reject>
              Reject
            </Button>
            <Button size="xs" onClick={p.onAccept} data-review-accept>
              Accept
            </Button>
          </>
        )}
      </header>
      <div className="tv-review-body">
        <UnifiedDiff original={p.originalContent} modified={p.proposedContent} language={look.language} scheme={look.scheme} />
      </div>
    </div>
  );
}
