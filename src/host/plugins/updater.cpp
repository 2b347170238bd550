/*
 * Carries an update from the endpoint to disk in separate steps that the caller drives:
 * fetch_manifest gets the release JSON, read_manifest reduces it to an offer if it is newer than
 * the running version, download_package collects the bytes, and install_package checks and writes
 * them. Nothing is remembered between the steps, so the caller has to carry the offer's url and
 * signature forward. The signature is looked at only in install_package; until then the downloaded
 * bytes are unverified. Both network steps put their URL through update_url_allowed before sending
 * anything.
 */
#include "host/plugins/updater.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/http_client.hpp"
#include "host/plugins/minisign.hpp"

#ifndef TORVANEL_UPDATER_ENDPOINT
#define TORVANEL_UPDATER_ENDPOINT ""
#endif
#ifndef TORVANEL_UPDATER_PUBKEY
#define TORVANEL_UPDATER_PUBKEY ""
#endif

namespace torvanel::host::plugins {

namespace {

constexpr std::size_t kMaxManifest = 1024 * 1024;
constexpr std::size_t kMaxPackage = 512 * 1024 * 1024;

// Numeric parts in order, plus the text after the first dash. An empty `pre` means a full release,
// which compare_versions relies on.
struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;
};

// "v1.2.0-rc.1+b5" gives numbers {1, 2, 0} and pre "rc.1"; the build part is dropped and never
// affects order. The '+' has to be cut before the '-' is looked for, or a dash inside the build
// part, as in "1.0.0+a-b", would be taken for a pre-release.
Result<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  auto build = text.find('+');
  if (build != std::string_view::npos) text = text.substr(0, build);
  auto dash = text.find('-');
  if (dash != std::string_view::npos) v.pre = std::string(text.substr(dash + 1)), text = text.substr(0, dash);
  while (!text.empty()) {
    auto dot = text.find('.');
    auto part = text.substr(0, dot);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops quietly at the first non-digit, so the end pointer must also reach the end
    // of the part. This rejects "1x", an empty part as in "1..2", and numbers that do not fit 64
    // bits.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size())
      return fail(fmt::format("invalid version `{}`", text));
    v.numbers.push_back(n);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  if (v.numbers.empty()) return fail("invalid version ``");
  // Short versions are padded with zeros, so "1.2" equals "1.2.0".
  v.numbers.resize(std::max<std::size_t>(v.numbers.size(), 3), 0);
  return v;
}

// Gives the key looked up under "platforms", such as "linux-aarch64" where the kernel reports
// aarch64. If uname fails, x86_64 is assumed.
std::string platform_key() {
  utsname u{};
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  return "linux-" + arch;
}

http::ClientOptions client_options() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.user_agent = "Torvanel updater";
  return options;
}

}  // namespace

// The environment is read again on each call. A variable that is set but empty still replaces the
// built-in value: an empty endpoint makes fetch_manifest fail and an empty key makes
// install_package refuse.
UpdaterSettings updater_settings() {
  UpdaterSettings s{TORVANEL_UPDATER_ENDPOINT, TORVANEL_UPDATER_PUBKEY};
  if (const char* e = std::getenv("TORVANEL_UPDATER_ENDPOINT")) s.endpoint = e;
  if (const char* k = std::getenv("TORVANEL_UPDATER_PUBKEY")) s.public_key = k;
  return s;
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = TRY(parse_version(a));
  auto vb = TRY(parse_version(b));
  auto n = std::max(va.numbers.size(), vb.numbers.size());
  va.numbers.resize(n, 0), vb.numbers.resize(n, 0);
  if (va.numbers != vb.numbers) return va.numbers < vb.numbers ? -1 : 1;
  if (va.pre == vb.pre) return 0;
  if (va.pre.empty()) return 1;  // a release is newer than its pre-releases
  if (vb.pre.empty()) return -1;
  return va.pre < vb.pre ? -1 : 1;
}

bool update_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  // The character after the prefix matters: without that test, a longer host name that merely
  // begins with localhost would count as loopback.
  for (std::string_view loopback : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
    if (url.starts_with(loopback) &&
        (url.size() == loopback.size() || url[loopback.size()] == ':' || url[loopback.size()] == '/'))
      return true;
  return false;
}

// The version is compared before the package is looked up, so a manifest that is not newer yields
// nullopt even if it lists nothing for this platform. Once it is newer, a missing package, url or
// signature is an error.
Result<std::optional<UpdateOffer>> read_manifest(const json& manifest, std::string_view current) {
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
    return fail("the release manifest has no version");
  UpdateOffer offer;
  offer.version = manifest["version"].get<std::string>();
  if (offer.version.starts_with('v')) offer.version.erase(0, 1);
  if (TRY(compare_versions(offer.version, current)) <= 0) return std::optional<UpdateOffer>{};
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string())
    offer.date = manifest["pub_date"].get<std::string>();
  if (manifest.contains("notes") && manifest["notes"].is_string()) offer.notes = manifest["notes"].get<std::string>();
  // Two layouts are accepted: url and signature at the top level, or one entry per platform under
  // "platforms". When "platforms" is present the top-level pair is ignored.
  const json* entry = &manifest;
  if (manifest.contains("platforms")) {
    auto key = platform_key();
    if (!manifest["platforms"].is_object() || !manifest["platforms"].contains(key))
      return fail(fmt::format("the release manifest has no package for {}", key));
    entry = &manifest["platforms"][key];
  }
  if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return fail("the release manifest's package has no url or signature");
  offer.url = (*entry)["url"].get<std::string>();
  offer.signature = (*entry)["signature"].get<std::string>();
  offer.raw = manifest;
  return std::optional(std::move(offer));
}

Result<json> fetch_manifest(const std::string& endpoint) {
  if (endpoint.empty()) return fail("no update endpoint is configured");
  if (!update_url_allowed(endpoint))
    return fail(fmt::format("refusing to check for updates over plain HTTP: {}", endpoint));
  auto response = http::send(client_options(), http::Request{"GET", endpoint, {{"Accept", "application/json"}}, {}});
  if (!response) return fail(fmt::format("update check failed: {}", response.error().full_text()));
  if ((*response)->status() != 200)
    return fail(fmt::format("update check failed: the server answered {}", (*response)->status()));
  std::string body;
  // next_chunk has three outcomes: an error, an empty optional at the end of the body, or data.
  // The size is tested after each append, so an oversized body is dropped at most one chunk past
  // the limit.
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return fail(fmt::format("update check failed: {}", chunk.error().full_text()));
    if (!*chunk) break;
    body += **chunk;
    if (body.size() > kMaxManifest) return fail("update check failed: the manifest is too large");
  }
  auto parsed = parse_json(body);
  if (!parsed) return fail(fmt::format("the release manifest is not JSON: {}", parsed.error()));
  return *parsed;
}

Result<std::vector<std::uint8_t>> download_package(const std::string& url, const DownloadProgress& progress) {
  if (!update_url_allowed(url)) return fail(fmt::format("refusing to download an update over plain HTTP: {}", url));
  auto response = http::send(client_options(), http::Request{"GET", url, {}, {}});
  if (!response) return fail(fmt::format("update download failed: {}", response.error().full_text()));
  if ((*response)->status() != 200)
    return fail(fmt::format("update download failed: the server answered {}", (*response)->status()));
  // The header only feeds the progress report; when absent or not a number it stays nullopt. The
  // size limit below counts the bytes received, so it does not depend on what the server
  // announces.
  std::optional<std::uint64_t> length;
  if (auto header = (*response)->header("content-length")) {
    std::uint64_t n = 0;
    if (std::from_chars(header->data(), header->data() + header->size(), n).ec == std::errc()) length = n;
  }
  // Either callback may be left empty, and calling an empty std::function throws, hence the tests.
  if (progress.started) progress.started(length);
  std::vector<std::uint8_t> out;
  for (;;) {
    auto chunk = (*response)->next_chunk();
    if (!chunk) return fail(fmt::format("update download failed: {}", chunk.error().full_text()));
    if (!*chunk) break;
    out.insert(out.end(), (*chunk)->begin(), (*chunk)->end());
    if (out.size() > kMaxPackage) return fail("update download failed: the package is too large");
    if (progress.chunk) progress.chunk((*chunk)->size());
  }
  return out;
}

// Writing comes last: a missing key, an unreadable key or a failed signature check returns before
// `target` is touched.
Status install_package(const std::vector<std::uint8_t>& package, const std::string& signature,
                       const UpdaterSettings& settings, const std::filesystem::path& target) {
  if (settings.public_key.empty()) return fail("no updater public key is configured: updates cannot be installed");
  auto key = TRY(parse_minisign_public_key(settings.public_key));
  TRY_STATUS(verify_minisign(package, signature, key));
  // The explicit length keeps zero bytes in the package from ending it early. The mode carries the
  // execute bits, without which the replaced program could not be started.
  return write_file_atomic(target, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()),
                           {.mode = 0755});
}

}  // namespace torvanel::host::plugins
