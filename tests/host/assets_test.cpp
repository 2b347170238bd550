/*
 * Checks how the asset server turns a request path into a stored file, its content type and its
 * headers. Most tests build a small Brotli-packed table in memory and ask the server for paths in
 * it, so fallback, logging and policy text are checked against known contents. The last test takes
 * the table linked into the program instead and compares it with the built page on disk, in both
 * directions: files, script digests and the order of the inline digests in the policy.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <spdlog/sinks/ostream_sink.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "host/app_config.hpp"
#include "host/assets/asset_server.hpp"

namespace torvanel::host::assets {
namespace {

namespace fs = std::filesystem;

// An asset table built in the test from plain files, the way the build builds the real one.
class FixtureTable {
 public:
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Packs the files into one blob, then builds the views over it. The order matters: the blob, the
  // keys and the hash strings must be complete before anything points into them, because a growing
  // string or vector moves its contents. The table points into this object's members, so it is
  // usable only while the fixture lives.
  FixtureTable(Files files, std::vector<std::string> script_hashes = {}, std::vector<std::string> page_hashes = {})
      : hashes_(std::move(script_hashes)), page_(std::move(page_hashes)) {
    // Puts the entries in ascending key order, whatever order a test lists its files in.
    std::sort(files.begin(), files.end());
    for (auto& [key, plain] : files) {
      std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
      // Goes in as the room available in the buffer and comes back as the packed length, which is
      // then used to cut off the unused tail.
      size_t size = packed.size();
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                            &size, reinterpret_cast<uint8_t*>(packed.data()));
      keys_.push_back(key);
      // Start, packed length and plain length. The start is read before the append, so the first
      // file begins at 0 and the second at the first one's packed length.
      offsets_.push_back({blob_.size(), size, plain.size()});
      blob_ += packed.substr(0, size);
    }
    for (std::size_t i = 0; i < keys_.size(); ++i)
      entries_.push_back({keys_[i], static_cast<std::uint32_t>(std::get<0>(offsets_[i])),
                          static_cast<std::uint32_t>(std::get<1>(offsets_[i])),
                          static_cast<std::uint32_t>(std::get<2>(offsets_[i]))});
    for (const auto& h : hashes_) hash_views_.push_back(h);
    for (const auto& h : page_) page_views_.push_back(h);
    // The page digests belong to "/index.html" alone, and this record is added even when the
    // fixture holds no such file.
    pages_.push_back({"/index.html", page_views_});
    table_ = AssetTable{reinterpret_cast<const std::uint8_t*>(blob_.data()), entries_, hash_views_, pages_};
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_, hashes_, page_;
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> offsets_;
  std::string blob_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> hash_views_, page_views_;
  std::vector<PageHashes> pages_;
  AssetTable table_;
};

TEST(AssetServer, LookupFallsBackInTheFixedOrder) {
  FixtureTable fixture({{"/index.html", "PAGE"},
                        {"/about.html", "ABOUT"},
                        {"/docs/index.html", "DOCS"},
                        {"/docs.json", "{}"},
                        {"/assets/main-abc.js", "console.log(1)"}});
  struct Case {
    const char* path;
    const char* key;
  };
  // An exact key wins, as "/docs.json" shows beside "/docs". Otherwise "/about" finds its ".html"
  // file and "/docs" the index inside its folder, and whatever is left gets the root page, at any
  // depth.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/settings", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs.json", "/docs.json"},
      {"/assets/main-abc.js", "/assets/main-abc.js"},
      {"/deep/link/x", "/index.html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(fixture.table(), c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  EXPECT_EQ(serve_asset(fixture.table(), "/about")->body, "ABOUT");
  EXPECT_EQ(serve_asset(fixture.table(), "/assets/main-abc.js")->content_type, "text/javascript");
}

TEST(AssetServer, FallbackIsLoggedAndAMissingPageIsAnError) {
  FixtureTable fixture(FixtureTable::Files{{"/index.html", "PAGE"}});
  std::ostringstream captured;
  auto capture = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
  log::add_sink(capture);
  // Lets debug messages reach the capture for this one lookup; the level goes to info again right
  // after it.
  log::set_level(spdlog::level::debug);
  ASSERT_TRUE(serve_asset(fixture.table(), "/settings"));
  log::set_level(spdlog::level::info);
  // The sink writes into the local stream by reference, so it has to be detached before that
  // stream is destroyed.
  log::remove_sink(capture);
  EXPECT_NE(captured.str().find("Asset `settings` not found; fallback to index.html"), std::string::npos)
      << captured.str();

  // With no index page the fallback has nothing to land on, so "/" is an error, while a file that
  // exists is still served.
  FixtureTable empty(FixtureTable::Files{{"/style.css", "a{}"}});
  EXPECT_FALSE(serve_asset(empty.table(), "/"));
  EXPECT_TRUE(serve_asset(empty.table(), "/style.css"));
}

TEST(AssetServer, HtmlCarriesThePolicyWithBothDigestLists) {
  FixtureTable fixture({{"/index.html", "<html>"}, {"/a.js", "1"}}, {"'sha256-A'", "'sha256-B'"},
                       {"'sha256-P1'", "'sha256-P2'"});
  auto page = serve_asset(fixture.table(), "/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->headers.size(), 1u);
  EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
  // The whole policy is compared, so a change to any directive has to be made here too. The
  // table's script digests come first in script-src, followed by those of the page.
  EXPECT_EQ(page->headers[0].second,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B' 'sha256-P1' 'sha256-P2'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: asset: asset://localhost; "
            "media-src 'self' asset: asset://localhost blob:; font-src 'self' data:; "
            "connect-src 'self' torvanel://localhost https: wss: http://localhost:* http://127.0.0.1:* "
            "ws://localhost:* ws://127.0.0.1:*; "
            "frame-src 'self' http: https: asset: asset://localhost torvanel-preview:; worker-src 'self' blob:; "
            "object-src 'none'; "
            "base-uri 'self'; form-action 'self'");
  // The policy goes out with the page only; a script has no extra headers.
  EXPECT_TRUE(serve_asset(fixture.table(), "/a.js")->headers.empty());
}

TEST(AssetServer, ContentTypesByExtension) {
  // In "/dir.v2/file" the dot belongs to a folder, so it must not be taken for the start of an
  // extension.
  const std::pair<const char*, const char*> cases[] = {{"/index.html", "text/html"},
                                                       {"/a/b.js", "text/javascript"},
                                                       {"/x.mjs", "text/javascript"},
                                                       {"/s.css", "text/css"},
                                                       {"/p.wasm", "application/wasm"},
                                                       {"/f.woff2", "font/woff2"},
                                                       {"/i.png", "image/png"},
                                                       {"/i.svg", "image/svg+xml"},
                                                       {"/favicon.ico", "image/x-icon"},
                                                       {"/w.webp", "image/webp"},
                                                       {"/db.data", "application/octet-stream"},
                                                       {"/noext", "application/octet-stream"},
                                                       {"/dir.v2/file", "application/octet-stream"}};
  for (auto [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a digest in the form a policy lists it: base64 of the 32 raw SHA-256 bytes, not of their
// hex text, with the single quotes as part of the value.
std::string digest(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<char*>(out), len)) + "'";
}

// The table linked into the program holds the built page byte for byte, and its policy
// lists a digest of every script and of the page's three inline scripts (the process shim, the
// ground colour and the composer's outline), last and in document order.
TEST(EmbeddedAssets, MatchTheBuiltPageAndItsDigests) {
  fs::path dist = fs::path(TORVANEL_SOURCE_DIR) / "ui" / "dist";
  ASSERT_TRUE(fs::exists(dist / "index.html"));
  const AssetTable& table = embedded_assets();
  std::size_t files = 0;
  std::vector<std::string> scripts;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The key is the path below the build folder with forward slashes and a leading one, so
    // "dist/assets/a.js" becomes "/assets/a.js".
    std::string key = "/" + fs::relative(e.path(), dist).generic_string();
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(*decompress_entry(table, *entry), read_file(e.path())) << key;
    if (key.ends_with(".js")) scripts.push_back(digest(read_file(e.path())));
  }
  // Every file on disk was found above, so equal counts also rule out table entries that have no
  // file.
  EXPECT_EQ(table.entries.size(), files);

  std::string html = read_file(dist / "index.html");
  std::vector<std::string> inline_digests;
  // Matches only a bare "<script>" tag, so scripts with attributes, such as a src, are passed
  // over.
  for (std::size_t at = 0; (at = html.find("<script>", at)) != std::string::npos;) {
    auto end = html.find("</script>", at);
    // The tag is 8 characters long: with it at 100 and the closing tag at 130, the body is the 22
    // characters from 108. The digest covers these exactly, whitespace included.
    inline_digests.push_back(digest(html.substr(at + 8, end - at - 8)));
    at = end;
  }
  ASSERT_EQ(inline_digests.size(), 3u);
  std::string inline_run;
  for (const auto& d : inline_digests) inline_run += (inline_run.empty() ? "" : " ") + d;

  auto page = serve_asset(table, "/");
  ASSERT_TRUE(page);
  const std::string& csp = page->headers.at(0).second;
  for (const auto& d : scripts) EXPECT_NE(csp.find(d), std::string::npos) << d;
  // Searching for the digests as one run ending in ";" proves that they stand together, in
  // document order and last in their directive.
  EXPECT_NE(csp.find(inline_run + ";"), std::string::npos) << csp;
  // One digest per script file; the inline ones are not counted in this list.
  EXPECT_EQ(table.script_hashes.size(), scripts.size());
}

}  // namespace
}  // namespace torvanel::host::assets
