import { expect, test } from "vitest";

import { flattenRows } from "./rows";
import type { TreeState } from "./treeModel";

test("rows go depth-first in listed order, with ignored folders dimming what they hold", () => {
  const state: TreeState = {
    root: "/r",
    nodes: new Map([
      [
        "/r",
        {
          status: "loaded",
          entries: [
            { name: "b", kind: "dir", gitignored: true },
            { name: "a.txt", kind: "file" },
            { name: "c", kind: "dir" },
          ],
        },
      ],
      ["/r/b", { status: "loaded", entries: [{ name: "x", kind: "file" }] }],
      ["/r/c", { status: "loading" }],
    ]),
    expanded: new Set(["/r/b", "/r/c"]),
    pendingCreate: { parentPath: "/r/b", kind: "file" },
    renaming: "/r/a.txt",
    watched: new Set(),
  };
  expect(flattenRows(state).map((r) => [r.kind, "path" in r ? r.path : r.parentPath, r.depth, r.kind === "entry" ? r.ignored : null])).toEqual([
    ["entry", "/r/b", 0, true],
    ["pending", "/r/b", 1, null],
    ["entry", "/r/b/x", 1, true],
    ["rename", "/r/a.txt", 0, null],
    ["entry", "/r/c", 0, false],
    ["status", "/r/c", 1, null],
  ]);
});
