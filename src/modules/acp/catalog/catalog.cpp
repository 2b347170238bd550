/*
 * Downloads a JSON index of agents, keeps the entries that pass validation, caches them on disk
 * and picks how an agent is run. load_catalog drives this: it reads the cache, returns it while
 * fresh, and otherwise fetches and filters the index and writes the cache anew. When the fetch
 * fails, an old cache is served as offline. The lookup, selection and package-spec functions work
 * on the entries this yields. The one piece of shared mutable state is the set of seams behind a
 * mutex, which can replace the index address, the CA file and the probe limit.
 */
#include "modules/acp/catalog/catalog.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "modules/net/guard.hpp"
#include "modules/net/guarded_send.hpp"
#include "modules/net/url.hpp"

namespace torvanel::acp {

namespace {

// Guards current_seams. The getters return copies, so no lock is held during network work.
std::mutex seams_mutex;
CatalogSeams current_seams;

// An entry with a binary key outside this list fails validate_entry, so one unknown platform drops
// the whole agent, not just that build.
constexpr std::array<std::string_view, 8> kPlatformKeys{"darwin-aarch64",    "darwin-x86_64",     "linux-aarch64",
                                                        "linux-x86_64",      "windows-aarch64",   "windows-x86_64",
                                                        "linux-x86_64-musl", "linux-aarch64-musl"};

// Compares ASCII ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which UTF-8 bytes become where char is signed.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  // Empty text passes, so a caller that needs at least one character must test for that itself.
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

// Decodes one UTF-8 code point at `i` (the text is valid UTF-8 or the byte counts as itself).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length; a stray continuation byte counts as 1. For "é" (C3 A9) the
  // length is 2, and (0x03 << 6) | 0x29 gives 0xE9.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is taken as one byte, which keeps the loop below
  // from reading past the end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  return all_of(s, [](char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

ordered_json string_map(const std::map<std::string, std::string>& m) {
  ordered_json out = ordered_json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

ordered_json package_json(const Package& p) {
  ordered_json out = ordered_json::object();
  out["package"] = p.package;
  out["args"] = p.args;
  out["env"] = string_map(p.env);
  return out;
}

ordered_json target_json(const BinaryTarget& t) {
  ordered_json out = ordered_json::object();
  out["archive"] = t.archive;
  out["cmd"] = t.cmd;
  out["args"] = t.args;
  out["env"] = string_map(t.env);
  if (t.sha256) out["sha256"] = *t.sha256;
  return out;
}

// Yields nothing for an absent or unreadable file as well as for malformed content, but sets
// `damaged` just for the latter, so load_catalog knows to set the file aside. The flag is not
// cleared here; the caller must start it at false.
std::optional<SavedCatalog> read_cache(const std::filesystem::path& path, bool& damaged) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  // The limit is 16 × 1,048,576 = 16,777,216 bytes. A failed read is not damage, so the next
  // successful fetch replaces the file.
  auto text = read_file_limited(path, 16 * kMaxIndexBytes);
  if (!text) return std::nullopt;
  auto value = parse_json_strict(*text);
  if (!value || !value->is_object()) {
    damaged = true;
    return std::nullopt;
  }
  SavedCatalog saved;
  // A missing time stays 0, which load_catalog never takes as fresh; the agents can still serve as
  // the offline fallback.
  if (auto at = value->find("fetched_at"); at != value->end()) {
    if (!at->is_number_unsigned()) {
      damaged = true;
      return std::nullopt;
    }
    saved.fetched_at = at->get<std::uint64_t>();
  }
  if (auto agents = value->find("agents"); agents != value->end()) {
    if (!agents->is_array()) {
      damaged = true;
      return std::nullopt;
    }
    // One unreadable entry rejects the whole cache, whereas parse_index skips bad entries one by
    // one.
    for (const auto& item : *agents) {
      auto entry = read_catalog_entry(item);
      if (!entry) {
        damaged = true;
        return std::nullopt;
      }
      saved.agents.push_back(std::move(*entry));
    }
  }
  return saved;
}

// One GET of the index through the https-only hop-by-hop send.
Result<std::string> fetch_index() {
  // 10 seconds to connect, 20 for the whole exchange, redirects included.
  auto response = https_get(catalog_index_url(), std::chrono::seconds(10), std::chrono::seconds(20));
  if (!response)
    return fail(fmt::format(
        "{}: {}", response.error().setup ? "could not build the registry client" : "could not reach the ACP registry",
        response.error().text));
  int status = (*response)->status();
  // Other statuses go on to the body; a 3xx without a Location header, for example, is then judged
  // by whether it parses as an index.
  if (status >= 400 && status <= 599)
    return fail(
        fmt::format("could not reach the ACP registry: HTTP status {} {}", status, http::reason_phrase(status)));
  auto body = (*response)->read_all(kMaxIndexBytes);
  if (!body) {
    if (body.error().kind == http::TransportErrorKind::TooLarge)
      return fail(fmt::format("the ACP registry index is over {} KiB", kMaxIndexBytes / 1024));
    return fail(fmt::format("could not read the ACP registry: {}", net::transport_error_text(body.error())));
  }
  return std::move(*body);
}

// A missing or non-array `agents` is an error, but an empty array, or one whose entries are all
// dropped, succeeds with an empty list.
Result<std::vector<CatalogEntry>> parse_index(std::string_view body) {
  auto value = parse_json_strict(body);
  if (!value) return fail(fmt::format("the ACP registry index isn't JSON: {}", value.error()));
  if (!value->is_object()) return fail(std::string(kNoAgents));
  auto agents = value->find("agents");
  if (agents == value->end() || !agents->is_array()) return fail(std::string(kNoAgents));
  std::vector<CatalogEntry> kept;
  for (const auto& item : *agents) {
    auto entry = read_catalog_entry(item);
    if (!entry || !validate_entry(*entry)) continue;
    bool seen = false;
    // The first valid entry with an id wins. Validation comes before this check, so an invalid
    // entry does not block a later valid one with the same id.
    for (const auto& k : kept) seen = seen || k.id == entry->id;
    if (!seen) kept.push_back(std::move(*entry));
  }
  return kept;
}

}  // namespace

std::expected<std::unique_ptr<http::Response>, HttpsGetFailure> https_get(std::string_view url_text,
                                                                          std::chrono::seconds connect,
                                                                          std::chrono::seconds total) {
  auto refuse = [](bool setup, std::string text) { return std::unexpected(HttpsGetFailure{setup, std::move(text)}); };
  auto first = net::validate_outbound_url(url_text);
  if (!first) return refuse(true, first.error());
  // Every hop so far, the current one last; the redirect policy judges a new target against the
  // whole list.
  std::vector<net::ParsedUrl> visited{*first};
  // One deadline covers the chain: with a total of 20 seconds, a first hop that takes 15 leaves 5
  // for the next.
  const auto deadline = std::chrono::steady_clock::now() + total;
  for (;;) {
    // Refers into `visited`, so it must not be used after the push_back below, which may
    // reallocate. The next round binds it again.
    const net::ParsedUrl& url = visited.back();
    // Done for each hop, so a redirect's host passes the same address check as the first one.
    auto addresses = net::resolve_allowed_addrs(url.host, false);
    if (!addresses) return refuse(false, addresses.error());
    auto client = net::build_guarded_client(false, url.host, *addresses, true);
    if (!client) return refuse(true, client.error());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than one left also ends here and no zero
    // timeout reaches the client.
    if (left.count() <= 0) return refuse(false, "the time limit passed");
    client->options.connect_timeout = connect;
    client->options.total_timeout = left;
    client->options.ca_file = catalog_ca_file();
    // With automatic following off, a 3xx comes back to this loop and its target has to pass the
    // checks below.
    client->follow_redirects = false;
    auto request = net::build_guarded_request("GET", url, std::nullopt, std::nullopt);
    if (!request) return refuse(true, request.error());
    auto response = net::execute(*client, std::move(*request));
    if (!response) return refuse(false, net::transport_error_text(response.error()));
    int status = (*response)->status();
    if (status >= 300 && status < 400) {
      if (auto location = (*response)->header("location")) {
        // A relative Location is resolved against the current hop, not the first URL.
        auto target = net::resolve_url(url, *location);
        if (!target) return refuse(false, fmt::format("bad redirect: {}", target.error()));
        if (target->scheme != "https")
          return refuse(
              false, fmt::format("redirect to {} refused: only https is followed", net::url_for_log(target->href())));
        auto action = net::guarded_redirect_policy(false, *target, visited);
        if (!action) return refuse(false, action.error());
        if (*action == net::RedirectAction::Stop)
          return refuse(false, fmt::format("redirect to {} refused", net::url_for_log(target->href())));
        visited.push_back(std::move(*target));
        continue;
      }
    }
    return std::move(*response);
  }
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) { return find_program(name); }

ScopedCatalogSeams::ScopedCatalogSeams(CatalogSeams seams) {
  std::lock_guard lock(seams_mutex);
  // Keeps the replaced seams for the destructor, so scopes can nest. They must end in reverse
  // order of creation, or an outer value is put back too early.
  previous_ = std::exchange(current_seams, std::move(seams));
}
ScopedCatalogSeams::~ScopedCatalogSeams() {
  std::lock_guard lock(seams_mutex);
  current_seams = std::move(previous_);
}
std::string catalog_index_url() {
  std::lock_guard lock(seams_mutex);
  return current_seams.index_url.value_or(std::string(kCatalogIndexUrl));
}
std::string catalog_ca_file() {
  std::lock_guard lock(seams_mutex);
  return current_seams.ca_file.value_or(std::string());
}
std::chrono::milliseconds version_probe_limit() {
  std::lock_guard lock(seams_mutex);
  return current_seams.probe_limit.value_or(std::chrono::milliseconds(2500));
}

// The cache is read back through read_catalog_entry, so these keys must match the names in the
// json_fields tables.
ordered_json to_json(const CatalogEntry& e) {
  ordered_json out = ordered_json::object();
  out["id"] = e.id;
  out["name"] = e.name;
  out["version"] = e.version;
  out["description"] = e.description;
  out["authors"] = e.authors;
  if (e.license) out["license"] = *e.license;
  if (e.repository) out["repository"] = *e.repository;
  if (e.website) out["website"] = *e.website;
  if (e.icon) out["icon"] = *e.icon;
  ordered_json dist = ordered_json::object();
  if (!e.distribution.binary.empty()) {
    ordered_json binary = ordered_json::object();
    for (const auto& [key, target] : e.distribution.binary) binary[key] = target_json(target);
    dist["binary"] = std::move(binary);
  }
  if (e.distribution.npx) dist["npx"] = package_json(*e.distribution.npx);
  if (e.distribution.uvx) dist["uvx"] = package_json(*e.distribution.uvx);
  out["distribution"] = std::move(dist);
  return out;
}

// read_cache looks up these two keys. If one were renamed here alone, the file would read back
// with time 0 or no agents, without being marked damaged.
std::string saved_catalog_text(const SavedCatalog& saved) {
  ordered_json out = ordered_json::object();
  out["fetched_at"] = saved.fetched_at;
  ordered_json agents = ordered_json::array();
  for (const auto& e : saved.agents) agents.push_back(to_json(e));
  out["agents"] = std::move(agents);
  return out.dump();
}

// Checks shape; lengths, characters and URLs are validate_entry's concern.
Result<CatalogEntry> read_catalog_entry(const json& value) {
  if (!value.is_object()) return fail("a catalogue entry must be an object");
  // The record readers also take the array form; the index only ever has objects.
  const json& dist = value.contains("distribution") ? value["distribution"] : value;
  // Without the key, `dist` merely aliases the entry, and the record reader decides about the
  // missing field.
  if (value.contains("distribution")) {
    if (!dist.is_object()) return fail("distribution must be an object");
    // A null package passes this check and is left to the record reader.
    for (auto key : {"npx", "uvx"})
      if (dist.contains(key) && !dist[key].is_null() && !dist[key].is_object())
        return fail("a package must be an object");
    if (dist.contains("binary") && dist["binary"].is_object())
      for (const auto& [k, t] : dist["binary"].items())
        if (!t.is_object()) return fail("a binary target must be an object");
  }
  return jsonrecord::read<CatalogEntry>(value);
}

std::filesystem::path catalog_cache_path() { return app_dirs::local_data_dir() / "harness" / "acp_catalog.json"; }

// With `refresh` the cache is still read, because it is the fallback when the fetch fails.
LoadedCatalog load_catalog(bool refresh) {
  const auto cache_path = catalog_cache_path();
  bool damaged = false;
  auto cache = read_cache(cache_path, damaged);
  if (!refresh && cache) {
    std::uint64_t now = unix_time_secs();
    // If the clock was set back, the plain unsigned subtraction would wrap to a huge age. With a
    // saved time of 1000 and now 900, the age is 0 and the cache counts as fresh.
    std::uint64_t age = now > cache->fetched_at ? now - cache->fetched_at : 0;
    // An age of 21,599 seconds is served from the cache; 21,600 triggers a fetch.
    if (cache->fetched_at != 0 && age < kCatalogFreshSecs)
      return {cache->fetched_at, std::move(cache->agents), false, {}};
  }
  auto body = fetch_index();
  // Carries a download error over into the parse result, so both kinds of failure take the one
  // branch below.
  auto fetched = body ? parse_index(*body) : Result<std::vector<CatalogEntry>>(fail(body.error()));
  if (!fetched) {
    // The old time is kept and nothing is written, so the next call tries the network again.
    if (cache) return {cache->fetched_at, std::move(cache->agents), true, fetched.error()};
    return {std::nullopt, {}, true, fetched.error()};
  }
  SavedCatalog saved{unix_time_secs(), std::move(*fetched)};
  // A damaged file is kept for a look later instead of being overwritten; write errors are
  // ignored, the fetched list is served either way.
  if (damaged) (void)quarantine_corrupt(cache_path);
  (void)write_file_atomic(cache_path, saved_catalog_text(saved), {.parents = ParentFolders::CreatePrivate});
  // The list is moved out last, since the text written above is built from it.
  return {saved.fetched_at, std::move(saved.agents), false, {}};
}

Result<CatalogEntry> find_catalog_entry(std::string_view id) {
  auto loaded = load_catalog(false);
  for (auto& entry : loaded.agents)
    if (entry.id == id) return std::move(entry);
  // Looked at after the search, so an agent found in an offline list is returned despite the load
  // error.
  if (loaded.error) return fail(*loaded.error);
  return fail(fmt::format("`{}` is not in the ACP registry", id));
}

// The order is the preference: a binary for this machine, then npx, then uvx. An entry with only a
// Windows binary and an npx package yields NpxChoice.
DistributionChoice select_distribution(const CatalogEntry& entry) {
  if (const auto* target = binary_target_for_platform(entry.distribution)) return BinaryChoice{target};
  if (entry.distribution.npx) return NpxChoice{&*entry.distribution.npx};
  if (entry.distribution.uvx) return UvxChoice{&*entry.distribution.uvx};
  return std::monostate{};
}

std::optional<std::string_view> distribution_kind(const DistributionChoice& choice) {
  // The numbers are positions in the DistributionChoice variant; reordering its alternatives means
  // changing them too. Index 0 is the empty choice.
  switch (choice.index()) {
    case 1: return "binary";
    case 2: return "npx";
    case 3: return "uvx";
    default: return std::nullopt;
  }
}

const BinaryTarget* binary_target_for_platform(const Distribution& distribution) {
  // Exact match: a "linux-x86_64-musl" build is not picked for "linux-x86_64".
  auto it = distribution.binary.find(std::string(kPlatformKey));
  return it == distribution.binary.end() ? nullptr : &it->second;
}

std::vector<std::string> distribution_args(const CatalogEntry& entry) {
  auto choice = select_distribution(entry);
  if (auto* b = std::get_if<BinaryChoice>(&choice)) return b->target->args;
  if (auto* n = std::get_if<NpxChoice>(&choice)) return n->package->args;
  if (auto* u = std::get_if<UvxChoice>(&choice)) return u->package->args;
  return {};
}

bool is_https_url(std::string_view text) {
  auto url = net::parse_url(text);
  return url && url->scheme == "https" && url->has_host() && url->username.empty();
}

std::optional<std::filesystem::path> safe_relative_cmd(std::string_view cmd) {
  std::string text(cmd);
  // Runs before the checks, so backslash forms are judged like slashes: "bin\.\agent" becomes
  // "bin/agent", and a leading backslash is refused as a leading slash.
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.starts_with('/')) return std::nullopt;
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Any ".." refuses the path, even in "a/../b", which would stay inside. The colon test stops
    // drive prefixes such as "C:".
    if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    out /= std::string(part);
  }
  // Reached for "", "." or "./", which name no file.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_npm_package_spec(std::string_view spec) {
  auto at = spec.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view name = spec.substr(0, at), version = spec.substr(at + 1);
  // Version: digits, ".", then dot-separated non-empty parts.
  std::size_t i = 0;
  while (i < version.size() && ascii_digit(version[i])) ++i;
  // Requires a pinned number: "latest", "^1.2" and a plain "1" fail.
  if (i == 0 || i >= version.size() || version[i] != '.') return std::nullopt;
  std::string_view rest = version.substr(i + 1);
  if (rest.empty()) return std::nullopt;
  // The <= gives a trailing dot one more round with an empty part, so "1.2." fails, while
  // "1.2.3-beta.1" passes as "2", "3-beta", "1".
  for (std::size_t s = 0; s <= rest.size();) {
    auto e = rest.find('.', s);
    if (e == std::string_view::npos) e = rest.size();
    auto part = rest.substr(s, e - s);
    if (part.empty() || !all_of(part, [](char c) { return ascii_alnum(c) || c == '+' || c == '-'; }))
      return std::nullopt;
    s = e + 1;
  }
  if (name.size() > 214) return std::nullopt;
  std::string_view bare = name;
  while (bare.starts_with('@')) bare.remove_prefix(1);
  if (!all_of(bare, [](char c) {
        return (c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '/';
      }))
    return std::nullopt;
  auto slashes = std::count(name.begin(), name.end(), '/');
  // A scoped name needs exactly one slash, an unscoped one none.
  if (name.starts_with('@') ? slashes != 1 : slashes != 0) return std::nullopt;
  return std::pair{std::string(name), std::string(version)};
}

std::optional<std::pair<std::string, std::string>> parse_python_package_spec(std::string_view spec) {
  std::string_view name, version;
  // "==" is tried first. Leftover separators fail the version's character check: "tool===1" gives
  // the version "=1", which is refused.
  if (auto eq = spec.find("=="); eq != std::string_view::npos) {
    name = spec.substr(0, eq);
    version = spec.substr(eq + 2);
  } else if (auto at = spec.find('@'); at != std::string_view::npos) {
    name = spec.substr(0, at);
    version = spec.substr(at + 1);
  } else {
    return std::nullopt;
  }
  if (name.empty() || name.size() > 128 ||
      !all_of(name, [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_'; }))
    return std::nullopt;
  if (version.empty() || version.size() > 64 ||
      !all_of(version, [](char c) { return ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  return std::pair{std::string(name), std::string(version)};
}

bool validate_args(const std::vector<std::string>& args) {
  if (args.size() > 32) return false;
  for (const auto& a : args)
    if (a.size() > 512 || a.find('\0') != std::string::npos) return false;
  return true;
}

bool validate_env(const std::map<std::string, std::string>& env) {
  if (env.size() > 32) return false;
  for (const auto& [name, value] : env)
    if (name.empty() || name.size() > 128 || !all_of(name, [](char c) { return ascii_alnum(c) || c == '_'; }))
      return false;
  return true;
}

bool is_clean_text(std::string_view text, std::size_t limit) {
  // Counts bytes, not characters: a limit of 80 admits 40 two-byte letters.
  if (text.size() > limit) return false;
  bool visible = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    // Refuses the control ranges, including tab, newline and DEL.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    visible = visible || !is_unicode_whitespace(cp);
  }
  // False for empty text and for text made up of whitespace alone.
  return visible;
}

bool validate_entry(const CatalogEntry& e) {
  if (e.id.empty() || e.id.size() > 64 ||
      !all_of(e.id, [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }))
    return false;
  if (!is_clean_text(e.name, 80) || !is_clean_text(e.version, 64)) return false;
  // Unlike the name and version, a description may be empty or span lines; just its byte length is
  // limited.
  if (e.description.size() > 600) return false;
  if (e.authors.size() > 16) return false;
  for (const auto& a : e.authors)
    if (a.size() > 120) return false;
  if (e.license && e.license->size() > 120) return false;
  // An absent link passes; a present one must satisfy is_https_url, or the whole entry is refused.
  for (const auto* url : {&e.repository, &e.website, &e.icon})
    if (*url && !is_https_url(**url)) return false;
  const auto& d = e.distribution;
  if (d.binary.empty() && !d.npx && !d.uvx) return false;
  for (const auto& [key, t] : d.binary) {
    if (std::find(kPlatformKeys.begin(), kPlatformKeys.end(), key) == kPlatformKeys.end()) return false;
    if (!is_https_url(t.archive) || !safe_relative_cmd(t.cmd) || !validate_args(t.args) || !validate_env(t.env))
      return false;
    // The checksum is optional, but a malformed one refuses the entry.
    if (t.sha256 && !is_hex64(*t.sha256)) return false;
  }
  if (d.npx && (!parse_npm_package_spec(d.npx->package) || !validate_args(d.npx->args) || !validate_env(d.npx->env)))
    return false;
  if (d.uvx && (!parse_python_package_spec(d.uvx->package) || !validate_args(d.uvx->args) || !validate_env(d.uvx->env)))
    return false;
  return true;
}

std::optional<std::filesystem::path> resolve_agent_executable(std::string_view name) {
  if (auto hit = find_program(name)) return hit;
  // The extra folders are searched for bare names alone; a path with a slash gets no second
  // lookup.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::vector<std::filesystem::path> folders;
  auto home = app_dirs::home();
  if (!home.empty()) {
    folders.push_back(home / ".bun" / "bin");
    folders.push_back(home / ".local" / "bin");
  }
  // An empty variable is skipped, since it would produce the relative folder "bin" under the
  // current directory.
  if (const char* prefix = std::getenv("NPM_CONFIG_PREFIX"); prefix && *prefix)
    folders.push_back(std::filesystem::path(prefix) / "bin");
  for (const auto& folder : folders) {
    auto candidate = folder / std::string(name);
    struct stat st {};
    // stat follows symbolic links, so a link to an executable counts. Any of the three execute
    // bits is enough, whoever owns the file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return candidate;
  }
  return std::nullopt;
}

std::string executable_stem(std::string_view command) {
  // Either separator counts, so "C:\tools\agent.exe" gives "agent".
  auto cut = command.find_last_of("/\\");
  std::string_view stem = cut == std::string_view::npos ? command : command.substr(cut + 1);
  while (stem.ends_with(".exe")) stem.remove_suffix(4);
  return std::string(stem);
}

std::uint64_t unix_time_secs() {
  auto ms = now_unix_ms();
  // A clock before 1970 gives 0 instead of wrapping to a huge number in the cast.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

}  // namespace torvanel::acp
