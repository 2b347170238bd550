// The animated atmosphere behind the chat (WebGL). The canvas draws
// at most 30 frames a second at a pixel ratio of at most 1.15, draws nothing while the page
// is hidden or the canvas is off screen, and one still frame under reduced motion, on a GL
// renderer that runs on the processor, or once its frames stay too slow.
import { useEffect, useRef, type CSSProperties } from "react";

import { useReducedMotion } from "../../controls/hooks";
import { rendererName, softwareRenderer } from "../../../platform/glRenderer";
import { SlowFrameWatch } from "./governor";
import { approach, canvasPixels, paceFrame } from "./pacing";
import { DITHER_TIERS, FRAGMENT_SHADER, hexToRgba, VERTEX_SHADER, WAVE_RAMP } from "./shader";
import "./atmosphere.css";

// Frames drawn by every canvas of the page, and why the last one shows a still frame, for
// tests and benches.
const stats: { frames: number; still: string | null } = { frames: 0, still: null };
export const atmosphereStats = () => ({ ...stats });
// Test seam: with the governor off the canvas animates whatever its renderer and frame time
// (the frame-pacing tests run on a software renderer).
export const atmosphereTuning = { governor: true };

let stillNoted = false;
function noteStill(reason: string) {
  stats.still = reason;
  if (stillNoted) return;
  stillNoted = true;
  console.info(`[studio-backdrop] ${reason}: the atmosphere shows one still frame`);
}

export interface AtmosphereProps {
  themeMode?: "system" | "dark" | "light";
  intensity?: number;
  ditherPixelSize?: number;
  waveOpacity?: number;
  ditherOpacity?: number;
  className?: string;
  style?: CSSProperties;
}

function compile(gl: WebGLRenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    console.error("[studio-backdrop] shader compile failed:", gl.getShaderInfoLog(shader));
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

const pageIsDark = () => {
  const root = document.documentElement;
  return root.classList.contains("dark") || root.getAttribute("data-theme") === "dark";
};

export function AtmosphereCanvas({
  themeMode = "system",
  intensity = 0.85,
  ditherPixelSize = 2.5,
  waveOpacity = 1,
  ditherOpacity = 1,
  className,
  style,
}: AtmosphereProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const reduced = useReducedMotion();
  const props = useRef({ themeMode, intensity, ditherPixelSize, waveOpacity, ditherOpacity });
  props.current = { themeMode, intensity, ditherPixelSize, waveOpacity, ditherOpacity };
  // Draws the still frame again when the properties changed since it was drawn.
  const redrawStill = useRef<(() => void) | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const gl = canvas.getContext("webgl", {
      antialias: false,
      depth: false,
      stencil: false,
      alpha: true,
      powerPreference: "low-power",
      preserveDrawingBuffer: reduced,
    });
    if (!gl) {
      console.warn("[studio-backdrop] no WebGL context");
      return;
    }
    const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER);
    const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER);
    const program = gl.createProgram();
    if (!vs || !fs || !program) return;
    gl.attachShader(program, vs);
    gl.attachShader(program, fs);
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      console.error("[studio-backdrop] link failed:", gl.getProgramInfoLog(program));
      return;
    }
    gl.useProgram(program);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    const aPos = gl.getAttribLocation(program, "aPos");
    gl.enableVertexAttribArray(aPos);
    gl.vertexAttribPointer(aPos, 2, gl.FLOAT, false, 0, 0);
    const u = (name: string) => gl.getUniformLocation(program, name);
    const loc = {
      res: u("uResolution"),
      ditherOpacity: u("uDitherOpacity"),
      waveTime: u("uWaveTime"),
      ditherTime: u("uDitherTime"),
      waveOpacity: u("uWaveOpacity"),
      pixelSize: u("uPixelSize"),
      scale: u("uScale"),
      ramp: u("uRamp"),
      tiers: u("uTiers"),
    };

    const scheme = matchMedia("(prefers-color-scheme: dark)");
    const paletteDark = () => (props.current.themeMode === "system" ? scheme.matches : props.current.themeMode === "dark");
    const uploadPalettes = () => {
      gl.uniform3fv(
        loc.ramp,
        WAVE_RAMP.slice(0, 6).flatMap((c) => hexToRgba(c).slice(0, 3)),
      );
      gl.uniform4fv(loc.tiers, DITHER_TIERS[paletteDark() ? "dark" : "light"].flatMap(hexToRgba));
    };
    const governed = atmosphereTuning.governor;
    const renderer = rendererName(gl);
    let still = reduced;
    if (!still && governed && softwareRenderer(renderer)) {
      still = true;
      noteStill(`software GL renderer (${renderer})`);
    }
    const slow = new SlowFrameWatch();
    const multipliers = { wave: still ? props.current.waveOpacity : 0, dither: still ? props.current.ditherOpacity : 0 };
    const start = performance.now();
    let drawnWith = "";
    const draw = (t: number) => {
      const p = props.current;
      drawnWith = JSON.stringify(p);
      if (still) {
        multipliers.wave = p.waveOpacity;
        multipliers.dither = p.ditherOpacity;
      } else {
        multipliers.wave = approach(multipliers.wave, p.waveOpacity);
        multipliers.dither = approach(multipliers.dither, p.ditherOpacity);
      }
      const darkPage = pageIsDark();
      const k = Math.min(1, Math.max(0, p.intensity));
      const speed = paletteDark() ? 0.3 + 0.25 * k : 0.24 + 0.2 * k;
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.uniform2f(loc.res, canvas.width, canvas.height);
      gl.uniform1f(loc.ditherOpacity, (darkPage ? 0.55 : 0.65) * multipliers.dither);
      gl.uniform1f(loc.waveTime, -0.55 * t);
      gl.uniform1f(loc.ditherTime, 0.36 * t * speed);
      gl.uniform1f(loc.waveOpacity, (darkPage ? 0.75 : 0.8) * multipliers.wave);
      gl.uniform1f(loc.pixelSize, Math.max(1, p.ditherPixelSize));
      gl.uniform1f(loc.scale, 1);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      stats.frames++;
    };
    const now = () => (still ? 0 : (performance.now() - start) / 1000);

    const measure = () => {
      const box = canvas.getBoundingClientRect();
      const width = canvasPixels(box.width, devicePixelRatio);
      const height = canvasPixels(box.height, devicePixelRatio);
      // The same size keeps the frame on screen (setting it would clear the canvas).
      if (drawnWith && width === canvas.width && height === canvas.height) return;
      canvas.width = width;
      canvas.height = height;
      uploadPalettes();
      draw(now());
    };

    let raf = 0;
    let last = -Infinity;
    let onScreen = true;
    const tick = (time: number) => {
      raf = 0;
      const paced = paceFrame(time, last);
      last = paced.last;
      if (paced.draw) {
        const began = performance.now();
        draw(now());
        if (governed) {
          // The frame's real cost: the draw call only queues the work.
          gl.finish();
          if (slow.frame(began, performance.now() - began)) {
            still = true;
            noteStill(`frames take over 4 ms`);
            draw(0);
            return;
          }
        }
      }
      loop();
    };
    const loop = () => {
      if (still || raf || document.hidden || !onScreen) return;
      raf = requestAnimationFrame(tick);
    };
    const stop = () => {
      if (raf) cancelAnimationFrame(raf);
      raf = 0;
    };
    const onVisibility = () => (document.hidden ? stop() : loop());
    const resize = new ResizeObserver(measure);
    resize.observe(canvas);
    const seen = new IntersectionObserver(
      ([entry]) => {
        onScreen = entry?.isIntersecting ?? true;
        if (onScreen) loop();
        else stop();
      },
      { threshold: 0 },
    );
    seen.observe(canvas);
    // The root's class is written again with the same value on many changes; only a page that
    // turned dark or light draws anew.
    let darkDrawn = pageIsDark();
    const rootAttrs = new MutationObserver(() => {
      if (pageIsDark() === darkDrawn) return;
      darkDrawn = pageIsDark();
      draw(now());
    });
    rootAttrs.observe(document.documentElement, { attributes: true, attributeFilter: ["class", "data-theme"] });
    const onScheme = () => {
      uploadPalettes();
      draw(now());
    };
    scheme.addEventListener("change", onScheme);
    window.addEventListener("resize", measure);
    document.addEventListener("visibilitychange", onVisibility);
    measure();
    loop();
    redrawStill.current = () => {
      if (!still || drawnWith === JSON.stringify(props.current)) return;
      uploadPalettes();
      draw(0);
    };
    return () => {
      redrawStill.current = null;
      stop();
      resize.disconnect();
      seen.disconnect();
      rootAttrs.disconnect();
      scheme.removeEventListener("change", onScheme);
      window.removeEventListener("resize", measure);
      document.removeEventListener("visibilitychange", onVisibility);
      gl.deleteBuffer(buffer);
      gl.deleteProgram(program);
      gl.deleteShader(vs);
      gl.deleteShader(fs);
    };
  }, [reduced]);
  useEffect(() => redrawStill.current?.(), [themeMode, intensity, ditherPixelSize, waveOpacity, ditherOpacity]);

  return <canvas ref={canvasRef} data-slot="atmosphere" className={className ? `tv-atmosphere ${className}` : "tv-atmosphere"} style={style} aria-hidden />;
}
