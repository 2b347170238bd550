import { afterEach, beforeEach, describe, expect, test } from "vitest";

import { setClock } from "../../../../platform/clock";
import { contentRevision } from "../../../../platform/ids";
import { installHostBridge, type RecordingBridge } from "../../../../platform/testing/hostBridge";
import { checkpointSummaryLine, localStamp } from "./checkpoints";
import { beginMutationTurn, latestMutationTurn, recordMutation, resetMutationJournal, rollbackMutationTurn, type MutationInput } from "./mutationJournal";
import { useTurnVersionsStore } from "./turnVersions";
import { textFile } from "../../../../platform/testing/replies";

type Args = Record<string, unknown>;

// A disk the recorded facade reads and writes; checkpoints restore from `saved`.
let disk: Map<string, string>;
let saved: Map<string, [string, string]>;
let bridge: RecordingBridge;

beforeEach(() => {
  resetMutationJournal();
  let t = 1_000;
  setClock({ now: () => (t += 1) });
  disk = new Map();
  saved = new Map();
  bridge = installHostBridge({
    answers: {
      fs_read_file: ({ path }: Args) => {
        const text = disk.get(String(path));
        if (text === undefined) throw new Error("not found");
        return textFile(text);
      },
      fs_write_file: ({ path, content }: Args) => (disk.set(String(path), String(content)), 0),
      fs_delete: ({ path }: Args) => void disk.delete(String(path)),
      checkpoint_restore: ({ id }: Args) => {
        const entry = saved.get(String(id));
        if (!entry) throw new Error("checkpoint missing");
        disk.set(entry[0], entry[1]);
        return 1;
      },
    },
  });
});
afterEach(() => {
  bridge.remove();
  setClock();
});

// The page's write tool as the journal sees it: before state, the write, the after state.
function toolWrite(sessionId: string, path: string, text: string, extra: Partial<MutationInput> = {}) {
  const before = disk.get(path);
  disk.set(path, text);
  return recordMutation({
    sessionId,
    absPath: path,
    relPath: path.slice(1),
    kind: before === undefined ? "created" : "modified",
    beforeContent: before,
    beforeRevision: before === undefined ? undefined : contentRevision(before),
    afterRevision: contentRevision(text),
    ...extra,
  });
}

describe("mutation journal", () => {
  const cases: Array<{ name: string; run: () => Promise<void> }> = [
    {
      name: "the same file written twice in a turn comes back as it was before the turn",
      run: async () => {
        disk.set("/a.txt", "original");
        const turn = beginMutationTurn("s");
        toolWrite("s", "/a.txt", "first");
        toolWrite("s", "/a.txt", "second");
        expect(latestMutationTurn("s")?.mutations).toHaveLength(1);
        const result = await rollbackMutationTurn("s", turn);
        expect(result).toEqual({ found: true, turnId: turn, restored: 1, deleted: 0, skipped: 0, errors: [] });
        expect(disk.get("/a.txt")).toBe("original");
      },
    },
    {
      name: "a created file the user deleted since is skipped; a second rollback finds nothing",
      run: async () => {
        const turn = beginMutationTurn("s");
        toolWrite("s", "/new.txt", "made");
        toolWrite("s", "/other.txt", "made too");
        disk.delete("/new.txt");
        const result = await rollbackMutationTurn("s", turn);
        expect(result).toMatchObject({ found: true, deleted: 1, skipped: 1, errors: [] });
        expect(disk.has("/other.txt")).toBe(false);
        expect(await rollbackMutationTurn("s", turn)).toEqual({ found: false, restored: 0, deleted: 0, skipped: 0, errors: [] });
      },
    },
    {
      name: "the 21st turn drops the first; the 201st path is not recorded but known paths still update",
      run: async () => {
        const first = beginMutationTurn("s");
        for (let i = 0; i < 20; i++) beginMutationTurn("s");
        expect((await rollbackMutationTurn("s", first)).found).toBe(false);
        for (let i = 0; i < 200; i++) expect(toolWrite("s", `/f${i}`, "x")).not.toBeNull();
        expect(toolWrite("s", "/f200", "x")).toBeNull();
        const again = toolWrite("s", "/f7", "changed");
        expect(again?.afterRevision).toBe(contentRevision("changed"));
        expect(latestMutationTurn("s")?.mutations).toHaveLength(200);
      },
    },
    {
      name: "a modified file too large to keep, without a checkpoint, is not written and says why",
      run: async () => {
        const big = "y".repeat(250_000);
        disk.set("/big.txt", big);
        const turn = beginMutationTurn("s");
        const m = toolWrite("s", "/big.txt", "small now");
        expect(m?.beforeContent).toHaveLength(200_000);
        const result = await rollbackMutationTurn("s", turn);
        expect(result).toMatchObject({ restored: 0, errors: ["big.txt: too large to restore without a checkpoint"] });
        expect(disk.get("/big.txt")).toBe("small now");
      },
    },
    {
      name: "a large file with a working checkpoint comes back whole from it",
      run: async () => {
        const big = "z".repeat(250_000);
        disk.set("/big.txt", big);
        saved.set("cp1", ["/big.txt", big]);
        const turn = beginMutationTurn("s");
        toolWrite("s", "/big.txt", "small now", { checkpointId: "cp1" });
        expect(await rollbackMutationTurn("s", turn)).toMatchObject({ restored: 1, errors: [] });
        expect(disk.get("/big.txt")).toBe(big);
      },
    },
    {
      name: "files edited after the turn are left alone with an error; one at its before state is skipped quietly",
      run: async () => {
        disk.set("/mod.txt", "before");
        disk.set("/back.txt", "before");
        saved.set("cp", ["/back.txt", "before"]);
        const turn = beginMutationTurn("s");
        toolWrite("s", "/mod.txt", "agent");
        toolWrite("s", "/made.txt", "agent");
        toolWrite("s", "/back.txt", "agent", { checkpointId: "cp" });
        disk.set("/mod.txt", "user edit");
        disk.set("/made.txt", "user edit");
        disk.set("/back.txt", "before");
        const result = await rollbackMutationTurn("s", turn);
        expect(result).toMatchObject({ restored: 0, deleted: 0, skipped: 3 });
        expect(result.errors.sort()).toEqual(["made.txt: changed since the turn; left as it is", "mod.txt: changed since the turn; left as it is"]);
        expect([disk.get("/mod.txt"), disk.get("/made.txt"), disk.get("/back.txt")]).toEqual(["user edit", "user edit", "before"]);
        expect(bridge.calls.some((c) => c.command === "checkpoint_restore")).toBe(false);
      },
    },
  ];
  test.each(cases)("$name", async ({ run }) => run());

  test("each turn and first mutation is reported to the back end with the page's turn id", () => {
    const turn = beginMutationTurn("s");
    toolWrite("s", "/n.txt", "x");
    disk.set("/m.txt", "a");
    toolWrite("s", "/m.txt", "b");
    toolWrite("s", "/m.txt", "c");
    const sent = bridge.calls.filter((c) => c.command.startsWith("harness_"));
    expect(sent.map((c) => [c.command, c.args.kind ?? null, c.args.turnId ?? null])).toEqual([
      ["harness_begin_mutation_turn", null, null],
      ["harness_record_mutation", "create", turn],
      ["harness_record_mutation", "modify", turn],
    ]);
    expect(turn).toMatch(/^turn_[0-9a-z]+_0$/);
  });
});

describe("checkpoint summary line", () => {
  test.each([
    [{ file_count: 1, total_bytes: 2048, created_at: "2026-03-04T05:06:00Z" }, `1 file · 2.0 KB · ${localStamp(new Date("2026-03-04T05:06:00Z"))}`],
    [{ file_count: 3, total_bytes: 999, created_at: "2026-03-04T05:06:00Z" }, `3 files · 999 B · ${localStamp(new Date("2026-03-04T05:06:00Z"))}`],
    [{ file_count: 2, total_bytes: 3 * 1024 * 1024, created_at: "yesterday-ish" }, "2 files · 3.0 MB · yesterday-ish"],
  ])("%j", (summary, line) => expect(checkpointSummaryLine(summary)).toBe(line));
  test("the local date has a four-digit year and two-digit parts", () => {
    expect(localStamp(new Date(2026, 0, 2, 3, 4))).toBe("2026-01-02 03:04");
  });
});

describe("turn versions", () => {
  const v = (n: number) => ({ userText: `u${n}`, assistantText: `a${n}`, createdAt: n });
  beforeEach(() => useTurnVersionsStore.setState({ versions: {}, active: {} }));
  test("the same texts twice keep one; a 13th drops the oldest; an index out of range changes nothing", () => {
    const s = useTurnVersionsStore.getState();
    s.upsert("m", v(0));
    s.upsert("m", { ...v(0), createdAt: 99 });
    expect(useTurnVersionsStore.getState().versions.m).toHaveLength(1);
    for (let i = 1; i < 13; i++) s.upsert("m", v(i));
    const list = useTurnVersionsStore.getState().versions.m;
    expect([list.length, list[0].userText, useTurnVersionsStore.getState().active.m]).toEqual([12, "u1", 11]);
    s.clear("m");
    for (let i = 0; i < 3; i++) s.upsert("m", v(i));
    s.setActive("m", 5);
    s.setActive("none", 0);
    expect(useTurnVersionsStore.getState().active).toEqual({ m: 2 });
    s.setActive("m", 0);
    expect(useTurnVersionsStore.getState().active.m).toBe(0);
  });
});
