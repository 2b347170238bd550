import { describe, expect, it } from "vitest";

import {
  discardStatus,
  fileEntries,
  groupEntries,
  headerCheckState,
  stageStatus,
  statusCode,
  unstageStatus,
  type ChangedFile,
  type RepoStatus,
} from "./status";

// A file from its two porcelain letters, the way the back end reports it.
function file(path: string, xy: string, o: Partial<ChangedFile> = {}): ChangedFile {
  const [x, y] = [xy[0]!, xy[1]!];
  const untracked = xy === "??";
  return {
    path,
    originalPath: null,
    indexStatus: untracked ? " " : x,
    worktreeStatus: y,
    staged: !untracked && x !== " ",
    unstaged: !untracked && y !== " ",
    untracked,
    statusLabel: "",
    ...o,
  };
}
const status = (...changedFiles: ChangedFile[]): RepoStatus => ({
  repoRoot: "/repo",
  truncated: false,
  branch: "main",
  upstream: "origin/main",
  isDetached: false,
  ahead: 0,
  behind: 0,
  changedFiles,
});
// Each file as "path XY(flags)", flags s staged, u unstaged, ? untracked.
const brief = (s: RepoStatus) =>
  s.changedFiles.map(
    (f) =>
      `${f.originalPath ? `${f.originalPath}->` : ""}${f.path} ${f.indexStatus}${f.worktreeStatus} ${f.staged ? "s" : ""}${f.unstaged ? "u" : ""}${f.untracked ? "?" : ""}`,
  );

describe("status letters", () => {
  it.each([
    ["??", "-", "U"],
    ["M ", "+", "M"],
    [" M", "-", "M"],
    ["A ", "+", "A"],
    [" D", "-", "D"],
    ["MD", "+", "M"],
    ["MD", "-", "D"],
    ["R ", "+", "R"],
    ["C ", "+", "R"],
    ["UU", "-", "U"],
    ["T ", "+", "T"],
    [" t", "-", "T"],
    ["M ", "-", "M"],
    ["  ", "+", "M"],
  ] as const)("%j on side %s is %s", (xy, side, code) => {
    expect(statusCode(file("f", xy), side)).toBe(code);
  });
});

describe("entries", () => {
  it("lists each side, one entry per file, and the header's state", () => {
    const s = status(file("both.ts", "MM"), file("staged.ts", "A "), file("new.ts", "??"));
    const { staged, unstaged } = groupEntries(s);
    expect(staged.map((e) => e.key)).toEqual(["+:both.ts", "+:staged.ts"]);
    expect(unstaged.map((e) => `${e.key} ${e.statusCode}`)).toEqual(["-:both.ts M", "-:new.ts U"]);
    expect(fileEntries(s).map((e) => `${e.path} ${e.statusCode} ${e.checkState}`)).toEqual([
      "both.ts M indeterminate",
      "staged.ts A checked",
      "new.ts U unchecked",
    ]);
    expect(headerCheckState(fileEntries(s))).toBe("indeterminate");
    expect(headerCheckState(fileEntries(status(file("a", "M "))))).toBe("checked");
    expect(headerCheckState(fileEntries(status(file("a", " M"))))).toBe("unchecked");
    expect(headerCheckState([])).toBe("unchecked");
  });
});

describe("changes shown at once", () => {
  const rename = file("new.ts", "RM", { originalPath: "old.ts", statusLabel: "Renamed" });
  it.each([
    ["staging a rename's unstaged side leaves it staged only", stageStatus, status(rename), ["new.ts"], ["old.ts->new.ts M  s"]],
    ["staging an untracked file", stageStatus, status(file("n.ts", "??")), ["n.ts"], ["n.ts ?  s"]],
    [
      "unstaging a rename gives the old path deleted and the new untracked",
      unstageStatus,
      status(file("new.ts", "R ", { originalPath: "old.ts" })),
      ["new.ts"],
      ["old.ts  D u", "new.ts  ? u?"],
    ],
    ["unstaging an added file makes it untracked", unstageStatus, status(file("a.ts", "A ")), ["a.ts"], ["a.ts  ? u?"]],
    ["unstaging a modified file", unstageStatus, status(file("m.ts", "MM")), ["m.ts"], ["m.ts  M u"]],
    ["discarding a staged and modified file keeps its staged change", discardStatus, status(file("m.ts", "MM")), ["m.ts"], ["m.ts M  s"]],
    ["discarding an untracked file removes it", discardStatus, status(file("n.ts", "??"), file("k.ts", " M")), ["n.ts"], ["k.ts  M u"]],
    ["files not named stay as they were", stageStatus, status(file("a", " M"), file("b", " M")), ["b"], ["a  M u", "b M  s"]],
  ])("%s", (_name, transform, before, paths, after) => {
    expect(brief(transform(before, paths))).toEqual(after);
  });

  it("labels the two halves of an unstaged rename", () => {
    const out = unstageStatus(status(file("new.ts", "R ", { originalPath: "old.ts" })), ["new.ts"]);
    expect(out.changedFiles.map((f) => [f.path, f.statusLabel, f.originalPath])).toEqual([
      ["old.ts", "Deleted", null],
      ["new.ts", "Untracked", null],
    ]);
  });
});
