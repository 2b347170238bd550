// The file explorer: the tree model, its views and the path helpers other features share.
// The views are heavy (icon sets); import them lazily through `loadExplorerViews`.
export { normalizePath, parentPath, joinPath, relativePath } from "./paths";
export { EXPLORER_STRIP_WIDTH } from "./strip";
export { createContentSearch, type ContentSearchState } from "./contentSearch";
export type { FileExplorerProps } from "./FileExplorer";
export const loadExplorerViews = () => import("./views");
