// Which GL implementation this web view draws with. A renderer that runs on the processor
// (Mesa's llvmpipe and softpipe, SwiftShader) draws every pixel in software: views that
// would animate or redraw through GL pick a cheaper way there.
import { isDesktopHost } from "./host/internals";

const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swiftshader|software rasterizer/i;

export function softwareRenderer(renderer: string | null | undefined): boolean {
  return !!renderer && SOFTWARE_RENDERERS.test(renderer);
}

// The name the desktop host read from GL itself: WebKit masks the name WebGL reports ("Apple
// GPU"), whatever the renderer.
function hostRendererName(): string | null {
  if (!isDesktopHost()) return null;
  const name: unknown = window.__TORVANEL_INTERNALS__?.glRenderer;
  return typeof name === "string" && name ? name : null;
}

// The renderer's name: the host's, else WEBGL_debug_renderer_info's, else the masked RENDERER string.
export function rendererName(gl: WebGLRenderingContext | WebGL2RenderingContext): string | null {
  const host = hostRendererName();
  if (host) return host;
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
  let name = hostRendererName();
  if (name) return (probed = { name }).name;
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
