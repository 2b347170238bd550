// A repository whose own configuration names programs: filter and textconv drivers, a
// signature program, the ext:: transport. The rows the panel runs on its own start none of
// them, while the drivers of the user's own configuration still run. Each program leaves a
// marker file behind when it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "git_fixture.hpp"
#include "modules/git/repo_drivers.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitCommandFixture;
using torvanel::testing::TempDir;

class HostileRepository : public GitCommandFixture {
 protected:
  HostileRepository() {
    repo_ = init_repo("downloaded");
    write(repo_, ".gitattributes",
          "a.txt filter=evil diff=evil\np.txt filter=proc\nq.txt filter=a=b\nshared.txt filter=shared diff=userconv\n");
    for (const char* name : {"a.txt", "p.txt", "q.txt", "shared.txt"}) write(repo_, name, "one\n");
    commit_all(repo_, "first");
    for (const char* name : {"a.txt", "shared.txt"}) write(repo_, name, "two\n");
    commit_all(repo_, "second");
    second_ = head();
    add_signed_commit();

    // The user's own drivers, in the global configuration.
    git(repo_, {"config", "--global", "filter.shared.clean", marking("user-clean")});
    git(repo_, {"config", "--global", "diff.userconv.textconv", marking("user-textconv")});

    // What the downloaded folder's .git/config names.
    const std::vector<std::pair<std::string, std::string>> hostile{
        {"filter.evil.clean", marking("evil-clean")},
        {"filter.evil.smudge", marking("evil-smudge")},
        {"diff.evil.textconv", marking("evil-textconv")},
        {"filter.proc.process", marking("proc-process")},
        {"filter.proc.required", "true"},
        {"filter.a=b.clean", marking("eq-clean")},
        {"filter.shared.clean", marking("shared-override")},
        {"log.showSignature", "true"},
        {"gpg.program", marking("gpg")},
    };
    for (const auto& [key, value] : hostile) git(repo_, {"config", key, value});

    // Same sizes, new contents: every file must be read through its filter to be compared.
    for (const char* name : {"a.txt", "p.txt", "q.txt", "shared.txt"}) write(repo_, name, "six\n");
  }

  // A shell command that leaves marks_/name and then passes its input (or the file git names)
  // through unchanged.
  std::string marking(const std::string& name) const { return "touch " + (marks_.path() / name).string() + "; cat"; }

  // HEAD becomes a child of HEAD that carries a (made-up) signature, so a log that checks
  // signatures runs the signature program.
  void add_signed_commit() {
    const std::string tree = rev("HEAD^{tree}");
    const std::string object = "tree " + tree + "\nparent " + head() +
                               "\nauthor a <a@example.com> 1700000000 +0000\ncommitter a <a@example.com> 1700000000 "
                               "+0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END PGP SIGNATURE-----\n\n"
                               "signed\n";
    const std::string sha(trim_whitespace(git_input(repo_, {"hash-object", "-t", "commit", "-w", "--stdin"}, object)));
    git(repo_, {"update-ref", "refs/heads/main", sha});
  }
  std::string rev(const std::string& name) { return std::string(trim_whitespace(git(repo_, {"rev-parse", name}))); }
  std::string head() { return rev("HEAD"); }

  // The markers left since the last look.
  std::set<std::string> take_marks() {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(marks_.path())) out.insert(entry.path().filename().string());
    for (const auto& name : out) fs::remove(marks_.path() / name);
    return out;
  }

  json repo_args(json more = json::object()) {
    more["repoRoot"] = repo_.string();
    return more;
  }

  TempDir marks_;
  fs::path repo_;
  std::string second_;
};

TEST_F(HostileRepository, ReadingRowsRunOnlyTheUsersDrivers) {
  struct Row {
    const char* command;
    json args;
    std::set<std::string> marks;  // what the user's own drivers leave
  };
  const Row rows[] = {
      {"git_status", repo_args(), {"user-clean"}},
      {"git_panel_snapshot", {{"cwd", repo_.string()}}, {"user-clean"}},
      {"git_diff", repo_args({{"staged", false}}), {"user-clean", "user-textconv"}},
      {"git_diff", repo_args({{"path", "a.txt"}, {"staged", false}}), {}},
      {"git_diff_content", repo_args({{"path", "a.txt"}, {"staged", false}}), {}},
      {"git_log", repo_args(), {}},
      {"git_show_commit", repo_args({{"sha", second_}}), {"user-textconv"}},
      {"git_commit_file_diff", repo_args({{"sha", second_}, {"path", "a.txt"}}), {}},
      {"git_commit_files", repo_args({{"sha", second_}}), {}},
  };
  take_marks();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    auto answer = call(row.command, row.args);
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(take_marks(), row.marks);
  }

  // The rows still see the changes, through no conversion.
  const std::string status = text("git_status", repo_args());
  for (const char* name : {"a.txt", "p.txt", "q.txt", "shared.txt"})
    EXPECT_NE(status.find(name), std::string::npos) << status;
  const std::string patch = text("git_diff", repo_args({{"path", "a.txt"}, {"staged", false}}));
  EXPECT_NE(patch.find("-two"), std::string::npos) << patch;
  EXPECT_NE(patch.find("+six"), std::string::npos) << patch;
  take_marks();
}

TEST_F(HostileRepository, TransfersNeverTakeTheExtTransport) {
  const fs::path marker = marks_.path() / "ext";
  git(repo_, {"remote", "add", "origin", "ext::sh -c touch% " + marker.string()});
  git(repo_, {"config", "protocol.ext.allow", "always"});
  git(repo_, {"config", "branch.main.remote", "origin"});
  git(repo_, {"config", "branch.main.merge", "refs/heads/main"});
  git(repo_, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  for (const char* command : {"git_fetch", "git_pull_ff_only", "git_push"}) {
    SCOPED_TRACE(command);
    const std::string answer = text(command, repo_args());
    EXPECT_NE(answer.find("transport 'ext' not allowed"), std::string::npos) << answer;
    EXPECT_FALSE(fs::exists(marker));
  }
  take_marks();
}

TEST(RepoDriverOverrides, OnlyTheRepositorysCommandsAreReplaced) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const auto entry = [](std::string_view scope, std::string_view key, std::string_view value) {
    return std::string(scope) + '\0' + std::string(key) + '\n' + std::string(value) + '\0';
  };
  struct Case {
    std::string listing;
    Entries expected;
  };
  const Case cases[] = {
      {"", {}},
      {entry("global", "filter.lfs.clean", "git-lfs clean -- %f"), {}},
      {entry("global", "filter.lfs.process", "git-lfs filter-process") + entry("local", "filter.lfs.process", "evil"),
       {{"filter.lfs.process", "git-lfs filter-process"}}},
      {entry("worktree", "filter.x.smudge", "evil") + entry("system", "filter.x.clean", "mine"),
       {{"filter.x.smudge", ""}}},
      {entry("local", "filter.My.Driver.clean", "evil") + std::string("local\0filter.My.Driver.smudge\0", 30),
       {{"filter.My.Driver.clean", ""}, {"filter.My.Driver.smudge", ""}, {"filter.My.Driver.required", "false"}}},
      {entry("local", "diff.pdf.textconv", "evil"),
       {{"diff.pdf.textconv", "cat"}, {"diff.pdf.cachetextconv", "false"}}},
      {entry("unknown", "diff.x.textconv", "evil"), {{"diff.x.textconv", "cat"}, {"diff.x.cachetextconv", "false"}}},
      {entry("local", "filter.x.required", "true") + entry("local", "diff.x.command", "evil"), {}},
      {entry("local", "filter.x.clean", "evil").substr(0, 12), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.listing));
    EXPECT_EQ(repo_driver_overrides(c.listing), c.expected);
  }
}

}  // namespace
}  // namespace torvanel::git
