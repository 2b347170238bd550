// Opening a file reference of a text (chat answers, tables, artifact lists) in the editor,
// resolved against the active space's root.
import { insideWorkspace, joinWorkspacePath } from "../../kit/actions/fileRefs";
import { activeSpaceRoot } from "../spaces/spacesStore";
import { openEditorFile } from "./openers";

export function resolveInActiveSpace(path: string): string {
  const root = activeSpaceRoot() ?? "";
  return joinWorkspacePath(root, path);
}

export const outsideWorkspaceQuestion = (path: string) => `Open ${path}? It is outside the workspace.`;

// Opens the reference as a pinned editor tab of the frame. A reference in a text that may come
// from a model ("/etc/shadow", "../../.ssh/id_rsa") that leads outside the workspace asks first.
export function openFileLink(path: string): void {
  const full = resolveInActiveSpace(path);
  if (!insideWorkspace(activeSpaceRoot() ?? "", full) && !window.confirm(outsideWorkspaceQuestion(full))) return;
  openEditorFile(full, true);
}
