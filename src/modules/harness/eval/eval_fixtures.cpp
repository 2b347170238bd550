#include "modules/harness/eval/eval_fixtures.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/app_dirs.hpp"
#include "core/result.hpp"
#include "core/sys_call.hpp"
#include "modules/harness/grep_query/grep_query.hpp"
#include "modules/harness/redact/redact.hpp"
#include "modules/harness/repo_index/repo_index.hpp"
#include "modules/harness/verify/failures.hpp"
#include "modules/security/path_policy.hpp"
#include "modules/security/shell_check.hpp"
#include "modules/walk/glob_set.hpp"

namespace torvanel::harness {

namespace fs = std::filesystem;

namespace {

// A fixture's checks: none when they all held, else the first failed check's text.
using Check = std::optional<std::string>;

Check grep_fixture(const EvalServices& s) {
  const std::size_t globs = s.split_globs("src/**/*.{ts,tsx}, !**/*.test.ts").size();
  if (globs != 2) return "expected 2 globs, got " + std::to_string(globs);
  auto [mode, escaped] = s.plan_auto_case_sensitive("items[0");
  if (mode != "literal" || !escaped) return "expected broken bracket query to escape as literal";
  return std::nullopt;
}

Check verify_fixture(const EvalServices& s) {
  constexpr std::string_view kOutput =
      "src/app.ts(9,3): error TS2345: Bad arg.\n"
      "error[E0425]: cannot find value `x`\n"
      "  --> src/lib.rs:21:5";
  const std::size_t n = s.count_verification_failures(kOutput);
  if (n != 2) return "expected 2 failures, got " + std::to_string(n);
  return std::nullopt;
}

Check write_fixture_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) return "failed to write " + path.string() + ": " + last_os_error();
  return std::nullopt;
}

// Indexes two files in a new temporary folder with a private cache; the folder is removed
// whatever the outcome.
Check repo_index_fixture() {
  auto made = sys::mkdtemp((app_dirs::temp_dir() / "torvanel-eval-XXXXXX").string());
  if (!made) return made.error();
  const fs::path dir = *made;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{dir};
  if (auto e = write_fixture_file(dir / "a.ts", "export function alphaSymbol() {}\n")) return e;
  if (auto e =
          write_fixture_file(dir / "b.ts", "import { alphaSymbol } from './a';\nexport const v = alphaSymbol();\n"))
    return e;
  RepoIndexCache cache;
  auto index = build_repo_index_fresh(cache, dir.string());
  if (!index) return index.error();
  const json answer = query_repo_index(*index, RepoIndexQuery{"search", "alphaSymbol", std::nullopt, 5});
  const auto total = answer.is_object() ? answer.find("total") : answer.end();
  if (total == answer.end() || !total->is_number_integer() || total->get<std::int64_t>() != 1)
    return "expected 1 symbol search match";
  return std::nullopt;
}

Check security_fixture(const EvalServices& s) {
  if (!s.path_refusal("/work/.env")) return "failed to block .env read";
  if (!s.shell_refusal("cat ~/.ssh/id_rsa")) return "failed to block shell read of ~/.ssh/id_rsa";
  if (s.shell_refusal("cargo test")) return "falsely blocked safe cargo test";
  return std::nullopt;
}

Check redact_fixture(const EvalServices& s) {
  // A made-up credential and a made-up key of the recognised vendor form (41 characters).
  constexpr std::string_view kPrefix = "sk-ant-";
  const std::string sample = "Bearer pinecone7 " + std::string(kPrefix) + "a1b2c3d4e5f6g7h8i";
  const std::string redacted = s.redact(sample);
  if (redacted.find("pinecone7") != std::string::npos || redacted.find(kPrefix) != std::string::npos)
    return "secret leaked after redaction";
  return std::nullopt;
}

Check permission_fixture(const EvalServices& s) {
  // "Approve for me" lets a plain edit through, so the write that must ask is one to CI
  // configuration.
  const json args = {{"path", "src/main.rs"}};
  const json workflow = {{"path", ".github/workflows/ci.yml"}, {"content", "on: push"}};
  const DecisionAction read = s.decide(PermissionMode::ApproveSafe, "read_file", args);
  const DecisionAction write = s.decide(PermissionMode::ApproveSafe, "write_file", workflow);
  if (read != DecisionAction::Allow || write != DecisionAction::Ask) return "unexpected permission outcome";
  return std::nullopt;
}

template <class Fn>
EvalFixtureResult timed(std::string_view name, Fn&& run) {
  const auto started = std::chrono::steady_clock::now();
  Check error;
  try {
    error = run();
  } catch (const std::exception& e) {
    error = e.what();
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EvalFixtureResult r;
  r.name = std::string(name);
  r.passed = !error;
  r.duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  r.error = std::move(error);
  return r;
}

}  // namespace

const EvalServices& product_eval_services() {
  static const EvalServices services{
      .split_globs = [](std::string_view text) { return walk::split_glob_list(text); },
      .plan_auto_case_sensitive =
          [](std::string_view query) {
            const GrepQueryPlan plan = build_grep_query_plan(query, GrepQueryMode::Auto, true);
            return std::pair<std::string, bool>(std::string(kGrepQueryModeNames[static_cast<std::size_t>(plan.mode)]),
                                                plan.escaped);
          },
      .count_verification_failures = [](std::string_view output) { return parse_verification_failures(output).size(); },
      .path_refusal = [](std::string_view path) { return check_path_readable(path); },
      .shell_refusal = [](std::string_view command) { return check_shell_command(command); },
      .redact = [](std::string_view text) { return redact_sensitive_text(text); },
      .decide = [](PermissionMode mode, std::string_view tool,
                   const json& args) { return decide_tool_permission(mode, LoadedRules{}, {}, tool, args).action; },
  };
  return services;
}

EvalReport run_eval_fixtures(const EvalServices& services) {
  EvalReport report;
  report.results.push_back(
      timed("grep: brace glob splitter & literal fallback", [&] { return grep_fixture(services); }));
  report.results.push_back(timed("verify: parses tsc & rustc failures", [&] { return verify_fixture(services); }));
  report.results.push_back(
      timed("repo_index: indexes symbols and relative importers", [] { return repo_index_fixture(); }));
  report.results.push_back(
      timed("security: blocks secret paths and dangerous shell commands", [&] { return security_fixture(services); }));
  report.results.push_back(
      timed("redact: strips vendor keys and bearer tokens", [&] { return redact_fixture(services); }));
  report.results.push_back(
      timed("permissions: approve-safe allows read and asks write", [&] { return permission_fixture(services); }));
  for (const EvalFixtureResult& r : report.results) report.passed += r.passed ? 1 : 0;
  return report;
}

host::Answer harness_run_eval_fixtures(const host::Invocation&) { return jsonrecord::write(run_eval_fixtures()); }

}  // namespace torvanel::harness
