// The explorer strip beside editor and Markdown tabs and the `files` panel. Collapsed, it takes
// no width and leaves an "Expand file explorer" button; the tree stays mounted meanwhile, so
// open folders and the selection come back with it.
import { Icon } from "../../kit/icons";
import { FileExplorer, type FileExplorerProps } from "./FileExplorer";
import { EXPLORER_STRIP_WIDTH } from "./strip";

export function ExplorerStrip({ collapsed, onToggleCollapsed, ...props }: FileExplorerProps & { collapsed: boolean; onToggleCollapsed: () => void }) {
  return (
    <>
      <div
        className="tv-files-strip"
        data-explorer-strip
        data-collapsed={collapsed || undefined}
        aria-hidden={collapsed || undefined}
        style={collapsed ? { width: 0, visibility: "hidden", borderRight: 0 } : { width: EXPLORER_STRIP_WIDTH }}
      >
        <FileExplorer {...props} onCollapse={onToggleCollapsed} />
      </div>
      {collapsed && (
        <button className="tv-files-expand" aria-label="Expand file explorer" title="Expand file explorer" onClick={onToggleCollapsed}>
          <Icon name="sidebar-open" />
        </button>
      )}
    </>
  );
}
