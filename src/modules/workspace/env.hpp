#pragma once
// Where a workspace lives: a local folder, or (on the platform that has them) a WSL
// distribution. Travels as the optional `workspace` argument of file, search, watch,
// terminal, shell and git commands; absent or null means local.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace torvanel::host {
class Invocation;
}

namespace torvanel::workspace {

struct WorkspaceEnv {
  enum class Kind { Local, Wsl };
  Kind kind = Kind::Local;
  std::string distro;  // set for Kind::Wsl

  bool is_local() const { return kind == Kind::Local; }
  static WorkspaceEnv local() { return {}; }
};

// The error every call that names a WSL workspace answers on Linux.
inline constexpr std::string_view kWslUnavailable = "WSL workspaces are not available on Linux";

// The command's `workspace` argument (absent or null: local), or the invocation layer's
// invalid-argument error.
Result<WorkspaceEnv> workspace_env_arg(const host::Invocation& inv);

// Maps a path of the workspace to a host path. A local path is unchanged; a WSL workspace
// answers kWslUnavailable at run time here.
Result<std::filesystem::path> to_host_path(std::string_view path, const WorkspaceEnv& env);

}  // namespace torvanel::workspace

namespace torvanel::jsonread {
template <>
struct Reader<workspace::WorkspaceEnv> {
  static Result<workspace::WorkspaceEnv> read(const json& value);
};
}  // namespace torvanel::jsonread
