import { describe, expect, test } from "vitest";

import type { Tab } from "../tabs/types";
import { agentWorkingFolder, agentWorkspaceRoot, resolveExplorerRoot, type ExplorerRootInput } from "./explorerRoot";

const terminal = (paneFolder: string | undefined, cwd?: string) =>
  ({ kind: "terminal", id: 1, cwd, activeLeafId: 2, paneTree: { kind: "leaf", id: 2, cwd: paneFolder } }) as unknown as Tab;
const editor = { kind: "editor", id: 3, path: "/p/a.ts" } as unknown as Tab;

const base: ExplorerRootInput = { activeTab: null, home: "/home/u", spaceId: "sp-1", spaceRoot: null, spaceLastCwd: null };

describe("resolveExplorerRoot", () => {
  test.each([
    // case, input, explorer root, folder of a new terminal
    ["the space root wins", { spaceRoot: "/w", activeTab: terminal("/t") }, "/w", "/w"],
    ["a root equal to home is ignored", { spaceRoot: "/Home/U/", activeTab: terminal("/t") }, "/t", "/t"],
    ["then the active pane's folder", { activeTab: terminal("/t", "/tab") }, "/t", "/t"],
    ["then the terminal tab's folder", { activeTab: terminal(undefined, "/tab") }, "/tab", "/tab"],
    ["then the space's last folder", { activeTab: editor, spaceLastCwd: "/last" }, "/last", "/last"],
    ["a last folder equal to home is ignored", { spaceLastCwd: "/home/u" }, null, "/home/u"],
    ["a pane at home shows no root", { activeTab: terminal("/home/u") }, null, "/home/u"],
    ["nothing: no root, new terminals at home", {}, null, "/home/u"],
    ["the default space without a root has none", { spaceId: "default", activeTab: terminal("/t") }, null, "/t"],
    ["the default space with a root has it", { spaceId: "default", spaceRoot: "/w" }, "/w", "/w"],
    ["backslashes compare as slashes", { home: "C:\\Users\\u", spaceRoot: "c:/users/u", spaceLastCwd: "D:\\x" }, "D:\\x", "D:\\x"],
  ])("%s", (_name, patch, root, cwd) => {
    const r = resolveExplorerRoot({ ...base, ...(patch as Partial<ExplorerRootInput>) });
    expect(r.explorerRoot).toBe(root);
    expect(r.inheritedCwdForNewTab()).toBe(cwd);
  });
});

describe("the agent's workspace root and working folder", () => {
  test.each([
    // space root, home, workspace root
    ["/w", "/home/u", "/w"],
    [null, "/home/u", null],
    ["/Home/U/", "/home/u", null],
    ["C:\\Users\\u", "c:/users/u", null],
    ["/home/u/p", "/home/u", "/home/u/p"],
  ])("root %s with home %s is %s", (spaceRoot, home, root) => expect(agentWorkspaceRoot(spaceRoot, home)).toBe(root));

  test.each([
    // candidate, root, working folder
    ["/w/src", "/w", "/w/src"],
    ["/w", "/w/", "/w"],
    ["/wx", "/w", "/w"],
    ["/elsewhere", "/w", "/w"],
    [null, "/w", "/w"],
    ["/w/src", null, null],
    ["/W/Src", "/w", "/W/Src"],
  ])("candidate %s under root %s is %s", (candidate, root, cwd) => expect(agentWorkingFolder(candidate, root)).toBe(cwd));
});
