// The tool call gate's costs, each beside a yardstick in the same run:
//   - redacting a 4 MiB mixed log (prose, key=value lines, URLs, vendor keys, coloured lines)
//     against `rg -c` for the vendor-prefix alternation on the same file (target: at least
//     half of rg's MB/s);
//   - one gate call with a small result against a bare dispatch of the same tool (target: under
//     1 ms added per call).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_timing.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/harness/tools/gate.hpp"

namespace {

namespace fs = std::filesystem;
using namespace torvanel;
using torvanel::bench::Clock;

std::string mixed_log(std::size_t bytes) {
  const char* lines[] = {
      "2026-01-01T10:00:00Z INFO starting worker pool with 8 threads and a queue of 1024 jobs\n",
      "\x1b[32mPASS\x1b[0m tests/unit/parser.test.ts (12 ms)\n",
      "export DB_HOST=db.internal DB_PORT=5432 DB_PASS=correct-horse-battery\n",
      "GET https://api.example.com/v1/items?page=2&access_token=abcdef0123456789 200\n",
      "using key sk-proj-ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 for the request\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl\n",
      "    at Object.<anonymous> (/home/user/project/src/index.js:42:13)\n",
      "warning: unused variable `result` in function handle_request at line 88\n",
  };
  std::string out;
  out.reserve(bytes + 128);
  for (std::size_t i = 0; out.size() < bytes; ++i) out += lines[i % std::size(lines)];
  return out;
}

void redaction(const fs::path& dir) {
  const std::string log = mixed_log(4u << 20);
  const fs::path file = dir / "mixed.log";
  std::ofstream(file, std::ios::binary) << log;
  const double mb = static_cast<double>(log.size()) / (1024.0 * 1024.0);
  std::vector<double> ours, rg;
  std::size_t kept = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    kept += harness::redact_command_output(log).size();
    ours.push_back(bench::ms_since(start));
    start = Clock::now();
    bench::setup(
        "rg -c 'sk-ant-|sk-proj-|sk-|ghp_|gho_|ghu_|ghs_|ghr_|github_pat_|AIza|xoxb-|xoxp-|xoxa-|xoxr-|"
        "sk_live_|rk_live_|AKIA|ASIA' " +
        bench::quoted(file) + " > /dev/null");
    rg.push_back(bench::ms_since(start));
  }
  const double our_rate = mb / (bench::median(ours) / 1000.0), rg_rate = mb / (bench::median(rg) / 1000.0);
  std::printf("redaction: %.1f MiB in %.1f ms (%.0f MB/s); rg -c %.1f ms (%.0f MB/s); ratio %.2f (%zu)\n", mb,
              bench::median(ours), our_rate, bench::median(rg), rg_rate, our_rate / rg_rate, kept % 10);
}

harness::ToolExecutionResult small_tool(const harness::ToolCall&, harness::ToolCallContext&) {
  return harness::tool_success(json{{"content", "hello from a small file\n"}, {"lines", 1}});
}

constexpr std::array kRoutes = {harness::tool_route("read_file", &small_tool)};
const harness::ToolTable kTable{kRoutes, nullptr};

void gate(const fs::path& dir) {
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  constexpr int kCalls = 20'000;
  harness::ToolCallContext ctx;
  ctx.session_id = "bench";
  ctx.permission_mode = harness::PermissionMode::Full;
  harness::ToolGateSeams seams;
  seams.table = &kTable;
  auto start = Clock::now();
  for (int i = 0; i < kCalls; ++i)
    (void)harness::dispatch_tool(kTable, "c", "read_file", {{"path", "a.txt"}}, ctx, Clock::now());
  const double bare = bench::ms_since(start);
  start = Clock::now();
  for (int i = 0; i < kCalls; ++i)
    (void)harness::execute_tool_call("c", "read_file", {{"path", std::to_string(i % 2)}}, ctx, seams);
  const double gated = bench::ms_since(start);
  std::printf("gate: %d calls %.0f ms; bare dispatch %.0f ms; %.1f us added per call\n", kCalls, gated, bare,
              (gated - bare) * 1000.0 / kCalls);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "torvanel-gate-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  redaction(dir);
  gate(dir);
  fs::remove_all(dir);
  return 0;
}
