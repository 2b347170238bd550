// The folder a space works in: the explorer's root, and where a new terminal starts. The home
// folder never counts as a root: a space "rooted" at home has no folder of its own.
import { leafCwd } from "../panes/paneTree";
import type { Tab } from "../tabs/types";
import { DEFAULT_SPACE_ID } from "./spacesStore";

const folderKey = (f: string) =>
  f
    .replace(/\\/g, "/")
    .replace(/(.)\/+$/, "$1")
    .toLowerCase();
const same = (a: string, b: string) => folderKey(a) === folderKey(b);

export interface ExplorerRootInput {
  activeTab: Tab | null;
  home: string | null;
  spaceId: string | null;
  spaceRoot: string | null;
  spaceLastCwd: string | null;
}

export interface ExplorerRoot {
  explorerRoot: string | null;
  inheritedCwdForNewTab(): string | undefined;
}

export function resolveExplorerRoot({ activeTab, home, spaceId, spaceRoot, spaceLastCwd }: ExplorerRootInput): ExplorerRoot {
  const notHome = (folder: string | null | undefined) => (folder && !(home && same(folder, home)) ? folder : null);
  const root = notHome(spaceRoot);
  const paneFolder = activeTab?.kind === "terminal" ? (leafCwd(activeTab.paneTree, activeTab.activeLeafId) ?? activeTab.cwd ?? null) : null;
  const chosen = root ?? paneFolder ?? notHome(spaceLastCwd);
  const defaultWithoutRoot = spaceId === DEFAULT_SPACE_ID && !root;
  return {
    explorerRoot: defaultWithoutRoot || !notHome(chosen) ? null : chosen,
    inheritedCwdForNewTab: () => chosen ?? home ?? undefined,
  };
}

// The workspace root the chat's agent works in: the space's root, unless there is none or it is
// the home folder.
export function agentWorkspaceRoot(spaceRoot: string | null, home: string | null): string | null {
  return spaceRoot && !(home && same(spaceRoot, home)) ? spaceRoot : null;
}

// The agent's working folder: the candidate (the active pane's folder, or the explorer's root)
// when it lies inside the workspace root or is it, else the root; none without a root. Inside
// is decided at a separator boundary, so "/a/bc" is not inside "/a/b".
export function agentWorkingFolder(candidate: string | null, root: string | null): string | null {
  if (!root) return null;
  if (!candidate) return root;
  const c = folderKey(candidate);
  const r = folderKey(root);
  return c === r || c.startsWith(r.endsWith("/") ? r : `${r}/`) ? candidate : root;
}
