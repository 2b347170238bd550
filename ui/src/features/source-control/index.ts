// What the frame uses of source control: the panel, the hook that loads a folder's repository
// state, and the changed-file count the side pane's picker shows.
export { SourceControlPanel } from "./SourceControlPanel";
export { useSourceControl } from "./useSourceControl";
