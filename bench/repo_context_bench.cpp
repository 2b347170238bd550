// The agent's context searches beside the outside tools they are measured against, on the
// same files in the same run; each row prints both medians and their ratio:
//   - the workspace grep (a literal and a regular expression, each under 2,000 hits, which
//     the grep's cap would otherwise cut) on drivers/ of the kernel corpus copy (31,586
//     files, under the 50,000 cap) against `rg --hidden -j6 -n -i` with the same ten folders
//     excluded (target <= 1.5x);
//   - the repository index scan, walk included, against universal-ctags reading the files the
//     scan recorded (`ctags -L LIST -f /dev/null`), on the kernel corpus and on a copy of the
//     front end's npm package sources in a folder not named node_modules (target <= 1.0x).
//
//   bench/corpus.sh build && build/bench/repo_context_bench [--runs N]
//
// ripgrep and universal-ctags are installed with apt-get when missing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/repo_index/repo_scan.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

void ensure_tools() {
  if (std::system("command -v rg > /dev/null && ctags --version 2>/dev/null | grep -q Universal") == 0) return;
  setup("apt-get install -y -qq --no-install-recommends ripgrep universal-ctags > /dev/null");
}

// One warm-up run each, then each side's runs in a block of its own.
void compare(const std::string& label, const std::function<std::string()>& ours, const std::string& theirs,
             double target, int runs) {
  std::vector<double> a, b;
  std::string size = ours();
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    size = ours();
    a.push_back(ms_since(start));
  }
  time_shell(theirs);
  for (int i = 0; i < runs; ++i) b.push_back(time_shell(theirs));
  const double x = median(a), y = median(b);
  std::printf("%-46s %9.1f ms %9.1f ms %7.2fx  (target <= %.1fx)%s  [%s]\n", label.c_str(), x, y, x / y, target,
              x / y <= target ? "" : " OVER", size.c_str());
}

void grep_row(const std::string& label, const std::string& root, const std::string& query, const std::string& rg_query,
              int runs) {
  std::string rg = "rg --no-config --hidden -j6 -n -i";
  for (auto dir : harness::kSkippedSearchDirs) rg += fmt::format(" -g '!{}/'", dir);
  compare(
      label,
      [&] {
        auto r = harness::run_workspace_grep(root, query, harness::GrepQueryMode::Auto, false, {}, 2000);
        if (!r) {
          std::fprintf(stderr, "grep failed: %s\n", r.error().c_str());
          std::exit(1);
        }
        return fmt::format("{} hits, {} files{}", r->hits.size(), r->files_scanned, r->truncated ? ", truncated" : "");
      },
      rg + " " + rg_query + " " + bench::quoted(stdfs::path(root)), 1.5, runs);
}

void scan_row(const std::string& label, const stdfs::path& root, const stdfs::path& list, int runs) {
  auto scan = harness::scan_repo_index_files(root.string(), 0);
  if (!scan) {
    std::fprintf(stderr, "scan failed: %s\n", scan.error().c_str());
    std::exit(1);
  }
  {
    std::ofstream out(list);
    for (const auto& [rel, file] : scan->files) out << (root / rel).string() << '\n';
  }
  compare(
      label,
      [&] {
        auto s = harness::scan_repo_index_files(root.string(), 0);
        std::size_t symbols = 0;
        for (const auto& [rel, file] : s->files) symbols += file.symbols.size();
        return fmt::format("{} files, {} symbols{}", s->scanned_files, symbols, s->truncated ? ", truncated" : "");
      },
      "ctags -L " + quoted(list) + " -f /dev/null 2> /dev/null", 1.0, runs);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  ensure_tools();
  const stdfs::path build(TORVANEL_BUILD_DIR);
  const stdfs::path kernel = search_corpus_copy(build);
  const std::string drivers = (kernel / "drivers").string();

  const stdfs::path data = build / "bench/repo_context";
  const stdfs::path packages = data / "npm-packages";
  if (!stdfs::exists(packages / ".ready")) {
    const stdfs::path modules = stdfs::path(TORVANEL_SOURCE_DIR) / "ui/node_modules";
    if (!stdfs::is_directory(modules)) {
      std::fprintf(stderr, "no %s: run npm ci in ui/ first\n", modules.c_str());
      return 1;
    }
    stdfs::remove_all(packages);
    stdfs::create_directories(data);
    setup("cp -a " + quoted(modules) + " " + quoted(packages) + " && touch " + quoted(packages / ".ready"));
  }

  std::printf("%-46s %12s %12s %8s\n", "", "ours", "theirs", "ratio");
  grep_row("harness grep literal pm_runtime_get_sync(dev", drivers, "pm_runtime_get_sync(dev",
           "-F 'pm_runtime_get_sync(dev'", runs);
  grep_row("harness grep regex static int \\w+_suspend\\(struct", drivers,
           "static int \\w+_suspend\\(struct device \\*", "'static int \\w+_suspend\\(struct device \\*'", runs);
  scan_row("index scan kernel corpus | ctags -L", kernel, data / "kernel-files.txt", runs);
  scan_row("index scan npm packages | ctags -L", packages, data / "npm-files.txt", runs);
  return 0;
}
