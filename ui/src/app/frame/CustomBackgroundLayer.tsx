// The custom background picture behind the whole frame, with the look of its filter preset.
// The preset `pixelated` redraws the picture 144 px wide first.
import { useEffect, useState } from "react";

import { convertFileSrc, isDesktopHost } from "../../platform/host";
import { usePreferencesStore } from "../../platform/settings/preferences";

export const PIXELATED_WIDTH = 144;

// The presets' looks: a CSS filter, an overlay colour and a scrim. Unknown names look plain.
const PRESETS: Record<string, { filter?: string; overlay?: string; scrim?: string }> = {
  none: {},
  dim: { filter: "brightness(0.6)", scrim: "rgba(0, 0, 0, 0.25)" },
  blur: { filter: "blur(12px) brightness(0.8)", scrim: "rgba(0, 0, 0, 0.2)" },
  mono: { filter: "grayscale(1) contrast(1.1)", overlay: "rgba(20, 16, 32, 0.3)" },
  warm: { filter: "sepia(0.35) saturate(1.2)", overlay: "rgba(60, 30, 0, 0.15)" },
  pixelated: { scrim: "rgba(0, 0, 0, 0.2)" },
};

export function backgroundSource(image: string): string {
  if (/^(data:|blob:|https?:|asset:|torvanel:)/.test(image)) return image;
  return isDesktopHost() ? convertFileSrc(image) : image;
}

export function pixelatedSize(width: number, height: number): { width: number; height: number } {
  if (width <= 0 || height <= 0) return { width: PIXELATED_WIDTH, height: 1 };
  return { width: PIXELATED_WIDTH, height: Math.max(1, Math.round((height * PIXELATED_WIDTH) / width)) };
}

function usePixelated(src: string | null, on: boolean): string | null {
  const [out, setOut] = useState<string | null>(null);
  useEffect(() => {
    setOut(null);
    if (!src || !on) return;
    let gone = false;
    const img = new Image();
    img.onload = () => {
      if (gone) return;
      const size = pixelatedSize(img.naturalWidth, img.naturalHeight);
      const canvas = document.createElement("canvas");
      canvas.width = size.width;
      canvas.height = size.height;
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(img, 0, 0, size.width, size.height);
      try {
        setOut(canvas.toDataURL());
      } catch {
        setOut(null);
      }
    };
    img.src = src;
    return () => {
      gone = true;
    };
  }, [src, on]);
  return out;
}

export function CustomBackgroundLayer() {
  const image = usePreferencesStore((s) => s.customBackgroundImage);
  const preset = usePreferencesStore((s) => s.customBackgroundFilter);
  const src = image ? backgroundSource(image) : null;
  const pixelated = usePixelated(src, preset === "pixelated");

  useEffect(() => {
    const root = document.documentElement;
    if (src) root.setAttribute("data-has-custom-bg", "true");
    else root.removeAttribute("data-has-custom-bg");
    return () => root.removeAttribute("data-has-custom-bg");
  }, [src]);

  if (!src) return null;
  const look = PRESETS[preset] ?? {};
  const shown = preset === "pixelated" ? pixelated : src;
  return (
    <div className="custom-bg" aria-hidden>
      {shown && (
        <img className="custom-bg-image" src={shown} alt="" style={{ filter: look.filter, imageRendering: preset === "pixelated" ? "pixelated" : undefined }} />
      )}
      {look.overlay && <div className="custom-bg-overlay" style={{ background: look.overlay }} />}
      {look.scrim && <div className="custom-bg-scrim" style={{ background: look.scrim }} />}
    </div>
  );
}
