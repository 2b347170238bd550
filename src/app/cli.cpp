#include "app/cli.hpp"

#include <algorithm>

namespace torvanel::app {

CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine cl;
  if (!args.empty()) cl.rest.assign(args.begin() + 1, args.end());
  const auto& rest = cl.rest;
  auto any = [&](std::string_view a, std::string_view b = {}) {
    return std::any_of(rest.begin(), rest.end(),
                       [&](const std::string& s) { return s == a || (!b.empty() && s == b); });
  };

  // The helper is selected by the first argument alone.
  if (!rest.empty() && (rest[0] == "__torvanel_notify" || rest[0] == "__kavri_notify")) {
    cl.mode = Mode::NotifyHelper;
    if (rest.size() >= 3) {
      cl.notify_has_message = true;
      cl.notify_title = rest[1];
      cl.notify_body = rest[2];
    }
    return cl;
  }
  if (any("--version", "-v")) {
    cl.mode = Mode::Version;
    return cl;
  }
  if (any("--acp")) {
    cl.mode = Mode::Acp;
    return cl;
  }
  cl.headless = any("--headless", "--daemon") || any("-d");
  cl.dock = any("--dock");
  if (any("--help", "-h")) {
    cl.mode = Mode::Usage;
    return cl;
  }
  cl.mode = Mode::Desktop;
  return cl;
}

}  // namespace torvanel::app
