// The `files` panel: the side pane shows the explorer strip beside it, so the panel itself
// only asks for a choice until a file is opened.
export function FilesPanel() {
  return (
    <div className="tv-files-panel" data-files-panel>
      <div className="tv-files-placeholder">Select a file from the explorer to inspect or edit it.</div>
    </div>
  );
}
