// A resizable group: children side by side ("row") or stacked ("col"), 2 px gaps between
// them, each at least 10 %. Dragging a gap resizes its two neighbours; the finished sizes
// are reported rounded to two decimals.
import { useRef, useState, type ReactNode } from "react";

import type { PaneDir } from "../../workspace/panes/paneTree";

export interface SplitGroupProps {
  dir: PaneDir;
  sizes?: number[];
  items: Array<{ key: string; node: ReactNode }>;
  onResized?: (sizes: number[]) => void;
}

const MIN = 10;
const round2 = (x: number) => Math.round(x * 100) / 100;

export function SplitGroup({ dir, sizes, items, onResized }: SplitGroupProps) {
  const n = items.length;
  const given = sizes && sizes.length === n ? sizes : null;
  const [dragSizes, setDragSizes] = useState<number[] | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const shown = dragSizes ?? given ?? items.map(() => 100 / n);

  const startDrag = (index: number, event: React.PointerEvent) => {
    const el = box.current;
    if (!el) return;
    event.preventDefault();
    const rect = el.getBoundingClientRect();
    const total = dir === "row" ? rect.width : rect.height;
    const start = dir === "row" ? event.clientX : event.clientY;
    const base = [...shown];
    let latest = base;
    const move = (e: PointerEvent) => {
      const delta = (((dir === "row" ? e.clientX : e.clientY) - start) / Math.max(1, total)) * 100;
      const pair = base[index] + base[index + 1];
      const a = Math.min(pair - MIN, Math.max(MIN, base[index] + delta));
      latest = base.map((s, i) => (i === index ? a : i === index + 1 ? pair - a : s));
      setDragSizes(latest);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragSizes(null);
      onResized?.(latest.map(round2));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div ref={box} className={`split-group split-${dir}`} data-split-dir={dir}>
      {items.flatMap((item, i) => [
        <div key={item.key} className="split-item" style={{ flexBasis: 0, flexGrow: shown[i], minWidth: 0, minHeight: 0 }}>
          {item.node}
        </div>,
        ...(i < n - 1
          ? [
              <div
                key={`gap-${item.key}`}
                className="split-gap"
                role="separator"
                aria-orientation={dir === "row" ? "vertical" : "horizontal"}
                onPointerDown={(e) => startDrag(i, e)}
              />,
            ]
          : []),
      ])}
    </div>
  );
}
