// The explorer's views, loaded on demand.
export { ExplorerStrip } from "./ExplorerStrip";
export { FileExplorer } from "./FileExplorer";
export { FilesPanel } from "./FilesPanel";
export { NewFileDialog } from "./NewFileDialog";
export { SearchPanel } from "./SearchPanel";
