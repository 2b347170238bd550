// The harness core against outside tools on the same input, in the same run:
//   - the last 500 records of a 100,000-line journal against `tail -n 500` on that file;
//   - a search of 200 journals of 5,000 lines each against `rg -i -F -c`;
//   - a lane worktree of a kernel-corpus commit against `git worktree add --detach`.
//
//   build/bench/harness_core_bench [--runs N] [--kernel DIR] [--no-lane]
//
// The journals are written once under build/bench-data/journals. The kernel repository is the
// committed copy of the shared corpus (bench/corpus.sh) that git_status_bench also uses,
// build/bench-data/kernel-repo; without the corpus the lane row uses a generated repository
// of 20,000 files and says so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/process.hpp"
#include "modules/harness/journal/journal.hpp"
#include "modules/harness/lanes/lanes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

// One line as the journal writes it, with an event of a realistic size.
std::string journal_line(std::uint64_t seq, const std::string& session, int variant) {
  json event = {{"type", variant % 3 == 0 ? "tool-input-available" : "text-delta"},
                {"toolCallId", fmt::format("call_{}", seq)},
                {"input",
                 {{"path", fmt::format("src/module_{}/file_{}.cpp", variant % 97, seq % 1000)},
                  {"command", variant % 50 == 0 ? "apply PATCH to the tree" : "cargo test --all"}}}};
  ordered_json line = {{"seq", seq}, {"timestamp", 1'700'000'000'000 + seq}, {"sessionId", session}, {"event", event}};
  return dump_json(line) + "\n";
}

void write_journal(const fs::path& file, const std::string& session, std::size_t lines) {
  std::ofstream out(file, std::ios::binary);
  for (std::size_t i = 1; i <= lines; ++i) out << journal_line(i, session, static_cast<int>(i));
}

double run_ms(std::vector<std::string> argv, const std::optional<fs::path>& cwd = std::nullopt, bool quiet = false) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.cwd = cwd;
  auto start = Clock::now();
  auto run = run_process(spec);
  double ms = ms_since(start);
  if (!quiet && (!run || run->exit_code != 0)) std::fprintf(stderr, "%s failed\n", spec.argv[0].c_str());
  return ms;
}

void row(const char* what, double ours, double theirs, const char* peer, double target) {
  double ratio = ours / theirs;
  std::printf("%-34s ours %9.2f ms   %-26s %9.2f ms   ratio %5.2f  (target <= %.1f) %s\n", what, ours, peer, theirs,
              ratio, target, ratio <= target ? "ok" : "OVER");
}

fs::path generated_repo(const fs::path& data) {
  fs::path repo = data / "lane-generated-repo";
  if (fs::exists(repo / ".git" / "ready")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  for (int i = 0; i < 20000; ++i) {
    fs::path dir = repo / fmt::format("d{:03}", i / 200);
    if (i % 200 == 0) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("f{:05}.c", i)) << "int f" << i << "(void) { return " << i << "; }\n";
  }
  setup("cd " + quoted(repo) +
        " && git init -q && git add -A . && git -c user.name=b -c user.email=b@b commit -q -m gen");
  std::ofstream(repo / ".git" / "ready");
  return repo;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool lane = true;
  fs::path kernel = "build/corpus/linux-source-6.1";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--kernel") && i + 1 < argc) kernel = argv[++i];
    else if (!std::strcmp(argv[i], "--no-lane")) lane = false;
  }
  isolate_git_config();
  fs::path data = fs::absolute("build/bench-data");
  fs::create_directories(data);

  // ---- Read the last 500 records ----
  fs::path journals = data / "journals";
  fs::path single = data / "journal-read";
  fs::create_directories(single);
  if (!fs::exists(single / "big.jsonl")) write_journal(single / "big.jsonl", "big", 100'000);
  harness::JournalStore read_store;
  read_store.dir = single;
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    auto records = harness::read_session_journal(read_store, "big", 0);
    ours.push_back(ms_since(start));
    if (records.size() != 500 || records.back().seq != 100'000) std::fprintf(stderr, "read gave the wrong records\n");
    theirs.push_back(run_ms({"tail", "-n", "500", (single / "big.jsonl").string()}));
  }
  row("read last 500 of 100,000 lines", median(ours), median(theirs), "tail -n 500", 3.0);

  // ---- Search 200 files x 5,000 lines ----
  if (!fs::exists(journals / ".ready")) {
    fs::remove_all(journals);
    fs::create_directories(journals);
    for (int f = 0; f < 200; ++f) {
      std::string session = fmt::format("session-{:03}", f);
      write_journal(journals / (session + ".jsonl"), session, 5000);
    }
    std::ofstream(journals / ".ready");
  }
  harness::JournalStore search_store;
  search_store.dir = journals;
  ours.clear();
  theirs.clear();
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    auto hits = harness::search_journals(search_store, "patch", 50);
    ours.push_back(ms_since(start));
    if (hits.size() != 50) std::fprintf(stderr, "search gave %zu hits\n", hits.size());
    theirs.push_back(run_ms({"rg", "-i", "-F", "-c", "patch", journals.string()}));
  }
  row("search 200 files x 5,000 lines", median(ours), median(theirs), "rg -i -F -c", 2.0);

  // ---- A lane worktree ----
  if (!lane) return 0;
  fs::path repo;
  if (fs::exists(kernel / "Makefile")) {
    repo = committed_kernel_repo(data, fs::absolute(kernel));
  } else {
    std::printf("(no kernel corpus at %s: the lane row uses a generated repository of 20,000 files)\n", kernel.c_str());
    repo = generated_repo(data);
  }
  fs::path peer_dir = data / "lane-peer";
  ours.clear();
  theirs.clear();
  int lane_runs = std::max(1, runs / 2);
  for (int r = 0; r < lane_runs; ++r) {
    setenv("XDG_CACHE_HOME", (data / "lane-cache").c_str(), 1);
    // Both sides time a creation: the previous run's lane goes first, outside the clock.
    fs::path previous = data / "lane-cache" / "torvanel" / "lanes" / "bench-lane";
    run_ms({"git", "worktree", "remove", "--force", previous.string()}, repo, true);
    fs::remove_all(previous);
    run_ms({"git", "worktree", "prune"}, repo);
    auto start = Clock::now();
    auto made = harness::create_lane_worktree(repo, "bench-lane");
    ours.push_back(ms_since(start));
    if (!made) std::fprintf(stderr, "no lane\n");

    run_ms({"git", "worktree", "remove", "--force", peer_dir.string()}, repo, true);
    fs::remove_all(peer_dir);
    run_ms({"git", "worktree", "prune"}, repo);
    theirs.push_back(run_ms({"git", "worktree", "add", "--detach", peer_dir.string(), "HEAD"}, repo));
  }
  row("lane worktree of HEAD", median(ours), median(theirs), "git worktree add --detach", 1.2);
  return 0;
}
