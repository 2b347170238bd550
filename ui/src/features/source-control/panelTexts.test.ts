import { describe, expect, it } from "vitest";

import type { GroupEntry, RepoStatus } from "./status";
import { discardQuestion, pushHint } from "./usePanel";

const entry = (path: string): GroupEntry => ({
  key: `-:${path}`,
  path,
  mode: "-",
  indexStatus: " ",
  worktreeStatus: "M",
  statusLabel: "",
  statusCode: "M",
  originalPath: null,
  untracked: false,
});
const status = (o: Partial<RepoStatus>): RepoStatus => ({
  repoRoot: "/repo",
  truncated: false,
  branch: "main",
  upstream: "origin/main",
  isDetached: false,
  ahead: 0,
  behind: 0,
  changedFiles: [],
  ...o,
});

describe("panel texts", () => {
  it.each([
    [{ scope: "single", entry: entry("src/a.ts") }, 'Discard changes in "src/a.ts"? This cannot be undone.'],
    [{ scope: "folder", label: "src", entries: [entry("src/a.ts")] }, 'Discard changes in 1 file under "src"? This cannot be undone.'],
    [{ scope: "folder", label: "src", entries: [entry("a"), entry("b")] }, 'Discard changes in 2 files under "src"? This cannot be undone.'],
    [{ scope: "all", entries: [entry("a")] }, "This will discard 1 unstaged file and cannot be undone."],
    [{ scope: "all", entries: [entry("a"), entry("b"), entry("c")] }, "This will discard 3 unstaged files and cannot be undone."],
  ] as const)("discard question %#", (pending, text) => {
    expect(discardQuestion(pending as Parameters<typeof discardQuestion>[0])).toBe(text);
  });

  it.each([
    [null, "Push is unavailable right now."],
    [status({ upstream: null }), "Configure or publish this branch in the terminal to enable push in this iteration."],
    [status({ behind: 1, ahead: 2 }), "Pull remote changes before pushing local commits."],
    [status({}), "No local commits to push to origin/main."],
    [status({ ahead: 2 }), "Pushes to origin/main."],
  ])("push hint %#", (s, hint) => {
    expect(pushHint(s)).toBe(hint);
  });
});
