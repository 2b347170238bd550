/*
 * Command handlers that turn an invocation's arguments into calls on the file functions and wrap
 * the answers as JSON. Apart from the byte read, each maps the page's path to a host path through
 * the workspace environment first. Only the write handler has an effect beyond its answer: it
 * announces the finished save as an event.
 */
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "host/host.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/tracking.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::fs {

namespace stdfs = std::filesystem;

namespace {

Result<stdfs::path> mapped_path_arg(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  return workspace::to_host_path(path, env);
}

}  // namespace

Result<ordered_json> fs_read_file(const host::Invocation& inv) {
  stdfs::path host_path = TRY(mapped_path_arg(inv));
  // A missing "force" counts as false and gives the 10 MiB limit; true raises it to 50 MiB.
  const bool force = TRY(inv.arg<std::optional<bool>>("force")).value_or(false);
  return read_file_as_text(host_path, force ? kForcedReadLimit : kReadLimit);
}

Result<ordered_json> fs_read_file_bytes(const host::Invocation& inv) {
  // There is no workspace mapping here: the path is opened exactly as given.
  auto path = TRY(inv.arg<std::string>("path"));
  return read_file_as_bytes(path);
}

Result<ordered_json> fs_write_file(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto content = TRY(inv.arg<std::string>("content"));
  auto env = TRY(workspace::workspace_env_arg(inv));
  // Every argument is read before the save, so a malformed one fails the command with the file
  // untouched.
  auto source = TRY(inv.arg<std::optional<std::string>>("source"));
  auto encoding = TRY(inv.arg<std::optional<std::string>>("encoding"));
  stdfs::path host_path = TRY(workspace::to_host_path(path, env));
  // Text arrives as UTF-8 and is saved as such; any other name (say "utf-16") would be saved
  // as UTF-8 all the same, so it is refused rather than silently ignored.
  if (encoding == "base64") content = TRY(base64_decode_lenient(content));
  else if (encoding && *encoding != "utf-8" && *encoding != "utf8")
    return fail(fmt::format("unsupported encoding {}: expected \"base64\" or \"utf-8\"", quote_debug(*encoding)));
  // A failed save returns here, so no event is sent for it.
  const std::uint64_t mtime = TRY(save_file(host_path, content));
  if (inv.ctx && inv.ctx->host) {
    // The event carries the path as the caller wrote it, not the mapped host path.
    ordered_json payload{{"path", path}};
    if (source) payload["source"] = *source;
    inv.ctx->host->emit(kFileWrittenEvent, payload);
  }
  return ordered_json(mtime);
}

Result<ordered_json> fs_stat(const host::Invocation& inv) {
  stdfs::path host_path = TRY(mapped_path_arg(inv));
  return stat_entry(host_path);
}

Result<ordered_json> fs_canonicalize(const host::Invocation& inv) {
  stdfs::path host_path = TRY(mapped_path_arg(inv));
  return ordered_json(path_to_slash_string(TRY(workspace::canonicalize_path(host_path))));
}

}  // namespace torvanel::fs
