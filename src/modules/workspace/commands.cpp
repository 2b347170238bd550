/*
 * Answers the workspace commands with JSON. The folder commands end in workspace_registry_register
 * on the shared WorkspaceRegistry, so asking for a folder also makes it a root, and the answer
 * carries its canonical path. The WSL commands work from the distribution listing and leave the
 * registry alone.
 */
#include "modules/workspace/commands.hpp"

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/path_text.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"
#include "modules/workspace/wsl.hpp"

namespace torvanel::workspace {

namespace fs = std::filesystem;

namespace {

Result<json> authorize(const host::Invocation& inv, const fs::path& host_path) {
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  fs::path canonical = TRY(workspace_registry_register(*registry, host_path));
  return json(path_to_slash_string(canonical));
}

// Success passes through untouched; on failure the prefix tells which step failed, since several
// steps can give the same system error text.
template <class T>
Result<T> with_prefix(std::string_view prefix, Result<T> result) {
  if (!result) return fail(std::string(prefix) + result.error());
  return result;
}

}  // namespace

Result<json> workspace_authorize(const host::Invocation& inv) {
  auto path = TRY(inv.arg<std::string>("path"));
  auto env = TRY(workspace_env_arg(inv));
  // Mapped before authorize runs, so a WSL workspace fails with kWslUnavailable and adds no root.
  fs::path host_path = TRY(to_host_path(path, env));
  return authorize(inv, host_path);
}

// If the fallback ends at "/", registration refuses it and the command fails with
// kRootNotAuthorized.
Result<json> workspace_current_dir(const host::Invocation& inv) { return authorize(inv, current_dir_or_home()); }

Result<json> app_workspace_paths(const host::Invocation& inv) {
  auto registry = TRY(inv.state<WorkspaceRegistry>());
  const fs::path data_dir = app_dirs::data_dir();
  // Folders holding the user's own content are private to the user.
  TRY_STATUS(with_prefix("failed to create app data dir: ", create_folders(data_dir, 0700)));
  const fs::path workspace_dir = data_dir / kAskTorvanelFolder;
  TRY_STATUS(with_prefix("failed to create Ask Torvanel workspace: ", create_folders(workspace_dir, 0700)));
  // Has to follow the creation, because canonicalising needs an existing folder.
  fs::path canonical = TRY(with_prefix("failed to authorize Ask Torvanel workspace: ",
                                       workspace_registry_register(*registry, workspace_dir)));
  ordered_json answer;
  // Not canonicalised, unlike workspaceDir: with a link in the data path, workspaceDir need not
  // begin with dataDir.
  answer["dataDir"] = path_to_slash_string(data_dir);
  answer["workspaceDir"] = path_to_slash_string(canonical);
  return json(answer);
}

Result<json> wsl_list_distros(const host::Invocation&) {
  json list = json::array();
  for (const auto& entry : list_wsl_distributions()) list.push_back(json(to_json(entry)));
  return list;
}

Result<json> wsl_default_distro(const host::Invocation&) {
  auto name = default_distro_name(list_wsl_distributions());
  return or_null<json>(name);
}

}  // namespace torvanel::workspace
