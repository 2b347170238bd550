#pragma once
#include <string>
#include <string_view>

namespace torvanel::host::gtk {

// The name of the GL renderer this machine's web views draw with (as glGetString reports it,
// say "llvmpipe (LLVM 15.0.6, 256 bits)"), probed once on a context of its own; empty when no
// EGL display answers. The web view itself reports a masked name to its pages.
const std::string& gl_renderer_name();

// Whether a renderer of that name draws on the processor (Mesa's llvmpipe and softpipe,
// SwiftShader).
bool software_renderer(std::string_view name);

}  // namespace torvanel::host::gtk
