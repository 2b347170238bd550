// Opening a file reference of a text (chat answers, tables, artifact lists) in the editor,
// resolved against the active space's root.
import { joinWorkspacePath } from "../../kit/actions/fileRefs";
import { useSpacesStore } from "../spaces/spacesStore";
import { openEditorFile } from "./openers";

export function resolveInActiveSpace(path: string): string {
  const s = useSpacesStore.getState();
  const root = s.spaces.find((x) => x.id === s.activeId)?.root ?? "";
  return joinWorkspacePath(root, path);
}

// Opens the reference as a pinned editor tab of the frame.
export function openFileLink(path: string): void {
  openEditorFile(resolveInActiveSpace(path), true);
}
