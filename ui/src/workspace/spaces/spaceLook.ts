// How a space looks (its colour and avatar) and the small rules of the switcher: the colour
// wheel's arithmetic, the drag threshold and the file name of an exported chat session.
import type { SpaceRecord } from "./spacesFile";

export const PRESET_COLORS = [
  "oklch(0.55 0.19 292)",
  "oklch(0.65 0.15 292)",
  "oklch(0.44 0.12 280)",
  "oklch(0.63 0.05 285)",
  "oklch(0.78 0.10 292)",
  "oklch(0.50 0.18 290)",
  "oklch(0.52 0.06 285)",
  "oklch(0.73 0.11 290)",
] as const;

// "#abc" or "abc" → "#aabbcc"; six digits kept; anything else null.
export function normaliseHex(text: string): string | null {
  const t = text.trim().replace(/^#/, "").toLowerCase();
  if (/^[0-9a-f]{3}$/.test(t)) return `#${[...t].map((c) => c + c).join("")}`;
  if (/^[0-9a-f]{6}$/.test(t)) return `#${t}`;
  return null;
}

export function spaceColor(space: Pick<SpaceRecord, "color" | "customColor">, themePrimary = "var(--primary, #7c6cf0)"): string {
  const custom = space.customColor ? normaliseHex(space.customColor) : null;
  if (custom) return custom;
  if (typeof space.color === "number" && PRESET_COLORS[space.color]) return PRESET_COLORS[space.color];
  return themePrimary;
}

export const avatarLetter = (name: string) => (name ? [...name][0].toUpperCase() : "?");

// A row starts moving only after the pointer travelled more than this many pixels.
export const REORDER_THRESHOLD_PX = 5;
export const isDrag = (dx: number, dy: number) => Math.hypot(dx, dy) > REORDER_THRESHOLD_PX;

// --------------------------------------------------------------- colour wheel

export interface Hsv {
  h: number; // 0-360
  s: number; // 0-100
  v: number; // 0-100
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function hsvToHex({ h, s, v }: Hsv): string {
  const S = s / 100;
  const V = v / 100;
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return V - V * S * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return `#${[f(5), f(3), f(1)]
    .map((c) =>
      Math.round(c * 255)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

export function hexToHsv(hex: string): Hsv | null {
  const n = normaliseHex(hex);
  if (!n) return null;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(n.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
    if (h < 0) h += 360;
  }
  return { h: Math.round(h), s: max === 0 ? 0 : Math.round((d / max) * 100), v: Math.round(max * 100) };
}

export const WHEEL_SIZE = 120;
export const WHEEL_BAND = 7;

// A point of the wheel (pixels from its top left): on the outer band it sets the hue, in the
// inner square saturation and value; elsewhere nothing.
export function wheelPick(x: number, y: number, current: Hsv): Hsv | null {
  const c = WHEEL_SIZE / 2;
  const dx = x - c;
  const dy = y - c;
  const r = Math.hypot(dx, dy);
  if (r <= c && r >= c - WHEEL_BAND) {
    const h = (Math.atan2(dy, dx) * 180) / Math.PI + 90;
    return { ...current, h: Math.round((h + 360) % 360) };
  }
  const half = (c - WHEEL_BAND) / Math.SQRT2;
  if (Math.abs(dx) <= half && Math.abs(dy) <= half) {
    return { ...current, s: Math.round(((dx + half) / (2 * half)) * 100), v: Math.round((1 - (dy + half) / (2 * half)) * 100) };
  }
  return null;
}

// Arrow keys: left/right turn the hue, up/down the value; by 5, by 15 with Shift.
export function wheelKey(key: string, shift: boolean, current: Hsv): Hsv | null {
  const step = shift ? 15 : 5;
  switch (key) {
    case "ArrowLeft":
      return { ...current, h: (current.h - step + 360) % 360 };
    case "ArrowRight":
      return { ...current, h: (current.h + step) % 360 };
    case "ArrowUp":
      return { ...current, v: clamp(current.v + step, 0, 100) };
    case "ArrowDown":
      return { ...current, v: clamp(current.v - step, 0, 100) };
    default:
      return null;
  }
}

// --------------------------------------------------------------- chat session export

export function exportFileName(title: string | null | undefined): string {
  const base = (title || "Ask Torvanel").replace(/[\\/:*?"<>|]/g, "_");
  return `${[...base].slice(0, 60).join("")}.json`;
}

export const THUMBNAIL_DIALOG = {
  title: "Set thumbnail",
  filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "svg"] }],
};
