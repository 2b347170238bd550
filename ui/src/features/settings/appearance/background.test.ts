import { describe, expect, it } from "vitest";

import { backgroundPreset, importBackgroundImage, pixelatedSize, scaledSize, type ImageOps } from "./background";

const MB = 1024 * 1024;

// A stand-in for the web view: pictures are known by their data URL; `webp` says whether the
// canvas can write WebP (WebKitGTK may hand back PNG instead).
function ops(sizes: Record<string, [number, number]>, canvas: { webp: boolean; alpha?: boolean } = { webp: true }) {
  const encoded: { type: string; width: number; height: number }[] = [];
  const o: ImageOps = {
    readDataUrl: async (file) => (file as Blob & { name: string }).name,
    decode: async (url) => {
      const size = sizes[url];
      if (!size) throw new Error("bad");
      return { width: size[0], height: size[1] };
    },
    encode: async (_url, width, height, type) => {
      encoded.push({ type, width, height });
      const written = type === "image/webp" && !canvas.webp ? "image/png" : type;
      return { dataUrl: `data:${written};base64,AAAA`, hasAlpha: !!canvas.alpha };
    },
  };
  return { ops: o, encoded };
}

const file = (name: string, type: string, size: number) => ({ name, type, size }) as unknown as Blob;

describe("background import", () => {
  const sizes: Record<string, [number, number]> = {
    "data:image/png;big": [3000, 2000],
    "data:image/jpeg;mid": [1200, 800],
    "data:image/gif;anim": [4000, 3000],
    "data:image/png;narrow": [199, 600],
  };

  it.each([
    ["a 3000×2000 PNG of 2 MB is scaled to 2160×1440 WebP", file("data:image/png;big", "image/png", 2 * MB), { stored: "image/webp", size: [2160, 1440] }],
    ["a 1200×800 JPEG of 1 MB stays", file("data:image/jpeg;mid", "image/jpeg", 1 * MB), { stored: "image/jpeg", dataUrl: "data:image/jpeg;mid" }],
    ["a 1200×800 JPEG of 2 MB is re-encoded", file("data:image/jpeg;mid", "image/jpeg", 2 * MB), { stored: "image/webp", size: [1200, 800] }],
    ["a large GIF stays animated", file("data:image/gif;anim", "image/gif", 4 * MB), { stored: "image/gif", dataUrl: "data:image/gif;anim" }],
  ])("%s", async (_name, picked, want) => {
    const { ops: o, encoded } = ops(sizes);
    const result = await importBackgroundImage(picked, o);
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.stored).toBe(want.stored);
    if ("dataUrl" in want) expect(result.dataUrl).toBe(want.dataUrl);
    if ("size" in want) expect(encoded[0]).toMatchObject({ width: want.size[0], height: want.size[1] });
  });

  it.each([
    [file("data:text/plain;x", "image/bmp", 10), "Unsupported image format. Please choose a PNG, JPG, WebP, or GIF file."],
    [file("data:image/png;big", "image/png", 5 * MB + 1), "Image must be 5 MB or smaller."],
    [file("data:text/plain;x", "image/png", 10), "Invalid image data."],
    [file("data:image/png;unknown", "image/png", 10), "Could not decode image file."],
    [file("data:image/png;narrow", "image/png", 10), "Image is too small (199×600). Minimum size is 200×200px."],
  ])("refuses %#: %s", async (picked, error) => {
    expect(await importBackgroundImage(picked, ops(sizes).ops)).toEqual({ ok: false, error });
  });

  it("falls back to JPEG when the canvas cannot write WebP, and to PNG for a picture with alpha", async () => {
    const big = file("data:image/png;big", "image/png", 2 * MB);
    const opaque = ops(sizes, { webp: false });
    expect(await importBackgroundImage(big, opaque.ops)).toMatchObject({ ok: true, stored: "image/jpeg", dataUrl: "data:image/jpeg;base64,AAAA" });
    expect(opaque.encoded.map((e) => e.type)).toEqual(["image/webp", "image/jpeg"]);
    const alpha = ops(sizes, { webp: false, alpha: true });
    expect(await importBackgroundImage(big, alpha.ops)).toMatchObject({ ok: true, stored: "image/png" });
    expect(alpha.encoded).toHaveLength(1);
  });

  it("scales into 2560×1440 and never up", () => {
    expect(scaledSize(3000, 2000)).toMatchObject({ width: 2160, height: 1440 });
    expect(scaledSize(5120, 1440)).toMatchObject({ width: 2560, height: 720 });
    expect(scaledSize(800, 600)).toMatchObject({ width: 800, height: 600, factor: 1 });
  });
});

describe("background presets", () => {
  it.each([
    ["", "none"],
    ["none", "none"],
    ["dither", "dither"],
    ["grain", "grain"],
    ["dim", "dither"],
    ["no-such-preset", "dither"],
  ])("%j looks like %s", (id, preset) => {
    expect(backgroundPreset(id).id).toBe(preset);
  });

  it("keeps the scrims and draws Pixelated 144 px wide", () => {
    expect(["none", "dither", "scanlines", "pixelated", "grain"].map((id) => backgroundPreset(id).scrim)).toEqual(
      [52, 42, 38, 44, 42].map((p) => `rgba(6, 6, 19, ${p / 100})`),
    );
    expect(pixelatedSize(1920, 1080)).toEqual({ width: 144, height: 81 });
    expect(pixelatedSize(10000, 20)).toEqual({ width: 144, height: 1 });
  });
});
