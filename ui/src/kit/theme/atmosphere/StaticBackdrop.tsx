// The static backdrop behind the chat: one canvas, drawn again only when its size or the
// device's scale changes (and once more when the noise tile is ready).
import { useEffect, useRef, type CSSProperties } from "react";

import { noiseTile, paintBackdrop } from "./backdrop";
import "./atmosphere.css";

export function StaticBackdrop({ className, style }: { className?: string; style?: CSSProperties }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    let live = true;
    let drawn = "";
    let noise: { scale: number; tile: HTMLCanvasElement | null } | null = null;
    const draw = () => {
      const box = canvas.getBoundingClientRect();
      const scale = devicePixelRatio || 1;
      const key = `${box.width}x${box.height}@${scale}/${noise?.scale === scale ? "noise" : ""}`;
      if (key === drawn || box.width <= 0 || box.height <= 0) return;
      drawn = key;
      // Setting the size clears the canvas, so it is set only when it changes.
      const width = Math.max(1, Math.round(box.width * scale));
      const height = Math.max(1, Math.round(box.height * scale));
      if (canvas.width !== width) canvas.width = width;
      if (canvas.height !== height) canvas.height = height;
      ctx.setTransform(width / box.width, 0, 0, height / box.height, 0, 0);
      paintBackdrop(ctx, box.width, box.height, noise?.scale === scale ? noise.tile : null, scale);
      if (noise?.scale !== scale)
        void noiseTile(scale).then((tile) => {
          if (!live) return;
          noise = { scale, tile };
          draw();
        });
    };
    const resize = new ResizeObserver(draw);
    resize.observe(canvas);
    // The device's scale changes without the box's size (a zoom, another screen).
    window.addEventListener("resize", draw);
    draw();
    return () => {
      live = false;
      resize.disconnect();
      window.removeEventListener("resize", draw);
    };
  }, []);

  return <canvas ref={canvasRef} data-slot="static-backdrop" className={className ? `tv-backdrop ${className}` : "tv-backdrop"} style={style} aria-hidden />;
}
