// The layer over the shown page on which the user drags out the region to picture: a dashed
// box follows the drag, releasing it hands the region on, Escape gives up. A drag too small to
// mean a region leaves the layer waiting for another one.
import { useEffect, useRef, useState, type PointerEvent } from "react";

import { zoomAbove } from "../../kit/controls/zoom";
import { drawnRegion, type Point, type Rect } from "./paneRules";

export interface RegionPickerProps {
  onPick(view: Rect): void;
  onCancel(): void;
}

export function RegionPicker({ onPick, onCancel }: RegionPickerProps) {
  const layer = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<{ from: Point; to: Point } | null>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      cancel.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  // The pointer moves in the window's pixels, while inside the app's CSS zoom the layer's box is
  // answered in the zoomed content's own units: the box is scaled back to the pointer's.
  const box = (): Rect => {
    const el = layer.current;
    if (!el) return { x: 0, y: 0, width: 0, height: 0 };
    const zoom = zoomAbove(el);
    const r = el.getBoundingClientRect();
    return { x: r.left * zoom, y: r.top * zoom, width: r.width * zoom, height: r.height * zoom };
  };
  const at = (e: PointerEvent): Point => ({ x: e.clientX, y: e.clientY });
  // The dashed box in the layer's own units, cut to the layer.
  const shown = drag && drawnRegion(drag.from, drag.to, box());

  return (
    <div
      ref={layer}
      className="tv-preview-region"
      data-preview-region-picker
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        setDrag({ from: at(e), to: at(e) });
      }}
      onPointerMove={(e) => drag && setDrag({ from: drag.from, to: at(e) })}
      onPointerUp={(e) => {
        if (!drag) return;
        const view = drawnRegion(drag.from, at(e), box());
        setDrag(null);
        if (view) onPick(view);
      }}
      onPointerCancel={() => setDrag(null)}
    >
      {shown && (
        <div
          className="tv-preview-region-box"
          style={{ left: `${shown.x * 100}%`, top: `${shown.y * 100}%`, width: `${shown.width * 100}%`, height: `${shown.height * 100}%` }}
          data-preview-region-box
        />
      )}
      <div className="tv-preview-region-hint">Drag over the part of the page to capture · Esc to cancel</div>
    </div>
  );
}
