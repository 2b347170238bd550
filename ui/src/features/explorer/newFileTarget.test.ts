import { describe, expect, test } from "vitest";

import { newFileTarget } from "./newFileTarget";

describe("the New file dialog's target", () => {
  test.each([
    ["a/b.ts", { path: "/w/a/b.ts" }],
    ["  new.ts ", { path: "/w/new.ts" }],
    ["/w/new.ts", { path: "/w/new.ts" }],
    ["/etc/x", { error: "Path must be relative" }],
    ["../x", { error: "Path must be relative" }],
    ["a/../../x", { error: "Path must be relative" }],
    ["/w/../x", { error: "Path must be relative" }],
    ["/wx/new.ts", { error: "Path must be relative" }],
    ["/w", { error: "Path must be relative" }],
    ["   ", { error: "Name is required" }],
  ])("%j → %j", (name, target) => expect(newFileTarget("/w/", name)).toEqual(target));

  test("without a root nothing is created", () => expect(newFileTarget(null, "x.ts")).toEqual({ error: "No workspace root" }));
});
