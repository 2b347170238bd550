// Small shared hooks: the reduced-motion flag and the side columns' transition.
import { useEffect, useState } from "react";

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
