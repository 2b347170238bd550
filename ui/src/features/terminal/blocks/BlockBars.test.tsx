// @vitest-environment happy-dom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import type { VisibleBlock } from "./blockModel";
import { BlockBars } from "./BlockBars";

// The engine's side of the overlay: the visible blocks and the pane's mode, each with listeners.
const { pane, listen, submitCommand, formatClock } = vi.hoisted(() => ({
  listen: (set: Set<() => void>) => (_leaf: string, listener: () => void) => {
    set.add(listener);
    return () => void set.delete(listener);
  },
  pane: {
    mode: "prompt" as "prompt" | "running" | "alt",
    view: { blocks: [] as VisibleBlock[], sticky: null as VisibleBlock | null },
    modeListeners: new Set<() => void>(),
    blockListeners: new Set<() => void>(),
  },
  submitCommand: vi.fn(),
  formatClock: vi.fn((at: number) => `t${at}`),
}));
vi.mock("../engine", () => ({
  visibleBlocks: () => pane.view,
  subscribeBlocks: listen(pane.blockListeners),
  blockModeOf: () => pane.mode,
  subscribeBlockMode: listen(pane.modeListeners),
  readBlockId: (_leaf: string, id: string) => ({ command: `cmd ${id}`, cwd: null, exitCode: 0, output: "" }),
  submitCommand,
}));
vi.mock("./blockRules", async (original) => ({ ...(await original<typeof import("./blockRules")>()), formatClock }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A block of two rows of 20 px starting at `line`, seen with `scrolled` lines above the view.
const ROW = 20;
const block = (id: string, line: number, scrolled = 0, running = false): VisibleBlock => {
  const place = (first: number) => ({ top: (line - first) * ROW, bottom: (line - first + 2) * ROW, headerTop: (line - first) * ROW - 1.9 * ROW });
  return {
    id,
    command: `cmd ${id}`,
    cwd: null,
    exitCode: running ? null : 0,
    startedAt: Number(id.slice(1)),
    finishedAt: running ? null : Number(id.slice(1)) + 5,
    running,
    ok: true,
    ...place(scrolled),
    fromStart: place(0),
  };
};

let host: HTMLElement;
let root: Root;
beforeEach(() => {
  pane.mode = "prompt";
  pane.view = { blocks: [block("b1", 3), block("b2", 6)], sticky: null };
  pane.modeListeners.clear();
  pane.blockListeners.clear();
  submitCommand.mockClear();
  formatClock.mockClear();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

const tell = (set: Set<() => void>) => act(() => set.forEach((listener) => listener()));
const runButtons = () => [...host.querySelectorAll<HTMLButtonElement>('button[aria-label="Run again"]')];

describe("the block bars", () => {
  test("Run again follows the pane's mode: enabled only at the prompt, and a click away from it runs nothing", async () => {
    await act(async () => root.render(<BlockBars leafId="t1" />));
    expect(runButtons().map((b) => b.disabled)).toEqual([false, false]);
    for (const [mode, disabled] of [
      ["running", true],
      ["alt", true],
      ["prompt", false],
    ] as const) {
      pane.mode = mode;
      await tell(pane.modeListeners);
      expect(runButtons().map((b) => b.disabled)).toEqual([disabled, disabled]);
    }
    pane.mode = "running";
    runButtons()[1].disabled = false;
    await act(async () => runButtons()[1].click());
    expect(submitCommand).not.toHaveBeenCalled();
    pane.mode = "prompt";
    await tell(pane.modeListeners);
    await act(async () => runButtons()[1].click());
    expect(submitCommand).toHaveBeenCalledWith("t1", "cmd b2");
  });

  test("a command's start and a scroll draw no bar again, yet every bar stays where its block is", async () => {
    await act(async () => root.render(<BlockBars leafId="t1" />));
    expect(formatClock).toHaveBeenCalledTimes(2);
    // Where a bar's parts show in the view: its own place plus the layer's shift.
    const shown = (id: string) => {
      const shift = Number(/translateY\((-?[\d.]+)px\)/.exec(host.querySelector<HTMLElement>(".bt-layer")!.style.transform)?.[1]);
      const at = (part: string) => Number.parseFloat(host.querySelector<HTMLElement>(`[data-block-id="${id}"] ${part}`)!.style.top) + shift;
      return [at(".bt-bar"), at(".bt-divider")];
    };
    pane.view = { blocks: [...pane.view.blocks.map((b) => ({ ...b })), block("b3", 9, 0, true)], sticky: null };
    await tell(pane.blockListeners);
    pane.mode = "running";
    await tell(pane.modeListeners);
    pane.view = { blocks: [block("b1", 3, 1), block("b2", 6, 1), block("b3", 9, 1, true)], sticky: null };
    await tell(pane.blockListeners);
    expect(formatClock).toHaveBeenCalledTimes(2);
    expect(shown("b2")).toEqual([(6 - 1 - 1.9) * ROW, (6 - 1 + 2) * ROW]);
    // A block starting in view whose header would start above it keeps the header at the top;
    // that bar alone is drawn again.
    pane.view = { blocks: [block("b1", 3, 3), block("b2", 6, 3)], sticky: null };
    await tell(pane.blockListeners);
    expect(formatClock.mock.calls.map(([at]) => at)).toEqual([1, 2, 1]);
    expect(shown("b1")).toEqual([0, 2 * ROW]);
    expect(shown("b2")).toEqual([(6 - 3 - 1.9) * ROW, (6 - 3 + 2) * ROW]);
  });
});
