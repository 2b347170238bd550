// The grid spinner's and the status orb's geometry and colours. Pure: no DOM.

export type SpinPattern = "arrow-up" | "diagonal" | "snake" | "ripple";
export type Stop = { color: string; at: number };

// Distance of cell (i, j) along the pattern and the largest distance, for R rows and C columns.
export function patternDistance(pattern: SpinPattern, i: number, j: number, rows: number, cols: number): { d: number; m: number } {
  const a = (cols - 1) / 2;
  switch (pattern) {
    case "diagonal":
      return { d: (i + j) % 4, m: 3 };
    case "snake": {
      const e = rows - 1 - i;
      return { d: (e * cols + (e % 2 === 0 ? j : cols - 1 - j)) % 4, m: 3 };
    }
    case "ripple": {
      const h = (rows - 1) / 2;
      return { d: Math.max(Math.abs(i - h), Math.abs(j - a)), m: Math.max(h, a) };
    }
    default:
      return { d: rows - 1 - i + Math.abs(j - a), m: rows - 1 + a };
  }
}

export interface SpinCell {
  row: number;
  col: number;
  phase: number;
  // Colour position along the gradient, 0 … 1.
  position: number;
}

export function spinnerCells(pattern: SpinPattern, rows: number, cols: number, colorBy: "row" | "path" = "row"): SpinCell[] {
  const cells: (SpinCell & { d: number })[] = [];
  for (let i = 0; i < rows; i++)
    for (let j = 0; j < cols; j++) {
      const { d, m } = patternDistance(pattern, i, j, rows, cols);
      cells.push({ row: i, col: j, d, phase: m === 0 ? 0 : d / (m + 1), position: rows > 1 ? i / (rows - 1) : 0 });
    }
  if (colorBy === "path") {
    const order = [...cells].sort((x, y) => x.d - y.d || x.row - y.row || x.col - y.col);
    order.forEach((c, rank) => (c.position = cells.length > 1 ? rank / (cells.length - 1) : 0));
  }
  return cells.map(({ d: _d, ...c }) => c);
}

// sRGB hex <-> OKLab, for even-looking gradients.
function hexToRgb(hex: string): [number, number, number] {
  const h = hex.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h.slice(0, 6);
  return [0, 2, 4].map((k) => parseInt(full.slice(k, k + 2), 16) / 255) as [number, number, number];
}
const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const fromLinear = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

export function hexToOklab(hex: string): [number, number, number] {
  const [r, g, b] = hexToRgb(hex).map(toLinear);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

export function oklabToHex([L, A, B]: [number, number, number]): string {
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const rgb = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  return `#${rgb
    .map((c) =>
      Math.round(Math.min(1, Math.max(0, fromLinear(c))) * 255)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

// The colour at a position of a gradient, interpolated in OKLab; null for an empty gradient
// (the spinner then uses the current text colour).
export function gradientAt(stops: readonly Stop[], position: number): string | null {
  if (stops.length === 0) return null;
  const p = Math.min(stops[stops.length - 1].at, Math.max(stops[0].at, position));
  let k = 0;
  while (k < stops.length - 2 && p > stops[k + 1].at) k++;
  const a = stops[k];
  const b = stops[Math.min(k + 1, stops.length - 1)];
  const t = b.at === a.at ? 0 : (p - a.at) / (b.at - a.at);
  const x = hexToOklab(a.color);
  const y = hexToOklab(b.color);
  return oklabToHex([x[0] + (y[0] - x[0]) * t, x[1] + (y[1] - x[1]) * t, x[2] + (y[2] - x[2]) * t]);
}

export const ORB_SIZES = { xs: 16, sm: 22, md: 36, lg: 60, xl: 84 } as const;
export type OrbStatus = "idle" | "streaming" | "error" | "cancelled" | "complete";

export function orbGeometry(size: number): { cells: number; gap: number; cell: number; corner: number } {
  const cells = size >= 48 ? 4 : 3;
  const gap = Math.max(1, Math.round(size / 12));
  const cell = Math.max(2, Math.round((size - gap * (cells - 1)) / cells));
  return { cells, gap, cell, corner: Math.max(1, Math.round(cell / 4)) };
}

export const ORB_GRADIENTS: Record<OrbStatus, Stop[]> = {
  streaming: [
    { color: "#ff3cac", at: 0 },
    { color: "#784ba0", at: 0.45 },
    { color: "#2b86c5", at: 1 },
  ],
  error: [
    { color: "#fda4af", at: 0 },
    { color: "#f43f5e", at: 0.5 },
    { color: "#be123c", at: 1 },
  ],
  cancelled: [
    { color: "#fde68a", at: 0 },
    { color: "#f59e0b", at: 0.5 },
    { color: "#b45309", at: 1 },
  ],
  complete: [
    { color: "#c9a8ff", at: 0 },
    { color: "#9c64bf", at: 0.5 },
    { color: "#784ba0", at: 1 },
  ],
  idle: [
    { color: "#4b5563", at: 0 },
    { color: "#784ba0", at: 0.5 },
    { color: "#312e81", at: 1 },
  ],
};

export const ORB_LABELS: Record<OrbStatus, string> = {
  streaming: "AI Generating",
  error: "Torvanel Error",
  cancelled: "Torvanel Cancelled",
  complete: "Torvanel Complete",
  idle: "Torvanel AI",
};

export const ORB_GLOWS: Record<OrbStatus, string> = {
  error: "rgba(244,63,94,0.55)",
  cancelled: "rgba(245,158,11,0.45)",
  complete: "rgba(156,100,191,0.55)",
  streaming: "rgba(156,100,191,0.7)",
  idle: "rgba(120,75,160,0.3)",
};

// Attachment chips: the lines of a selection (trailing breaks ignored) and a file's badge.
export function selectionLineCount(text: string): number {
  const trimmed = text.replace(/[\r\n]+$/, "");
  return trimmed === "" ? 0 : trimmed.split(/\r?\n/).length;
}

export function extensionBadge(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "FILE" : name.slice(dot + 1).toUpperCase() || "FILE";
}
