// plugin:path — folders by kind and the path string operations.
#include <unistd.h>

#include "host/plugins/path_rules.hpp"
#include "host/plugins/plugin_rows.hpp"

namespace torvanel::host::plugins {

namespace path_ops {
// Joins an optional subpath onto a base folder. An unknown kind and a folder this machine lacks
// both give the same error.
Result<json> resolve_directory(const Invocation& inv) {
  auto kind = TRY(inv.arg<std::string>("directory"));
  auto sub = TRY(inv.arg<std::optional<std::string>>("path"));
  auto dir = base_directory(kind);
  if (!dir) return fail(fmt::format("unknown path: {}", kind));
  // Without a subpath the folder goes out exactly as base_directory gave it, not normalized.
  if (!sub || sub->empty()) return json(*dir);
  // The subpath is always appended, even with a leading "/": "/home/u" and "/etc" give
  // "/home/u/etc". A ".." in it can climb out: "../x" gives "/home/x".
  std::vector<std::string> parts{*dir, *sub};
  return json(join_paths(parts));
}
Result<json> resolve(const Invocation& inv) {
  auto parts = TRY(inv.arg<std::vector<std::string>>("paths"));
  char cwd[4096];
  // getcwd fails when the folder is gone or its path does not fit the buffer; relative parts then
  // resolve from the root.
  const char* here = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  return json(resolve_paths(parts, here));
}
Result<json> normalize(const Invocation& inv) { return json(normalize_path(TRY(inv.arg<std::string>("path")))); }
Result<json> join(const Invocation& inv) { return json(join_paths(TRY(inv.arg<std::vector<std::string>>("paths")))); }
Result<json> dirname(const Invocation& inv) { return json(TRY(path_dirname(TRY(inv.arg<std::string>("path"))))); }
Result<json> extname(const Invocation& inv) { return json(TRY(path_extname(TRY(inv.arg<std::string>("path"))))); }
Result<json> basename(const Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto ext = TRY(inv.arg<std::optional<std::string>>("ext"));
  // The view points into the local ext, which therefore has to stay alive until the call returns.
  return json(TRY(path_basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt)));
}
Result<json> is_absolute(const Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  // Judges the text alone; the empty test must come first, as front() needs a character.
  return json(!path.empty() && path.front() == '/');
}
}  // namespace path_ops

}  // namespace torvanel::host::plugins
