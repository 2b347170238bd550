/*
 * Tests the log row from its smallest parts up to the finished command. The commit id check, the
 * count limit, the git arguments and the parser are tried on fixed inputs without a repository.
 * The GitLogTest cases then run git_log on real histories, feeding the last id of one page back as
 * the cursor for the next, and compare the pages with what git itself prints. The last test counts
 * git runs, to show that bad arguments are refused before git starts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/text.hpp"
#include "git_fixture.hpp"
#include "modules/git/log.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::CountingGit;
using testing::GitCommandFixture;

// An accepted id holds nothing but hex digits, so it can't be read by git as an option ("-abc"),
// as a ref name ("HEAD") or as two lines ("abc123\n").
TEST(CommitId, OneTo64HexDigitsOfEitherCase) {
  const std::pair<std::string, bool> cases[] = {
      {"abc123", true},
      {"ABCDEF0", true},
      {std::string(64, 'f'), true},
      {"", false},
      {std::string(65, 'f'), false},
      {"xyz", false},
      {" abc123", false},
      {"abc123\n", false},
      {"HEAD", false},
      {"-abc", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_hex_commit_id(text), ok) << text;
}

TEST(LogPage, CountAndArguments) {
  // A missing limit means 30, and a given one is held within 1 to 200: 0 becomes 1, 201 becomes
  // 200, and the largest 32-bit value becomes 200 too.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> counts[] = {
      {std::nullopt, 30}, {0, 1}, {5, 5}, {200, 200}, {201, 200}, {4294967295u, 200}};
  for (const auto& [limit, count] : counts) EXPECT_EQ(log_count(limit), count);
  // The subject is the last field of the format because it is free text: a separator inside it can
  // then stay part of the subject instead of shifting later fields.
  EXPECT_EQ(git_log_args(30, std::nullopt),
            (std::vector<std::string>{"log", "--no-color", "--shortstat", "--max-count=30",
                                      "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%P%x1f%s"}));
  // The caret names the cursor's first parent, so a page starts after the cursor commit and
  // doesn't repeat it.
  EXPECT_EQ(git_log_args(1, "abc123").back(), "abc123^");
}

TEST(LogParser, RecordsAndTheirStatistics) {
  // The literals are cut after most separators because a \x escape takes in all hex digits that
  // follow it: written in one piece, "\x1f" and "Ann" would read as the escape \x1fA.
  const std::string output =
      " 9 files changed, 9 insertions(+)\n"  // before any record: ignored
      "aaaaaaa1\x1f"
      "Ann\x1f"
      "ann@x\x1f"
      "1700000000\x1f"
      "p1\x1f"
      "first\n"
      "\n"
      " 3 files changed, 10 insertions(+), 2 deletions(-)\n"
      "bbbbb\x1f"
      "Bob\x1f"
      "bob@x\x1f"
      "+5\x1f"
      "p1 p2\x1f"
      "merge \x1f with separator\r\n"
      "zzz\x1f"
      "Bad\x1f"
      "bad@x\x1f"
      "1\x1f\x1f"
      "skipped\n"
      " 2 files changed, 4 deletions(-)\r\n"
      "ccccccc\x1f"
      "Cy\x1f"
      "cy@x\n"
      "ddddddd\x1f"
      "D\x1f"
      "d@x\x1f"
      "-7\x1f"
      "\x1f"
      "caf\xE9\n"
      " 1 file changed, 1 insertion(+)\n"
      "eeeeeee\x1f"
      "E\x1f"
      "e@x\x1f"
      "9223372036854775808\x1f"
      "\x1f"
      "overflow\n";
  auto entries = parse_git_log(output);
  // Six records go in and five come out, since "zzz" is no hex id. The assertion also keeps the
  // loop below from reading past the end of the expected array.
  ASSERT_EQ(entries.size(), 5u);

  struct Expected {
    std::string sha, short_sha, author;
    std::int64_t time;
    std::vector<std::string> parents;
    std::string subject;
    std::uint32_t files, insertions, deletions;
  };
  // What the odd records become: "+5" reads as 5; "ccccccc" stops after three fields and gets time
  // 0, no parents and an empty subject; the byte E9 alone is not UTF-8 and turns into U+FFFD;
  // 9223372036854775808 is one more than a signed 64-bit number holds and gives 0. An id under
  // seven digits is its own short form.
  const Expected expected[] = {
      {"aaaaaaa1", "aaaaaaa", "Ann", 1700000000, {"p1"}, "first", 3, 10, 2},
      // The stats line after the skipped record belongs to the record before it.
      {"bbbbb", "bbbbb", "Bob", 5, {"p1", "p2"}, "merge \x1f with separator", 2, 0, 4},
      {"ccccccc", "ccccccc", "Cy", 0, {}, "", 0, 0, 0},
      {"ddddddd", "ddddddd", "D", -7, {}, "caf\xEF\xBF\xBD", 1, 1, 0},
      {"eeeeeee", "eeeeeee", "E", 0, {}, "overflow", 0, 0, 0},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& x = expected[i];
    EXPECT_EQ(e.sha, x.sha);
    EXPECT_EQ(e.short_sha, x.short_sha);
    EXPECT_EQ(e.author, x.author);
    EXPECT_EQ(e.timestamp_secs, x.time) << e.sha;
    EXPECT_EQ(e.parents, x.parents) << e.sha;
    EXPECT_EQ(e.subject, x.subject);
    EXPECT_EQ(e.files_changed, x.files) << e.sha;
    EXPECT_EQ(e.insertions, x.insertions) << e.sha;
    EXPECT_EQ(e.deletions, x.deletions) << e.sha;
  }
}

// git's own wording of a commit's short statistics.
std::string shortstat_line(std::uint32_t files, std::uint32_t insertions, std::uint32_t deletions) {
  std::string line = fmt::format(" {} file{} changed", files, files == 1 ? "" : "s");
  // A zero count is left out unless both are zero, when both are written: (2, 0, 4) gives " 2
  // files changed, 4 deletions(-)" and (1, 0, 0) gives " 1 file changed, 0 insertions(+), 0
  // deletions(-)".
  if (insertions || !deletions) line += fmt::format(", {} insertion{}(+)", insertions, insertions == 1 ? "" : "s");
  if (deletions || !insertions) line += fmt::format(", {} deletion{}(-)", deletions, deletions == 1 ? "" : "s");
  return line;
}

// Offers a long generated history and a helper that reads one page of it through the git_log
// command.
class GitLogTest : public GitCommandFixture {
 protected:
  // More than the 200 entries a page can hold, so even the largest page leaves commits for a
  // further one.
  static constexpr int kCommits = 250;

  // Commit k adds f<k>.txt with k % 5 + 1 lines and, when k is a multiple of 4, deletes
  // f<k-1>.txt, so each commit's statistics are known.
  fs::path history_repo() {
    fs::path repo = init_repo("history");
    std::string stream;
    // Lines unlike any other file's, so no deletion and addition pair reads as a rename.
    auto lines = [](int k, int n) {
      std::string text;
      for (int j = 0; j < n; ++j) text += fmt::format("file {} line {}\n", k, j);
      return text;
    };
    for (int k = 1; k <= kCommits; ++k) {
      const std::string message = fmt::format("commit {}", k), content = lines(k, k % 5 + 1);
      // The mark lets the next commit name this one as its parent before any commit id is known.
      stream += fmt::format("commit refs/heads/main\nmark :{}\n", k);
      // Times rise by one second per commit, so date order and parent order agree, and a commit's
      // number can be checked against its time.
      stream += fmt::format("author A U Thor <a@example.com> {} +0000\n", 1'700'000'000 + k);
      stream += fmt::format("committer A U Thor <a@example.com> {} +0000\n", 1'700'000'000 + k);
      // fast-import reads exactly the number of bytes announced, so the sizes must be those of the
      // very strings written after them.
      stream += fmt::format("data {}\n{}\n", message.size(), message);
      // Without a "from" line the first commit has no parent and becomes the root.
      if (k > 1) stream += fmt::format("from :{}\n", k - 1);
      stream += fmt::format("M 644 inline f{}.txt\ndata {}\n{}\n", k, content.size(), content);
      // Commit 4 adds f4.txt with 5 lines and deletes f3.txt with its 4. The deleted file was
      // added one commit earlier, and its odd number means that commit deleted nothing itself.
      if (k % 4 == 0) stream += fmt::format("D f{}.txt\n", k - 1);
    }
    // One git process writes the whole history. It fills the object store and moves main but
    // leaves the index and the working folder alone, which is enough for a log.
    git_input(repo, {"fast-import", "--quiet"}, stream);
    return repo;
  }

  // A refused call is recorded as a failure and answered with an empty array, so a caller walking
  // pages stops. The ASSERT macros can't be used here, as they return no value.
  json page(const fs::path& repo, json extra = json::object()) {
    json args{{"repoRoot", repo.string()}};
    args.update(extra);
    auto answer = call("git_log", args);
    if (!answer) {
      ADD_FAILURE() << answer.error();
      return json::array();
    }
    return json(*answer);
  }
};

TEST_F(GitLogTest, PagesWalkTheWholeHistoryWithTheirStatistics) {
  fs::path repo = history_repo();
  const std::string rev_list = git(repo, {"rev-list", "HEAD"});
  const auto all_shas = split_lines(rev_list);
  ASSERT_EQ(all_shas.size(), std::size_t(kCommits));

  struct LimitCase {
    json limit;
    std::size_t size;
  };
  // The discarded value stands for a key that is left out, which must act like an explicit null:
  // both give 30 entries.
  for (const auto& c : {LimitCase{json(json::value_t::discarded), 30}, LimitCase{nullptr, 30}, LimitCase{0, 1},
                        LimitCase{201, 200}, LimitCase{4294967295u, 200}}) {
    json extra = json::object();
    if (!c.limit.is_discarded()) extra["limit"] = c.limit;
    EXPECT_EQ(page(repo, extra).size(), c.size) << c.limit;
  }

  // Walking by cursor: every commit once, in git's order.
  std::vector<std::string> walked;
  // An empty cursor asks for the newest page, so the first round needs no special case.
  json cursor = "";
  // 250 commits in pages of 70 make 70, 70, 70 and 40, and the fifth page is empty and ends the
  // walk. The bound of 10 stops the loop if the cursor failed to advance.
  for (int pages = 0; pages < 10; ++pages) {
    json entries = page(repo, {{"limit", 70}, {"beforeSha", cursor}});
    if (entries.empty()) break;
    for (const auto& e : entries) {
      const std::string sha = e["sha"];
      walked.push_back(sha);
      // Skips the seven characters of "commit " to get the number k, from which the other values
      // follow: for k = 8, two files, 8 % 5 + 1 = 4 insertions and 7 % 5 + 1 = 3 deletions.
      const int k = std::stoi(e["subject"].get<std::string>().substr(7));
      const bool deletes = k % 4 == 0;
      EXPECT_EQ(e["filesChanged"], deletes ? 2 : 1) << k;
      EXPECT_EQ(e["insertions"], k % 5 + 1) << k;
      EXPECT_EQ(e["deletions"], deletes ? (k - 1) % 5 + 1 : 0) << k;
      EXPECT_EQ(e["timestampSecs"], 1'700'000'000 + k);
      EXPECT_EQ(e["parents"].size(), k == 1 ? 0u : 1u);
      EXPECT_EQ(e["shortSha"], sha.substr(0, 7));
    }
    cursor = entries.back()["sha"];
  }
  ASSERT_EQ(walked.size(), all_shas.size());
  for (std::size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], all_shas[i]) << i;

  // The counts say what git's own short statistics say.
  const std::string raw_log = git(repo, {"log", "--shortstat", "--format=@%H", "-200"});
  const auto raw = split_lines(raw_log);
  std::map<std::string, std::string> stat_of;
  std::string current;
  // The "@" of the format marks a commit line; git's statistics start with a space, so they can't
  // be mistaken for one. The blank lines in between are skipped.
  for (auto line : raw) {
    if (line.starts_with("@")) current = std::string(line.substr(1));
    else if (!line.empty()) stat_of[current] = std::string(line);
  }
  json first = page(repo, {{"limit", 200}});
  ASSERT_EQ(first.size(), 200u);
  for (const auto& e : first)
    EXPECT_EQ(shortstat_line(e["filesChanged"], e["insertions"], e["deletions"]), stat_of[e["sha"]]);

  // Keys in the record's order; the root commit as a cursor ends the history.
  const std::string root = std::string(all_shas.back());
  // The list runs from newest to oldest, so index 248 is commit 2 and the page after it holds just
  // commit 1. Comparing the whole text also fixes the order of the keys.
  EXPECT_EQ(text("git_log", {{"repoRoot", repo.string()}, {"beforeSha", all_shas[kCommits - 2]}, {"limit", 5}}),
            R"([{"sha":")" + root + R"(","shortSha":")" + root.substr(0, 7) +
                R"(","author":"A U Thor","authorEmail":"a@example.com","timestampSecs":1700000001,"parents":[],)"
                R"("subject":"commit 1","filesChanged":1,"insertions":2,"deletions":0}])");
  EXPECT_EQ(page(repo, {{"beforeSha", root}}), json::array());
  // An unknown commit id as a cursor is an empty page, too.
  EXPECT_EQ(page(repo, {{"beforeSha", "0123456789abcdef"}}), json::array());
}

TEST_F(GitLogTest, EmptyHistoriesAndRealStatistics) {
  // A branch without commits has no HEAD to log, yet the answer is an empty list and not git's
  // error.
  fs::path empty = init_repo("empty");
  EXPECT_EQ(text("git_log", {{"repoRoot", empty.string()}}), "[]");

  fs::path repo = init_repo("stats");
  write(repo, "a.txt", "1\n2\n");
  write(repo, "b.txt", "x\n");
  commit_all(repo, "base");
  write(repo, "a.txt", "one\n");  // 1 insertion, 2 deletions
  write(repo, "b.txt", "x\ny\nz\n");
  write(repo, "c.txt", "1\n2\n3\n4\n5\n6\n");
  // Adds up to 1 + 2 + 6 = 9 insertions and 2 deletions over three files.
  commit_all(repo, "three files");
  fs::remove(repo / "c.txt");
  write(repo, "a.txt", "");
  // Six lines go with c.txt and one with a.txt: 7 deletions, with the insertions part missing from
  // git's line.
  commit_all(repo, "deletions only");
  // The side branch starts before "deletions only", so main and side have diverged and the merge
  // gets two parents.
  git(repo, {"checkout", "-q", "-b", "side", "HEAD~1"});
  write(repo, "side.txt", "s\n");
  commit_all(repo, "side");
  git(repo, {"checkout", "-q", "main"});
  git(repo, {"merge", "-q", "--no-ff", "-m", "merge side", "side"});

  json entries = json(*call("git_log", {{"repoRoot", repo.string()}}));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0]["subject"], "merge side");
  EXPECT_EQ(entries[0]["parents"].size(), 2u);
  EXPECT_EQ(entries[0]["filesChanged"], 0);  // git prints no statistics for a merge
  // Looks commits up by subject, since commits made within the same second have no dependable
  // order between the two branches. An unknown subject gives an empty vector, which fails the
  // comparison.
  auto stats = [&](const std::string& subject) {
    for (const auto& e : entries)
      if (e["subject"] == subject) return std::vector<int>{e["filesChanged"], e["insertions"], e["deletions"]};
    return std::vector<int>{};
  };
  EXPECT_EQ(stats("three files"), (std::vector<int>{3, 9, 2}));
  EXPECT_EQ(stats("deletions only"), (std::vector<int>{2, 0, 7}));
}

TEST_F(GitLogTest, BadCursorsAndLimitsAreRefusedWithoutRunningGit) {
  fs::path repo = init_repo("r");
  // Created after the repository, so that the runs it records can come only from the commands
  // below.
  CountingGit counter;
  for (const std::string& cursor : std::vector<std::string>{"xyz", " abc123", std::string(65, 'a'), "HEAD"})
    EXPECT_EQ(text("git_log", {{"repoRoot", repo.string()}, {"beforeSha", cursor}}), "git log: invalid cursor sha")
        << cursor;
  EXPECT_EQ(text("git_log", {{"repoRoot", repo.string()}, {"limit", -1}}),
            "invalid args `limit` for command `git_log`: invalid value: integer `-1`, expected u32");
  // One more than the largest u32. It is refused while the arguments are read, whereas 4294967295
  // still fits and is cut to 200.
  EXPECT_EQ(text("git_log", {{"repoRoot", repo.string()}, {"limit", 4294967296}}),
            "invalid args `limit` for command `git_log`: invalid value: integer `4294967296`, expected u32");
  EXPECT_TRUE(counter.runs().empty());
}

}  // namespace
}  // namespace torvanel::git
