// git_log through our command path against raw `git log --shortstat -200` (the same arguments,
// the same spawner, no parsing) on one repository in the same run.
//
//   build/bench/git_log_bench [--runs N] [--commits N]
//
// The repository (a history of N commits, each changing a few files of a pool of fifty) is
// made once under build/bench-data with git fast-import.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "modules/git/log.hpp"
#include "modules/git/runner.hpp"
#include "modules/workspace/registry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

fs::path history_repo(const fs::path& data, int commits) {
  fs::path repo = data / fmt::format("history-{}", commits);
  if (fs::exists(repo / ".git" / "ready")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  setup("git -C " + quoted(repo) + " init -q -b main");
  const fs::path stream_file = repo / ".git" / "import-stream";
  {
    std::ofstream stream(stream_file, std::ios::binary);
    for (int k = 1; k <= commits; ++k) {
      const std::string message = fmt::format("change {} of the history\n\nA body line.", k);
      stream << fmt::format("commit refs/heads/main\nmark :{}\n", k)
             << fmt::format("author Bench Author <bench@example.com> {} +0000\n", 1'600'000'000 + k * 60)
             << fmt::format("committer Bench Author <bench@example.com> {} +0000\n", 1'600'000'000 + k * 60)
             << fmt::format("data {}\n{}\n", message.size(), message);
      if (k > 1) stream << fmt::format("from :{}\n", k - 1);
      for (int f = 0; f < 3; ++f) {
        std::string content;
        for (int line = 0; line < 20 + (k + f) % 30; ++line) content += fmt::format("rev {} line {}\n", k, line);
        stream << fmt::format("M 644 inline src/file-{:02}.txt\ndata {}\n{}\n", (k * 7 + f * 13) % 50, content.size(),
                              content);
      }
    }
  }
  setup("git -C " + quoted(repo) + " fast-import --quiet < " + quoted(stream_file));
  fs::remove(stream_file);
  std::ofstream(repo / ".git" / "ready");
  return repo;
}

double raw_log_ms(const fs::path& repo) {
  ProcessSpec spec;
  spec.argv = {"git"};
  for (auto& arg : git::git_log_args(git::kMaxLogCount, std::nullopt)) spec.argv.push_back(arg);
  spec.cwd = repo;
  spec.stdout_cap = git::kGitOutputCap;
  auto start = Clock::now();
  auto run = run_process(spec);
  double ms = ms_since(start);
  if (!run || run->exit_code != 0) std::fprintf(stderr, "raw git log failed\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  int commits = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    else if (flag == "--commits") commits = std::atoi(argv[i + 1]);
  }
  isolate_git_config();
  const fs::path repo = history_repo(fs::path(TORVANEL_BUILD_DIR) / "bench-data" / "git", commits);

  workspace::WorkspaceRegistry registry;
  (void)workspace::workspace_registry_register(registry, repo);
  const auto env = workspace::WorkspaceEnv::local();
  std::vector<double> raw, op, answer;
  std::size_t entries = 0;
  raw_log_ms(repo);  // warm the object store
  for (int i = 0; i < runs; ++i) {
    raw.push_back(raw_log_ms(repo));
    auto start = Clock::now();
    auto page = git::git_op_log(registry, repo.string(), std::nullopt, git::kMaxLogCount, env);
    op.push_back(ms_since(start));
    std::string text = page ? dump_json(git::to_json(*page)) : std::string();
    answer.push_back(ms_since(start));
    if (!page) std::fprintf(stderr, "git_log failed: %s\n", page.error().message().c_str());
    entries = page ? page->size() : 0;
  }
  const double r = median(raw), o = median(op), a = median(answer);
  std::printf("git log of %zu commits (history of %d)\n", entries, commits);
  std::printf("  raw git log --shortstat -200  %8.2f ms\n", r);
  std::printf("  git_log operation             %8.2f ms   ratio %.3f\n", o, o / r);
  std::printf("  ... with the JSON answer      %8.2f ms   ratio %.3f\n", a, a / r);
  return 0;
}
