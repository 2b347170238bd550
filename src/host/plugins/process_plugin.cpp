// plugin:process — ending the application and starting it again.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace process_ops {

Result<json> exit(PluginContext& c, const Invocation& inv) {
  auto code = TRY(inv.arg<std::optional<std::int32_t>>("code"));
  c.host->request_exit(code.value_or(0));
  return json(nullptr);
}

Result<json> restart(PluginContext& c, const Invocation&) {
  const std::vector<std::string>& argv = c.options.argv;
  if (argv.empty()) return fail("the command line to restart with is unknown");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  torvanel::log::get("torvanel_lib::host::plugins::process")->info("restarting");
  // Our descriptors are close-on-exec; the new image starts from the same command line.
  ::execv("/proc/self/exe", args.data());
  return fail(fmt::format("restart failed: {}", call_error("execv", "/proc/self/exe")));
}

}  // namespace process_ops

}  // namespace torvanel::host::plugins
