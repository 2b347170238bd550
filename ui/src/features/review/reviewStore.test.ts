import { describe, expect, it, vi } from "vitest";

import { createReviewStore, type FileStamp, type ReviewFile, type ReviewPort } from "./reviewStore";
import { openRunReview, reviewKeyOf } from "./runReview";

// A facade that records every call and answers from a small in-memory disk.
function recordedPort(disk: Record<string, string | null> = {}, stamps: Record<string, FileStamp | null> = {}) {
  const calls: string[] = [];
  const port: ReviewPort = {
    savePending: async (ws, hash, sid) => void calls.push(`save ${ws} ${hash} ${sid}`),
    clearPending: async (ws) => void calls.push(`clear ${ws}`),
    readText: async (path) => {
      calls.push(`read ${path}`);
      if (!(path in disk)) throw new Error("No such file or directory (os error 2)");
      return disk[path]!;
    },
    stamp: async (path) => (calls.push(`stat ${path}`), stamps[path] ?? null),
    restoreFile: async (ws, hash, file) => {
      calls.push(`restore ${ws} ${hash} ${file}`);
      if (file === "locked.ts") throw new Error("index.lock exists");
    },
  };
  return { port, calls };
}

const entry = (file: string, o: Partial<ReviewFile> = {}): ReviewFile => ({
  file,
  originalContent: "old\n",
  modifiedContent: "new\n",
  truncated: false,
  isBinary: false,
  additions: 1,
  deletions: 1,
  ...o,
});

function openReview(port: ReviewPort, files: ReviewFile[]) {
  const store = createReviewStore(port);
  store.getState().show({ hash: "h1", workspace: "/ws/", sessionId: "s1" });
  store.getState().replaceFiles(files);
  return store;
}

describe("rejecting a file", () => {
  const stamp = { size: 300_000, mtime: 1000 };
  it.each([
    ["a text file still as the run left it reverts", entry("a.ts"), { "/ws/a.ts": "new\n" }, {}, true],
    ["a text file edited after the run is refused", entry("a.ts"), { "/ws/a.ts": "mine\n" }, {}, false],
    ["an unreadable file does not stop the revert", entry("a.ts"), {}, {}, true],
    ["a truncated file whose size changed is refused", entry("big.log", { truncated: true, stamp }), {}, { "/ws/big.log": { ...stamp, size: 300_001 } }, false],
    ["a binary file touched since filling is refused", entry("x.png", { isBinary: true, stamp }), {}, { "/ws/x.png": { ...stamp, mtime: 2000 } }, false],
    ["a truncated file as it was when filled reverts", entry("big.log", { truncated: true, stamp }), {}, { "/ws/big.log": stamp }, true],
    ["a binary file the run deleted and the user made again is refused", entry("x.png", { isBinary: true, stamp: null }), {}, { "/ws/x.png": stamp }, false],
  ])("%s", async (_name, file, disk, stamps, reverted) => {
    const { port, calls } = recordedPort(disk, stamps);
    const store = openReview(port, [file, entry("other.ts")]);
    expect(await store.getState().rejectFile(file.file)).toBe(reverted);
    const s = store.getState();
    expect(calls.some((c) => c.startsWith("restore "))).toBe(reverted);
    expect(s.files.map((f) => f.file).includes(file.file)).toBe(!reverted);
    expect(s.error).toBe(reverted ? null : `Not reverting ${file.file} — it changed after the run finished. Review it manually.`);
    expect(s.reviewedCount).toBe(reverted ? 1 : 0);
  });

  it("reports a failed restore and keeps the file pending", async () => {
    const { port } = recordedPort({ "/ws/locked.ts": "new\n" });
    const store = openReview(port, [entry("locked.ts")]);
    expect(await store.getState().rejectFile("locked.ts")).toBe(false);
    expect(store.getState().error).toBe("Failed to revert locked.ts: index.lock exists");
    expect(store.getState().files).toHaveLength(1);
  });

  it("answers false for a file that is not pending or without a snapshot", async () => {
    const { port, calls } = recordedPort();
    const store = createReviewStore(port);
    store.getState().replaceFiles([entry("a.ts")]);
    expect(await store.getState().rejectFile("a.ts")).toBe(false);
    expect(
      await openReview(port, [entry("a.ts")])
        .getState()
        .rejectFile("b.ts"),
    ).toBe(false);
    expect(calls.filter((c) => c.startsWith("restore"))).toEqual([]);
  });

  it("reads the file under the workspace with its separators mended", async () => {
    const { port, calls } = recordedPort({ "/ws/src/a.ts": "new\n" });
    const store = openReview(port, [entry("\\src\\a.ts")]);
    await store.getState().rejectFile("\\src\\a.ts");
    expect(calls).toContain("read /ws/src/a.ts");
  });
});

describe("the review's course", () => {
  it("records the pending review on show and clears it with acceptAll", async () => {
    const { port, calls } = recordedPort();
    const store = openReview(port, [entry("a.ts"), entry("b.ts")]);
    expect(calls).toEqual(["save /ws/ h1 s1"]);
    store.getState().acceptAll();
    await Promise.resolve();
    expect(store.getState()).toMatchObject({ files: [], currentIndex: 0, reviewedCount: 2, totalCount: 2 });
    expect(calls.at(-1)).toBe("clear /ws/");
  });

  it.each([
    ["before the focus moves it up by one", ["a", "b", "c"], 2, "a", 1],
    ["at the focus keeps the position", ["a", "b", "c"], 1, "b", 1],
    ["at the end clamps to the new last", ["a", "b", "c"], 2, "c", 1],
    ["the only file leaves 0", ["a"], 0, "a", 0],
  ])("accepting a file %s", (_name, names, focus, accepted, after) => {
    const store = openReview(
      recordedPort().port,
      names.map((n) => entry(n)),
    );
    store.getState().setCurrentIndex(focus);
    store.getState().acceptFile(accepted);
    expect(store.getState().currentIndex).toBe(after);
    expect(store.getState().files.map((f) => f.file)).toEqual(names.filter((n) => n !== accepted));
  });

  it("dismiss closes the review but keeps its counts", async () => {
    const { port, calls } = recordedPort();
    const store = openReview(port, [entry("a"), entry("b")]);
    store.getState().acceptFile("a");
    store.getState().dismiss();
    expect(store.getState()).toMatchObject({ visible: false, files: [], hash: null, workspace: null, reviewedCount: 1, totalCount: 2 });
    expect(calls.at(-1)).toBe("clear /ws/");
  });
});

describe("opening a finished run's review", () => {
  it("fills the review from the snapshot and opens the first file's tab", async () => {
    const { port, calls } = recordedPort({}, { "/ws/big.bin": { size: 9, mtime: 5 } });
    const store = createReviewStore(port);
    const opened: string[] = [];
    await openRunReview(
      { sessionId: "s1", hash: "h1", workspace: "/ws" },
      {
        store,
        port,
        track: async (ws) => void calls.push(`track ${ws}`),
        diff: async () => [
          { file: "a.ts", status: "modified", additions: 1, deletions: 1 },
          { file: "big.bin", status: "modified", additions: 0, deletions: 0 },
        ],
        diffFile: async (_ws, _h, file) =>
          file === "a.ts"
            ? { file, originalContent: "x\n", modifiedContent: "y\n", isBinary: false, truncated: false }
            : { file, isBinary: true, originalContent: "", modifiedContent: "", truncated: false },
        openTab: (_f, key) => opened.push(key),
      },
    );
    const s = store.getState();
    expect(s).toMatchObject({ visible: true, loading: false, hash: "h1", totalCount: 2 });
    expect(s.files.map((f) => [f.file, f.stamp])).toEqual([
      ["a.ts", undefined],
      ["big.bin", { size: 9, mtime: 5 }],
    ]);
    expect(opened).toEqual([reviewKeyOf("h1", "a.ts")]);
    expect(calls.slice(0, 2)).toEqual(["track /ws", "save /ws h1 s1"]);
  });

  it("opens nothing when the run changed nothing", async () => {
    const { port, calls } = recordedPort();
    const store = createReviewStore(port);
    const openTab = vi.fn();
    await openRunReview(
      { sessionId: "s", hash: "h", workspace: "/ws" },
      { store, port, track: async () => {}, diff: async () => [], diffFile: vi.fn(), openTab },
    );
    expect(store.getState().visible).toBe(false);
    expect(openTab).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });
});
