// plugin:log — the page's log lines, written through the program's log under target "webview".
#include "core/log.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace {
// Levels by name or by number (1 trace ... 5 error).
Result<spdlog::level::level_enum> log_level(const json& value) {
  // The order matters: a numeric level n picks entry n - 1, so 1 is trace and 3 is info.
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kNames[] = {{"trace", spdlog::level::trace},
                                                                                      {"debug", spdlog::level::debug},
                                                                                      {"info", spdlog::level::info},
                                                                                      {"warn", spdlog::level::warn},
                                                                                      {"error", spdlog::level::err}};
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // 0, 6 and other integers outside the range fall through to the error, as does a fraction such
    // as 2.5, which is not an integer value.
    if (n >= 1 && n <= 5) return kNames[n - 1].second;
  } else if (value.is_string()) {
    // Names must match exactly, in lower case; "INFO" is refused.
    for (const auto& [name, level] : kNames)
      if (value.get<std::string>() == name) return level;
  }
  return fail("unknown log level");
}
}  // namespace

namespace log_ops {
Result<json> log(const Invocation& inv) {
  const json& args = inv.args();
  // A call without a level logs at info. Level, message and location are all read before anything
  // is written, so a bad argument leaves no partial line.
  auto level = TRY(log_level(args.value("level", json("info"))));
  auto message = TRY(inv.arg<std::string>("message"));
  auto location = TRY(inv.arg<std::optional<std::string>>("location"));
  auto logger = torvanel::log::get("webview");
  // The page's text is passed as an argument and not as the format string, so braces in it are
  // logged as they are.
  if (location) logger->log(level, "[{}] {}", *location, message);
  else logger->log(level, "{}", message);
  return json(nullptr);
}
}  // namespace log_ops

}  // namespace torvanel::host::plugins
