import { expect, test } from "vitest";

import { buildDockWsUrl, isPathInsideWorkspace } from "./workspacePath";

test.each([
  ["/ws/a.txt", "/ws", true],
  ["/ws", "/ws/", true],
  ["a/b.txt", "/ws", true],
  ["../../etc/passwd", "/ws", false],
  ["a/../../ws2/x", "/ws", false],
  ["/ws2/x", "/ws", false],
  ["/ws/../etc", "/ws", false],
  ["C:\\WS\\a.txt", "c:/ws", true],
  ["c:/ws2/a.txt", "C:\\WS", false],
  ["//server/share/x", "//server/share", true],
  ["/WS/a.txt", "/ws", false],
  ["/ws/a\0b", "/ws", false],
  ["", "/ws", false],
  ["/etc/passwd", "/", false],
  ["c:/x", "c:/", false],
])("%j under %j → %s", (path, root, inside) => {
  expect(isPathInsideWorkspace(path, root)).toBe(inside);
});

test("the dock address turns the scheme to ws(s) and encodes id and token", () => {
  expect(buildDockWsUrl("https://api.example.test/", "r 1", "t&k")).toBe("wss://api.example.test/v1/runners/r%201/dock?token=t%26k");
  expect(buildDockWsUrl("http://127.0.0.1:9", "r", "t")).toBe("ws://127.0.0.1:9/v1/runners/r/dock?token=t");
});
