// Small shared hooks: the presence delay of closing overlays and the reduced-motion flag.
import { useEffect, useRef, useState } from "react";

// Mounted at once when `open` turns true; unmounted `delayMs` after it turns false, unless it
// opens again first.
export function usePresence(open: boolean, delayMs = 150): { mounted: boolean; state: "open" | "closed" } {
  const [mounted, setMounted] = useState(open);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => {
    clearTimeout(timer.current);
    if (open) setMounted(true);
    else timer.current = setTimeout(() => setMounted(false), delayMs);
    return () => clearTimeout(timer.current);
  }, [open, delayMs]);
  return { mounted: open || mounted, state: open ? "open" : "closed" };
}

const REDUCED = "(prefers-reduced-motion: reduce)";

export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(() => typeof matchMedia === "function" && matchMedia(REDUCED).matches);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(REDUCED);
    const on = () => setReduced(query.matches);
    on();
    query.addEventListener("change", on);
    return () => query.removeEventListener("change", on);
  }, []);
  return reduced;
}

// The side columns' transition curve.
export const SIDE_COLUMN_EASE = "cubic-bezier(0.16, 1, 0.3, 1)";
export const SIDE_COLUMN_TRANSITION_WIDTH = `width 160ms ${SIDE_COLUMN_EASE}`;
export const SIDE_COLUMN_TRANSITION_FULL = `width 160ms ${SIDE_COLUMN_EASE}, min-width 160ms ${SIDE_COLUMN_EASE}, opacity 160ms ${SIDE_COLUMN_EASE}`;
