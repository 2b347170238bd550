import { Terminal } from "@xterm/headless";
import { describe, expect, test } from "vitest";

import { recycleLineTables } from "./lineRecycling";
import { coalesceOutputScrolls, type FrameClock } from "./scrollSync";

type View = Parameters<typeof recycleLineTables>[0];
const viewOf = (term: Terminal) => term as unknown as View;
const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve));

// A clock whose frames run when the test says so.
function manualClock() {
  const waiting = new Map<number, () => void>();
  let next = 1;
  const clock: FrameClock = {
    request(callback) {
      waiting.set(next, callback);
      return next++;
    },
    cancel: (id) => void waiting.delete(id),
  };
  const frame = () => {
    const due = [...waiting.values()];
    waiting.clear();
    due.forEach((callback) => callback());
  };
  return { clock, frame, waiting };
}

describe("scroll events of output, once per frame", () => {
  test("a flood's events wait for the frame and go out once with the final position; the buffer is as without", async () => {
    const plain = new Terminal({ cols: 20, rows: 5, scrollback: 50, allowProposedApi: true });
    const term = new Terminal({ cols: 20, rows: 5, scrollback: 50, allowProposedApi: true });
    const { clock, frame } = manualClock();
    expect(coalesceOutputScrolls(viewOf(term), clock)).not.toBeNull();
    const seen: number[] = [];
    let plainEvents = 0;
    term.onScroll((y) => seen.push(y));
    plain.onScroll(() => plainEvents++);
    const text = Array.from({ length: 200 }, (_, i) => `line ${i}\r\n`).join("");
    await Promise.all([written(term, text), written(plain, text)]);
    expect(plainEvents).toBeGreaterThan(100);
    expect(seen).toEqual([]);
    frame();
    expect(seen).toEqual([plain.buffer.active.viewportY]);
    expect([term.buffer.active.viewportY, term.buffer.active.baseY]).toEqual([plain.buffer.active.viewportY, plain.buffer.active.baseY]);
    frame();
    expect(seen).toHaveLength(1);
  });

  test("a scroll asked for goes out at once and takes the place of the waiting one; flush sends a waiting one", async () => {
    const term = new Terminal({ cols: 20, rows: 5, scrollback: 50, allowProposedApi: true });
    const { clock, frame, waiting } = manualClock();
    const flush = coalesceOutputScrolls(viewOf(term), clock)!;
    const seen: number[] = [];
    term.onScroll((y) => seen.push(y));
    await written(term, "a\r\n".repeat(30));
    const bottom = term.buffer.active.baseY;
    term.scrollLines(-3);
    expect(seen).toEqual([bottom - 3]);
    expect(waiting.size).toBe(0);
    term.scrollToBottom();
    await written(term, "b\r\n".repeat(4));
    expect(seen).toEqual([bottom - 3, bottom]);
    flush();
    expect(seen).toEqual([bottom - 3, bottom, bottom + 4]);
    frame();
    flush();
    expect(seen).toHaveLength(3);
  });
});

describe("recycled lines", () => {
  // Combined characters and extended underline attributes on some lines, scrolled through a
  // full scrollback many times over.
  const text = Array.from({ length: 120 }, (_, i) =>
    i % 7 === 0 ? `e\u0301 cafe\u0301 ${i}\r\n` : i % 5 === 0 ? `\x1b[4:3m\x1b[58;5;1mwavy ${i}\x1b[0m\r\n` : `plain ${i}\r\n`,
  ).join("");
  type Line = { _combined: Record<number, string>; _extendedAttrs: Record<number, { underlineStyle: number; underlineColor: number }> };
  const tables = (term: Terminal) => {
    const lines = (term as unknown as { _core: { buffer: { lines: { length: number; get(i: number): Line } } } })._core.buffer.lines;
    return Array.from({ length: lines.length }, (_, i) => {
      const line = lines.get(i);
      const attrs = Object.entries(line._extendedAttrs).map(([k, a]) => [k, a.underlineStyle, a.underlineColor]);
      return { text: term.buffer.active.getLine(i)?.translateToString(true), combined: { ...line._combined }, attrs };
    });
  };

  test("hold the same text, combined characters and underline attributes as the view's own copy gives", async () => {
    const reference = new Terminal({ cols: 30, rows: 4, scrollback: 10, allowProposedApi: true });
    await written(reference, text);
    const expected = tables(reference);
    // The patch changes the line class itself: the reference was filled before it.
    const term = new Terminal({ cols: 30, rows: 4, scrollback: 10, allowProposedApi: true });
    expect(recycleLineTables(viewOf(term))).toBe(true);
    await written(term, text);
    const got = tables(term);
    expect(got).toEqual(expected);
    expect(got.some((l) => Object.keys(l.combined).length > 0)).toBe(true);
    expect(got.some((l) => l.attrs.length > 0)).toBe(true);
    // A line that took the place of one with combined characters keeps none of them.
    await written(term, "x\r\n".repeat(20));
    expect(tables(term).every((l) => Object.keys(l.combined).length === 0 && l.attrs.length === 0)).toBe(true);
  });
});
