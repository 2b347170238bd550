// The page's side of the database worker, against a stand-in worker that answers when told.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { EngineReply, EngineRequest } from "./engineProtocol";
import { openTimedOutText, timedOutText, WorkerEngine, type WorkerLike } from "./workerEngine";

class FakeWorker implements WorkerLike {
  onmessage: ((event: MessageEvent<EngineReply>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  received: EngineRequest[] = [];
  terminated = false;
  postMessage(message: EngineRequest) {
    this.received.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  reply(reply: EngineReply) {
    this.onmessage?.({ data: reply } as MessageEvent<EngineReply>);
  }
}

const LIMITS = { maxRows: 10, maxBytes: 1000 };
const RESULT = { rows: [{ one: 1 }], fields: [{ name: "one" }] };

describe("WorkerEngine", () => {
  let started: FakeWorker[];
  let engine: WorkerEngine;
  beforeEach(() => {
    vi.useFakeTimers();
    started = [];
    engine = new WorkerEngine(
      "idb://db",
      () => {
        const w = new FakeWorker();
        started.push(w);
        return w;
      },
      () => 1000,
      5000,
    );
  });
  afterEach(() => vi.useRealTimers());

  test("one request at a time, each answered by its id", async () => {
    const first = engine.query("SELECT 1", [], LIMITS);
    const second = engine.exec("CREATE TABLE t (v int)");
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toHaveLength(1);
    const [w] = started;
    expect(w.received).toEqual([{ id: 1, op: "query", dataDir: "idb://db", sql: "SELECT 1", params: [], limits: LIMITS }]);
    w.reply({ id: 99, ok: true, result: null }); // not its answer
    w.reply({ id: 1, ok: true, result: RESULT });
    await expect(first).resolves.toEqual(RESULT);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.received[1]).toMatchObject({ id: 2, op: "exec" });
    w.reply({ id: 2, ok: false, error: 'relation "t" already exists', code: "42P07" });
    await expect(second).rejects.toMatchObject({ message: 'relation "t" already exists', code: "42P07" });
  });

  test("a statement past the time limit ends the worker; what waits behind it runs on a new one", async () => {
    const slow = engine.query("WITH RECURSIVE ...", [], LIMITS);
    const after = engine.query("SELECT 1", [], LIMITS);
    const failed = expect(slow).rejects.toThrow(timedOutText(1000));
    await vi.advanceTimersByTimeAsync(0);
    started[0].reply({ id: 1, opened: true });
    await vi.advanceTimersByTimeAsync(999);
    expect(started[0].terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(started[0].terminated).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toHaveLength(2);
    expect(started[1].received).toEqual([expect.objectContaining({ sql: "SELECT 1" })]);
    started[1].reply({ id: started[1].received[0].id, ok: true, result: RESULT });
    await expect(after).resolves.toEqual(RESULT);
    expect(timedOutText(30_000)).toBe("The statement ran longer than 30 s and was cancelled.");
  });

  test("the statement's limit counts from the database's opening, which has a limit of its own", async () => {
    // A first open that takes longer than a statement may still answer.
    const first = engine.query("SELECT 1", [], LIMITS);
    await vi.advanceTimersByTimeAsync(4000);
    started[0].reply({ id: 1, opened: true });
    await vi.advanceTimersByTimeAsync(999);
    started[0].reply({ id: 1, ok: true, result: RESULT });
    await expect(first).resolves.toEqual(RESULT);
    expect(started[0].terminated).toBe(false);
    // An open that never ends is cut at the open limit, and the worker with it.
    const stuck = engine.query("SELECT 1", [], LIMITS);
    const failed = expect(stuck).rejects.toThrow(openTimedOutText(5000));
    await vi.advanceTimersByTimeAsync(4999);
    expect(started[0].terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await failed;
    expect(started[0].terminated).toBe(true);
    expect(openTimedOutText(60_000)).toBe("The database did not open within 60 s.");
  });

  test("a worker that fails is replaced on the next request", async () => {
    const lost = engine.query("SELECT 1", [], LIMITS);
    await vi.advanceTimersByTimeAsync(0);
    started[0].onerror?.({ message: "out of memory" } as ErrorEvent);
    await expect(lost).rejects.toThrow("out of memory");
    const next = engine.query("SELECT 1", [], LIMITS);
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toHaveLength(2);
    started[1].reply({ id: 2, ok: true, result: RESULT });
    await expect(next).resolves.toEqual(RESULT);
  });
});
