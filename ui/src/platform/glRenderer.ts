// Which GL implementation this web view draws with. A renderer that runs on the processor
// (Mesa's llvmpipe and softpipe, SwiftShader) draws every pixel in software: views that
// would animate or redraw through GL pick a cheaper way there.

const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swiftshader|software rasterizer/i;

export function softwareRenderer(renderer: string | null | undefined): boolean {
  return !!renderer && SOFTWARE_RENDERERS.test(renderer);
}

// The renderer's name from WEBGL_debug_renderer_info, else the masked RENDERER string.
export function rendererName(gl: WebGLRenderingContext | WebGL2RenderingContext): string | null {
  try {
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const name: unknown = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return typeof name === "string" ? name : null;
  } catch {
    return null;
  }
}

let probed: { name: string | null } | null = null;

// This page's renderer, probed once on a throwaway context that is released at once.
export function pageRendererName(): string | null {
  if (probed) return probed.name;
  let name: string | null = null;
  try {
    const gl = document.createElement("canvas").getContext("webgl");
    if (gl) {
      name = rendererName(gl);
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
  } catch {
    name = null;
  }
  probed = { name };
  return name;
}

export const softwareGl = () => softwareRenderer(pageRendererName());
