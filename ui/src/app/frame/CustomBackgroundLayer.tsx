// The custom background picture behind the whole frame, with the look of its filter preset.
// The preset `pixelated` redraws the picture 144 px wide first.
import { useEffect, useState } from "react";

import { convertFileSrc, isDesktopHost } from "../../platform/host";
import { usePreferencesStore } from "../../platform/settings/preferences";
import { backgroundPreset, pixelatedSize } from "../../features/settings";

export function backgroundSource(image: string): string {
  if (/^(data:|blob:|https?:|asset:|torvanel:)/.test(image)) return image;
  return isDesktopHost() ? convertFileSrc(image) : image;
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
  const filter = usePreferencesStore((s) => s.customBackgroundFilter);
  const src = image ? backgroundSource(image) : null;
  const preset = backgroundPreset(filter);
  const pixelated = usePixelated(src, preset.id === "pixelated");

  useEffect(() => {
    const root = document.documentElement;
    if (src) root.setAttribute("data-has-custom-bg", "true");
    else root.removeAttribute("data-has-custom-bg");
    return () => root.removeAttribute("data-has-custom-bg");
  }, [src]);

  if (!src) return null;
  const shown = preset.id === "pixelated" ? pixelated : src;
  const overlay = preset.overlay;
  return (
    <div className="custom-bg" aria-hidden data-preset={preset.id}>
      {shown && (
        <img
          className="custom-bg-image"
          src={shown}
          alt=""
          style={{ filter: preset.filter ?? "none", transition: "filter 300ms ease", imageRendering: preset.id === "pixelated" ? "pixelated" : undefined }}
        />
      )}
      {overlay && (
        <div
          className="custom-bg-overlay"
          style={{
            background: overlay.background,
            backgroundSize: overlay.backgroundSize,
            backgroundPosition: overlay.backgroundPosition,
            mixBlendMode: overlay.blend as "overlay" | undefined,
            opacity: overlay.opacity,
          }}
        />
      )}
      <div className="custom-bg-scrim" style={{ background: preset.scrim }} />
    </div>
  );
}
