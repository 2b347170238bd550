// The `files` panel: the explorer strip beside a placeholder until a file is chosen.
import { FileExplorer, type FileExplorerProps } from "./FileExplorer";

export function FilesPanel(props: FileExplorerProps) {
  return (
    <div className="tv-files-panel" data-files-panel>
      <div className="tv-files-strip">
        <FileExplorer {...props} />
      </div>
      <div className="tv-files-placeholder">Select a file from the explorer to inspect or edit it.</div>
    </div>
  );
}
