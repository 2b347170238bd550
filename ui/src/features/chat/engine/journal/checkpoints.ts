// The file checkpoints of a chat session: a thin client over the back end's checkpoint
// store, and the one-line summary the restore menu shows for a checkpoint.
import { native } from "../../../../platform/native/native";
import type { CheckpointSummary } from "../../../../platform/native/replies/checkpoint";

export type { CheckpointSummary };

export const checkpoints = {
  snapshot: (sessionId: string, paths: string[]) => native.checkpointSnapshot(sessionId, paths),
  list: (sessionId: string) => native.checkpointList(sessionId),
  restore: (sessionId: string, id: string) => native.checkpointRestore(sessionId, id),
  remove: (sessionId: string, id: string) => native.checkpointDelete(sessionId, id),
};

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const two = (n: number) => String(n).padStart(2, "0");

export function localStamp(at: Date): string {
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

function dateText(createdAt: string): string {
  const at = new Date(createdAt);
  return Number.isNaN(at.getTime()) ? createdAt : localStamp(at);
}

export function checkpointSummaryLine(summary: Pick<CheckpointSummary, "created_at" | "file_count" | "total_bytes">): string {
  const files = `${summary.file_count} file${summary.file_count === 1 ? "" : "s"}`;
  return `${files} · ${sizeText(summary.total_bytes)} · ${dateText(summary.created_at)}`;
}
