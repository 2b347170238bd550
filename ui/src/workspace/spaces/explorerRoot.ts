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
