// In-page measurements of the explorer for bench/explorer_bench.mjs, each against a peer in the
// same page and run: the side pane's "Files" opened on a big folder until its first rows are
// painted; scrolling the tree against the same virtualiser over plain rows of the same size;
// and the content search's first batch. Loaded by the test handle.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useRef } from "react";
import { createRoot, type Root } from "react-dom/client";

import { native } from "../../platform/native";
import { ROW_HEIGHT } from "./rows";

const frame = () => new Promise<number>((r) => (requestAnimationFrame(r), setTimeout(() => r(performance.now()), 1000)));
const percentile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))] ?? 0;

async function untilPresent(selector: string, timeoutMs: number): Promise<void> {
  const end = performance.now() + timeoutMs;
  while (!document.querySelector(selector)) {
    if (performance.now() > end) throw new Error(`${selector} did not appear`);
    await frame();
  }
}

// Presses the picker's "Files" and waits for the first tree row to be painted.
export async function openFilesUntilRows(): Promise<{ paintMs: number }> {
  const button = document.querySelector<HTMLButtonElement>("[data-side-pane] [data-panel-action=files]");
  if (!button) throw new Error("the picker's Files is not shown");
  const start = performance.now();
  button.click();
  await untilPresent("[data-explorer-strip] [data-explorer-row]", 60_000);
  await frame();
  return { paintMs: performance.now() - start };
}

// Scrolls an element by `step` pixels a frame for `frames` frames; the frame intervals.
export async function scrollFrames(
  selector: string,
  frames = 300,
  step = 480,
): Promise<{ frameP50: number; frameP95: number; longestFrame: number; rowsMounted: number }> {
  const el = document.querySelector<HTMLElement>(selector);
  if (!el) throw new Error(`${selector} is missing`);
  el.scrollTop = 0;
  await frame();
  const gaps: number[] = [];
  let last = await frame();
  for (let i = 0; i < frames; i++) {
    el.scrollTop += step;
    const now = await frame();
    gaps.push(now - last);
    last = now;
  }
  return {
    frameP50: percentile(gaps, 0.5),
    frameP95: percentile(gaps, 0.95),
    longestFrame: Math.max(...gaps),
    rowsMounted: el.querySelectorAll("[data-bench-row], [data-explorer-row]").length,
  };
}

function PlainRows({ names }: { names: string[] }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({ count: names.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: 8 });
  return (
    <div ref={scroller} data-bench-plain style={{ height: "100%", overflow: "auto" }}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div key={item.key} data-bench-row style={{ position: "absolute", top: item.start, left: 0, right: 0, height: ROW_HEIGHT }}>
            {names[item.index]}
          </div>
        ))}
      </div>
    </div>
  );
}

let plain: { root: Root; host: HTMLElement } | null = null;

// The peer: the same names as plain rows in the same virtualiser, over the explorer's tree.
export async function mountPlainRows(n: number): Promise<void> {
  const tree = document.querySelector<HTMLElement>("[data-explorer-strip] [data-explorer-tree]");
  const box = tree?.getBoundingClientRect() ?? new DOMRect(0, 0, 184, 600);
  const host = document.createElement("div");
  Object.assign(host.style, {
    position: "fixed",
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    zIndex: "9999",
    background: "#111",
    fontSize: "12.5px",
  });
  document.body.appendChild(host);
  const root = createRoot(host);
  root.render(<PlainRows names={Array.from({ length: n }, (_, i) => `f${String(i).padStart(5, "0")}.txt`)} />);
  plain = { root, host };
  await untilPresent("[data-bench-row]", 10_000);
}

export function unmountPlainRows(): void {
  plain?.root.unmount();
  plain?.host.remove();
  plain = null;
}

// The content search's first batch of hits, as the explorer's search asks for it.
export async function contentSearchFirstBatch(pattern: string, root: string): Promise<{ firstBatchMs: number; totalMs: number; hits: number }> {
  const start = performance.now();
  let first: number | null = null;
  const answer = await native.grepInteractive(pattern, root, 80, () => {
    first ??= performance.now() - start;
  });
  const total = performance.now() - start;
  return { firstBatchMs: first ?? total, totalMs: total, hits: answer?.hits?.length ?? 0 };
}

// Loads the explorer's views (icon sets included) ahead, as a first open does; its time.
export async function loadViews(): Promise<{ loadMs: number }> {
  const start = performance.now();
  await import("./views");
  return { loadMs: performance.now() - start };
}
