#pragma once
// Installing a catalogue agent: a checksummed build downloaded over HTTPS and unpacked, an npm
// package installed into a private prefix and run with node, or a uv tool. Each install is
// built in a staging folder beside its version folder and swapped in by rename, so a failed
// reinstall leaves the working version in place. npm and uv run without our tokens and keys
// in their environment, npm without package scripts.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "host/command.hpp"
#include "modules/acp/catalog/catalog.hpp"

namespace torvanel::acp {

inline constexpr std::uint64_t kMaxDownloadBytes = 1024ull * 1024 * 1024;
inline constexpr std::string_view kInstallMarker = ".torvanel-install-ok";

struct InstallResult {
  std::filesystem::path command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// Streams the build to `file` while hashing it; the digest is compared (ASCII case ignored)
// before the caller unpacks anything. A target without a digest is refused before any request.
Status download_build(std::string_view name, const BinaryTarget& target, const std::filesystem::path& file);

// Installs into `staging`. `cmd` is the binary's relative command path (Binary only).
Result<InstallResult> install_agent_files(const std::filesystem::path& staging, const DistributionChoice& choice,
                                          const std::filesystem::path& cmd, std::string_view name);

// Runs an installer to its end with the scrubbed environment plus `extra`; a failure is
// "<program> could not be started: …" or "<program> failed: <last 3 error lines>".
Status run_install_command(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::optional<std::filesystem::path>& cwd,
                           const std::vector<std::pair<std::string, std::string>>& extra);

// The package's `bin` script inside <prefix>/node_modules/<package>, never outside it.
std::optional<std::filesystem::path> find_npm_bin_script(const std::filesystem::path& prefix, std::string_view package);

// The regular files directly in `folder`, sorted.
Result<std::vector<std::filesystem::path>> list_regular_files(const std::filesystem::path& folder);

Result<ordered_json> acp_catalog_add(const host::Invocation& inv);

}  // namespace torvanel::acp
