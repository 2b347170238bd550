#pragma once
// The command line: options are whole arguments, matched exactly and case-sensitively,
// anywhere after the program name; no option takes a value.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.hpp"

namespace torvanel::app {

inline constexpr std::string_view kVersionLine = "Torvanel " TORVANEL_VERSION "\n";
inline constexpr std::string_view kUsageText = "Torvanel " TORVANEL_VERSION
                                               " \u2014 AI-native terminal emulator\n"
                                               "Usage: torvanel [options] [dir-or-file ...]\n"
                                               "  --headless     Run as background headless daemon without window\n"
                                               "  --dock         Dock local control plane to Torvanel Cloud\n"
                                               "  --version, -v  Print version and exit\n"
                                               "  --help, -h     Print this help and exit\n";

enum class Mode { NotifyHelper, Version, Acp, Usage, Desktop };

struct CommandLine {
  Mode mode = Mode::Desktop;
  bool headless = false;
  bool dock = false;
  // Notification helper: title and body, present only when both were given.
  bool notify_has_message = false;
  std::string notify_title;
  std::string notify_body;
  // The arguments after the program name, for the launch facts.
  std::vector<std::string> rest;
};

// `args` includes the program name first.
CommandLine parse_command_line(std::span<const std::string> args);

}  // namespace torvanel::app
