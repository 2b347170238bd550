import { describe, expect, test } from "vitest";

import { dropFolderFor, moveTargetFolder, type DragHover } from "./dragTarget";

describe("moveTargetFolder", () => {
  const root = "/r";
  test.each<[source: string, hover: DragHover, expected: string | null]>([
    ["/r/a/x.txt", { path: "/r/b", isDir: true }, "/r/b"],
    ["/r/a/x.txt", { path: "/r/b/y.txt", isDir: false }, "/r/b"],
    ["/r/a/x.txt", "root", "/r"],
    ["/r/a/x.txt", null, null],
    // its own folder, directly or through a sibling file
    ["/r/a/x.txt", { path: "/r/a", isDir: true }, null],
    ["/r/a/x.txt", { path: "/r/a/z.txt", isDir: false }, null],
    ["/r/x.txt", "root", null],
    // a folder onto itself or anything inside it
    ["/r/a", { path: "/r/a", isDir: true }, null],
    ["/r/a", { path: "/r/a/sub", isDir: true }, null],
    ["/r/a", { path: "/r/a/sub/deep.txt", isDir: false }, null],
    // a sibling whose name starts the same is not inside
    ["/r/a", { path: "/r/ab", isDir: true }, "/r/ab"],
  ])("%s over %j → %s", (source, hover, expected) => {
    expect(moveTargetFolder(source, hover, root)).toBe(expected);
  });

  test("the root is no target without a root", () => {
    expect(dropFolderFor("root", null)).toBeNull();
  });
});
