// The agent catalogue: the validators, the six-hour cache and its offline answers against a
// loopback fake of the registry, the listing with readiness and installed state, removal that
// stays inside the agent's folder, and detection of agents already on a private PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/process.hpp"
#include "modules/acp/area.hpp"
#include "modules/acp/catalog/catalog.hpp"
#include "modules/acp/catalog/detect.hpp"
#include "modules/net/seams.hpp"
#include "support/command_call.hpp"
#include "support/fake_program.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_tls.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;

// The clock seam reads milliseconds while the cache stores fetched_at in seconds, so both forms
// come from one constant: 1,800,000,000,000 ms gives kNow = 1,800,000,000.
constexpr std::int64_t kNowMs = 1'800'000'000'000;
constexpr std::uint64_t kNow = kNowMs / 1000;
const std::string kSha(64, 'a');

// A minimal entry that passes validation, which the tests then bend. The package has to carry an
// exact version, because a bare name or a tag such as @latest is refused. The entry's own version,
// 1.2.3, differs from what the stub programs print, so a test can tell a catalogue version from a
// probed one.
json npx_entry(std::string id, std::string package = "@scope/agent@1.2.3") {
  return {{"id", std::move(id)},
          {"name", "Agent"},
          {"version", "1.2.3"},
          {"distribution", {{"npx", {{"package", std::move(package)}, {"args", {"--acp"}}}}}}};
}

// The platform key is a parameter so that a test can name this machine's kPlatformKey, another
// system or a key the validator doesn't know. Without a sha the sha256 key is left out rather than
// set to null.
json binary_entry(std::string id, std::string platform, std::optional<std::string> sha = std::nullopt) {
  json target = {{"archive", "https://example.invalid/a.tar.gz"}, {"cmd", "bin/agent"}, {"args", {"serve"}}};
  if (sha) target["sha256"] = *sha;
  return {
      {"id", std::move(id)}, {"name", "Bin"}, {"version", "2.0"}, {"distribution", {{"binary", {{platform, target}}}}}};
}

json uvx_entry(std::string id, std::string package = "tool==1.2.0") {
  return {
      {"id", std::move(id)}, {"name", "Uv"}, {"version", "1.0"}, {"distribution", {{"uvx", {{"package", package}}}}}};
}

// Joins the two stages an entry passes: reading it from JSON, then checking its values. A failure
// in either gives false, so the cases below don't show which stage refused an entry.
bool valid(const json& value) {
  auto entry = read_catalog_entry(value);
  return entry && validate_entry(*entry);
}

// ---- validators ---------------------------------------------------------------------------

TEST(CatalogValidators, EntryRules) {
  // One change to a valid npx entry and whether the result should still pass. The change may edit
  // one field or replace the whole entry.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool ok;
  };
  // Limits are tested on both sides where it matters: an id of 64 characters passes and one of 65
  // fails. The other refused sizes are one past what is allowed or, for a checksum, one short.
  const Case cases[] = {
      {"as given", [](json&) {}, true},
      {"id with a space", [](json& e) { e["id"] = "a b"; }, false},
      {"id of 64", [](json& e) { e["id"] = std::string(64, 'a'); }, true},
      {"id of 65", [](json& e) { e["id"] = std::string(65, 'a'); }, false},
      {"name only spaces", [](json& e) { e["name"] = "   "; }, false},
      {"name with U+0085", [](json& e) { e["name"] = "a\u0085b"; }, false},
      {"name only U+3000", [](json& e) { e["name"] = "\u3000"; }, false},
      {"description of 601", [](json& e) { e["description"] = std::string(601, 'x'); }, false},
      {"17 authors", [](json& e) { e["authors"] = std::vector<std::string>(17, "a"); }, false},
      {"http repository", [](json& e) { e["repository"] = "http://example.invalid/r"; }, false},
      {"user in website", [](json& e) { e["website"] = "https://me@example.invalid/"; }, false},
      {"null icon", [](json& e) { e["icon"] = nullptr; }, true},
      {"no way to run", [](json& e) { e["distribution"] = json::object(); }, false},
      {"latest npm version", [](json& e) { e["distribution"]["npx"]["package"] = "agent@latest"; }, false},
      {"33 args", [](json& e) { e["distribution"]["npx"]["args"] = std::vector<std::string>(33, "a"); }, false},
      {"arg with NUL", [](json& e) { e["distribution"]["npx"]["args"] = {std::string("a\0b", 3)}; }, false},
      {"env name with hyphen",
       [](json& e) {
         e["distribution"]["npx"]["env"] = {{"A-B", "1"}};
       },
       false},
      {"unknown platform key", [](json& e) { e = binary_entry("x", "macos-arm64"); }, false},
      {"darwin only", [](json& e) { e = binary_entry("x", "darwin-aarch64"); }, true},
      {"sha256 of 63", [](json& e) { e = binary_entry("x", "linux-x86_64", std::string(63, 'a')); }, false},
      {"sha256 with g", [](json& e) { e = binary_entry("x", "linux-x86_64", std::string(63, 'a') + "g"); }, false},
      {"upper-case sha256", [](json& e) { e = binary_entry("x", "linux-x86_64", std::string(64, 'F')); }, true},
      {"cmd escaping",
       [](json& e) {
         // The base entry has just an npx distribution, so it is replaced before its binary target
         // can be edited. The path "bin/../../agent" enters bin, returns to the start and then
         // climbs one level above it.
         e = binary_entry("x", "linux-x86_64");
         e["distribution"]["binary"]["linux-x86_64"]["cmd"] = "bin/../../agent";
       },
       false},
      {"http archive",
       [](json& e) {
         e = binary_entry("x", "linux-x86_64");
         e["distribution"]["binary"]["linux-x86_64"]["archive"] = "http://example.invalid/a";
       },
       false},
      {"bad python spec", [](json& e) { e = uvx_entry("x", "tool=="); }, false},
      {"name missing", [](json& e) { e.erase("name"); }, false},
  };
  for (const auto& c : cases) {
    // The entry is built anew for each case, so one change can't carry over into the next and hide
    // or cause a refusal there.
    json e = npx_entry("agent");
    c.change(e);
    EXPECT_EQ(valid(e), c.ok) << c.what;
  }
}

TEST(CatalogValidators, CommandPaths) {
  // Both slash styles separate parts, and empty or "." parts vanish. A ".." is refused even where
  // the path would stay inside, as in "bin/../agent". A drive prefix, a leading slash of either
  // kind, or nothing left after cleaning gives no path.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"bin/agent", fs::path("bin") / "agent"},
      {"bin//agent", fs::path("bin") / "agent"},
      {"bin\\agent", fs::path("bin") / "agent"},
      {"./agent", fs::path("agent")},
      {"bin/../agent", std::nullopt},
      {"C:agent", std::nullopt},
      {"/agent", std::nullopt},
      {"\\agent", std::nullopt},
      {"./", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(safe_relative_cmd(cmd), expected) << cmd;
}

TEST(CatalogValidators, PackageSpecs) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  const std::pair<const char*, Pair> npm[] = {
      {"@scope/agent@1.2.3", Pair{{"@scope/agent", "1.2.3"}}},
      {"agent@0.5.0-beta.1", Pair{{"agent", "0.5.0-beta.1"}}},
      {"agent@2.1", Pair{{"agent", "2.1"}}},
      {"agent@latest", std::nullopt},
      {"agent@^1.2.3", std::nullopt},
      {"agent@1.", std::nullopt},
      {"agent@1..2", std::nullopt},
      {"agent", std::nullopt},
      {"@scope/agent", std::nullopt},
      {"Agent@1.2.3", std::nullopt},
      {"@scope@1.2.3", std::nullopt},
      {"a/b@1.2.3", std::nullopt},
  };
  for (const auto& [spec, expected] : npm) EXPECT_EQ(parse_npm_package_spec(spec), expected) << spec;
  // Python packages may be pinned with "==" or "@", and both yield the same pair. A missing name
  // or version is refused.
  const std::pair<const char*, Pair> python[] = {
      {"tool==1.2.0", Pair{{"tool", "1.2.0"}}},
      {"tool@1.2.0", Pair{{"tool", "1.2.0"}}},
      {"tool", std::nullopt},
      {"tool==", std::nullopt},
      {"==1.0", std::nullopt},
  };
  for (const auto& [spec, expected] : python) EXPECT_EQ(parse_python_package_spec(spec), expected) << spec;
}

TEST(CatalogValidators, StemsAndText) {
  // The stem is the last path part, cut at either kind of slash, without its .exe endings.
  // "agent.exe.exe" loses both of them, but the match is case-sensitive, so "AGENT.EXE" stays
  // whole.
  const std::pair<const char*, const char*> stems[] = {
      {"C:\\tools\\agent.exe", "agent"}, {"agent.exe.exe", "agent"}, {"AGENT.EXE", "AGENT.EXE"}, {"bin/agent", "agent"},
      {"@scope/agent", "agent"},         {"agent", "agent"},
  };
  for (const auto& [command, stem] : stems) EXPECT_EQ(executable_stem(command), stem) << command;
  EXPECT_TRUE(is_clean_text("Agent \u00e9", 80));
  EXPECT_FALSE(is_clean_text("", 80));
  EXPECT_FALSE(is_clean_text(" \t ", 80));
  EXPECT_FALSE(is_clean_text("tab\there", 80));
  // U+0085 is a control character outside ASCII, so a check for bytes below 0x20 alone would let
  // it through. DEL (0x7f), on the next line, slips past such a check too.
  EXPECT_FALSE(is_clean_text("a\u0085", 80));
  EXPECT_FALSE(is_clean_text("a\x7f", 80));
  // The length limit is inclusive: 80 characters pass and 81 fail.
  EXPECT_TRUE(is_clean_text(std::string(80, 'a'), 80));
  EXPECT_FALSE(is_clean_text(std::string(81, 'a'), 80));
}

TEST(CatalogValidators, Distribution) {
  auto both = *read_catalog_entry(npx_entry("a"));
  // The entry now offers npx as well as a binary for this platform. The binary must win, and the
  // arguments must come from the same choice: "x" from the binary rather than "--acp" from npx.
  both.distribution.binary[std::string(kPlatformKey)] = {"https://example.invalid/a", "agent", {"x"}, {}, std::nullopt};
  EXPECT_EQ(distribution_kind(select_distribution(both)), "binary");
  EXPECT_EQ(distribution_args(both), std::vector<std::string>{"x"});
  // With just a macOS build there is nothing to select here, which gives no kind and an empty
  // argument list instead of an error. This relies on kPlatformKey being something else than
  // darwin-aarch64.
  auto darwin = *read_catalog_entry(binary_entry("d", "darwin-aarch64"));
  EXPECT_EQ(distribution_kind(select_distribution(darwin)), std::nullopt);
  EXPECT_TRUE(distribution_args(darwin).empty());
}

// ---- the cache and the fetch ----------------------------------------------------------------

// A loopback fake of the registry that counts its requests; `answer` is what it serves.
struct Registry {
  std::atomic<int> hits{0};
  // Guards `answer`, which the server's handler copies while a test may be replacing it. The hit
  // counter is atomic, so it needs no lock.
  std::mutex mutex;
  HttpResponse answer;
  // Declared last because the handler uses the members above: they exist before the server starts
  // and are destroyed after it.
  testing::LoopbackHttpServer server{[this](const HttpRequest&) {
    ++hits;
    std::lock_guard lock(mutex);
    return answer;
  }};
  void serve(const json& index) { serve_text(index.dump()); }
  // Sends the text untouched, which lets a test serve broken JSON. The answer is rebuilt from an
  // empty one first, so a status or header set earlier, such as a redirect's location, doesn't
  // linger.
  void serve_text(std::string body) {
    std::lock_guard lock(mutex);
    answer = HttpResponse{};
    answer.headers["content-type"] = "application/json";
    answer.body = std::move(body);
  }
  std::string url() const { return server.url("/registry/v1/latest/registry.json"); }
};

// A URL where nothing listens: a server's port after it stopped.
std::string dead_url() {
  testing::LoopbackHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
  // The URL is built while the server still holds its port. The server is destroyed as the
  // function returns, so the caller gets an address that has already gone quiet.
  return gone.url("/registry/v1/latest/registry.json");
}

// Puts the home folder, the time and the network rules under the test's control for one test. The
// classifier seam is what lets the client fetch from the loopback servers used here.
struct CatalogCache : ::testing::Test {
  testing::TempHome home;
  ScopedTestClock clock{[] { return kNowMs; }};
  net::ScopedNetworkSeams seams{net::NetworkSeams{.classifier = testing::loopback_is_public}};
  Registry registry;

  // Writes through saved_catalog_text, so the file has the same form as one the module saved. Each
  // entry must be readable, because the optional is dereferenced without a check.
  void write_cache(std::uint64_t fetched_at, const std::vector<json>& agents) {
    SavedCatalog saved{fetched_at, {}};
    for (const auto& a : agents) saved.agents.push_back(*read_catalog_entry(a));
    testing::write_text(catalog_cache_path(), saved_catalog_text(saved));
  }
  // The index URL is overridden for the length of this one call. Passing dead_url() makes any
  // fetch fail, so a result without an error must have come from the cache.
  LoadedCatalog load(bool refresh, std::optional<std::string> url = std::nullopt) {
    ScopedCatalogSeams s({.index_url = url.value_or(registry.url())});
    return load_catalog(refresh);
  }
  static std::vector<std::string> ids(const LoadedCatalog& loaded) {
    std::vector<std::string> out;
    for (const auto& a : loaded.agents) out.push_back(a.id);
    return out;
  }
};

TEST_F(CatalogCache, FreshCacheIsServedWithoutAFetch) {
  // The registry offers a different id from the cached one, so the ids in the result tell which
  // source was used.
  registry.serve({{"agents", {npx_entry("fetched")}}});
  for (std::int64_t offset : {-100, 100}) {  // 100 s old, and 100 s in the future
    write_cache(kNow + offset, {npx_entry("cached")});
    auto loaded = load(false);
    EXPECT_EQ(ids(loaded), std::vector<std::string>{"cached"}) << offset;
    // The time reported is the cache's own, also when it lies ahead of the clock. A small clock
    // shift therefore neither forces a fetch nor rewrites the time.
    EXPECT_EQ(loaded.fetched_at, kNow + offset);
    EXPECT_FALSE(loaded.offline);
    EXPECT_FALSE(loaded.error);
  }
  EXPECT_EQ(registry.hits, 0);
  // Stale, and a forced refresh of a fresh one, both fetch.
  write_cache(kNow - kCatalogFreshSecs, {npx_entry("cached")});
  // An age of exactly kCatalogFreshSecs already counts as stale. This fetch saves a fresh cache
  // holding "fetched", so the next load needs refresh to go out again, and the count of two hits,
  // not the ids, proves that it did.
  EXPECT_EQ(ids(load(false)), std::vector<std::string>{"fetched"});
  EXPECT_EQ(ids(load(true)), std::vector<std::string>{"fetched"});
  EXPECT_EQ(registry.hits, 2);
}

TEST_F(CatalogCache, RegistryDownServesTheCacheOffline) {
  write_cache(kNow - 100, {npx_entry("cached")});
  // The cache is fresh, so without refresh the dead registry would not be tried at all and no
  // error would show.
  auto loaded = load(true, dead_url());
  EXPECT_EQ(ids(loaded), std::vector<std::string>{"cached"});
  EXPECT_EQ(loaded.fetched_at, kNow - 100);
  EXPECT_TRUE(loaded.offline);
  ASSERT_TRUE(loaded.error);
  EXPECT_TRUE(loaded.error->starts_with("could not reach the ACP registry: ")) << *loaded.error;

  fs::remove(catalog_cache_path());
  // With the file gone there is nothing to fall back on. The load tries the registry even without
  // refresh and returns an empty list with no fetch time, still marked offline and with the error.
  auto empty = load(false, dead_url());
  EXPECT_TRUE(empty.agents.empty());
  EXPECT_FALSE(empty.fetched_at);
  EXPECT_TRUE(empty.offline);
  EXPECT_TRUE(empty.error);
}

TEST_F(CatalogCache, IndexShapes) {
  // A fetch time of 1 is far in the past, so every load(false) below goes to the registry. A
  // failed load leaves the file as it was, which keeps it stale for the next body.
  write_cache(1, {npx_entry("cached")});
  const std::string before = testing::read_text(catalog_cache_path());
  // Valid JSON without an array under "agents" counts as a failed fetch. The cached entries are
  // served with the kNoAgents error, and the file must stay the same byte for byte.
  for (const char* body : {"[]", "{}", R"({"agents":{}})", R"({"agents":null})"}) {
    registry.serve_text(body);
    auto loaded = load(false);
    EXPECT_EQ(loaded.error, std::string(kNoAgents)) << body;
    EXPECT_TRUE(loaded.offline);
    EXPECT_EQ(ids(loaded), std::vector<std::string>{"cached"});
    EXPECT_EQ(testing::read_text(catalog_cache_path()), before) << body;
  }
  registry.serve_text("{not json");
  EXPECT_TRUE(load(false).error->starts_with("the ACP registry index isn't JSON: "));
  // An empty array is a proper answer, unlike a missing one: it replaces the cached list, and the
  // unknown key beside it does no harm.
  registry.serve({{"agents", json::array()}, {"other", 1}});
  auto loaded = load(false);
  EXPECT_FALSE(loaded.offline);
  EXPECT_TRUE(loaded.agents.empty());
  // Doubled braces are fmt's escape for single ones, so the expected text is
  // {"fetched_at":1800000000,"agents":[]}. It pins the key order and shows that unknown keys are
  // not saved.
  EXPECT_EQ(testing::read_text(catalog_cache_path()), fmt::format(R"({{"fetched_at":{},"agents":[]}})", kNow));
}

TEST_F(CatalogCache, BodyLimit) {
  const std::string head = R"({"agents":[],"pad":")", tail = "\"}";
  // The head is 20 bytes and the tail 2, so a filler of kMaxIndexBytes - 22 lands exactly on the
  // limit, which is still accepted. The second body has one more filler byte and must be refused.
  const std::string exact = head + std::string(kMaxIndexBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxIndexBytes);
  registry.serve_text(exact);
  EXPECT_FALSE(load(true).error);
  registry.serve_text(head + std::string(kMaxIndexBytes - head.size() - tail.size() + 1, 'x') + tail);
  // Both loads force a refresh. The first one succeeds and leaves a fresh cache, from which a
  // plain load would be served without seeing the larger body.
  EXPECT_EQ(load(true).error, "the ACP registry index is over 1024 KiB");
}

TEST_F(CatalogCache, EntriesKeptInOrderFirstValidIdWins) {
  // An entry that fails validation must not claim its id. The first "dup" has an empty name and is
  // dropped, so the second is kept and the third is the duplicate. The number 42 and the entry
  // with an unknown platform key are skipped without failing the index.
  json bad_first = npx_entry("dup");
  bad_first["name"] = "";
  json second = npx_entry("dup");
  second["version"] = "9.9.9";
  json third = npx_entry("dup");
  registry.serve({{"agents", {bad_first, 42, second, binary_entry("other", "macos-arm64"), third, uvx_entry("u")}}});
  auto loaded = load(true);
  ASSERT_EQ(ids(loaded), (std::vector<std::string>{"dup", "u"}));
  // Version 9.9.9 marks the second "dup"; the third has the default 1.2.3.
  EXPECT_EQ(loaded.agents[0].version, "9.9.9");
  // The cache holds the kept entries and reads back as the same list.
  EXPECT_EQ(ids(load(false, dead_url())), (std::vector<std::string>{"dup", "u"}));
}

TEST_F(CatalogCache, DamagedCacheIsSetAsideBeforeTheNextWrite) {
  // The file is well-formed JSON, but its entry has nothing besides an id and can't be read. That
  // counts as damage to the cache, not as an entry to skip.
  testing::write_text(catalog_cache_path(), R"({"fetched_at":1,"agents":[{"id":"x"}]})");
  registry.serve({{"agents", {npx_entry("fresh")}}});
  auto loaded = load(false);
  EXPECT_EQ(ids(loaded), std::vector<std::string>{"fresh"});
  int corrupt = 0;
  // The damaged file is kept under a new name in the same folder. Its text is compared too, so
  // that nothing of the old content is lost.
  for (const auto& e : fs::directory_iterator(catalog_cache_path().parent_path()))
    if (e.path().filename().string().starts_with("acp_catalog.json.corrupt-")) {
      ++corrupt;
      EXPECT_EQ(testing::read_text(e.path()), R"({"fetched_at":1,"agents":[{"id":"x"}]})");
    }
  EXPECT_EQ(corrupt, 1);
  // The dead URL proves that the new cache was written in place of the old one and reads back
  // without a fetch.
  EXPECT_EQ(ids(load(false, dead_url())), std::vector<std::string>{"fresh"});
}

TEST_F(CatalogCache, RedirectToPlainHttpIsNotFollowed) {
  Registry target;
  target.serve({{"agents", {npx_entry("elsewhere")}}});
  {
    // The redirect is set by hand, since serve_text makes plain JSON answers. The block ends
    // before the load because the handler takes the same mutex; holding it here would keep the
    // server from answering.
    std::lock_guard lock(registry.mutex);
    registry.answer = HttpResponse{};
    registry.answer.status = 302;
    registry.answer.headers["location"] = target.url();
  }
  auto loaded = load(true);
  EXPECT_TRUE(loaded.offline);
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->find("refused"), std::string::npos) << *loaded.error;
  // The target would have served a valid index, so its zero hits show that the client stopped at
  // the redirect and didn't merely reject what came back.
  EXPECT_EQ(target.hits, 0);
}

// The registry's real transport: HTTPS from a Node fake whose certificate comes from a CA made
// for the test, trusted through the client's CA file.
struct HttpsRegistry : testing::LoopbackTlsPeer {
  // The server is another process, so the test talks to it through files in the shared folder:
  // index.json holds what it serves and hits.txt its request count. An empty index is written at
  // once so there is something to serve.
  HttpsRegistry()
      : LoopbackTlsPeer({"node", std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/acp/registry_peer/serve.mjs"},
                        ChildStdio{Stdio::Pipe, Stdio::Null, Stdio::Inherit}) {
    serve(json{{"agents", json::array()}});
  }
  void serve(const json& index) const { testing::write_text(dir.path() / "index.json", index.dump()); }
  std::string url(std::string_view path = "/registry/v1/latest/registry.json") const {
    return LoopbackTlsPeer::url(path);
  }
  // Empty text means that no request has been counted yet, and std::stoi would throw on it.
  int hits() const {
    auto text = testing::read_text(dir.path() / "hits.txt");
    return text.empty() ? 0 : std::stoi(text);
  }
};

TEST_F(CatalogCache, HttpsIndexAndARedirectToPlainHttp) {
  HttpsRegistry https;
  ASSERT_NE(https.port, 0);
  https.serve({{"agents", {npx_entry("over-tls")}}});
  {
    ScopedCatalogSeams s({.index_url = https.url(), .ca_file = https.ca_file()});
    auto loaded = load_catalog(true);
    // The streamed part of a gtest assertion runs when the check fails, so the empty optional
    // isn't dereferenced on success.
    EXPECT_FALSE(loaded.error) << *loaded.error;
    EXPECT_EQ(ids(loaded), std::vector<std::string>{"over-tls"});
    EXPECT_EQ(https.hits(), 1);
    EXPECT_EQ(ids(load_catalog(false)), std::vector<std::string>{"over-tls"});  // fresh: no new fetch
    EXPECT_EQ(https.hits(), 1);
  }
  {
    // Without the test's CA the certificate is not trusted.
    ScopedCatalogSeams s({.index_url = https.url()});
    // The refresh is forced because the block above left a fresh cache, which would otherwise be
    // returned before any certificate was looked at.
    auto loaded = load_catalog(true);
    EXPECT_TRUE(loaded.offline);
    EXPECT_TRUE(loaded.error);
  }
  registry.serve({{"agents", {npx_entry("plain")}}});
  // The redirect target is a working plain server with an entry of its own. If the client followed
  // the redirect, both the ids and the hit count below would show it.
  testing::write_text(https.dir.path() / "redirect.txt", registry.url());
  ScopedCatalogSeams s({.index_url = https.url("/redirect"), .ca_file = https.ca_file()});
  auto loaded = load_catalog(true);
  EXPECT_TRUE(loaded.offline);
  ASSERT_TRUE(loaded.error);
  EXPECT_NE(loaded.error->find("refused"), std::string::npos) << *loaded.error;
  EXPECT_EQ(ids(loaded), std::vector<std::string>{"over-tls"});  // the cache, kept
  EXPECT_EQ(registry.hits, 0);
}

// ---- the commands ---------------------------------------------------------------------------

struct CatalogCommands : ::testing::Test {
  testing::TempHome home;
  ScopedTestClock clock{[] { return kNowMs; }};
  testing::TempDir bin;
  // PATH holds just the test's folder, so programs installed on the machine can't change readiness
  // or detection. NPM_CONFIG_PREFIX is unset for the same reason.
  testing::ScopedEnv path{"PATH", bin.path().string()};
  testing::ScopedEnv npm_prefix{"NPM_CONFIG_PREFIX", std::nullopt};
  // Nothing may reach a registry: a fresh cache is served, a stale one fails to fetch.
  ScopedCatalogSeams seams{{.index_url = dead_url(), .probe_limit = std::chrono::milliseconds(2500)}};
  host::AppContext ctx;
  // Shared with the context, where the commands find it, and kept here so that a test can look at
  // the saved agents directly.
  std::shared_ptr<AcpRegistry> agents = acp_registry_new();
  static constexpr auto kRows = commands();
  CatalogCommands() { EXPECT_TRUE(ctx.states.manage(agents)); }

  // The cache is 10 seconds old, hence fresh, so the commands use these entries without trying the
  // dead URL.
  void catalogue(const std::vector<json>& entries) {
    SavedCatalog saved{kNow - 10, {}};
    for (const auto& e : entries) saved.agents.push_back(*read_catalog_entry(e));
    testing::write_text(catalog_cache_path(), saved_catalog_text(saved));
  }
  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  // A failed command is reported and gives null JSON instead of stopping the test. Use call()
  // where the failure itself is what is being checked.
  json ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  // Saves through the command, as a user's own agent would be. The catalogue id and version are
  // left out unless given, because an agent without them is matched by its own id.
  void save(std::string id, std::optional<std::string> catalog_id = std::nullopt,
            std::optional<std::string> version = std::nullopt, std::string name = "n") {
    json e = {{"id", id}, {"name", name}, {"description", "d"}, {"command", "c"}};
    if (catalog_id) e["catalogId"] = *catalog_id;
    if (version) e["version"] = *version;
    ok("acp_save_agent", {{"entry", e}});
  }
  // A program on the private PATH that prints `first_line` for any arguments.
  fs::path stub(const std::string& name, const std::string& first_line = "") {
    return testing::FakeProgram(bin, name, first_line.empty() ? "" : first_line + "\n").path();
  }
};

TEST_F(CatalogCommands, ListingKindsAndReadiness) {
  catalogue({binary_entry("bin-sha", std::string(kPlatformKey), kSha),
             binary_entry("bin-plain", std::string(kPlatformKey)), npx_entry("node-agent"), uvx_entry("uv-agent"),
             binary_entry("mac-only", "darwin-aarch64")});
  // Gives null JSON for an id that isn't listed, so a lost entry shows up as a failed comparison
  // in the loop below.
  auto view = [](const json& listing, std::string_view id) {
    for (const auto& a : listing["agents"])
      if (a["id"] == id) return a;
    return json();
  };
  auto listing = ok("acp_catalog_list");
  EXPECT_EQ(listing["fetchedAt"], kNow - 10);
  EXPECT_EQ(listing["offline"], false);
  EXPECT_FALSE(listing.contains("error"));
  struct Want {
    const char* id;
    std::optional<std::string> kind;
    const char* readiness;
    bool checksummed;
  };
  // A binary is ready with or without a checksum; the checksum is reported separately. The entry
  // for another system has no kind at all and says "no-build".
  const Want without_tools[] = {{"bin-sha", "binary", "ready", true},
                                {"bin-plain", "binary", "ready", false},
                                {"node-agent", "npx", "needs-node", false},
                                {"uv-agent", "uvx", "needs-uv", false},
                                {"mac-only", std::nullopt, "no-build", false}};
  for (const auto& w : without_tools) {
    auto v = view(listing, w.id);
    EXPECT_EQ(v.contains("kind") ? std::optional<std::string>(v["kind"]) : std::nullopt, w.kind) << w.id;
    EXPECT_EQ(v["readiness"], w.readiness) << w.id;
    EXPECT_EQ(v["checksummed"], w.checksummed) << w.id;
  }
  // Two silent stubs named npm and uv are enough to turn both entries ready. The listing is asked
  // for again because readiness is worked out on each call, while the catalogue itself stays the
  // same.
  stub("npm");
  stub("uv");
  listing = ok("acp_catalog_list");
  EXPECT_EQ(view(listing, "node-agent")["readiness"], "ready");
  EXPECT_EQ(view(listing, "uv-agent")["readiness"], "ready");

  // Keys in their declared order.
  auto ordered = testing::call_command_ordered(kRows, "acp_catalog_list", json::object(), ctx);
  ASSERT_TRUE(ordered);
  std::vector<std::string> keys;
  // A plain json object sorts its keys, which is why this check goes through the ordered call. No
  // agent is installed here, so the installed keys are absent.
  for (const auto& [k, v] : (*ordered)["agents"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "description", "authors", "kind", "readiness",
                                            "checksummed"}));
}

TEST_F(CatalogCommands, InstalledAgentMatchesByCatalogIdFirstWins) {
  catalogue({npx_entry("cat-a"), npx_entry("cat-b"), npx_entry("cat-c")});
  save("mine-1", "cat-a", "1.0.0", "a first");
  save("mine-2", "cat-a", "2.0.0", "b second");
  // This agent has no catalogue id, but its own id equals one. That counts as installed too, and
  // since it was saved without a version, none is reported.
  save("cat-b", std::nullopt, std::nullopt, "c plain");
  auto listing = ok("acp_catalog_list");
  EXPECT_EQ(listing["agents"][0]["installedAgentId"], "mine-1");
  EXPECT_EQ(listing["agents"][0]["installedVersion"], "1.0.0");
  EXPECT_EQ(listing["agents"][1]["installedAgentId"], "cat-b");
  EXPECT_FALSE(listing["agents"][1].contains("installedVersion"));
  EXPECT_FALSE(listing["agents"][2].contains("installedAgentId"));
}

TEST_F(CatalogCommands, ListingOfflineWithoutCache) {
  auto listing = ok("acp_catalog_list", {{"refresh", true}});
  EXPECT_EQ(listing["agents"], json::array());
  EXPECT_EQ(listing["offline"], true);
  EXPECT_TRUE(listing["error"].is_string());
  // With no cache there is no fetch time, and the key is left out rather than sent as null.
  EXPECT_FALSE(listing.contains("fetchedAt"));
}

TEST_F(CatalogCommands, RemovalStaysInsideTheAgentsFolder) {
  const fs::path root = *agent_install_root();
  testing::TempDir outside;
  const fs::path target = outside.write("keep.txt", "keep");
  // The two sentinels, one in the install root and one above it, would vanish if a removal took in
  // too much.
  testing::write_text(root / "sentinel", "s");
  testing::write_text(root.parent_path() / "sentinel", "s");
  testing::write_text(root / "a_b" / "bin" / "agent", "x");
  // A link out of the agent's folder: removal has to delete the link itself and not what it points
  // to, which keep.txt confirms at the end.
  fs::create_directory_symlink(outside.path(), root / "a_b" / "link");
  save("a/b");
  // Joined to the root, these ids would name its parent or the root itself. They give false, the
  // same as nothing to remove, and leave the files alone.
  for (const char* id : {"..", ".", ""}) EXPECT_EQ(ok("acp_catalog_remove", {{"agentId", id}}), false) << id;
  EXPECT_TRUE(fs::exists(root / "a_b" / "bin" / "agent"));
  // The slash in the id becomes an underscore in the folder name, so "a/b" removes a_b. A second
  // removal finds nothing and gives false.
  EXPECT_EQ(ok("acp_catalog_remove", {{"agentId", "a/b"}}), true);
  EXPECT_EQ(ok("acp_catalog_remove", {{"agentId", "a/b"}}), false);
  EXPECT_FALSE(fs::exists(root / "a_b"));
  EXPECT_EQ(testing::read_text(target), "keep");
  EXPECT_EQ(testing::read_text(root / "sentinel"), "s");
  EXPECT_EQ(testing::read_text(root.parent_path() / "sentinel"), "s");
  // A missing argument is an error, unlike an id with nothing to remove.
  EXPECT_FALSE(call("acp_catalog_remove", json::object()));
}

TEST(CatalogDetection, VersionFromOutput) {
  // Just the first line is read, so "\n1.0" gives nothing. A version needs a dot, which rules out
  // "build 42"; a leading v and surrounding brackets are dropped. Output that isn't valid UTF-8
  // yields no version.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"claude v1.4.2-beta\nmore", "1.4.2-beta"},
      {"tool 2.0\r\n", "2.0"},
      {"build 42", std::nullopt},
      {"", std::nullopt},
      {"\n1.0", std::nullopt},
      {"x (v3.1+git) y", "3.1+git"},
      {"\xff 1.0", std::nullopt},
  };
  for (const auto& [out, version] : cases) EXPECT_EQ(version_from_output(out), version) << out;
}

TEST_F(CatalogCommands, DetectionOfClaude) {
  json claude = npx_entry("claude-acp", "@scope/claude-agent-acp@0.3.0");
  catalogue({claude});
  const auto claude_path = stub("claude", "claude v1.4.2-beta");
  const auto npx_path = stub("npx");
  auto found = ok("acp_detect_agents");
  ASSERT_EQ(found.size(), 1u);
  // With npx on the path the agent is run as a package: -y, the pinned spec, then the entry's own
  // arguments. The version still comes from the installed claude program, 1.4.2-beta, and not from
  // the 0.3.0 in the spec.
  EXPECT_EQ(found[0], (json{{"catalogId", "claude-acp"},
                            {"name", "Agent"},
                            {"command", npx_path.string()},
                            {"version", "1.4.2-beta"},
                            {"args", {"-y", "@scope/claude-agent-acp@0.3.0", "--acp"}}}));
  stub("claude-agent-acp", "agent 9.9.9");
  EXPECT_EQ(ok("acp_detect_agents")[0]["version"], "1.4.2-beta");  // "claude" sorts first
  // Without npx the found program is started directly, so the -y and the package spec must go and
  // the entry's own arguments remain.
  fs::remove(npx_path);
  found = ok("acp_detect_agents");
  EXPECT_EQ(found[0]["command"], claude_path.string());
  EXPECT_EQ(found[0]["args"], json{"--acp"});
}

TEST_F(CatalogCommands, DetectionByPackageNameConfiguredAndShared) {
  // Programs are looked up by the package name without its scope. "first" and "second" both lead
  // to my-tool, and the earlier entry gets it. "configured" has a program too but is saved below,
  // and "absent" has none, which leaves two results.
  catalogue({npx_entry("configured", "@scope/conf-tool@1.0.0"), npx_entry("first", "@scope/my-tool@1.0.0"),
             npx_entry("second", "my-tool@2.0.0"), uvx_entry("py", "py-tool==1.0"),
             npx_entry("absent", "nothing@1.0.0")});
  stub("conf-tool", "1.0.0");
  const auto mine = stub("my-tool", "build 42");
  stub("py-tool", "py-tool 0.4.1");
  save("configured");
  auto found = ok("acp_detect_agents");
  ASSERT_EQ(found.size(), 2u) << found.dump();
  EXPECT_EQ(found[0]["catalogId"], "first");
  EXPECT_EQ(found[0]["command"], mine.string());
  // The stub prints "build 42", which holds no version. The agent is still detected, with the key
  // left out.
  EXPECT_FALSE(found[0].contains("version"));
  EXPECT_EQ(found[1]["catalogId"], "py");
  EXPECT_EQ(found[1]["version"], "0.4.1");
}

TEST_F(CatalogCommands, AddDetectedAgent) {
  catalogue({npx_entry("cline", "cline@1.0.0"), npx_entry("gone", "gone-tool@1.0.0")});
  const auto cline = stub("cline", "cline 3.2.1");
  auto item = ok("acp_add_detected_agent", {{"agentId", "cline"}});
  // The saved entry takes its version from the program's output, 3.2.1, rather than from the
  // catalogue. No npx stub exists here, so the command is the program itself.
  EXPECT_EQ(item, (json{{"id", "cline"},
                        {"name", "Agent"},
                        {"description", "Detected on this device (" + cline.string() + ")"},
                        {"command", cline.string()},
                        {"args", {"--acp"}},
                        {"env", json::object()},
                        {"builtin", false},
                        {"catalogId", "cline"},
                        {"version", "3.2.1"},
                        {"enabled", true}}));
  // Once added, the agent is configured and detection skips it, so a second add gets the same
  // message as a program that isn't there.
  auto again = call("acp_add_detected_agent", {{"agentId", "cline"}});
  EXPECT_EQ(again.error(), "`cline` is no longer on PATH");
  auto missing = call("acp_add_detected_agent", {{"agentId", "gone"}});
  EXPECT_EQ(missing.error(), "`gone` is no longer on PATH");
  // A refused add must not leave a half-made agent behind.
  EXPECT_FALSE(agents->find_acp_agent("gone"));
  EXPECT_EQ(call("acp_add_detected_agent", {{"agentId", "nope"}}).error(), "`nope` is not in the ACP registry");
}

TEST_F(CatalogCommands, ProbeThatNeverAnswersIsKilledWithItsGroup) {
  const fs::path pids = bin.path() / "pids";
  // The script starts a long sleep, writes its own pid and the sleep's, and waits without printing
  // a version. The sleep is named by its full path because PATH holds just the test's folder.
  const fs::path sleeper =
      bin.write("sleeper", "#!/bin/sh\n/bin/sleep 30 &\necho $$ $! > '" + pids.string() + "'\nwait\n");
  fs::permissions(sleeper, fs::perms::owner_all);
  ScopedCatalogSeams quick({.index_url = dead_url(), .probe_limit = std::chrono::milliseconds(300)});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_version(sleeper.string()), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the probe was given its full limit. The upper one is well under the
  // sleep's 30 seconds, so the probe didn't wait for the child to end.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  pid_t group = 0, child = 0;
  std::ifstream(pids) >> group >> child;
  // A zero means the script hadn't written its pids, and the search below would then prove
  // nothing.
  ASSERT_GT(group, 0);
  for (const auto& p : list_processes()) {
    // The child is also looked for by its own pid, in case it lives on outside the group.
    EXPECT_FALSE(is_alive(p) && (p.pgid == group || p.pid == child)) << p.pid << " " << p.comm;
  }
}

}  // namespace
}  // namespace torvanel::acp
