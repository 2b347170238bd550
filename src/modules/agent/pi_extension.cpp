#include "modules/agent/hooks.hpp"

namespace torvanel::agent {

const std::string_view kPiExtensionText =
    "// torvanel-pi-notifications-v1\n"
    "import type { ExtensionAPI } from \"@earendil-works/pi-coding-agent\";\n"
    "\n"
    "export default function (pi: ExtensionAPI) {\n"
    "  const emit = (event: \"working\" | \"finished\") => {\n"
    "    if (process.env.TORVANEL_TERMINAL || process.env.KAVRI_TERMINAL) {\n"
    "      void process.stdout.write(`\\x1b]777;notify;Torvanel;pi;${event}\\x07`);\n"
    "    }\n"
    "  };\n"
    "  pi.on(\"agent_start\", () => emit(\"working\"));\n"
    "  pi.on(\"agent_settled\", () => emit(\"finished\"));\n"
    "}\n";

}  // namespace torvanel::agent
