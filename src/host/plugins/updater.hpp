#pragma once
// Updates: a signed release manifest at the configured endpoint names a newer version and
// where its package is; the package is downloaded, checked against the configured minisign
// public key, and replaces the running program's file. Without a key nothing is installed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace torvanel::host::plugins {

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // minisign public key (text or Base64); empty: installs refused
};

// The build's settings, each replaced by TORVANEL_UPDATER_ENDPOINT / TORVANEL_UPDATER_PUBKEY
// when set.
UpdaterSettings updater_settings();

struct UpdateOffer {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  json raw;
};

// The manifest's offer for this platform ("linux-x86_64"), or nullopt when its version is not
// newer than `current`.
Result<std::optional<UpdateOffer>> read_manifest(const json& manifest, std::string_view current);

// -1, 0, 1 as `a` is older, equal, newer than `b` (semantic versions, optional leading "v").
Result<int> compare_versions(std::string_view a, std::string_view b);

// Updates travel over HTTPS, or plain HTTP to this machine's loopback only.
bool update_url_allowed(std::string_view url);

Result<json> fetch_manifest(const std::string& endpoint);

struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};
Result<std::vector<std::uint8_t>> download_package(const std::string& url, const DownloadProgress& progress);

// Verifies `package` and writes it over `target` (keeping an executable mode).
Status install_package(const std::vector<std::uint8_t>& package, const std::string& signature,
                       const UpdaterSettings& settings, const std::filesystem::path& target);

}  // namespace torvanel::host::plugins
