// plugin:process — ending the application and starting it again.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::host::plugins {

void register_process(PluginTable& table, PluginContext& ctx) {
  Registrar r(table, "process");
  Host* host = ctx.host;
  r.op("exit", [host](const Invocation& inv) -> Result<json> {
    auto code = TRY(inv.arg<std::optional<std::int32_t>>("code"));
    host->request_exit(code.value_or(0));
    return json(nullptr);
  });
  std::vector<std::string> argv = ctx.options.argv;
  r.op("restart", [argv](const Invocation&) -> Result<json> {
    if (argv.empty()) return fail("the command line to restart with is unknown");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    log::get("torvanel_lib::host::plugins::process")->info("restarting");
    // Our descriptors are close-on-exec; the new image starts from the same command line.
    ::execv("/proc/self/exe", args.data());
    return fail(fmt::format("restart failed: {}", last_os_error()));
  });
}

}  // namespace torvanel::host::plugins
