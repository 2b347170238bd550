// When the animated atmosphere is not worth its cost: a GL renderer that runs on the processor
// draws every pixel of every frame in software, and a canvas whose frames keep taking longer
// than the budget would do the same to an idle window. Either way the canvas shows one still
// frame instead, as under reduced motion.

// Renderer names (WEBGL_debug_renderer_info) of the GL implementations that run on the CPU.
const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swiftshader|software rasterizer/i;

export function softwareRenderer(renderer: string | null | undefined): boolean {
  return !!renderer && SOFTWARE_RENDERERS.test(renderer);
}

export function rendererName(gl: WebGLRenderingContext): string | null {
  try {
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name: unknown = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return typeof name === "string" ? name : null;
  } catch {
    return null;
  }
}

export const FRAME_BUDGET_MS = 4;
export const SLOW_SPELL_MS = 1000;

// Watches drawn frames: slow once every frame of the last second took over the budget. One
// fast frame starts the spell over, so a single stall (a resize, a tab switch) never counts.
export class SlowFrameWatch {
  #since: number | null = null;

  // `at` is when the frame was drawn, `took` how long it took; answers whether the spell is long enough.
  frame(at: number, took: number): boolean {
    if (took <= FRAME_BUDGET_MS) {
      this.#since = null;
      return false;
    }
    this.#since ??= at;
    return at - this.#since >= SLOW_SPELL_MS;
  }
}
