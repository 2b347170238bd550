// A self-contained showcase page: a canvas that measures its own frame rate (WebGL2 when the
// web view has it), a choice of target rates, a file list, a text area and a sample diff. It
// calls no back-end command.
import { useEffect, useRef, useState } from "react";

const TARGETS = [60, 120, 144] as const;
const FILES = ["src/main.tsx", "src/App.tsx", "src/styles.css", "README.md"];
const DIFF = ["@@ -1,3 +1,3 @@", " const rate = measure();", "-draw(rate);", "+draw(Math.round(rate));"];

export function GpuCanvasPage() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [target, setTarget] = useState<number>(60);
  const [fps, setFps] = useState(0);
  const [renderer, setRenderer] = useState("software");

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const gl = el.getContext("webgl2");
    setRenderer(gl ? "WebGL2" : "software");
    const ctx = gl ? null : el.getContext("2d");
    let frames = 0;
    let since = performance.now();
    let last = 0;
    let raf = 0;
    const tick = (now: number) => {
      raf = requestAnimationFrame(tick);
      if (now - last < 1000 / target - 1) return;
      last = now;
      frames++;
      const hue = (now / 10) % 360;
      if (gl) {
        const [r, g, b] = [Math.sin(hue / 57) * 0.5 + 0.5, 0.3, Math.cos(hue / 57) * 0.5 + 0.5];
        gl.clearColor(r, g, b, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
      } else if (ctx) {
        ctx.fillStyle = `hsl(${hue} 60% 40%)`;
        ctx.fillRect(0, 0, el.width, el.height);
      }
      if (now - since >= 500) {
        setFps(Math.round((frames * 1000) / (now - since)));
        frames = 0;
        since = now;
      }
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [target]);

  return (
    <div className="gpu-canvas-page">
      <a href="/">← Standard Mode</a>
      <div className="gpu-canvas-bar">
        <span>
          {fps} fps ({renderer})
        </span>
        {TARGETS.map((t) => (
          <button key={t} type="button" aria-pressed={t === target} onClick={() => setTarget(t)}>
            {t}
          </button>
        ))}
      </div>
      <canvas ref={canvas} width={640} height={240} />
      <ul>
        {FILES.map((f) => (
          <li key={f}>{f}</li>
        ))}
      </ul>
      <textarea aria-label="Notes" defaultValue="" />
      <pre className="gpu-canvas-diff">{DIFF.join("\n")}</pre>
    </div>
  );
}
