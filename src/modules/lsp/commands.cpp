/*
 * Answers two discovery commands: each reads its arguments, calls the lookup in discovery.cpp and
 * turns the path into JSON. A bad argument ends the command through TRY, while a lookup that finds
 * nothing succeeds with null.
 */
#include "modules/lsp/commands.hpp"

#include "core/path_text.hpp"
#include "core/text.hpp"
#include "modules/lsp/discovery.hpp"

namespace torvanel::lsp {

namespace {
json path_or_null(const std::optional<std::filesystem::path>& path) {
  return path ? json(utf8_lossy(path->string())) : json(nullptr);
}
}  // namespace

Result<json> lsp_detect(const host::Invocation& inv) {
  auto command = TRY(inv.arg<std::string>("command"));
  return path_or_null(lsp_resolve_executable(command));
}

Result<json> lsp_resolve_root_command(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto markers = TRY(inv.arg<std::vector<std::string>>("markers"));
  return path_or_null(lsp_resolve_root(path, markers));
}

}  // namespace torvanel::lsp
