// Opening a file reference of a text (chat answers, tables, artifact lists) in the editor,
// resolved against the active space's root.
import { joinWorkspacePath } from "../../kit/actions/fileRefs";
import { activeSpaceRoot } from "../spaces/spacesStore";
import { openEditorFile } from "./openers";

export function resolveInActiveSpace(path: string): string {
  const root = activeSpaceRoot() ?? "";
  return joinWorkspacePath(root, path);
}

// Opens the reference as a pinned editor tab of the frame.
export function openFileLink(path: string): void {
  openEditorFile(resolveInActiveSpace(path), true);
}
