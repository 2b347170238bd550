// The static backdrop behind the chat, drawn once per size into a canvas. As CSS background
// layers (four gradients and a blended SVG noise tile) the page painted all of them again under
// every change above them, a terminal's echo included: about a millisecond a key on a renderer
// that runs on the processor. A canvas is painted as one image.

type Rgba = [number, number, number, number];
type Stop = [offset: number, color: Rgba];

export const BACKDROP_BASE = "#060613";
export const NOISE_TILE_PX = 160;
export const NOISE_OPACITY = 0.03;
export const NOISE_SVG =
  "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='160' height='160'%3E%3Cfilter id='n'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='3' stitchTiles='stitch'/%3E%3C/filter%3E%3Crect width='100%25' height='100%25' filter='url(%23n)'/%3E%3C/svg%3E";

// Bottom to top. Sizes and centres as fractions of the box unless given in pixels; a stop's
// colour fading to nothing keeps its own hue, as a CSS gradient's premultiplied fade does.
const LINEAR: { angleDeg: number; stops: Stop[] } = {
  angleDeg: 165,
  stops: [
    [0, [10, 7, 24, 1]],
    [0.35, [16, 12, 36, 1]],
    [0.7, [10, 7, 24, 1]],
    [1, [6, 6, 19, 1]],
  ],
};
interface Glow {
  at: [number, number];
  radius: { fraction: [number, number] } | { px: number };
  stops: Stop[];
}
const GLOWS: Glow[] = [
  {
    at: [0.8, 0.4],
    radius: { px: 600 },
    stops: [
      [0, [40, 36, 92, 0.22]],
      [0.7, [40, 36, 92, 0]],
    ],
  },
  {
    at: [0.2, 0.3],
    radius: { px: 500 },
    stops: [
      [0, [88, 64, 160, 0.18]],
      [0.7, [88, 64, 160, 0]],
    ],
  },
  {
    at: [0.5, 0.38],
    radius: { fraction: [0.9, 0.65] },
    stops: [
      [0, [74, 52, 140, 0.34]],
      [0.45, [30, 20, 58, 0.25]],
      [0.8, [30, 20, 58, 0]],
    ],
  },
];

// A CSS angle gradient's line through the box's centre: 0° points up, 90° right, and the line
// is as long as the box's corners need.
export function gradientLine(angleDeg: number, width: number, height: number): [number, number, number, number] {
  const a = (angleDeg * Math.PI) / 180;
  const dx = Math.sin(a);
  const dy = -Math.cos(a);
  const half = (Math.abs(width * dx) + Math.abs(height * dy)) / 2;
  const cx = width / 2;
  const cy = height / 2;
  return [cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half];
}

// A canvas gradient mixes colours and alpha apart, a CSS one premultiplied: between two stops
// of different alpha the two differ, so such a segment gets stops of its own, mixed the CSS way.
export function premultipliedStops(stops: Stop[], steps = 8): Stop[] {
  const out: Stop[] = [stops[0]!];
  for (let i = 1; i < stops.length; i++) {
    const [o0, c0] = stops[i - 1]!;
    const [o1, c1] = stops[i]!;
    const parts = c0[3] === c1[3] ? 1 : steps;
    for (let k = 1; k <= parts; k++) {
      const t = k / parts;
      const alpha = c0[3] + (c1[3] - c0[3]) * t;
      const channel = (j: number) => (alpha === 0 ? c1[j]! : (c0[j]! * c0[3] * (1 - t) + c1[j]! * c1[3] * t) / alpha);
      out.push([o0 + (o1 - o0) * t, [channel(0), channel(1), channel(2), alpha]]);
    }
  }
  return out;
}

const css = ([r, g, b, a]: Rgba) => `rgba(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)}, ${+a.toFixed(4)})`;

function addStops(gradient: CanvasGradient, stops: Stop[]) {
  for (const [offset, color] of premultipliedStops(stops)) gradient.addColorStop(Math.min(1, offset), css(color));
}

// Draws the backdrop over a box of `width` × `height` CSS pixels; `ctx` is already scaled to
// them. `noise` is the noise tile, 160 CSS pixels wide, at `tileScale` device pixels each.
export function paintBackdrop(ctx: CanvasRenderingContext2D, width: number, height: number, noise: CanvasImageSource | null, tileScale = 1): void {
  ctx.globalCompositeOperation = "source-over";
  ctx.globalAlpha = 1;
  ctx.fillStyle = BACKDROP_BASE;
  ctx.fillRect(0, 0, width, height);
  const line = ctx.createLinearGradient(...gradientLine(LINEAR.angleDeg, width, height));
  addStops(line, LINEAR.stops);
  ctx.fillStyle = line;
  ctx.fillRect(0, 0, width, height);
  for (const glow of GLOWS) {
    const cx = glow.at[0] * width;
    const cy = glow.at[1] * height;
    const [rx, ry] = "px" in glow.radius ? [glow.radius.px, glow.radius.px] : [glow.radius.fraction[0] * width, glow.radius.fraction[1] * height];
    if (rx <= 0 || ry <= 0) continue;
    ctx.save();
    ctx.translate(cx, cy);
    ctx.scale(1, ry / rx);
    const gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
    addStops(gradient, glow.stops);
    ctx.fillStyle = gradient;
    ctx.fillRect(-cx, (-cy * rx) / ry, width, (height * rx) / ry);
    ctx.restore();
  }
  if (!noise) return;
  const pattern = ctx.createPattern(noise, "repeat");
  if (!pattern) return;
  pattern.setTransform(new DOMMatrix().scale(1 / tileScale));
  ctx.globalCompositeOperation = "overlay";
  ctx.globalAlpha = NOISE_OPACITY;
  ctx.fillStyle = pattern;
  ctx.fillRect(0, 0, width, height);
  ctx.globalCompositeOperation = "source-over";
  ctx.globalAlpha = 1;
}

// The noise tile drawn once per device scale from its SVG (a filter the page would otherwise
// run at every paint of it).
const tiles = new Map<number, Promise<HTMLCanvasElement | null>>();
export function noiseTile(scale: number): Promise<HTMLCanvasElement | null> {
  const known = tiles.get(scale);
  if (known) return known;
  const made = new Promise<HTMLCanvasElement | null>((resolve) => {
    const image = new Image();
    image.onload = () => {
      const tile = document.createElement("canvas");
      tile.width = tile.height = Math.max(1, Math.round(NOISE_TILE_PX * scale));
      const ctx = tile.getContext("2d");
      if (!ctx) return resolve(null);
      ctx.drawImage(image, 0, 0, tile.width, tile.height);
      resolve(tile);
    };
    image.onerror = () => resolve(null);
    image.src = NOISE_SVG;
  });
  tiles.set(scale, made);
  return made;
}
