// The side pane's resize handle: a separator the user drags, with a glow that fades in while the
// pointer is over it or a resize runs and follows the pointer's height.
import { clsx } from "clsx";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { MouseEventHandler, PointerEventHandler } from "react";

import { GLINT_REACH, GLOW_WIDTH, LENS_REACH, glowCentre, glowStaysAfterResize, lensPath } from "./resizeGlow";

export interface ResizeHandleProps {
  onPointerDown?: PointerEventHandler<HTMLDivElement>;
  onMouseDown?: MouseEventHandler<HTMLDivElement>;
  resizing?: boolean;
  "aria-label"?: string;
  "aria-valuenow"?: number;
  "aria-valuemin"?: number;
  "aria-valuemax"?: number;
  role?: string;
  className?: string;
}

export function ResizeHandle({
  onPointerDown,
  onMouseDown,
  resizing = false,
  "aria-label": label = "Resize panel",
  "aria-valuenow": valueNow,
  "aria-valuemin": valueMin,
  "aria-valuemax": valueMax,
  role = "separator",
  className,
}: ResizeHandleProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [hovered, setHovered] = useState(false);
  const [pointerY, setPointerY] = useState<number | null>(null);
  const [height, setHeight] = useState(0);
  const lastPointer = useRef<{ x: number; y: number } | null>(null);
  const wasResizing = useRef(resizing);
  const gradient = useId();

  const follow = (clientX: number, clientY: number) => {
    lastPointer.current = { x: clientX, y: clientY };
    const box = ref.current?.getBoundingClientRect();
    if (box) setPointerY(clientY - box.top);
  };

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setHeight(el.getBoundingClientRect().height);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // During a resize the pointer leaves the handle; the window's moves keep the glow on it.
  useEffect(() => {
    if (!resizing) return;
    const move = (e: MouseEvent) => follow(e.clientX, e.clientY);
    window.addEventListener("mousemove", move);
    return () => window.removeEventListener("mousemove", move);
  }, [resizing]);

  useEffect(() => {
    if (wasResizing.current && !resizing) {
      const box = ref.current?.getBoundingClientRect();
      setHovered(box ? glowStaysAfterResize(lastPointer.current, box) : false);
    }
    wasResizing.current = resizing;
  }, [resizing]);

  const lit = hovered || resizing;
  const y = glowCentre(pointerY, height);
  const mid = GLOW_WIDTH / 2;
  return (
    <div
      ref={ref}
      className={clsx("tv-resize-handle", className)}
      data-slot="resize-handle"
      data-resizing={resizing ? "true" : undefined}
      role={role}
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={valueNow}
      aria-valuemin={valueMin}
      aria-valuemax={valueMax}
      onPointerDown={onPointerDown}
      onMouseDown={onMouseDown}
      onMouseEnter={(e) => {
        setHovered(true);
        follow(e.clientX, e.clientY);
      }}
      onMouseMove={(e) => follow(e.clientX, e.clientY)}
      onMouseLeave={() => {
        if (!resizing) setHovered(false);
      }}
    >
      <svg
        className="tv-resize-glow"
        data-slot="resize-glow"
        data-lit={lit ? "true" : "false"}
        width={GLOW_WIDTH}
        height={height}
        viewBox={`0 0 ${GLOW_WIDTH} ${Math.max(height, 1)}`}
        aria-hidden="true"
      >
        <defs>
          <linearGradient id={`${gradient}-lens`} gradientUnits="userSpaceOnUse" x1="0" x2="0" y1={y - LENS_REACH} y2={y + LENS_REACH}>
            <stop offset="0" style={{ stopColor: "var(--primary)" }} stopOpacity="0" />
            <stop offset="0.25" style={{ stopColor: "var(--primary)" }} stopOpacity="0.26" />
            <stop offset="0.5" style={{ stopColor: "color-mix(in srgb, var(--primary) 50%, var(--foreground))" }} stopOpacity="0.7" />
            <stop offset="0.75" style={{ stopColor: "var(--primary)" }} stopOpacity="0.26" />
            <stop offset="1" style={{ stopColor: "var(--primary)" }} stopOpacity="0" />
          </linearGradient>
          <linearGradient id={`${gradient}-glint`} gradientUnits="userSpaceOnUse" x1="0" x2="0" y1={y - GLINT_REACH} y2={y + GLINT_REACH}>
            <stop offset="0" style={{ stopColor: "var(--foreground)" }} stopOpacity="0" />
            <stop offset="0.5" style={{ stopColor: "var(--foreground)" }} stopOpacity="0.55" />
            <stop offset="1" style={{ stopColor: "var(--foreground)" }} stopOpacity="0" />
          </linearGradient>
        </defs>
        <path data-slot="resize-glow-lens" d={lensPath(y, height)} fill={`url(#${gradient}-lens)`} />
        <line
          data-slot="resize-glow-glint"
          x1={mid}
          x2={mid}
          y1={Math.max(0, y - GLINT_REACH)}
          y2={Math.min(height, y + GLINT_REACH)}
          stroke={`url(#${gradient}-glint)`}
          strokeWidth={1.2}
        />
      </svg>
    </div>
  );
}
