import { describe, expect, it } from "vitest";

import { restoreFromCheckpoint, undoCheckpointRestore, type CheckpointPort } from "./checkpointRestore";

function disk(files: Record<string, string>, restored: Record<string, string>) {
  const writes: string[] = [];
  const port: CheckpointPort & { write(path: string, text: string): Promise<unknown> } = {
    list: async () => [],
    restore: async () => (Object.assign(files, restored), Object.keys(restored).length),
    readText: async (path) => files[path] ?? null,
    write: async (path, text) => (writes.push(path), (files[path] = text)),
  };
  return { port, writes, files };
}

describe("restoring from a checkpoint", () => {
  it("hands on the change of the shown file", async () => {
    const { port } = disk({ "/w/a.ts": "now" }, { "/w/a.ts": "then" });
    expect(await restoreFromCheckpoint(port, { sessionId: "s", checkpointId: "c1", path: "/w/a.ts" })).toEqual({
      path: "/w/a.ts",
      originalContent: "now",
      proposedContent: "then",
      checkpointId: "c1",
      filesRestored: 1,
      isNewFile: false,
    });
  });

  it("opens nothing when the shown file did not change", async () => {
    const { port } = disk({ "/w/a.ts": "same" }, { "/w/b.ts": "other" });
    expect(await restoreFromCheckpoint(port, { sessionId: "s", checkpointId: "c1", path: "/w/a.ts" })).toBeNull();
  });

  it("undoes a restore only while the file holds what the restore wrote", async () => {
    const { port, writes, files } = disk({ "/w/a.ts": "then" }, {});
    const tab = { path: "/w/a.ts", originalContent: "now", proposedContent: "then" };
    files["/w/a.ts"] = "edited by the user";
    expect(await undoCheckpointRestore(port, tab)).toBe(false);
    expect(writes).toEqual([]);
    files["/w/a.ts"] = "then";
    expect(await undoCheckpointRestore(port, tab)).toBe(true);
    expect(files["/w/a.ts"]).toBe("now");
  });
});
