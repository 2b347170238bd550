export { EditorPane, type EditorPaneProps } from "./EditorPane";
export { useEditorReloads, useWatchedEditorFolders } from "./reloads";
export { useDiffLook } from "./diffLook";
export { acquireHeadlessSession, type HeadlessSession } from "./lsp/manager";
export { BUILTIN_FORMATTERS } from "./formatters";
