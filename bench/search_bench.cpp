// The searches through their command rows (in process, as the page calls them) next to the
// outside tools users compare them with, on the same folders of the kernel corpus in the same
// run; each row prints both medians and their ratio.
//
//   bench/corpus.sh build && build/bench/search_bench [--runs N]
//
// The corpus (bench/corpus.sh) is copied once as hard links into build/bench/search/linux and
// made a git repository there, so that its .gitignore files count as in a checkout. The tools
// (ripgrep, fzf) are installed with apt-get when missing. Folders stay below the commands'
// caps so that both sides do the same work: drivers/ (31,586 files, 34,000 entries) and
// Documentation/ (8,866 files, under the listing's 10,000). The file search, the listing and
// the glob search walk on the calling thread by design; ripgrep walks on all cores.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "core/runtime.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/fs/glob.hpp"
#include "modules/fs/grep.hpp"
#include "modules/fs/search.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/tools/dispatcher.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace torvanel;
using namespace torvanel::bench;

stdfs::path prepare_corpus() { return search_corpus_copy(TORVANEL_BUILD_DIR); }

void ensure_tools() {
  if (std::system("command -v rg > /dev/null && command -v fzf > /dev/null") == 0) return;
  setup("apt-get install -y -qq --no-install-recommends ripgrep fzf > /dev/null");
}

// Calls a command row and waits for its answer, as the dispatcher would.
class Caller {
 public:
  Caller() {
    ctx_.host = &host_;
    ctx_.runtime = &Runtime::shared();
    (void)ctx_.states.manage(std::make_shared<fs::ContentSearchState>());
    host_.set_channel_sink([this](const std::string&, std::uint64_t, const host::ChannelPayload&) {
      std::lock_guard lock(mutex_);
      if (!first_batch_) first_batch_ = ms_since(started_);
    });
  }

  struct Timing {
    double total_ms = 0;
    std::optional<double> first_batch_ms;
    ordered_json answer;
  };

  Timing call(std::span<const host::CommandRow> rows, std::string_view name, json args) {
    const host::CommandRow* row = nullptr;
    for (const auto& r : rows)
      if (r.name == name) row = &r;
    if (args.contains("onPartial")) args["onPartial"] = host::channel_reference(1);
    auto done = std::make_shared<std::promise<host::Answer>>();
    auto future = done->get_future();
    {
      std::lock_guard lock(mutex_);
      first_batch_.reset();
      started_ = Clock::now();
    }
    row->handler(
        host::Invocation(std::string(name), std::move(args), &ctx_,
                         std::make_shared<host::Responder>([done](host::Answer a) { done->set_value(std::move(a)); })));
    auto answer = future.get();
    Timing t;
    t.total_ms = ms_since(started_);
    std::lock_guard lock(mutex_);
    t.first_batch_ms = first_batch_;
    if (!answer) {
      std::fprintf(stderr, "%s failed: %s\n", std::string(name).c_str(), answer.error().c_str());
      std::exit(1);
    }
    t.answer = std::move(*answer);
    return t;
  }

 private:
  host::HeadlessHost host_;
  host::AppContext ctx_;
  std::mutex mutex_;
  Clock::time_point started_;
  std::optional<double> first_batch_;
};

struct Row {
  std::string label;
  std::span<const host::CommandRow> rows;
  std::string command;
  json args;
  std::string theirs;  // the outside tool's pipeline
  double target;       // the ratio to stay under; 0 when none is set
};

void compare(Caller& caller, const Row& row, int runs) {
  std::vector<double> ours, tools, first;
  ordered_json answer;
  // Each side in a block of its own after one warm-up run, so that neither inherits caches
  // the other just disturbed.
  caller.call(row.rows, row.command, row.args);
  for (int i = 0; i < runs; ++i) {
    auto t = caller.call(row.rows, row.command, row.args);
    ours.push_back(t.total_ms);
    if (t.first_batch_ms) first.push_back(*t.first_batch_ms);
    answer = std::move(t.answer);
  }
  time_shell(row.theirs);
  for (int i = 0; i < runs; ++i) tools.push_back(time_shell(row.theirs));
  const double a = median(ours), b = median(tools);
  std::string size;
  if (answer.contains("hits")) size = fmt::format("{} hits", answer["hits"].size());
  if (answer.contains("files")) size = fmt::format("{} files", answer["files"].size());
  if (answer.value("truncated", false)) size += ", truncated";
  const std::string target = row.target == 0       ? std::string()
                             : a / b <= row.target ? fmt::format("  (target <= {:.1f}x)", row.target)
                                                   : fmt::format("  (target <= {:.1f}x) OVER", row.target);
  std::printf("%-44s %9.1f ms %9.1f ms %7.2fx%s  [%s]\n", row.label.c_str(), a, b, a / b, target.c_str(), size.c_str());
  if (!first.empty()) std::printf("%-44s %9.1f ms  (target < 100 ms)\n", "    first batch", median(first));
}

// The agent's grep_search tool (called as the dispatcher calls it, after the gate) beside
// fs_grep and rg -n on the same folder in the same run: the tool should add little to the
// search, so its target is set against fs_grep.
void compare_grep_tool(Caller& caller, const std::string& label, const std::string& root, const json& tool_args,
                       const json& fs_args, const std::string& theirs, int runs) {
  harness::ToolCallContext ctx;
  ctx.workspace_root = root;
  ctx.sandbox_mode = harness::SandboxMode::DangerFullAccess;
  auto tool = [&] {
    const auto start = Clock::now();
    auto r = harness::dispatch_tool("bench", "grep_search", tool_args, ctx, start);
    if (!r.success) {
      std::fprintf(stderr, "grep_search failed: %s\n", r.error.value_or("").c_str());
      std::exit(1);
    }
    return std::pair(ms_since(start), r.result["hits"].size());
  };
  std::vector<double> ours, fs_side, rg_side;
  std::size_t hits = 0;
  tool();
  for (int i = 0; i < runs; ++i) {
    auto [ms, n] = tool();
    ours.push_back(ms);
    hits = n;
  }
  // The harness's own search, without the tool around it: what the tool layer adds.
  const auto mode =
      tool_args.value("mode", "") == "regex" ? harness::GrepQueryMode::Regex : harness::GrepQueryMode::Auto;
  std::vector<double> service;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    (void)harness::run_workspace_grep(root, tool_args["query"].get<std::string>(), mode, true, {}, 2000);
    service.push_back(ms_since(start));
  }
  caller.call(fs::kGrepCommands, "fs_grep", fs_args);
  for (int i = 0; i < runs; ++i) fs_side.push_back(caller.call(fs::kGrepCommands, "fs_grep", fs_args).total_ms);
  time_shell(theirs);
  for (int i = 0; i < runs; ++i) rg_side.push_back(time_shell(theirs));
  const double a = median(ours), b = median(fs_side), c = median(rg_side), d = median(service);
  std::printf("%-44s %9.1f ms; fs_grep %9.1f ms (%.2fx, target <= 1.2x%s); rg -n %9.1f ms (%.2fx)  [%zu hits]\n",
              label.c_str(), a, b, a / b, a / b <= 1.2 ? "" : " OVER", c, a / c, hits);
  std::printf("%-44s %9.1f ms (the tool adds %.2fx)\n", "    run_workspace_grep alone", d, a / d);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 11;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  ensure_tools();
  const stdfs::path kernel = prepare_corpus();
  const std::string drivers = (kernel / "drivers").string(), docs = (kernel / "Documentation").string();
  const std::string rg = "rg --no-config";

  Caller caller;
  std::printf("%-44s %12s %12s %8s\n", "", "ours", "theirs", "ratio");
  const std::vector<Row> rows = {
      {"fs_grep literal PM_RESUME | rg -n",
       fs::kGrepCommands,
       "fs_grep",
       {{"pattern", "PM_RESUME"}, {"root", drivers}, {"maxResults", 2000}, {"onPartial", ""}},
       rg + " -n PM_RESUME " + bench::quoted(drivers),
       1.2},
      {"fs_grep regex with literal | rg -n",
       fs::kGrepCommands,
       "fs_grep",
       {{"pattern", "static int \\w+_suspend\\(struct device \\*"},
        {"root", drivers},
        {"maxResults", 2000},
        {"onPartial", ""}},
       rg + " -n 'static int \\w+_suspend\\(struct device \\*' " + bench::quoted(drivers),
       1.2},
      {"fs_grep regex without literal | rg -n",
       fs::kGrepCommands,
       "fs_grep",
       {{"pattern", "[A-Z]{3}_[0-9]{4}_[A-Z]{5}"}, {"root", drivers}, {"maxResults", 2000}, {"onPartial", ""}},
       rg + " -n '[A-Z]{3}_[0-9]{4}_[A-Z]{5}' " + bench::quoted(drivers),
       1.2},
      {"fs_grep_interactive pm_resume | rg -n -S",
       fs::kGrepCommands,
       "fs_grep_interactive",
       {{"pattern", "pm_resume"}, {"root", drivers}, {"maxResults", 2000}, {"onPartial", ""}},
       rg + " -n -S pm_resume " + bench::quoted(drivers),
       1.2},
      {"fs_grep static, first 2000 | rg | head",
       fs::kGrepCommands,
       "fs_grep",
       {{"pattern", "static"}, {"root", kernel.string()}, {"maxResults", 2000}, {"onPartial", ""}},
       rg + " -n static " + bench::quoted(kernel) + " | head -2000",
       1.2},
      {"fs_search amdgpu_drv | rg --files | fzf",
       fs::kSearchCommands,
       "fs_search",
       {{"root", drivers}, {"query", "amdgpu_drv"}},
       rg + " --files " + bench::quoted(drivers) + " | fzf --filter=amdgpu_drv",
       1.0},
      {"fs_search 'i915 gem' | rg --files | fzf",
       fs::kSearchCommands,
       "fs_search",
       {{"root", drivers}, {"query", "i915 gem"}},
       rg + " --files " + bench::quoted(drivers) + " | fzf --filter='i915 gem'",
       1.0},
      {"fs_search whole tree (50k cap) | fzf",
       fs::kSearchCommands,
       "fs_search",
       {{"root", kernel.string()}, {"query", "amdgpu_drv"}},
       rg + " --files " + bench::quoted(kernel) + " | fzf --filter=amdgpu_drv",
       1.0},
      {"fs_list_files depth 8 | rg --files | sort -f",
       fs::kSearchCommands,
       "fs_list_files",
       {{"root", docs}, {"limit", 10000}},
       rg + " --files --max-depth 8 " + bench::quoted(docs) + " | sort -f",
       0},
      {"fs_glob *Kconfig | rg --files -g",
       fs::kGlobCommands,
       "fs_glob",
       {{"root", drivers}, {"pattern", "*Kconfig"}, {"maxResults", 2000}},
       rg + " --files -g '*Kconfig' " + bench::quoted(drivers),
       0},
  };
  for (const auto& row : rows) compare(caller, row, runs);
  compare_grep_tool(caller, "grep_search literal PM_RESUME", drivers,
                    {{"query", "PM_RESUME"}, {"caseSensitive", true}, {"max_results", 2000}},
                    {{"pattern", "PM_RESUME"}, {"root", drivers}, {"maxResults", 2000}, {"onPartial", ""}},
                    rg + " -n PM_RESUME " + bench::quoted(drivers), runs);
  compare_grep_tool(caller, "grep_search regex with literal", drivers,
                    {{"query", "static int \\w+_suspend\\(struct device \\*"},
                     {"mode", "regex"},
                     {"caseSensitive", true},
                     {"max_results", 2000}},
                    {{"pattern", "static int \\w+_suspend\\(struct device \\*"},
                     {"root", drivers},
                     {"maxResults", 2000},
                     {"onPartial", ""}},
                    rg + " -n 'static int \\w+_suspend\\(struct device \\*' " + bench::quoted(drivers), runs);
  Runtime::shared().shutdown();
  return 0;
}
