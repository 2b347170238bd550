// Putting a file back from one of the session's checkpoints, from the agent diff pane. The
// file's text is read before and after; only a change is handed on, so the frame can open a
// tab whose reject undoes the restore.
import { native } from "../../platform/native";
import type { CheckpointSummary } from "../../platform/native/replies/checkpoint";
import { textOf } from "../../platform/native/replies/files";

export type CheckpointRow = CheckpointSummary;

export interface RestoredFile {
  path: string;
  originalContent: string;
  proposedContent: string;
  checkpointId: string;
  filesRestored: number;
  isNewFile: boolean;
}

export interface CheckpointPort {
  list(sessionId: string): Promise<CheckpointRow[]>;
  restore(sessionId: string, id: string): Promise<number>;
  readText(path: string): Promise<string | null>;
}

export async function restoreFromCheckpoint(port: CheckpointPort, o: { sessionId: string; checkpointId: string; path: string }): Promise<RestoredFile | null> {
  const before = await port.readText(o.path).catch(() => null);
  const filesRestored = await port.restore(o.sessionId, o.checkpointId);
  const after = await port.readText(o.path).catch(() => null);
  if (before === after) return null;
  return { path: o.path, originalContent: before ?? "", proposedContent: after ?? "", checkpointId: o.checkpointId, filesRestored, isNewFile: before === null };
}

// A restore tab's reject: the text from before the restore goes back, but only while the file
// still holds what the restore wrote, so a later edit is never overwritten.
export async function undoCheckpointRestore(
  port: Pick<CheckpointPort, "readText"> & { write(path: string, text: string): Promise<unknown> },
  tab: { path: string; originalContent: string; proposedContent: string },
): Promise<boolean> {
  try {
    const now = await port.readText(tab.path);
    if (now !== tab.proposedContent) return false;
    await port.write(tab.path, tab.originalContent);
    return true;
  } catch (error) {
    console.warn("undo checkpoint restore failed:", error);
    return false;
  }
}

export const nativeCheckpoints: CheckpointPort & { write(path: string, text: string): Promise<unknown> } = {
  list: (sessionId) => native.checkpointList(sessionId),
  restore: (sessionId, id) => native.checkpointRestore(sessionId, id),
  readText: async (path) => textOf(await native.readFile(path)),
  write: (path, text) => native.writeFile(path, text),
};
