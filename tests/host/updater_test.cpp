/*
 * Tests the updater from signature check to plugin commands. A key pair made on the spot signs
 * packages in the minisign format, and the verifier, the installer and the plugin are then given
 * good, altered and wrongly signed input. Two loopback servers stand in for the release host, one
 * serving the manifest and the other the package it names. In the plugin test the order matters:
 * check returns an id, which download and install then use.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.hpp"
#include "host/plugins/minisign.hpp"
#include "host/plugins/updater.hpp"
#include "plugin_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {
namespace {

using namespace host::plugins;
namespace fs = std::filesystem;

// A minisign key pair made for the test, signing the way the minisign tool does.
struct SigningKey {
  // The id is the same for every SigningKey, so a signature by another key gets past a comparison
  // of ids and must fail on the signature itself.
  std::array<std::uint8_t, 8> id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
  }

  // Base64 of the public-key file, as the configuration holds it.
  std::string public_key() const {
    // The encoded line is 42 bytes: two for the algorithm, eight for the id and 32 for the key.
    // The whole file text is then encoded once more.
    std::string line = "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(line) + "\n");
  }

  // Base64 of the signature file; `prehash` signs BLAKE2b-512 of the data ("ED").
  std::string sign(std::string_view data, bool prehash, std::string comment = "timestamp:1 file:torvanel") const {
    std::array<std::uint8_t, 64> sig{};
    // Prehashed signatures cover the 64-byte digest, plain ones the data itself. The two-letter
    // tag written below must agree with this choice, because it tells the verifier which of them
    // to compute.
    if (prehash) {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                           sk.data());
    }
    std::string line = prehash ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    // The second signature covers the first one followed by the trusted comment, which binds the
    // two: neither can be exchanged without breaking it.
    std::string global_input(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_input += comment;
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_input.data()),
                         global_input.size(), sk.data());
    std::string file = "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
                       "\ntrusted comment: " + comment + "\n" +
                       base64_encode(std::string_view(reinterpret_cast<const char*>(global.data()), 64)) + "\n";
    return base64_encode(file);
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Minisign, AcceptsGoodSignaturesAndRefusesEveryTampering) {
  SigningKey key, other;
  auto pk = parse_minisign_public_key(key.public_key());
  ASSERT_TRUE(pk);
  const std::string package = "new program bytes";
  EXPECT_TRUE(verify_minisign(bytes_of(package), key.sign(package, true), *pk));
  EXPECT_TRUE(verify_minisign(bytes_of(package), key.sign(package, false), *pk));

  // The data differs in its last letter only.
  EXPECT_EQ(verify_minisign(bytes_of("new program bytez"), key.sign(package, true), *pk).error(),
            "the update's signature does not match its content");
  EXPECT_EQ(verify_minisign(bytes_of(package), other.sign(package, true), *pk).error(),
            "the update's signature does not match its content");  // same test key id, other key
  // A signature file whose trusted comment was edited after signing.
  std::string sig = std::string(reinterpret_cast<const char*>(base64_decode(key.sign(package, true))->data()),
                                base64_decode(key.sign(package, true))->size());
  auto at = sig.find("file:torvanel");
  // Both texts are 13 characters long, so just the comment changes. The edited file is passed as
  // plain text instead of Base64, and it gets as far as the check of the trusted comment, so the
  // verifier takes that form too.
  sig.replace(at, 13, "file:evil.bin");
  EXPECT_EQ(verify_minisign(bytes_of(package), sig, *pk).error(),
            "the update's trusted comment does not match its signature");
  EXPECT_FALSE(parse_minisign_public_key("not a key"));
}

TEST(Updater, VersionsManifestsAndTransport) {
  // The pairs cover a leading "v", which is ignored, parts compared as numbers (1 is below 10), a
  // pre-release that ranks below its release, and a missing part that counts as zero.
  const std::tuple<const char*, const char*, int> versions[] = {{"0.1.0", "0.1.0", 0},       {"0.2.0", "0.1.0", 1},
                                                                {"v0.1.1", "0.1.0", 1},      {"0.1.0", "0.10.0", -1},
                                                                {"1.0.0-beta", "1.0.0", -1}, {"1.0", "1.0.0", 0}};
  for (auto [a, b, want] : versions) EXPECT_EQ(*compare_versions(a, b), want) << a << " vs " << b;
  EXPECT_FALSE(compare_versions("x.y", "1.0.0"));

  auto offer = read_manifest(json::parse(R"({"version":"0.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://h/p","signature":"S"}}})"),
                             "0.1.0");
  // Two layers: the outer one says whether the manifest could be used, the inner one whether it
  // offers anything newer.
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->url, "https://h/p");
  EXPECT_EQ((*offer)->notes, "n");
  // The same version is a valid answer without an offer, so only the inner layer is empty. The
  // next manifest is newer but has no entry for this platform, which is a failure of the outer
  // one.
  EXPECT_FALSE(*read_manifest(json::parse(R"({"version":"0.1.0","url":"u","signature":"s"})"), "0.1.0"));
  EXPECT_FALSE(read_manifest(json::parse(R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})"), "0.1.0"));

  // Plain HTTP is accepted for loopback hosts only.
  for (const char* url : {"https://example.com/x", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:8/"})
    EXPECT_TRUE(update_url_allowed(url)) << url;
  for (const char* url : {"http://example.com/x", "http://127.0.0.1.evil.com/", "ftp://x", "http://localhost.x/"})
    EXPECT_FALSE(update_url_allowed(url)) << url;
}

TEST(Updater, InstallsOnlyWhatTheConfiguredKeySigned) {
  TempDir dir;
  auto target = dir.write("torvanel", "old");
  SigningKey key;
  const std::string package = "#!/bin/sh\necho new\n";
  auto pkg = bytes_of(package);
  // Without a configured key even a correctly signed package is refused.
  EXPECT_EQ(install_package(pkg, key.sign(package, true), {"", ""}, target).error(),
            "no updater public key is configured: updates cannot be installed");
  EXPECT_FALSE(install_package(bytes_of("tampered"), key.sign(package, true), {"", key.public_key()}, target));
  // After both refusals the program file must still have its old content.
  std::ifstream before(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "old");

  ASSERT_TRUE(install_package(pkg, key.sign(package, true), {"", key.public_key()}, target));
  std::ifstream after(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), package);
  // The new file has to be executable for its owner, or the program could not start again.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(Updater, ChecksAndDownloadsThroughThePlugin) {
  TempHome home;
  SigningKey key;
  const std::string package(300000, 'p');
  // Declared before the manifest server, whose handler asks this one for its address on every
  // request.
  LoopbackHttpServer server([&](const HttpRequest& req) {
    HttpResponse r;
    if (req.target == "/pkg") r.body = package;
    else r.status = 404;
    return r;
  });
  // The manifest names the package on this server.
  LoopbackHttpServer manifest([&](const HttpRequest& req) {
    HttpResponse r;
    if (req.target != "/releases/latest.json") return r.status = 404, r;
    r.body = dump_json(json{{"version", "0.2.0"},
                            {"notes", "Faster."},
                            {"pub_date", "2026-02-01T00:00:00Z"},
                            {"url", server.url("/pkg")},
                            {"signature", key.sign(package, true)}});
    return r;
  });
  // The plugin takes its endpoint and key from the environment, so both are set before the first
  // call.
  ScopedEnv endpoint("TORVANEL_UPDATER_ENDPOINT", manifest.url("/releases/latest.json"));
  ScopedEnv no_key("TORVANEL_UPDATER_PUBKEY", "");
  PluginHarness h;
  auto update = h.call("plugin:updater|check");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ((*update)["version"], "0.2.0");
  EXPECT_EQ((*update)["currentVersion"], "0.1.0");
  EXPECT_EQ((*update)["body"], "Faster.");
  EXPECT_EQ((*update)["rawJson"]["pub_date"], "2026-02-01T00:00:00Z");

  // The id ties the later calls to this check; download and install are not given the version or
  // the address again.
  auto rid = (*update)["rid"];
  ASSERT_TRUE(h.call("plugin:updater|download", {{"rid", rid}, {"onEvent", channel_ref(5)}}));
  auto events = h.on_channel("main", 5);
  // At least three events: the start, one or more pieces, and the end.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
  EXPECT_EQ(events.back()["event"], "Finished");
  // The number of pieces is not fixed, so their lengths are added up and must come to the full
  // 300000 bytes.
  std::uint64_t received = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(received, package.size());

  // No key is configured: the package is never installed.
  auto installed = h.call("plugin:updater|install", {{"rid", rid}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "no updater public key is configured: updates cannot be installed");

  // The same harness is used again, and the error names the new address, so the endpoint is read
  // at each check and not kept from the first.
  ScopedEnv plain("TORVANEL_UPDATER_ENDPOINT", "http://example.com/releases/latest.json");
  auto refused = h.call("plugin:updater|check");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refusing to check for updates over plain HTTP: http://example.com/releases/latest.json");
}

}  // namespace
}  // namespace torvanel::testing
