import { describe, expect, it, vi } from "vitest";

import { announceGitChange, onGitChange } from "./gitChanges";

describe("git change signal", () => {
  it.each([
    ["the repository itself", "/home/a/repo", true],
    ["a folder inside it", "/home/a/repo/src/lib", true],
    ["a folder holding it", "/home/a", true],
    ["a trailing slash or backslashes", "\\home\\a\\repo\\", true],
    ["a sibling sharing the prefix", "/home/a/repo-two", false],
    ["another repository", "/home/b/repo", false],
    ["no folder", "", false],
  ])("a change of %s reaches the view", (_name, changed, reached) => {
    const seen = vi.fn();
    const stop = onGitChange("/home/a/repo", seen);
    announceGitChange(changed);
    stop();
    announceGitChange("/home/a/repo");
    expect(seen).toHaveBeenCalledTimes(reached ? 1 : 0);
  });

  it("lets a view stop listening while a change is being told", () => {
    const second = vi.fn();
    let stopSecond = () => {};
    const stopFirst = onGitChange("/r", () => stopSecond());
    stopSecond = onGitChange("/r", second);
    announceGitChange("/r");
    stopFirst();
    expect(second).not.toHaveBeenCalled();
  });
});
