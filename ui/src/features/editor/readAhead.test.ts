// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from "vitest";

import { textFile } from "../../platform/testing/replies";
import { createTabsModel } from "../../workspace/tabs/tabsModel";
import type { TerminalPort } from "../../workspace/tabs/terminalPort";
import { followOpenedEditors, READ_AHEAD_MS, takeReadAhead } from "./readAhead";
import { DocumentSession, type FileAccess } from "./session";

function setup() {
  const port: TerminalPort = { dispose: vi.fn(), whenReady: async () => {}, submit: () => true, sleep: async () => {} };
  const store = createTabsModel({ terminal: port });
  const reads: string[] = [];
  const files = {
    readFile: async (path: string) => (reads.push(path), textFile(`text of ${path}`)),
  } as unknown as FileAccess;
  const stop = followOpenedEditors(store, files);
  return { m: () => store.getState(), reads, files, stop };
}

afterEach(() => {
  for (const path of ["/p/a.ts", "/p/b.ts"]) takeReadAhead(path);
  vi.useRealTimers();
});

describe("the read of an editor tab that is being opened", () => {
  test("starts for each new active editor tab only, and its first load takes it instead of reading", async () => {
    const { m, reads, files, stop } = setup();
    m().openNewTab();
    m().openFileTab("/p/a.ts", true);
    m().openFileTab("/p/b.ts", false);
    // Opening a file already in a tab only activates it.
    m().openFileTab("/p/a.ts", true);
    stop();
    m().openFileTab("/p/c.ts", true);
    expect(reads).toEqual(["/p/a.ts", "/p/b.ts"]);

    const session = new DocumentSession("/p/a.ts", files);
    await expect(session.load(takeReadAhead("/p/a.ts"))).resolves.toMatchObject({ kind: "ready", content: "text of /p/a.ts" });
    expect(reads).toEqual(["/p/a.ts", "/p/b.ts"]);
    // Taken once: a later load of the same file reads it again.
    expect(takeReadAhead("/p/a.ts")).toBeNull();
  });

  test("an answer no load takes in time is dropped", () => {
    vi.useFakeTimers();
    const { m, stop } = setup();
    m().openFileTab("/p/a.ts", true);
    m().openFileTab("/p/b.ts", true);
    stop();
    vi.advanceTimersByTime(READ_AHEAD_MS - 1);
    expect(takeReadAhead("/p/a.ts")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(takeReadAhead("/p/b.ts")).toBeNull();
  });
});
