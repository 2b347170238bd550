/*
 * Runs programs inside a WSL distribution through a launcher and reads the default user's home
 * folder that way. wsl_home passes its argument to resolve_wsl_home, which calls run_in_wsl and
 * takes the first line with text from the output. The launcher name is shared by all calls and
 * guarded by a mutex.
 */
#include "modules/pty/wsl.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/wsl.hpp"

namespace torvanel::pty {

namespace {
std::mutex g_launcher_mutex;
std::string g_launcher = "wsl.exe";
}  // namespace

std::string wsl_launcher() {
  std::lock_guard lock(g_launcher_mutex);
  return g_launcher;
}

void set_wsl_launcher(std::string program) {
  std::lock_guard lock(g_launcher_mutex);
  g_launcher = std::move(program);
}

Status validate_wsl_distro_name(std::string_view name) {
  if (workspace::is_safe_wsl_distro_name(name)) return ok();
  return fail(fmt::format("unsafe WSL distro name: {}", name));
}

Result<std::string> run_in_wsl(std::string_view distro, std::string_view program,
                               const std::vector<std::string>& args) {
  TRY_STATUS(validate_wsl_distro_name(distro));
  // One copy serves both the lookup and the start, so a set_wsl_launcher call in between cannot
  // make them differ.
  const std::string launcher = wsl_launcher();
  if (!find_program(launcher)) return fail(std::string(workspace::kWslUnavailable));
  ProcessSpec spec;
  // Each argument stays its own argv element, so no quoting is needed for spaces.
  spec.argv = {launcher, "-d", std::string(distro), "--exec", std::string(program)};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto run = TRY(run_process(spec));
  if (run.exit_code != 0) return fail(std::string(trim_whitespace(decode_process_output(run.err))));
  return decode_process_output(run.out);
}

Result<std::string> resolve_wsl_home(std::string_view distro) {
  // $HOME stays literal until the sh inside the distribution expands it. printf adds no line end.
  auto out = TRY(run_in_wsl(distro, "sh", {"-c", "printf %s \"$HOME\""}));
  std::string home = first_nonempty_line(out, "");
  // A run that succeeds but prints only blanks counts as a failure.
  if (home.empty()) return fail(fmt::format("could not resolve WSL home for {}", distro));
  return home;
}

std::string first_nonempty_line(std::string_view text, std::string_view fallback) {
  for (auto line : split_lines(text)) {
    auto trimmed = trim_whitespace(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

Result<json> wsl_home(const host::Invocation& inv) {
  auto distro = TRY(inv.arg<std::string>("distro"));
  return json(TRY(resolve_wsl_home(distro)));
}

}  // namespace torvanel::pty
