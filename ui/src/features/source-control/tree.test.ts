import { describe, expect, it } from "vitest";

import type { FileEntry } from "./status";
import { buildTree, type TreeRow } from "./tree";

const entry = (path: string, checkState: FileEntry["checkState"] = "unchecked"): FileEntry => ({
  key: path,
  path,
  originalPath: null,
  statusCode: "M",
  statusLabel: "",
  checkState,
  staged: checkState !== "unchecked",
  unstaged: checkState !== "checked",
  untracked: false,
});
const show = (rows: TreeRow[]) =>
  rows.map((r) => `${"  ".repeat(r.depth)}${r.kind === "folder" ? `${r.name}/ (${r.fileCount}) ${r.checkState}` : r.file.path}`);

describe("the changes as a tree", () => {
  const files = [entry("src/deep/only/a.ts", "checked"), entry("Zeta.md"), entry("src/b.ts"), entry("alpha.md"), entry("src/Éclair.ts", "checked")];

  it("joins single-child chains, lists folders first and sorts ignoring case and accents", () => {
    expect(show(buildTree(files, "tree", new Set()).rows)).toEqual([
      "src/ (3) indeterminate",
      "  deep/only/ (1) checked",
      "    src/deep/only/a.ts",
      "  src/b.ts",
      "  src/Éclair.ts",
      "alpha.md",
      "Zeta.md",
    ]);
  });

  it("hides what a collapsed folder holds, and lists flat in list view", () => {
    expect(show(buildTree(files, "tree", new Set(["src"])).rows)).toEqual(["src/ (3) indeterminate", "alpha.md", "Zeta.md"]);
    expect(buildTree(files, "list", new Set()).rows.map((r) => r.kind)).toEqual(["file", "file", "file", "file", "file"]);
  });
});
