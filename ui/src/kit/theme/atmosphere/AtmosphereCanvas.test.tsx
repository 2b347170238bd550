// @vitest-environment happy-dom
// The canvas's choice between animating and one still frame, on a scripted WebGL context: the
// renderer's name and the time a frame takes are what decide.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

import { AtmosphereCanvas, atmosphereStats, atmosphereTuning } from "./AtmosphereCanvas";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DEBUG_INFO = { UNMASKED_RENDERER_WEBGL: 0x9246 };

// A WebGL context that draws nothing; `finishMs` is how long each frame's finish takes.
function fakeGl(renderer: string, clock: { now: number }, finishMs: number) {
  const noop = () => {};
  return new Proxy(
    {
      VERTEX_SHADER: 1,
      FRAGMENT_SHADER: 2,
      RENDERER: 0x1f01,
      getExtension: (name: string) => (name === "WEBGL_debug_renderer_info" ? DEBUG_INFO : null),
      getParameter: (p: number) => (p === DEBUG_INFO.UNMASKED_RENDERER_WEBGL ? renderer : "WebKit WebGL"),
      getShaderParameter: () => true,
      getProgramParameter: () => true,
      createShader: () => ({}),
      createProgram: () => ({}),
      createBuffer: () => ({}),
      getAttribLocation: () => 0,
      getUniformLocation: () => ({}),
      finish: () => void (clock.now += finishMs),
    } as Record<string | symbol, unknown>,
    { get: (target, key) => (key in target ? target[key] : noop) },
  );
}

let host: HTMLElement;
let root: Root;
let frames: Array<(t: number) => void>;
const clock = { now: 0 };
let resized: Array<() => void>;

function setup(renderer: string, finishMs: number) {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => fakeGl(renderer, clock, finishMs)) as never);
  act(() => root.render(<AtmosphereCanvas />));
}

// Runs the pending animation frames for `ms` of page time, 60 a second.
function runFrames(ms: number) {
  for (const end = clock.now + ms; clock.now < end;) {
    clock.now += 1000 / 60;
    const due = frames.splice(0);
    for (const callback of due) callback(clock.now);
  }
}

beforeEach(() => {
  frames = [];
  clock.now = 0;
  atmosphereTuning.governor = true;
  vi.spyOn(performance, "now").mockImplementation(() => clock.now);
  vi.stubGlobal("requestAnimationFrame", (callback: (t: number) => void) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {});
  resized = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(callback: () => void) {
        resized.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      observe() {}
      disconnect() {}
    },
  );
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the atmosphere's still frame", () => {
  test("a software renderer gets one still frame and no animation loop", () => {
    const before = atmosphereStats().frames;
    setup("llvmpipe (LLVM 15.0.6, 256 bits)", 0);
    const drawn = atmosphereStats().frames;
    expect(drawn).toBeGreaterThan(before);
    expect(frames).toHaveLength(0);
    runFrames(2000);
    expect(atmosphereStats().frames).toBe(drawn);
    expect(atmosphereStats().still).toMatch(/software GL renderer \(llvmpipe/);
  });

  test("behind WebKit's masked name the host's renderer name decides, and a still frame is drawn again only when it would change", async () => {
    vi.stubGlobal("__TORVANEL_INTERNALS__", { glRenderer: "llvmpipe (LLVM 15.0.6, 256 bits)" });
    setup("Apple GPU", 0);
    expect(atmosphereStats().still).toMatch(/software GL renderer \(llvmpipe/);
    const drawn = atmosphereStats().frames;
    const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
    // A layout pass at the same size, and the root's class written again unchanged.
    act(() => resized.forEach((callback) => callback()));
    document.documentElement.setAttribute("class", document.documentElement.getAttribute("class") ?? "");
    await settle();
    expect(atmosphereStats().frames).toBe(drawn);
    document.documentElement.classList.toggle("dark");
    await settle();
    expect(atmosphereStats().frames).toBe(drawn + 1);
    document.documentElement.classList.toggle("dark");
  });

  test("a hardware renderer animates while frames stay cheap, and stops for good after a second of slow ones", () => {
    setup("Mesa Intel(R) UHD Graphics 620", 1);
    runFrames(1000);
    const animated = atmosphereStats().frames;
    runFrames(1000);
    expect(atmosphereStats().frames - animated).toBeGreaterThan(20);
    expect(frames.length).toBe(1);
    act(() => root.unmount());
    frames = [];
    root = createRoot(host);

    setup("Mesa Intel(R) UHD Graphics 620", 9);
    runFrames(1500);
    expect(frames).toHaveLength(0);
    expect(atmosphereStats().still).toBe("frames take over 4 ms");
    const stopped = atmosphereStats().frames;
    runFrames(1000);
    expect(atmosphereStats().frames).toBe(stopped);
  });

  test("with the governor off a software renderer animates", () => {
    atmosphereTuning.governor = false;
    setup("llvmpipe (LLVM 15.0.6, 256 bits)", 20);
    const first = atmosphereStats().frames;
    runFrames(1000);
    expect(atmosphereStats().frames - first).toBeGreaterThan(20);
  });
});
