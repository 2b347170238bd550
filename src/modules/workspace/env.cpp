/*
 * Reads the `workspace` argument into a WorkspaceEnv and maps workspace paths to host paths.
 * workspace_env_arg gets the value by way of the Reader, and its result is then handed to
 * to_host_path. A WSL workspace therefore parses successfully and is refused at the mapping step.
 */
#include "modules/workspace/env.hpp"

#include <array>

#include "host/invocation.hpp"

namespace torvanel::jsonread {

// An object tagged by `kind`: {"kind":"local"} or {"kind":"wsl","distro":"<name>"}; other
// members are ignored.
Result<workspace::WorkspaceEnv> Reader<workspace::WorkspaceEnv>::read(const json& value) {
  static constexpr std::array<std::string_view, 2> kInds{"local", "wsl"};
  if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum WorkspaceEnv"));
  auto kind_it = value.find("kind");
  if (kind_it == value.end()) return fail("missing field `kind`");
  if (!kind_it->is_string()) return fail(invalid_type(*kind_it, "variant identifier"));
  const auto& kind = kind_it->get_ref<const std::string&>();
  if (kind == kInds[0]) return workspace::WorkspaceEnv::local();
  // The match is byte for byte, so "WSL" ends here as an unknown variant.
  if (kind != kInds[1]) return fail(unknown_variant(kind, kInds));
  auto distro_it = value.find("distro");
  if (distro_it == value.end()) return fail("missing field `distro`");
  workspace::WorkspaceEnv env;
  env.kind = workspace::WorkspaceEnv::Kind::Wsl;
  env.distro = TRY(Reader<std::string>::read(*distro_it));
  return env;
}

}  // namespace torvanel::jsonread

namespace torvanel::workspace {

Result<WorkspaceEnv> workspace_env_arg(const host::Invocation& inv) {
  // The optional absorbs absence and null; a malformed value still fails here instead of falling
  // back to local.
  auto env = TRY(inv.arg<std::optional<WorkspaceEnv>>("workspace"));
  return env.value_or(WorkspaceEnv::local());
}

Result<std::filesystem::path> to_host_path(std::string_view path, const WorkspaceEnv& env) {
  if (!env.is_local()) return fail(std::string(kWslUnavailable));
  // Neither existence nor form is checked: "a/../b" comes out as given.
  return std::filesystem::path(path);
}

}  // namespace torvanel::workspace
