// The version probe of one tool: `<tool> --version`, its first output line, a time limit.
#include <fmt/format.h>

#include "core/process.hpp"
#include "core/text.hpp"
#include "modules/doctor/doctor.hpp"
#include "modules/lsp/discovery.hpp"

namespace torvanel::doctor {

namespace {

DoctorCheck probe_failed(std::string_view name, const std::string& path) {
  return {true, path, std::nullopt, fmt::format("{} found but version probe failed or timed out", name)};
}

std::optional<std::string> version_line(const std::string& output) {
  std::string text = utf8_lossy(output);
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_whitespace(line);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

DoctorCheck doctor_probe_version(std::string_view name, ProbeOptions options) {
  auto resolved = lsp::lsp_resolve_executable(name);
  if (!resolved) return {false, std::nullopt, std::nullopt, fmt::format("{} not found on PATH", name)};
  const std::string path = resolved->string();

  ProcessSpec spec;
  spec.argv = {path, "--version"};
  // The output counts once the tool closed its standard output; whatever still runs at the
  // limit is killed with the tool's process group.
  spec.timeout = options.limit;
  spec.stderr_cap = 0;
  auto run = run_process(spec);
  if (!run || !run->out_closed) return probe_failed(name, path);
  auto version = version_line(run->out);
  if (!version) return probe_failed(name, path);
  return {true, path, *version, *version};
}

}  // namespace torvanel::doctor
