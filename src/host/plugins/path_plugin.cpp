// plugin:path — folders by kind and the path string operations.
#include <unistd.h>

#include "host/plugins/path_rules.hpp"
#include "host/plugins/plugins.hpp"

namespace torvanel::host::plugins {

void register_path(PluginTable& table, PluginContext&) {
  Registrar r(table, "path");
  r.op("resolve_directory", [](const Invocation& inv) -> Result<json> {
    auto kind = TRY(inv.arg<std::string>("directory"));
    auto sub = TRY(inv.arg<std::optional<std::string>>("path"));
    auto dir = base_directory(kind);
    if (!dir) return fail(fmt::format("unknown path: {}", kind));
    if (!sub || sub->empty()) return json(*dir);
    std::vector<std::string> parts{*dir, *sub};
    return json(join_paths(parts));
  });
  r.op("resolve", [](const Invocation& inv) -> Result<json> {
    auto parts = TRY(inv.arg<std::vector<std::string>>("paths"));
    char cwd[4096];
    const char* here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    return json(resolve_paths(parts, here));
  });
  r.op("normalize", [](const Invocation& inv) -> Result<json> {
    return json(normalize_path(TRY(inv.arg<std::string>("path"))));
  });
  r.op("join", [](const Invocation& inv) -> Result<json> {
    return json(join_paths(TRY(inv.arg<std::vector<std::string>>("paths"))));
  });
  r.op("dirname", [](const Invocation& inv) -> Result<json> {
    return json(TRY(path_dirname(TRY(inv.arg<std::string>("path")))));
  });
  r.op("extname", [](const Invocation& inv) -> Result<json> {
    return json(TRY(path_extname(TRY(inv.arg<std::string>("path")))));
  });
  r.op("basename", [](const Invocation& inv) -> Result<json> {
    auto path = TRY(inv.arg<std::string>("path"));
    auto ext = TRY(inv.arg<std::optional<std::string>>("ext"));
    return json(TRY(path_basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt)));
  });
  r.op("is_absolute", [](const Invocation& inv) -> Result<json> {
    auto path = TRY(inv.arg<std::string>("path"));
    return json(!path.empty() && path.front() == '/');
  });
}

}  // namespace torvanel::host::plugins
