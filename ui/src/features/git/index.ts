// What other parts use of the git views: the history and diff tabs, the compact graph of the
// source-control panel and the diff cache it keeps current.
export { GitHistoryStack, type SearchHandle, type OpenCommitFile } from "./GitHistoryStack";
export { GitDiffStack } from "./GitDiffStack";
export { CompactGraph } from "./CompactGraph";
export { diffCache } from "./diffCache";
