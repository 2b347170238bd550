import { lazyView } from "../../kit/controls/lazyView";

// The editor and its language machinery are a large part of the page's script that no first view
// needs: the pane loads when the first editor tab is drawn.
export const EditorPane = lazyView(() => import("./EditorPane").then((m) => ({ default: m.EditorPane })));
export type { EditorPaneProps } from "./EditorPane";
export { useEditorReloads, useWatchedEditorFolders } from "./reloads";
export { useDiffLook } from "./diffLook";
export { acquireHeadlessSession, type HeadlessSession } from "./lsp/manager";
export { BUILTIN_FORMATTERS } from "./formatters";
