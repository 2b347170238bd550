import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

type Global = { __TORVANEL_TRACED__?: boolean; __TORVANEL_INTERNALS__?: { post: (command: string, payload: unknown) => Promise<unknown> } };
const g = globalThis as Global;

async function freshMarks() {
  vi.resetModules();
  return import("./startupMarks");
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  delete g.__TORVANEL_TRACED__;
  delete g.__TORVANEL_INTERNALS__;
});

describe("start-up marks", () => {
  test("a traced page sends each name once, in order, stamped with the wall clock, in one batch", async () => {
    const post = vi.fn(async () => true);
    g.__TORVANEL_TRACED__ = true;
    g.__TORVANEL_INTERNALS__ = { post };
    const { startupMark } = await freshMarks();
    const before = Date.now() * 1000;
    startupMark("entry-run");
    startupMark("frame-painted");
    startupMark("entry-run");
    await vi.advanceTimersByTimeAsync(100);
    expect(post).toHaveBeenCalledTimes(1);
    const [command, payload] = post.mock.calls[0] as unknown as [string, { marks: Array<[string, number]> }];
    expect(command).toBe("__trace_marks");
    // The browser's own load timings may come along.
    const own = payload.marks.filter(([name]) => !/^(page-|fetched |first-(contentful-)?paint$)/.test(name));
    expect(own.map(([name]) => name)).toEqual(["entry-run", "frame-painted"]);
    for (const [, at] of own) expect(Math.abs(at - before)).toBeLessThan(5_000_000);
    // A later mark goes in a batch of its own.
    startupMark("composer-painted");
    await vi.advanceTimersByTimeAsync(100);
    expect(post).toHaveBeenCalledTimes(2);
  });

  test("an untraced page sends nothing", async () => {
    const post = vi.fn(async () => true);
    g.__TORVANEL_INTERNALS__ = { post };
    const { startupMark } = await freshMarks();
    startupMark("entry-run");
    await vi.advanceTimersByTimeAsync(100);
    expect(post).not.toHaveBeenCalled();
  });
});
