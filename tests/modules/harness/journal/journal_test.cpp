// The session journal: file stems, numbering across restarts, reads that keep to one session,
// search and list, and the page's read-back command.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/clock.hpp"
#include "core/sha256.hpp"
#include "modules/harness/area.hpp"
#include "modules/harness/journal/file_stem.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/loop_driver/data_dirs.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// Expected suffix for a stem that had to be changed: a dash and the first eight hex digits of the
// SHA-256 of the raw id, taken before any cleaning or cutting.
std::string h(std::string_view id) { return "-" + sha256_hex(id).substr(0, 8); }

// Binary mode keeps the bytes as they are, so tests can compare whole files. A file that cannot be
// opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes past the store, so a test can plant torn lines, bad bytes and out-of-order numbers. The
// temporary stream closes at the end of the statement, so the text is on disk before the next
// call.
void append_raw(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// The event goes in as raw JSON text, so a string event must bring its own quotes. The key order
// matters because one test compares the file byte for byte.
std::string line(std::uint64_t seq, std::string_view id, const std::string& event, std::uint64_t ts = 1000) {
  return fmt::format(R"({{"seq":{},"timestamp":{},"sessionId":"{}","event":{}}})", seq, ts, id, event) + "\n";
}

struct JournalFixture : ::testing::Test {
  testing::TempDir dir;
  JournalStore store;
  JournalFixture() { store.dir = dir.path(); }
  // Asks the code under test for the path, so hand-written lines land in the file the store reads
  // for that id.
  fs::path file(std::string_view id) { return *journal_path_for_session(store, id); }
  // Keeps the order in which the reader returns the records. The bound is exclusive, and since
  // numbering starts at 1 the default 0 leaves nothing out.
  std::vector<std::uint64_t> seqs(std::string_view id, std::uint64_t after = 0) {
    std::vector<std::uint64_t> out;
    for (const auto& r : read_session_journal(store, id, after)) out.push_back(r.seq);
    return out;
  }
};

TEST(JournalStem, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "session" + h("")},
      {"a/b c", "a_b_c" + h("a/b c")},
      {"a_b_c", "a_b_c"},
      {"sess-42", "sess-42"},
      {std::string(120, 'x'), std::string(96, 'x') + h(std::string(120, 'x'))},
      {std::string(96, 'y'), std::string(96, 'y')},
      {"Ünïcode", "_n_code" + h("Ünïcode")},
  };
  // A stem that needed no change stays bare, even at exactly 96 characters. At 120 characters it
  // is cut to 96 before the suffix is added. Each two-byte letter in the last case becomes one
  // underscore, not two.
  for (const auto& [id, stem] : cases) EXPECT_EQ(sanitize_session_file_stem(id), stem) << id;
  // Both ids clean to a_b, so the hash is all that keeps the two sessions in separate files.
  EXPECT_NE(sanitize_session_file_stem("a/b"), sanitize_session_file_stem("a_b"));
}

TEST_F(JournalFixture, LinesAreRecordsAndNumberingSurvivesRestarts) {
  ScopedTestClock clock([] { return 1'700'000'000'123; });
  journal_append(store, "s", json{{"type", "start"}, {"model", "m"}});
  journal_append(store, "s", json{{"z", 1}, {"a", "ü"}});
  // Event keys come out sorted, so model precedes type although it was given second, while the
  // outer keys keep their fixed order. The ü is written as it is, not as an escape.
  EXPECT_EQ(read_all(file("s")), line(1, "s", R"({"model":"m","type":"start"})", 1'700'000'000'123) +
                                     line(2, "s", R"({"a":"ü","z":1})", 1'700'000'000'123));
  struct stat st {};
  ASSERT_EQ(::stat(file("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A restart: a fresh store continues from the largest seq, wherever it is in the file, and
  // a torn last line neither stops the count nor swallows the next line.
  append_raw(file("s"), line(9, "s", "{}") + line(4, "s", "{}") + R"({"seq":12,"timest)");
  JournalStore restarted;
  restarted.dir = dir.path();
  journal_append(restarted, "s", json{{"type", "finish"}});
  // The new number is 10: one more than 9, not than the 4 that follows it, and the 12 in the torn
  // line does not count. Reading keeps file order and does not sort.
  EXPECT_EQ(seqs("s"), (std::vector<std::uint64_t>{1, 2, 9, 4, 10}));

  // Every line passes jq with the four keys.
  auto jq = testing::run_program(
      {"/bin/sh", "-c",
       "grep -v 'timest$' " + file("s").string() + " | jq -c '[.seq, .timestamp, .sessionId, .event] | length'"});
  EXPECT_EQ(jq.exit_code, 0) << jq.err;
  // The filter drops the torn fragment, which can match only if it ends its own line. Five whole
  // records remain, each with four keys.
  EXPECT_EQ(jq.out, "4\n4\n4\n4\n4\n");
}

TEST_F(JournalFixture, ReadsKeepToTheAskedSessionAndSkipBadLines) {
  for (int i = 0; i < 600; ++i) journal_append(store, "s", json{{"i", i}});
  auto all = seqs("s");
  // One read returns at most 500 records and keeps the newest, so of 600 the first 100 are left
  // out.
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front(), 101u);
  EXPECT_EQ(all.back(), 600u);
  EXPECT_TRUE(seqs("s", 600).empty());
  EXPECT_EQ(seqs("s", 598), (std::vector<std::uint64_t>{599, 600}));

  // One file holding lines of two ids (written by hand): each reads only its own.
  fs::path shared = dir.path() / "a_b.jsonl";
  // Number 1 occurs twice, once for each id, so a reader that ignored sessionId would return three
  // records here.
  append_raw(shared, line(1, "a_b", "1") + line(1, "a/b", "2") + line(2, "a_b", "3"));
  EXPECT_EQ(seqs("a_b"), (std::vector<std::uint64_t>{1, 2}));
  journal_append(store, "a_b", json("x"));
  EXPECT_EQ(seqs("a_b").back(), 3u);

  // A torn line, a 0xFF byte and a line that is not a record between good ones.
  fs::path mixed = file("m");
  // The line with number 3 is valid JSON but has no timestamp, which is enough for it to be
  // skipped.
  append_raw(mixed, line(1, "m", "1") + "{\"seq\":2,\"sessionId\":\"m\xFF\"}\n" + "not json\n" +
                        R"({"seq":3,"sessionId":"m","event":1})"
                        "\n" +
                        line(4, "m", "4"));
  EXPECT_EQ(seqs("m"), (std::vector<std::uint64_t>{1, 4}));
  EXPECT_TRUE(seqs("nobody").empty());
}

TEST_F(JournalFixture, SearchAndList) {
  append_raw(file("one"), line(1, "one", R"({"type":"tool-input-available","input":"apply the Patch now"})", 10) +
                              line(2, "one", R"({"text":"Ärger im Büro"})", 30));
  // The line stamped 40 would be the newest hit if it were accepted. Its 0xFF byte is not valid
  // UTF-8, so it counts neither for the search nor for the last number in the list.
  append_raw(file("two"), line(1, "two", R"({"type":"finish","text":"PATCH applied"})", 20) + "garbage\n" +
                              "{\"seq\":2,\"timestamp\":40,\"sessionId\":\"two\",\"event\":\"\xFF patch\"}\n");
  append_raw(dir.path() / "only-bad.jsonl", "garbage\n");
  // A good record with a matching word, left out because the file does not end in .jsonl.
  append_raw(dir.path() / "other.txt", line(1, "x", R"("patch")"));

  auto hits = search_journals(store, " PATCH ", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].session_id, "two");  // newest first
  EXPECT_EQ(hits[0].event_type, "finish");
  // The snippet is the event written out again, so its keys are sorted even though the line in the
  // file has type first.
  EXPECT_EQ(hits[1].snippet, R"({"input":"apply the Patch now","type":"tool-input-available"})");
  EXPECT_TRUE(search_journals(store, "   ", 10).empty());
  // A limit of 0 is raised to 1.
  EXPECT_EQ(search_journals(store, "patch", 0).size(), 1u);
  EXPECT_EQ(search_journals(store, "timestamp", 1000).size(), 3u);  // the whole line is searched
  // Only the ASCII letters differ in case here. The event has no type, so the hit carries none.
  auto umlaut = search_journals(store, "ÄRGER", 10);
  ASSERT_EQ(umlaut.size(), 1u);
  EXPECT_FALSE(umlaut[0].event_type);

  auto list = list_journal_files(store);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].session_id, "one");
  // The time comes from the records, not from the file: 30 is the stamp of the last line. That
  // line has no type, and the earlier line's type is not used in its place.
  EXPECT_EQ(list[0].updated_at_ms, 30u);
  EXPECT_FALSE(list[0].last_event_type);
  EXPECT_EQ(list[1].session_id, "two");
  EXPECT_EQ(list[1].last_seq, 1u);
  EXPECT_EQ(thread_index_json(list)[0].dump(),
            R"({"lastEventType":null,"lastSeq":2,"sessionId":"one","updatedAtMs":30})");
}

TEST_F(JournalFixture, SearchLimitsAndSnippetWindows) {
  // The event text is the compact JSON of the event: a string event starts with a quote.
  std::string at10 = std::string(9, 'a') + "NEEDLE" + std::string(100, 'b');  // match at character 10
  std::string at100 = std::string(99, 'a') + "NEEDLE" + std::string(100, 'b');
  append_raw(file("w"), line(1, "w", "\"" + at10 + "\"", 5000) + line(2, "w", "\"" + at100 + "\"", 4000));
  auto hits = search_journals(store, "needle", 2);
  ASSERT_EQ(hits.size(), 2u);
  std::string text10 = "\"" + at10 + "\"", text100 = "\"" + at100 + "\"";
  // Up to 60 characters are kept on each side. For the match at 10 the window is clamped to the
  // start and ends at 76; for the one at 100 it runs from 40 to 166.
  EXPECT_EQ(hits[0].snippet, text10.substr(0, 10 + 6 + 60));
  EXPECT_EQ(hits[1].snippet, text100.substr(40, 160 + 6 - 40));

  // A hit only in the session id: the first 160 characters of the event.
  std::string long_event = "\"" + std::string(300, 'q') + "\"";
  // The file name is not the stem of this id, so the search has to go through the folder rather
  // than look files up by id.
  append_raw(dir.path() / "zzz.jsonl", line(1, "findme-id", long_event, 9000));
  auto by_id = search_journals(store, "FINDME", 5);
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0].snippet, long_event.substr(0, 160));

  std::string many;
  for (int i = 1; i <= 300; ++i) many += line(i, "big", R"("needle")", i);
  append_raw(file("big"), many);
  // The limit is capped at 200, however many are asked for and found.
  EXPECT_EQ(search_journals(store, "needle", 1000).size(), 200u);
}

TEST(JournalQuery, ParseU64) {
  // Outer spaces and a leading plus are accepted, a minus is not. The two long numbers are 2^64,
  // which overflows, and the largest value that fits.
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"4x", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_query_u64(text), value) << text.value_or("(none)");
}

TEST(JournalCommand, ReadsBeforeAnyTurnAndRefusesBadSeqs) {
  testing::TempHome home;
  auto before = testing::run_program(
      {testing::built_program("torvanel-call"), "harness_read_journal", R"({"sessionId":"never"})"});
  EXPECT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(before.out, "[]\n");
  fs::path folder = harness_journal_dir();
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  host::AppContext ctx;
  // The test keeps its own pointer to the state, so it can append directly and then read back
  // through the command.
  auto state = std::make_shared<HarnessState>();
  ASSERT_TRUE(ctx.states.manage(state));
  init_journal_dir(*state->journal);
  journal_append(*state->journal, "s", json{{"type", "start"}});
  journal_append(*state->journal, "s", json{{"type", "finish"}});
  auto rows = commands();
  auto read = testing::call_command_ordered(rows, "harness_read_journal", {{"sessionId", "s"}, {"afterSeq", 1}}, ctx);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  // With sorted keys event would come first, so this needs the ordered form of the call.
  EXPECT_EQ((*read)[0].begin().key(), "seq");  // written like its line
  EXPECT_EQ((*read)[0]["event"], ordered_json({{"type", "finish"}}));
  auto null_seq = testing::call_command(rows, "harness_read_journal", {{"sessionId", "s"}, {"afterSeq", nullptr}}, ctx);
  ASSERT_TRUE(null_seq);
  // A null afterSeq acts like a missing one, so both records come back.
  EXPECT_EQ(null_seq->size(), 2u);

  const std::pair<json, std::string> refused[] = {
      {{{"sessionId", "s"}, {"afterSeq", -1}},
       "invalid args `afterSeq` for command `harness_read_journal`: invalid value: integer `-1`, expected u64"},
      {{{"sessionId", "s"}, {"afterSeq", 1.5}},
       "invalid args `afterSeq` for command `harness_read_journal`: invalid type: floating point `1.5`, expected u64"},
      {{{"afterSeq", 1}}, "command harness_read_journal missing required key sessionId"},
  };
  for (const auto& [args, error] : refused) {
    auto r = testing::call_command(rows, "harness_read_journal", args, ctx);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_EQ(r.error(), error);
  }
}

}  // namespace
}  // namespace torvanel::harness
