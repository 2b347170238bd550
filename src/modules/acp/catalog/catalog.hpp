#pragma once
// The public agent catalogue: one JSON index of installable ACP agents, fetched over HTTPS,
// kept only where each entry passes a strict check, cached for six hours in
// <data folder>/harness/acp_catalog.json and served from there while the registry cannot be
// reached. Also the pieces the listing, the installer and detection share: the distribution
// picked for this machine, the URL, command-path and package-spec checks, and the executable
// lookup.
//
// Nothing an entry says may reach outside the agent's own folder: a binary's `cmd` must be a
// relative path without "..", ":" or a leading slash, and ids only ever become folder names
// through agent_folder_name.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/http_client.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvanel::acp {

// A downloadable build for one platform.
struct BinaryTarget {
  std::string archive;  // https URL of the archive
  std::string cmd;      // the executable's path inside the unpacked archive
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> sha256;
};

// An agent run through npx or uvx.
struct Package {
  std::string package;  // the package specification
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

struct Distribution {
  std::map<std::string, BinaryTarget> binary;  // by platform key
  std::optional<Package> npx;
  std::optional<Package> uvx;
};

// One catalogue agent, as the index and the cache hold it.
struct CatalogEntry {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  std::vector<std::string> authors;
  std::optional<std::string> license;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::optional<std::string> icon;
  Distribution distribution;
};

struct SavedCatalog {
  std::uint64_t fetched_at = 0;
  std::vector<CatalogEntry> agents;
};

constexpr auto json_fields(jsonrecord::Of<BinaryTarget> r) {
  using R = BinaryTarget;
  return r.table("BinaryTarget", r.field("archive", &R::archive), r.field("cmd", &R::cmd), r.given("args", &R::args),
                 r.given("env", &R::env), r.field("sha256", &R::sha256));
}
constexpr auto json_fields(jsonrecord::Of<Package> r) {
  using R = Package;
  return r.table("Package", r.field("package", &R::package), r.given("args", &R::args), r.given("env", &R::env));
}
constexpr auto json_fields(jsonrecord::Of<Distribution> r) {
  using R = Distribution;
  return r.table("Distribution", r.given("binary", &R::binary), r.field("npx", &R::npx), r.field("uvx", &R::uvx));
}
constexpr auto json_fields(jsonrecord::Of<CatalogEntry> r) {
  using R = CatalogEntry;
  return r.table("CatalogEntry", r.field("id", &R::id), r.field("name", &R::name), r.field("version", &R::version),
                 r.given("description", &R::description), r.given("authors", &R::authors),
                 r.field("license", &R::license), r.field("repository", &R::repository),
                 r.field("website", &R::website), r.field("icon", &R::icon), r.field("distribution", &R::distribution));
}
constexpr auto json_fields(jsonrecord::Of<SavedCatalog> r) {
  using R = SavedCatalog;
  return r.table("SavedCatalog", r.given("fetched_at", &R::fetched_at), r.given("agents", &R::agents));
}

// Writers: optional members and an empty `binary` are left out.
ordered_json to_json(const CatalogEntry& entry);
// Compact JSON, `fetched_at` first.
std::string saved_catalog_text(const SavedCatalog& saved);
// The strict reader of one entry (a JSON object; a key given twice was refused by the parser).
Result<CatalogEntry> read_catalog_entry(const json& value);

struct LoadedCatalog {
  std::optional<std::uint64_t> fetched_at;  // none only when nothing could be served
  std::vector<CatalogEntry> agents;
  bool offline = false;
  std::optional<std::string> error;
};

inline constexpr std::string_view kCatalogIndexUrl =
    "https://cdn.agentclientprotocol.com/registry/v1/latest/registry.json";
inline constexpr std::uint64_t kCatalogFreshSecs = 21600;
inline constexpr std::size_t kMaxIndexBytes = 1048576;
inline constexpr std::string_view kNoAgents = "the ACP registry index has no agents";
#if defined(__aarch64__)
inline constexpr std::string_view kPlatformKey = "linux-aarch64";
#else
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif

// Test seams, never user settings: where the index is fetched from (a loopback fake), the CA
// that fake's certificate comes from, and how long detection waits for a program's
// --version. Installed for the life of the value.
struct CatalogSeams {
  std::optional<std::string> index_url;
  std::optional<std::string> ca_file;
  std::optional<std::chrono::milliseconds> probe_limit;
};
class ScopedCatalogSeams {
 public:
  explicit ScopedCatalogSeams(CatalogSeams seams);
  ~ScopedCatalogSeams();
  ScopedCatalogSeams(const ScopedCatalogSeams&) = delete;
  ScopedCatalogSeams& operator=(const ScopedCatalogSeams&) = delete;

 private:
  CatalogSeams previous_;
};
std::string catalog_index_url();
std::string catalog_ca_file();  // empty: the system's CAs
std::chrono::milliseconds version_probe_limit();

// The catalogue entry with exactly this id (the cache served when fresh): else the load's error,
// or "`id` is not in the ACP registry".
Result<CatalogEntry> find_catalog_entry(std::string_view id);

// A GET with the guarded client (the catalogue's CA file), redirects followed hop by hop and
// only to https. `setup`: the client or request could not be built; else it could not reach
// the server. Statuses are the caller's to judge.
struct HttpsGetFailure {
  bool setup = false;
  std::string text;
};
std::expected<std::unique_ptr<http::Response>, HttpsGetFailure> https_get(std::string_view url,
                                                                          std::chrono::seconds connect,
                                                                          std::chrono::seconds total);

// <data folder>/harness/acp_catalog.json.
std::filesystem::path catalog_cache_path();
// Serves the fresh cache, else fetches; never fails (problems are in the result).
LoadedCatalog load_catalog(bool refresh);

struct BinaryChoice {
  const BinaryTarget* target;
};
struct NpxChoice {
  const Package* package;
};
struct UvxChoice {
  const Package* package;
};
using DistributionChoice = std::variant<std::monostate, BinaryChoice, NpxChoice, UvxChoice>;
// Points into `entry`, which must outlive the choice.
DistributionChoice select_distribution(const CatalogEntry& entry);
// "binary", "npx", "uvx", or none.
std::optional<std::string_view> distribution_kind(const DistributionChoice& choice);
const BinaryTarget* binary_target_for_platform(const Distribution& distribution);
std::vector<std::string> distribution_args(const CatalogEntry& entry);

bool validate_entry(const CatalogEntry& entry);
bool is_https_url(std::string_view text);
std::optional<std::filesystem::path> safe_relative_cmd(std::string_view cmd);
std::optional<std::pair<std::string, std::string>> parse_npm_package_spec(std::string_view spec);
std::optional<std::pair<std::string, std::string>> parse_python_package_spec(std::string_view spec);
bool validate_args(const std::vector<std::string>& args);
bool validate_env(const std::map<std::string, std::string>& env);
bool is_clean_text(std::string_view text, std::size_t limit);

// PATH first, then ~/.bun/bin, ~/.local/bin and $NPM_CONFIG_PREFIX/bin (when set): the
// first regular executable file of that name.
std::optional<std::filesystem::path> resolve_agent_executable(std::string_view name);
// The bare program name: the text after the last "/" or "\", ".exe" removed from its end.
std::string executable_stem(std::string_view command);
// A command name looked up on PATH only, as the shell would.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);
std::uint64_t unix_time_secs();

}  // namespace torvanel::acp
