// The custom background: its five filter presets and the import of a picked picture, which
// checks it and scales a large one down before it is kept in the settings.

export interface BackgroundPreset {
  id: "none" | "dither" | "scanlines" | "pixelated" | "grain";
  label: string;
  description: string;
  filter?: string;
  scrim: string;
  overlay?: { background: string; backgroundSize?: string; backgroundPosition?: string; blend?: string; opacity?: number };
}

const scrim = (percent: number) => `rgba(6, 6, 19, ${percent / 100})`;
const GRAIN_SVG =
  "data:image/svg+xml;utf8," +
  encodeURIComponent(
    "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='160'><filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.85' numOctaves='3' stitchTiles='stitch'/></filter><rect width='100%' height='100%' filter='url(#n)'/></svg>",
  );

export const BACKGROUND_PRESETS: readonly BackgroundPreset[] = [
  { id: "none", label: "Original", description: "Unfiltered image with a light readability scrim", scrim: scrim(52) },
  {
    id: "dither",
    label: "Dither",
    description: "Ordered dot-matrix dither pattern with crisp contrast",
    filter: "contrast(1.18) brightness(0.68) saturate(0.9)",
    scrim: scrim(42),
    overlay: {
      background: "radial-gradient(rgba(255, 255, 255, 0.22) 1px, transparent 1px), radial-gradient(rgba(0, 0, 0, 0.65) 1px, transparent 1px)",
      backgroundSize: "4px 4px, 4px 4px",
      backgroundPosition: "0 0, 2px 2px",
      blend: "overlay",
    },
  },
  {
    id: "scanlines",
    label: "Scanlines",
    description: "Retro CRT horizontal scanline texture",
    filter: "contrast(1.12) brightness(0.68) saturate(1.08)",
    scrim: scrim(38),
    overlay: { background: "repeating-linear-gradient(to bottom, transparent 0px, transparent 2px, rgba(0, 0, 0, 0.52) 2px, rgba(0, 0, 0, 0.52) 4px)" },
  },
  {
    id: "pixelated",
    label: "Pixelated",
    description: "Low-res mosaic pixel grid rendering",
    filter: "brightness(0.72) contrast(1.08) saturate(1.1)",
    scrim: scrim(44),
  },
  {
    id: "grain",
    label: "Grain",
    description: "Analog film grain texture for subtle depth",
    filter: "brightness(0.68) contrast(1.1) saturate(0.95)",
    scrim: scrim(42),
    overlay: { background: `url("${GRAIN_SVG}")`, blend: "overlay", opacity: 0.26 },
  },
];

// An empty id is the plain picture; an id this version does not know looks like Dither.
export function backgroundPreset(id: string | null | undefined): BackgroundPreset {
  if (!id || id === "none") return BACKGROUND_PRESETS[0];
  return BACKGROUND_PRESETS.find((p) => p.id === id) ?? BACKGROUND_PRESETS[1];
}

export const PIXELATED_WIDTH = 144;
export function pixelatedSize(width: number, height: number): { width: number; height: number } {
  if (width <= 0 || height <= 0) return { width: PIXELATED_WIDTH, height: 1 };
  return { width: PIXELATED_WIDTH, height: Math.max(1, Math.round((height * PIXELATED_WIDTH) / width)) };
}

export const BACKGROUND_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const MAX_BACKGROUND_BYTES = 5 * 1024 * 1024;
const KEEP_AS_IS_BYTES = 1.5 * 1024 * 1024;
const MIN_SIDE = 200;
const MAX_WIDTH = 2560;
const MAX_HEIGHT = 1440;

export function scaledSize(width: number, height: number): { width: number; height: number; factor: number } {
  const factor = Math.min(1, MAX_WIDTH / width, MAX_HEIGHT / height);
  return { width: Math.round(width * factor), height: Math.round(height * factor), factor };
}

// What the import needs of the web view, so that the rules can be exercised without one.
export interface ImageOps {
  readDataUrl(file: Blob): Promise<string>;
  decode(dataUrl: string): Promise<{ width: number; height: number }>;
  // The picture redrawn at the size, in the type asked for; null without a 2-D context.
  encode(dataUrl: string, width: number, height: number, type: string, quality: number): Promise<{ dataUrl: string; hasAlpha: boolean } | null>;
}

export type ImportResult = { ok: true; dataUrl: string; stored: string } | { ok: false; error: string };
const fail = (error: string): ImportResult => ({ ok: false, error });

export async function importBackgroundImage(file: Blob, ops: ImageOps): Promise<ImportResult> {
  if (!(BACKGROUND_TYPES as readonly string[]).includes(file.type)) return fail("Unsupported image format. Please choose a PNG, JPG, WebP, or GIF file.");
  if (file.size > MAX_BACKGROUND_BYTES) return fail("Image must be 5 MB or smaller.");
  let dataUrl: string;
  try {
    dataUrl = await ops.readDataUrl(file);
  } catch {
    return fail("Failed to read the selected image.");
  }
  if (!dataUrl.startsWith("data:image/")) return fail("Invalid image data.");
  let size: { width: number; height: number };
  try {
    size = await ops.decode(dataUrl);
  } catch {
    return fail("Could not decode image file.");
  }
  if (size.width < MIN_SIDE || size.height < MIN_SIDE) return fail(`Image is too small (${size.width}×${size.height}). Minimum size is 200×200px.`);
  // A GIF keeps its animation.
  if (file.type === "image/gif") return { ok: true, dataUrl, stored: file.type };
  const target = scaledSize(size.width, size.height);
  if (target.factor === 1 && file.size <= KEEP_AS_IS_BYTES) return { ok: true, dataUrl, stored: file.type };
  const webp = await ops.encode(dataUrl, target.width, target.height, "image/webp", 0.88);
  if (!webp) return { ok: true, dataUrl, stored: file.type };
  if (webp.dataUrl.startsWith("data:image/webp")) return { ok: true, dataUrl: webp.dataUrl, stored: "image/webp" };
  // The web view could not write WebP and handed back PNG: a picture without transparency is
  // far smaller as JPEG, one with it stays PNG.
  if (webp.hasAlpha) return { ok: true, dataUrl: webp.dataUrl, stored: "image/png" };
  const jpeg = await ops.encode(dataUrl, target.width, target.height, "image/jpeg", 0.88);
  return jpeg ? { ok: true, dataUrl: jpeg.dataUrl, stored: "image/jpeg" } : { ok: true, dataUrl: webp.dataUrl, stored: "image/png" };
}

const mimeOf = (dataUrl: string) => /^data:([^;,]+)/.exec(dataUrl)?.[1] ?? "";

// The web view's own file reader, image decoder and canvas.
export const browserImageOps: ImageOps = {
  readDataUrl: (file) =>
    new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => (typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("no data")));
      reader.onerror = () => reject(reader.error ?? new Error("read failed"));
      reader.readAsDataURL(file);
    }),
  decode: (dataUrl) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve({ width: img.naturalWidth, height: img.naturalHeight });
      img.onerror = () => reject(new Error("decode failed"));
      img.src = dataUrl;
    }),
  encode: (dataUrl, width, height, type, quality) =>
    new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const ctx = canvas.getContext("2d");
        if (!ctx) return resolve(null);
        ctx.drawImage(img, 0, 0, width, height);
        const out = canvas.toDataURL(type, quality);
        resolve({ dataUrl: out, hasAlpha: mimeOf(out) === "image/png" && hasTransparency(ctx, width, height) });
      };
      img.onerror = () => reject(new Error("decode failed"));
      img.src = dataUrl;
    }),
};

function hasTransparency(ctx: CanvasRenderingContext2D, width: number, height: number): boolean {
  const data = ctx.getImageData(0, 0, width, height).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] < 255) return true;
  return false;
}
