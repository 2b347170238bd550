/*
 * Tests the rows that talk to a remote: push, fast-forward pull, fetch and the remote's address.
 * Most tests use a bare repository on disk as origin and judge a transfer by the refs it leaves on
 * either side, not by the answer alone. The last two replace origin with one that refuses access,
 * over HTTP and over ssh, and check that the command fails with a fixed text instead of asking for
 * a password.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/text.hpp"
#include "git_fixture.hpp"
#include "modules/git/remotes.hpp"
#include "modules/git/runner.hpp"
#include "support/http_server.hpp"

namespace torvanel::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingGit;
using testing::GitCommandFixture;
using testing::write_script;
using torvanel::testing::HttpResponse;
using torvanel::testing::LoopbackHttpServer;
using torvanel::testing::ScopedEnv;
using torvanel::testing::TempDir;

// Branch names may hold slashes themselves, so "origin/feature/x" must give the branch
// "feature/x". Without a slash there is no remote and the whole name is the branch.
TEST(Upstream, SplitAtTheFirstSlash) {
  const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
      {"origin/main", "origin", "main"}, {"origin/feature/x", "origin", "feature/x"}, {"main", std::nullopt, "main"}};
  for (const auto& [upstream, remote, branch] : cases) {
    auto split = split_upstream(upstream);
    EXPECT_EQ(split.remote, remote) << upstream;
    EXPECT_EQ(split.branch, branch) << upstream;
  }
}

class RemotesTest : public GitCommandFixture {
 protected:
  // A bare origin with one commit on main, and a clone of it with main tracking origin/main.
  RemotesTest() {
    origin_ = work() / "origin.git";
    // Bare, because git by default refuses a push to the branch that a normal repository has
    // checked out.
    git(work(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
    local_ = init_repo("local");
    write(local_, "a.txt", "a\n");
    commit_all(local_, "first");
    git(local_, {"remote", "add", "origin", origin_.string()});
    // The -u records origin/main as the upstream, which the push and pull rows rely on to know
    // where to go.
    git(local_, {"push", "-q", "-u", "origin", "main"});
  }
  std::string head(const fs::path& repo, const std::string& rev = "HEAD") {
    return std::string(trim_whitespace(git(repo, {"rev-parse", rev})));
  }
  // Gives the answer's JSON or the error's message as one string, so success and failure are
  // compared in the same way.
  std::string run(const std::string& command, const fs::path& repo) {
    return text(command, {{"repoRoot", repo.string()}});
  }
  fs::path clone(const std::string& name) {
    // Runs in work(), so the bare name lands directly below it.
    git(work(), {"clone", "-q", origin_.string(), name});
    return work() / name;
  }

  fs::path origin_, local_;
};

TEST_F(RemotesTest, PushGoesToTheUpstreamOnly) {
  write(local_, "b.txt", "b\n");
  commit_all(local_, "second");
  EXPECT_EQ(run("git_push", local_), R"({"remote":"origin","branch":"main","pushed":true})");
  EXPECT_EQ(head(origin_, "main"), head(local_));

  git(local_, {"checkout", "-q", "-b", "feature/x"});
  git(local_, {"push", "-q", "-u", "origin", "feature/x"});
  write(local_, "c.txt", "c\n");
  commit_all(local_, "feature");
  // The upstream here is "origin/feature/x", so this passes only if the remote's name ends at the
  // first slash.
  EXPECT_EQ(run("git_push", local_), R"({"remote":"origin","branch":"feature/x","pushed":true})");
  EXPECT_EQ(head(origin_, "feature/x"), head(local_));

  git(local_, {"checkout", "-q", "-b", "lonely"});
  write(local_, "d.txt", "d\n");
  commit_all(local_, "no upstream");
  // for-each-ref prints each ref with its object, so equal text afterwards proves that the refused
  // push neither created nor moved one.
  const std::string refs_before = git(origin_, {"for-each-ref"});
  EXPECT_EQ(run("git_push", local_),
            "no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.");
  EXPECT_EQ(git(origin_, {"for-each-ref"}), refs_before);
}

TEST_F(RemotesTest, PullFastForwardsOnlyAndFetchPrunes) {
  fs::path other = clone("other");
  write(other, "o.txt", "o\n");
  commit_all(other, "from other");
  // Origin is now one commit ahead of local_, which has none of its own: the case a fast-forward
  // can handle.
  git(other, {"push", "-q", "origin", "main"});
  EXPECT_EQ(run("git_pull_ff_only", local_), "null");
  EXPECT_EQ(head(local_), head(other));

  // Diverged: the pull fails with git's own words and merges nothing.
  write(other, "o2.txt", "o2\n");
  commit_all(other, "other again");
  git(other, {"push", "-q", "origin", "main"});
  // Both clones now have their own commit on the same parent, so no fast-forward exists.
  write(local_, "l.txt", "l\n");
  commit_all(local_, "local");
  const std::string before = head(local_);
  const std::string answer = run("git_pull_ff_only", local_);
  EXPECT_TRUE(answer.starts_with("git pull --ff-only failed: ")) << answer;
  EXPECT_NE(answer.find("fatal"), std::string::npos) << answer;
  EXPECT_EQ(head(local_), before);
  EXPECT_FALSE(fs::exists(local_ / ".git" / "MERGE_HEAD"));

  // The branch must first be seen by one fetch; otherwise its absence after the second would say
  // nothing about pruning.
  git(other, {"push", "-q", "origin", "HEAD:refs/heads/gone"});
  EXPECT_EQ(run("git_fetch", local_), "null");
  EXPECT_EQ(git_exit(local_, {"rev-parse", "-q", "--verify", "refs/remotes/origin/gone"}), 0);
  git(other, {"push", "-q", "origin", "--delete", "gone"});
  EXPECT_EQ(run("git_fetch", local_), "null");
  EXPECT_NE(git_exit(local_, {"rev-parse", "-q", "--verify", "refs/remotes/origin/gone"}), 0);
}

TEST_F(RemotesTest, RemoteAddresses) {
  auto url = [&](json name) {
    json args{{"repoRoot", local_.string()}};
    // A discarded value leaves the key out. A missing name and a null name both mean origin here.
    if (!name.is_discarded()) args["name"] = name;
    return text("git_remote_url", args);
  };
  EXPECT_EQ(url(json(json::value_t::discarded)), json(origin_.string()).dump());
  EXPECT_EQ(url(nullptr), json(origin_.string()).dump());
  EXPECT_EQ(url("nope"), "null");
  // Counting starts after the lookups above. These five names are answered with null by the name
  // check alone: empty, too long, with a space, with a slash, and not ASCII.
  CountingGit counter;
  for (const std::string& name : std::vector<std::string>{"", std::string(65, 'a'), "a b", "a/b", "\xC3\xA9"})
    EXPECT_EQ(url(name), "null") << name;
  EXPECT_TRUE(counter.runs().empty());
  // 64 characters is the longest name let through, so git runs once and finds no such remote.
  EXPECT_EQ(url(std::string(64, 'a')), "null");
  EXPECT_EQ(counter.runs().size(), 1u);
}

// A remote that wants a password: the transfer fails at once with the authentication text, and
// never waits for anyone to type. The short limit turns a prompt into a time-out, which would
// read differently.
TEST_F(RemotesTest, ARemoteAskingForCredentialsFailsWithoutAPrompt) {
  LoopbackHttpServer server([](const auto&) {
    HttpResponse response;
    response.status = 401;
    response.headers["WWW-Authenticate"] = "Basic realm=\"private\"";
    response.body = "authentication required";
    return response;
  });
  ScopedGitTimeLimits limits(GitTimeLimits{.version = 10s, .network = 5s, .standard = 5s});
  // Changes the address but keeps the upstream settings, so pull and push get as far as the
  // network.
  git(local_, {"remote", "set-url", "origin", server.url("/repo.git")});
  for (const std::string command : {"git_fetch", "git_pull_ff_only", "git_push"}) {
    const std::string answer = run(command, local_);
    EXPECT_TRUE(answer.starts_with("authentication required: ")) << command << ": " << answer;
    EXPECT_TRUE(answer.ends_with(". Configure a credential helper or SSH key.")) << answer;
  }
  // Shows that the refusal came from the server's 401 and not from a check made before any
  // connection.
  EXPECT_FALSE(server.requests().empty());
}

// ssh asks on the terminal, not on standard input: git runs without one.
TEST_F(RemotesTest, SshRunsWithoutAControllingTerminal) {
  TempDir bin;
  const fs::path seen = bin.path() / "seen";
  // The script stands in for ssh. Field 6 of /proc/<pid>/stat is the session id; cutting at spaces
  // works because the shell's name in field 2 has none. Opening /dev/tty fails for a process
  // without a controlling terminal. Both findings are saved before the script exits with 255, the
  // status ssh uses for its own errors.
  write_script(bin, "fake-ssh",
               "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
               "if (exec 3</dev/tty) 2>/dev/null; then tty=yes; else tty=no; fi\n"
               "echo \"$sid $tty\" > '" +
                   seen.string() +
                   "'\n"
                   "echo 'git@example.invalid: Permission denied (publickey).' >&2\n"
                   "exit 255");
  ScopedEnv ssh("GIT_SSH_COMMAND", (bin.path() / "fake-ssh").string());
  git(local_, {"remote", "set-url", "origin", "ssh://git@example.invalid/repo.git"});
  // The two dots are expected: the first ends ssh's message, the second belongs to the text put
  // around it.
  EXPECT_EQ(run("git_fetch", local_),
            "authentication required: git@example.invalid: Permission denied (publickey).. Configure a credential "
            "helper or SSH key.");
  const std::string line = read(seen);
  // A session other than the test's own means git was started in a new one, which begins without a
  // controlling terminal. This holds even where the test itself has no terminal and the "no" below
  // would prove little.
  EXPECT_NE(line.substr(0, line.find(' ')), std::to_string(::getsid(0))) << line;
  EXPECT_NE(line.find(" no"), std::string::npos) << line;
}

}  // namespace
}  // namespace torvanel::git
