// The speech model store: file names, the hub's file choice, the progress rule, and real
// downloads from a loopback HTTPS server under a CA made for the test.
#include "modules/audio/models.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_dirs.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/audio/area.hpp"
#include "speech_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

namespace torvanel::audio {
namespace {

namespace fs = std::filesystem;
using test::HttpsPeer;
using ::testing::ElementsAre;

// Exercises the speech model store from its plain rules up to whole downloads. The first tests
// feed tables of input straight to the name check, the file choice, the progress gate and the
// redirect resolver. Store then adds a temporary home with the model folder, and Download adds an
// HTTPS peer plus settings that name it as the hub and its CA as the one to accept. A download
// writes to a .part file beside the target and renames it at the end, so the tests look at both
// paths after success and failure.
TEST(ModelFileName, Table) {
  // Both kinds of slash, a colon and two dots in a row are refused wherever they stand, so
  // "a..gguf" fails although it holds no path. Single dots are fine, as the second table shows.
  for (std::string_view bad : {"", "a/b.gguf", "a\\b.gguf", "c:model.gguf", "a..gguf", "..", "/"}) {
    auto r = is_valid_model_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid model file name");
  }
  for (std::string_view good : {"speech-model.q5_k_m.gguf", "model.PART", "a.b.c"})
    EXPECT_TRUE(is_valid_model_file_name(good)) << good;
}

TEST(RegistryId, TrimmedThenLookedUpOnlyWithAnInnerSlash) {
  EXPECT_EQ(normalise_registry_id(" /org/repo/ "), "org/repo");
  EXPECT_EQ(normalise_registry_id("\t//org/sub/repo//\n"), "org/sub/repo");
  // The inner slash is looked for after the outer ones are gone: "/repo/" becomes "repo" and so
  // gives no id.
  for (std::string_view none : {"repo", "", "///", "  ", "/repo/"})
    EXPECT_EQ(normalise_registry_id(none), std::nullopt) << none;
}

TEST(QuantisationChoice, Table) {
  struct Row {
    std::vector<std::string> listing;
    std::optional<std::string> picked;
  };
  // Rank decides before position: Q8_0 wins from third place, and Q5_K_M beats the Q5_K_S listed
  // ahead of it. Equal ranks go to the first listed. Names with mmproj are passed over in either
  // case, so "MMPROJ-q8_0.gguf" loses to a plain .BIN file, and a listing without a usable file
  // gives nullopt.
  const std::vector<Row> rows = {
      {{"model-mmproj-f16.gguf", "model-Q4_K_M.gguf", "model-Q8_0.gguf"}, "model-Q8_0.gguf"},
      {{"a-Q5_K_S.gguf", "b-Q5_K_M.gguf"}, "b-Q5_K_M.gguf"},
      {{"a-q4_0.gguf", "b-q4_0.gguf"}, "a-q4_0.gguf"},
      {{"base-model.bin", "README.md"}, "base-model.bin"},
      {{"README.md", "config.json"}, std::nullopt},
      {{"x-Q5_K_L.gguf", "y-f16.gguf"}, "x-Q5_K_L.gguf"},  // "q5_k" outranks f16
      {{"MMPROJ-q8_0.gguf", "w.BIN"}, "w.BIN"},
      {{}, std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(pick_gguf_by_quantisation(row.listing), row.picked) << row.listing.size();
}

// Runs all chunks through one gate, which adds them up, and keeps the events it lets out; a chunk
// that gives no event leaves no trace in the result.
std::vector<SttDownloadProgress> feed(std::optional<std::uint64_t> total, std::vector<std::uint64_t> chunks) {
  ProgressGate gate("m", total);
  std::vector<SttDownloadProgress> out;
  for (auto c : chunks)
    if (auto e = gate.add(c)) out.push_back(*e);
  return out;
}

TEST(DownloadProgress, OneEventPerPercentWhileTheTotalIsKnown) {
  // 333 chunks of 3 bytes make 999, and the last byte completes 1000. One percent is 10 bytes, so
  // no chunk jumps over a percentage: the 334 chunks give one event for each value from 0 to 100,
  // which is 101 events.
  std::vector<std::uint64_t> chunks(333, 3);
  chunks.push_back(1);
  const auto events = feed(1000, chunks);
  ASSERT_EQ(events.size(), 101u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].percent, static_cast<std::uint8_t>(i));
    EXPECT_EQ(events[i].total_bytes, 1000u);
  }
  EXPECT_EQ(events.back().downloaded_bytes, 1000u);
  EXPECT_EQ(events.front().downloaded_bytes, 3u);  // the first chunk always sends

  // A body longer than announced stays at 100 and sends nothing more.
  EXPECT_EQ(feed(10, {10, 5, 5}).size(), 1u);
  // No total, or a total of 0: one event per chunk, without a percentage.
  for (std::optional<std::uint64_t> total : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    const auto each = feed(total, {4, 4, 4});
    ASSERT_EQ(each.size(), 3u);
    EXPECT_EQ(each[2].downloaded_bytes, 12u);
    EXPECT_EQ(each[2].percent, std::nullopt);
    // A total of 0 is handed on as 0 and not turned into null; it just yields no percentage, as
    // there is nothing to divide by.
    EXPECT_EQ(each[2].total_bytes, total);
  }
  EXPECT_TRUE(feed(1000, {}).empty());
  // The product saturates instead of wrapping.
  const auto huge = feed(std::numeric_limits<std::uint64_t>::max(), {std::numeric_limits<std::uint64_t>::max() / 2});
  // Half of the largest value times 100 does not fit in 64 bits. Held at the maximum and divided
  // by a total of the same size it gives 1, not the true 49 or so; a wrapped product would give an
  // arbitrary figure.
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(huge[0].percent, 1);
  // The first 12 characters reach up to the opening quote of the id, which shows that modelId
  // comes first and the keys are not sorted.
  EXPECT_EQ(to_json(huge[0]).dump().substr(0, 12), R"({"modelId":")");
  EXPECT_EQ(to_json(SttDownloadProgress{"m", 5, std::nullopt, std::nullopt}).dump(),
            R"({"modelId":"m","downloadedBytes":5,"totalBytes":null,"percent":null})");
}

TEST(RedirectLocation, Table) {
  // An absolute target replaces everything, "/c" keeps scheme, host and port, and "c/d" replaces
  // the last path segment, so /a/b?q becomes /a/c/d without the query. "//other/z" takes over the
  // scheme alone.
  EXPECT_EQ(resolve_location("https://h:1/a/b?q", "https://x/y"), "https://x/y");
  EXPECT_EQ(resolve_location("https://h:1/a/b?q", "/c"), "https://h:1/c");
  EXPECT_EQ(resolve_location("https://h:1/a/b?q", "c/d"), "https://h:1/a/c/d");
  EXPECT_EQ(resolve_location("https://h:1/a/b", "//other/z"), "https://other/z");
  // The resolver hands back a plain http target unchanged; turning it down is the download's part,
  // tested in RedirectToPlainHttpIsNotFollowed.
  EXPECT_EQ(resolve_location("https://h:1/a/b", "http://127.0.0.1/x"), "http://127.0.0.1/x");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

struct Store : ::testing::Test {
  testing::TempHome home;
  // Names the folder without making it, since the listing test starts from a home where it does
  // not exist yet.
  fs::path dir() const { return app_dirs::data_dir() / "stt-models"; }
};

TEST_F(Store, ListingHidesPartFilesFollowsLinksAndDeletionTakesThePartToo) {
  EXPECT_TRUE(list_downloaded_stt_models()->empty());  // no folder: empty, and none made
  EXPECT_FALSE(fs::exists(dir()));
  testing::write_text(dir() / "a.gguf", "12345");
  testing::write_text(dir() / "b.gguf.part", "xx");
  // The suffix of unfinished files is matched in lower case, so this one counts as a model while
  // b.gguf.part stays hidden.
  testing::write_text(dir() / "model.PART", "123");
  testing::write_text(home.home() / "elsewhere.bin", "1234567");
  // A link counts with the size of its target, here 7 bytes. The folder and the dangling link
  // below have model names too but no file behind them, so they must not be listed.
  fs::create_symlink(home.home() / "elsewhere.bin", dir() / "linked.bin");
  fs::create_directories(dir() / "folder.gguf");
  fs::create_symlink(home.home() / "missing", dir() / "dangling.bin");
  auto listed = list_downloaded_stt_models();
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& m : *listed) {
    sizes[m.file_name] = m.size_bytes;
    // For the linked file this is the path of the link in the store, not that of its target.
    EXPECT_EQ(m.path, (dir() / m.file_name).string());
  }
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"a.gguf", 5}, {"linked.bin", 7}, {"model.PART", 3}}));

  testing::write_text(dir() / "a.gguf.part", "left over");
  EXPECT_TRUE(delete_stt_model("a.gguf"));
  EXPECT_FALSE(fs::exists(dir() / "a.gguf"));
  EXPECT_FALSE(fs::exists(dir() / "a.gguf.part"));
  // Deleting a model that is not there succeeds, so a caller may repeat a deletion.
  EXPECT_TRUE(delete_stt_model("never-downloaded.gguf"));
  EXPECT_EQ(delete_stt_model("a/b").error(), "Invalid model file name");

  host::AppContext ctx;
  // There is no b.gguf, just its part file; the command must still remove that and answer null.
  auto answer = testing::call_command(audio::commands(), "audio_delete_stt_model", {{"fileName", "b.gguf"}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(dir() / "b.gguf.part"));
}

struct Download : Store {
  HttpsPeer https;
  void SetUp() override {
    ASSERT_NE(https.port, 0);
    // The settings can be written only now, because the peer's address is known once it runs.
    test::write_settings({{"model_hub_base_url", https.url("/")}, {"ca_file", https.ca_file()}});
  }
  Result<DownloadedSttModel> get(std::string url, std::string name = "m.gguf",
                                 std::optional<std::string> registry = std::nullopt) {
    return download_stt_model({"id-1", std::move(url), std::move(name), std::move(registry)}, nullptr);
  }
};

TEST_F(Download, HubListingPicksTheFileElseTheUrlIsUsed) {
  struct Row {
    json listing;  // the answer to the listing route, or null for none (404)
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{{"siblings",
         {{{"rfilename", "model-mmproj-f16.gguf"}},
          {{"rfilename", "model-Q4_K_M.gguf"}},
          {{"rfilename", "model-Q8_0.gguf"}}}}},
       "hub:model-Q8_0.gguf"},
      {{{"siblings", {{{"rfilename", "a-Q5_K_S.gguf"}}, {{"rfilename", "b-Q5_K_M.gguf"}}}}}, "hub:b-Q5_K_M.gguf"},
      {{{"siblings", {{{"rfilename", "a-q4_0.gguf"}}, {{"rfilename", "b-q4_0.gguf"}}}}}, "hub:a-q4_0.gguf"},
      {{{"siblings", {{{"rfilename", "base-model.bin"}}, {{"rfilename", "README.md"}}}}}, "hub:base-model.bin"},
      {{{"siblings", {{{"rfilename", "README.md"}}, {{"rfilename", "config.json"}}}}}, "direct"},
      {{{"id", "org/repo"}}, "direct"},  // no siblings
      {nullptr, "direct"},               // 404
      {"not json", "direct"},
  };
  for (const auto& row : rows) {
    // Each body names the route it came from, so the saved file tells whether the hub's choice or
    // the given URL was fetched.
    json routes = {{"/direct.bin", {{"body", "direct"}}}};
    for (std::string f : {"model-Q8_0.gguf", "b-Q5_K_M.gguf", "a-q4_0.gguf", "base-model.bin"})
      routes["/org/repo/resolve/main/" + f] = {{"body", "hub:" + f}};
    // A string row stands for a body that is not JSON and a null row leaves the route out; other
    // rows are sent as they are.
    if (row.listing.is_string()) routes["/api/models/org/repo"] = {{"body", "{not json"}};
    else if (!row.listing.is_null()) routes["/api/models/org/repo"] = {{"body", row.listing.dump()}};
    https.routes(routes);
    auto got = get(https.url("/direct.bin"), "m.gguf", " /org/repo/ ");
    ASSERT_TRUE(got) << got.error();
    // Whatever file the hub names, the result is saved under the requested name, and each row
    // replaces the file of the row before.
    EXPECT_EQ(testing::read_text(dir() / "m.gguf"), row.expected) << row.listing.dump();
    EXPECT_EQ(got->size_bytes, row.expected.size());
  }
  // Ids that make no lookup at all.
  for (std::optional<std::string> id : {std::optional<std::string>("repo"), std::optional<std::string>(""),
                                        std::optional<std::string>("///"), std::optional<std::string>()}) {
    https.clear_requests();
    ASSERT_TRUE(get(https.url("/direct.bin"), "m.gguf", id));
    // The exact list shows that no listing was asked for; a lookup would stand before this path.
    EXPECT_THAT(https.requests(), ElementsAre("/direct.bin"));
  }
}

TEST_F(Download, RefusalsComeBeforeAnyRequest) {
  // The route exists, so the errors below come from the inputs and not from a missing page.
  https.routes({{"/f", {{"body", "x"}}}});
  for (std::string url : {"http://127.0.0.1/f", "HTTPS://127.0.0.1/f", "ftp://x", ""})
    EXPECT_EQ(get(url).error(), "Model download URL must use HTTPS") << url;
  for (std::string name : {"", "a/b.gguf", "a\\b.gguf", "c:model.gguf", "a..gguf"})
    EXPECT_EQ(get(https.url("/f"), name).error(), "Invalid model file name") << name;
  // The https check holds for the given url even when the hub would answer.
  EXPECT_EQ(get("http://x/f", "m.gguf", "org/repo").error(), "Model download URL must use HTTPS");
  EXPECT_TRUE(https.requests().empty());
  ASSERT_TRUE(get(https.url("/f"), "speech-model.q5_k_m.gguf"));
}

TEST_F(Download, RedirectToPlainHttpIsNotFollowed) {
  int plain_hits = 0;
  // The handler may run on the server's own thread, hence the lock around the counter.
  std::mutex m;
  testing::LoopbackHttpServer plain([&](const testing::HttpRequest&) {
    std::lock_guard lock(m);
    ++plain_hits;
    return testing::HttpResponse{200, {}, "plain"};
  });
  https.routes({{"/r", {{"status", 302}, {"headers", {{"Location", plain.url("/x")}}}}},
                {"/hop", {{"status", 301}, {"headers", {{"Location", "/final"}}}}},
                {"/final", {{"body", "over tls"}}}});
  auto r = get(https.url("/r"));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::StartsWith("Failed to download model: "));
  // Zero hits show that the hop is turned down before a connection is made, not after reading the
  // answer.
  EXPECT_EQ(plain_hits, 0);
  EXPECT_FALSE(fs::exists(dir() / "m.gguf.part"));
  // An https hop is followed.
  ASSERT_TRUE(get(https.url("/hop")));
  EXPECT_EQ(testing::read_text(dir() / "m.gguf"), "over tls");
  // Without the test's CA the certificate is not trusted.
  test::write_settings({{"ca_file", ""}});
  // The settings are merged, so the hub address stays and just the CA goes; the change applies to
  // the next download without a restart.
  EXPECT_THAT(get(https.url("/final")).error(), ::testing::StartsWith("Failed to download model: "));
}

TEST_F(Download, FailuresKeepTheEarlierFile) {
  testing::write_text(dir() / "m.gguf", "old model bytes");
  std::string big(200000, 'z');
  https.dir.write("big.bin", big);
  // The transfer stops after 70000 of 200000 bytes, so this failure comes in the middle of the
  // body, after the status was accepted. The other two routes fail on the status itself.
  https.routes({{"/cut", {{"file", "big.bin"}, {"cut_after", 70000}}},
                {"/missing", {{"status", 404}}},
                {"/odd", {{"status", 599}, {"body", "?"}}}});
  auto cut = get(https.url("/cut"));
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), ::testing::StartsWith("Download stream error: "));
  EXPECT_FALSE(fs::exists(dir() / "m.gguf.part"));
  EXPECT_EQ(get(https.url("/missing")).error(), "Model download failed with HTTP 404 Not Found");
  EXPECT_EQ(get(https.url("/odd")).error(), "Model download failed with HTTP 599 <unknown status code>");
  EXPECT_EQ(testing::read_text(dir() / "m.gguf"), "old model bytes");
}

// A file that cannot be made or put in place names the call and the paths it acted on.
TEST_F(Download, FileFailuresNameTheCallAndThePaths) {
  https.routes({{"/f", {{"body", "model bytes"}}}});
  const fs::path part = dir() / "m.gguf.part";
  const fs::path target = dir() / "m.gguf";
  struct Row {
    fs::path folder;  // a non-empty folder standing where a file must go
    std::string expected;
  };
  // A folder at the part path fails at opening, before any byte is stored. One at the target lets
  // the whole download through and fails at the rename.
  const Row rows[] = {
      {part, "Failed to create temporary model file: open " + part.string() + ": Is a directory (os error 21)"},
      {target, "Failed to finalize model file: rename " + part.string() + " to " + target.string() +
                   ": Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    testing::write_text(row.folder / "keep", "x");
    EXPECT_EQ(get(https.url("/f")).error(), row.expected);
    // The path must be free again: the second row can reach the rename only if the part file can
    // be opened.
    fs::remove_all(row.folder);
  }
}

TEST_F(Download, TwoDownloadsOfOneNameTakeTurns) {
  std::string body;
  // Numbered lines of 9 bytes make each stretch of the 8 MiB body different, so chunks mixed or
  // doubled by overlapping runs would show in the comparison.
  for (int i = 0; body.size() < (8u << 20); ++i) body += fmt::format("{:08}\n", i);
  https.dir.write("big.bin", body);
  https.routes({{"/big.bin", {{"file", "big.bin"}}}});
  // Starting from failures means that a run which never stores its result fails the test.
  std::vector<Result<DownloadedSttModel>> results(3, fail(""));
  {
    std::vector<std::jthread> runs;
    // Each thread writes to its own element, and the jthreads join at the end of the block, so the
    // results are read without a lock.
    for (auto& r : results) runs.emplace_back([&] { r = get(https.url("/big.bin"), "same.gguf"); });
  }
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();
  // A plain comparison keeps a failure from printing megabytes of text.
  EXPECT_TRUE(testing::read_text(dir() / "same.gguf") == body);
  EXPECT_FALSE(fs::exists(dir() / "same.gguf.part"));
}

TEST_F(Download, CommandEventsReachAListenerThroughTheHost) {
  std::string body(300000, 'q');
  https.dir.write("model.bin", body);
  https.dir.write("nolen.bin", "abcdef");
  https.routes({{"/model.bin", {{"file", "model.bin"}}}, {"/nolen.bin", {{"file", "nolen.bin"}, {"no_length", true}}}});
  host::HeadlessHost host;
  std::mutex m;
  std::vector<ordered_json> events;
  host.set_event_sink([&](std::string_view name, const ordered_json& payload) {
    std::lock_guard lock(m);
    if (name == kDownloadProgressEvent) events.push_back(payload);
  });
  host::AppContext ctx;
  ctx.host = &host;
  auto answer = testing::call_command_ordered(
      audio::commands(), "audio_download_stt_model",
      {{"modelId", "tiny"}, {"url", https.url("/model.bin")}, {"fileName", "tiny.bin"}, {"registryId", nullptr}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      ordered_json({{"fileName", "tiny.bin"}, {"path", (dir() / "tiny.bin").string()}, {"sizeBytes", 300000}}).dump());
  {
    std::lock_guard lock(m);
    ASSERT_FALSE(events.empty());
    // How many events come before depends on how the body is split into chunks, so the last one
    // alone is checked.
    EXPECT_EQ(events.back().dump(), R"({"modelId":"tiny","downloadedBytes":300000,"totalBytes":300000,"percent":100})");
    // Emptying the list keeps the first download's events out of the second check. The lock must
    // end with this block, since the sink takes the same mutex during the next download.
    events.clear();
  }
  ASSERT_TRUE(testing::call_command(audio::commands(), "audio_download_stt_model",
                                    {{"modelId", "n"}, {"url", https.url("/nolen.bin")}, {"fileName", "n.bin"}}, ctx));
  std::lock_guard lock(m);
  ASSERT_FALSE(events.empty());
  // Without an announced length both total and percentage stay null to the end, and
  // downloadedBytes alone tells the progress.
  EXPECT_EQ(events.back().dump(), R"({"modelId":"n","downloadedBytes":6,"totalBytes":null,"percent":null})");
  auto listed = testing::call_command(audio::commands(), "audio_list_downloaded_stt_models", json::object(), ctx);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace torvanel::audio
