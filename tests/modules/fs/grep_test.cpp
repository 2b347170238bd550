// Content and glob search through their commands: batches and caps, what is searched and
// what not, the error texts and their order, the interactive literal with smart case, a
// superseded interactive search, and the glob search's caps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/fs/glob.hpp"
#include "modules/fs/grep.hpp"
#include "modules/walk/walker.hpp"
#include "search_fixture.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;

// The number makes each line distinct: lines(2, "hit") gives "hit 0" and "hit 1", so a pattern
// equal to the word hits every line once.
std::string lines(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

class GrepTest : public SearchCommandTest {
 protected:
  // `extra` is a copy, so the caller's arguments stay as they were. A root given there is kept,
  // while pattern and onPartial are always overwritten. Each call gets a fresh channel, whose id
  // goes out through `channel_id` for batch_sizes() and streamed().
  ordered_json grep(const std::string& pattern, json extra = json::object(), std::uint64_t* channel_id = nullptr) {
    std::uint64_t id = 0;
    extra["pattern"] = pattern;
    if (!extra.contains("root")) extra["root"] = root();
    extra["onPartial"] = channel(id);
    if (channel_id) *channel_id = id;
    return ok("fs_grep", extra);
  }
  std::vector<std::size_t> batch_sizes(std::uint64_t id) const {
    std::vector<std::size_t> out;
    for (const auto& m : messages(id)) out.push_back(m.size());
    return out;
  }
  // Every (rel, line) sent on the channel, as one sorted list.
  std::vector<std::string> streamed(std::uint64_t id) const {
    std::vector<std::string> out;
    for (const auto& batch : messages(id))
      for (const auto& hit : batch)
        out.push_back(hit["rel"].get<std::string>() + ":" + std::to_string(hit["line"].get<int>()));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The hits of the final answer in the same form as streamed(). Both are sorted lists and not
  // sets, so comparing them ignores the order of arrival but still shows a hit that was sent twice
  // or lost.
  static std::vector<std::string> answered(const ordered_json& answer) {
    std::vector<std::string> out;
    for (const auto& hit : answer["hits"])
      out.push_back(hit["rel"].get<std::string>() + ":" + std::to_string(hit["line"].get<int>()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(GrepTest, BatchesOfTwentyFiveAndTheResultsCap) {
  write("a.txt", lines(40, "hit"));
  std::uint64_t id = 0;
  auto answer = grep("hit", {{"maxResults", 30}}, &id);
  EXPECT_EQ(answer["hits"].size(), 30u);
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(batch_sizes(id), (std::vector<std::size_t>{25, 5}));
  EXPECT_EQ(streamed(id), answered(answer));

  // Exactly as many matches as the cap is not truncated; that takes a further match, as with the
  // 40 lines above.
  write("a.txt", lines(30, "hit"));
  answer = grep("hit", {{"maxResults", 30}}, &id);
  EXPECT_EQ(answer["hits"].size(), 30u);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(batch_sizes(id), (std::vector<std::size_t>{25, 5}));

  write("a.txt", lines(50, "hit"));
  answer = grep("hit", {{"maxResults", 50}}, &id);
  EXPECT_EQ(batch_sizes(id), (std::vector<std::size_t>{25, 25}));  // no empty last batch

  // Spread over many files and threads, each hit is still sent exactly once.
  stdfs::remove(dir_.path() / "a.txt");
  for (int f = 0; f < 60; ++f) write("many/f" + std::to_string(f), lines(7, "hit"));
  answer = grep("hit", {{"maxResults", 2000}}, &id);
  EXPECT_EQ(answer["hits"].size(), 420u);
  EXPECT_EQ(streamed(id), answered(answer));
  // 420 hits make 16 full batches and a rest of 20, so no other size may appear even with several
  // walkers filling batches.
  for (std::size_t size : batch_sizes(id)) EXPECT_TRUE(size == 25 || size == 420 % 25) << size;
}

// The 2100 matches exceed the upper bound, so each count below comes from the cap: 200 when
// missing or null, 0 raised to 1, and 100000 lowered to 2000.
TEST_F(GrepTest, ResultsCapDefaultsAndBounds) {
  write("a.txt", lines(2100, "hit"));
  EXPECT_EQ(grep("hit")["hits"].size(), 200u);
  EXPECT_EQ(grep("hit", {{"maxResults", nullptr}})["hits"].size(), 200u);
  EXPECT_EQ(grep("hit", {{"maxResults", 0}})["hits"].size(), 1u);
  EXPECT_EQ(grep("hit", {{"maxResults", 100000}})["hits"].size(), 2000u);
  EXPECT_EQ(grep_results_cap(std::nullopt), 200u);
}

TEST_F(GrepTest, WhatIsSearched) {
  // Folders named build and node_modules are skipped at the root and deeper down, as are hidden
  // ones. The name is compared with its case, so x/Build is searched.
  write("build/a.txt", "needle\n");
  write("x/node_modules/b.txt", "needle\n");
  write("x/Build/c.txt", "needle\n");
  write("y/build", "needle\n");  // a file named like a skipped folder is searched
  write(".hidden/d.txt", "needle\n");
  write("crlf.txt", "one needle\r\ntwo\r\n");
  write("nul.txt", std::string("needle 1\nneedle 2\0needle 3\n", 27));
  // The byte 0xFF never occurs in valid UTF-8. The hit before that line stays, while the bad line
  // and the one after it give none.
  write("bad.txt", "needle a\nneedle \xFF\nneedle c\n");
  // The tail "\nneedle" is 7 bytes, so this file is exactly 5,242,880 bytes and is still searched;
  // the next one is a single byte larger and is left out.
  write("exact.txt", std::string(5'242'880 - 7, 'x') + "\nneedle");
  write("over.txt", std::string(5'242'881 - 7, 'x') + "\nneedle");
  stdfs::create_symlink(dir_.path() / "crlf.txt", dir_.path() / "link.txt");
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);  // opening it would block a walker
  const auto answer = grep("needle");
  std::set<std::string> got;
  for (const auto& hit : answer["hits"])
    got.insert(hit["rel"].get<std::string>() + ":" + std::to_string(hit["line"].get<int>()) + ":" +
               hit["text"].get<std::string>());
  // Lines end at the newline alone, so the carriage return of crlf.txt stays in the hit's text.
  EXPECT_EQ(got, (std::set<std::string>{"x/Build/c.txt:1:needle", "y/build:1:needle", "crlf.txt:1:one needle\r",
                                        "nul.txt:1:needle 1", "nul.txt:2:needle 2", "bad.txt:1:needle a",
                                        "exact.txt:2:needle"}));
  // Six files are read; the oversized one, the link, the FIFO and the skipped folders are not
  // counted.
  EXPECT_EQ(answer["files_scanned"], 6);
  // rfind with position 0 looks only at the start, so a result of 0 means the path begins with the
  // root. The error tests below use the same prefix check.
  EXPECT_EQ(answer["hits"][0]["path"].get<std::string>().rfind(root() + "/", 0), 0u);
}

TEST_F(GrepTest, IncludeGlobsAndCaseInsensitivity) {
  write("src/deep/main.rs", "Fn main\n");
  write("src/lib.c", "fn main\n");
  auto answer = grep("fn main", {{"glob", {"*.rs"}}, {"caseInsensitive", true}});
  EXPECT_EQ(rels(answer), std::vector<std::string>{"src/deep/main.rs"});
  // An empty glob list filters nothing: main.rs is missing here only because "Fn" differs in case.
  // With two globs, as below, a file needs to match just one.
  EXPECT_EQ(rels(grep("fn main", {{"glob", json::array()}})), std::vector<std::string>{"src/lib.c"});
  EXPECT_EQ(grep("fn main", {{"glob", {"*.c", "*.rs"}}, {"caseInsensitive", true}})["hits"].size(), 2u);
}

// Several calls are wrong in two ways at once, so the text that comes back shows which check runs
// first: the pattern is tested for emptiness before the root is looked up.
TEST_F(GrepTest, ErrorsInTheirOrder) {
  std::uint64_t id = 0;
  auto err = [&](const char* command, json args) {
    args["onPartial"] = channel(id);
    auto answer = call(command, args);
    return answer ? std::string("answered") : answer.error();
  };
  EXPECT_EQ(err("fs_grep", {{"pattern", ""}, {"root", "/no/such"}}), "empty pattern");
  // fs_grep doesn't trim, so a single space is a real pattern and the call gets as far as the root
  // check. The interactive command below counts blanks as empty.
  EXPECT_EQ(err("fs_grep", {{"pattern", " "}, {"root", "/no/such"}}), "not a directory: /no/such");
  EXPECT_EQ(err("fs_grep", {{"pattern", "("}, {"root", root()}}).rfind("bad regex: ", 0), 0u);
  EXPECT_EQ(err("fs_grep", {{"pattern", "x"}, {"root", root()}, {"glob", {"*.rs", "["}}}).rfind("bad glob [: ", 0), 0u);
  // The parentheses are balanced, so this pattern is refused for its 251 levels of nesting and not
  // for a syntax slip.
  std::string deep(251, '(');
  deep += "a" + std::string(251, ')');
  EXPECT_EQ(err("fs_grep", {{"pattern", deep}, {"root", root()}}).rfind("bad regex: ", 0), 0u);
  EXPECT_EQ(err("fs_grep", {{"root", root()}}), "command fs_grep missing required key pattern");
  EXPECT_EQ(err("fs_grep_interactive", {{"pattern", "   "}, {"root", "/no/such"}}), "empty pattern");
  // A blank pattern is turned away before the generation moves, so it doesn't supersede a running
  // search.
  EXPECT_EQ(search_state_->generation.load(), 0u);
  EXPECT_EQ(err("fs_grep_interactive", {{"pattern", "x"}, {"root", "/no/such"}}), "not a directory: /no/such");
  EXPECT_EQ(search_state_->generation.load(), 1u);  // even a failing call supersedes the older one
  EXPECT_EQ(call("fs_glob", {{"pattern", ""}, {"root", "/no/such"}}).error(), "empty pattern");
  EXPECT_EQ(call("fs_glob", {{"pattern", "["}, {"root", root()}}).error().rfind("bad glob: ", 0), 0u);
}

// A pattern in lower case matches either case, while one with capitals must match exactly. The dot
// is a plain character, so "a.b" never finds "axb", and "o(b", which would be an invalid regex, is
// simply text.
TEST_F(GrepTest, InteractiveIsALiteralWithSmartCase) {
  write("t.txt", "a.b\naxb\nA.B\nfoo(bar)\n");
  auto interactive = [&](const std::string& pattern) {
    std::uint64_t id = 0;
    auto answer = ok("fs_grep_interactive", {{"pattern", pattern}, {"root", root()}, {"onPartial", channel(id)}});
    std::vector<std::string> texts;
    for (const auto& hit : answer["hits"]) texts.push_back(hit["text"]);
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  EXPECT_EQ(interactive("a.b"), (std::vector<std::string>{"A.B", "a.b"}));
  EXPECT_EQ(interactive("A.B"), std::vector<std::string>{"A.B"});
  EXPECT_EQ(interactive("o(b"), std::vector<std::string>{"foo(bar)"});
  EXPECT_EQ(interactive(" a.b "), std::vector<std::string>{});  // trimmed only for the empty test
  // One step for each of the four calls, including the one that found nothing.
  EXPECT_EQ(search_state_->generation.load(), 4u);
}

// The first search is held inside the sending of a batch while the second runs to its end and
// moves the generation on. Once released, the first must notice that it is outdated and stop.
// Holding it makes the overlap certain instead of leaving it to timing.
TEST_F(GrepTest, ANewInteractiveSearchStopsTheRunningOne) {
  for (int f = 0; f < 400; ++f) write("a/f" + std::to_string(f), lines(25, "match"));
  write("b/only.txt", lines(3, "match"));

  std::uint64_t first_channel = 0, second_channel = 0;
  const std::string first_ref = channel(first_channel), second_ref = channel(second_channel);
  std::mutex m;
  std::condition_variable cv;
  bool first_blocked = false, released = false;
  // Every batch of the first search waits until the second one has run.
  on_send([&](std::uint64_t id) {
    // Only the first search is held; blocking the second as well would deadlock, since the release
    // comes after it returns. Once `released` is set, the later batches of the first search pass
    // without waiting.
    if (id != first_channel) return;
    std::unique_lock lock(m);
    first_blocked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  auto release = [&] {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  };
  auto first = std::async(std::launch::async, [&] {
    return call("fs_grep_interactive",
                {{"pattern", "match"}, {"root", root() + "/a"}, {"maxResults", 2000}, {"onPartial", first_ref}});
  });
  {
    std::unique_lock lock(m);
    // The second search may start only when the first is known to be sending. The time limit turns
    // a search that never sends into a failure instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first_blocked; }));
  }
  auto second = call("fs_grep_interactive", {{"pattern", "match"}, {"root", root() + "/b"}, {"onPartial", second_ref}});
  // This has to come before first.get(), which would otherwise wait for a thread still held in the
  // callback. The assertions follow later for the same reason: an early return would wait in the
  // future's destructor.
  release();
  auto first_answer = first.get();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(first_answer) << first_answer.error();

  EXPECT_EQ(rels(*second), (std::vector<std::string>{"only.txt", "only.txt", "only.txt"}));
  EXPECT_EQ(batch_sizes(second_channel), std::vector<std::size_t>{3});
  // The first search ended early with what it had: far from the 10,000 lines of its tree
  // (and from its cap), every hit on its own channel, the short batch last.
  const std::size_t hits = (*first_answer)["hits"].size();
  // Being superseded isn't reported as truncation, and the call still succeeds. At least 25 hits
  // are there because the batch that was held was a full one.
  EXPECT_EQ((*first_answer)["truncated"], false);
  EXPECT_GE(hits, 25u);
  EXPECT_LT(hits, 2000u);
  EXPECT_EQ(streamed(first_channel), answered(*first_answer));
  const auto sizes = batch_sizes(first_channel);
  // With a multiple of 25 there is no short batch, so there is nothing to compare.
  if (hits % 25 != 0) {
    EXPECT_EQ(sizes.back(), hits % 25);
  }
  for (const auto& batch : messages(first_channel))
    for (const auto& hit : batch) EXPECT_NE(hit["rel"], "only.txt");
  EXPECT_EQ(search_state_->generation.load(), 2u);
}

// The whole text is compared because ordered_json keeps members in the order they were added,
// whereas plain json would sort them by key.
TEST_F(GrepTest, AnswerKeepsItsMemberOrder) {
  write("a.txt", "x\n");
  EXPECT_EQ(grep("x").dump(), R"({"hits":[{"path":")" + root() +
                                  R"(/a.txt","rel":"a.txt","line":1,"text":"x"}],)"
                                  R"("truncated":false,"files_scanned":1})");
}

class GlobTest : public SearchCommandTest {
 protected:
  // Unlike grep(), this always searches the test folder and passes no channel, as the hits are
  // read from the answer alone.
  ordered_json glob(const std::string& pattern, json extra = json::object()) {
    extra["pattern"] = pattern;
    extra["root"] = root();
    return ok("fs_glob", extra);
  }
};

TEST_F(GlobTest, MatchesFilesAtAnyDepthButNeverFolders) {
  for (const char* f : {"main.rs", "src/lib.rs", "src/x/y.rs", "dist/skip.rs", "node_modules/m.rs", "src/readme.md"})
    write(f);
  const auto found = rels(glob("*.rs"));
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
            (std::set<std::string>{"main.rs", "src/lib.rs", "src/x/y.rs"}));
  // "src" exists but only as a folder, so nothing is found. A pattern with a slash, as in the next
  // check, is matched against the path below the root.
  EXPECT_EQ(rels(glob("src")), std::vector<std::string>{});
  EXPECT_EQ(glob("src/x/*").dump(),
            R"({"hits":[{"path":")" + root() + R"(/src/x/y.rs","rel":"src/x/y.rs"}],"truncated":false})");
}

TEST_F(GlobTest, CapsCountHitsAndLaterEntries) {
  for (const char* f : {"a.rs", "b.rs", "c.rs"}) write(f);
  auto answer = glob("*.rs", {{"maxResults", 3}});
  EXPECT_EQ(answer["hits"].size(), 3u);
  EXPECT_EQ(answer["truncated"], false);

  // One more entry of any kind: truncated exactly when it comes after the third hit.
  write("zz/.keep");
  // Directory order isn't fixed, so the test walks the same tree itself to learn where "zz" falls.
  // After a, b and c it makes the answer truncated; before the third hit it doesn't.
  std::vector<std::string> order;
  walk::walk(root(), {}, [&](const walk::Entry& e) {
    if (e.depth > 0) order.emplace_back(e.relative());
    return walk::Visit::Continue;
  });
  const bool extra_after_hits = order.back() == "zz";
  answer = glob("*.rs", {{"maxResults", 3}});
  EXPECT_EQ(answer["hits"].size(), 3u);
  EXPECT_EQ(answer["truncated"], extra_after_hits);

  // With four matches and a cap of three, one match is always left over, so the order no longer
  // matters.
  write("d.rs");
  answer = glob("*.rs", {{"maxResults", 3}});
  EXPECT_EQ(answer["hits"].size(), 3u);
  EXPECT_EQ(answer["truncated"], true);

  // These 520 files and a.rs to d.rs make 524 matches: more than the default cap of 500, yet few
  // enough for a cap of 10000 to return them all.
  for (int i = 0; i < 520; ++i) write("many/m" + std::to_string(i) + ".rs");
  EXPECT_EQ(glob("*.rs")["hits"].size(), 500u);
  EXPECT_EQ(glob("*.rs", {{"maxResults", 0}})["hits"].size(), 1u);
  EXPECT_EQ(glob("*.rs", {{"maxResults", 10000}})["hits"].size(), 524u);
}

}  // namespace
}  // namespace torvanel::fs::testing
