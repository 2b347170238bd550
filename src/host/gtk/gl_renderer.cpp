#include "host/gtk/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cctype>

namespace torvanel::host::gtk {

namespace {

// A display of its own on Mesa's surfaceless platform: it picks the GPU's render node, or the
// software rasterizer where there is none, as the web process does, and shares nothing with
// the displays the web view opens, so it can be terminated when done.
std::string probe() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return {};
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
  std::string name;
  // No surface: the context is made current without one.
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &configs) && configs > 0) {
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        if (const auto* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return name;
}

}  // namespace

bool software_renderer(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view soft : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"})
    if (lower.find(soft) != std::string::npos) return true;
  return false;
}

const std::string& gl_renderer_name() {
  static const std::string name = probe();
  return name;
}

}  // namespace torvanel::host::gtk
