/*
 * Builds the environment report by running the checks one after another and placing their results
 * in one JSON object with a fixed key order. The command goes through doctor_report_from, which
 * turns an exception from the collecting step into a report of the same shape. Both paths end in
 * report(), so a reader of the result finds the same keys either way.
 */
#include "modules/doctor/doctor.hpp"

#include <exception>

#include "core/json_record.hpp"
#include "modules/browser/launch.hpp"
#include "modules/lsp/discovery.hpp"

namespace torvanel::doctor {

namespace {

#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#else
#error "the environment report knows only Linux builds"
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
// Unlike an unsupported system, an unlisted processor does not stop the build; the report just
// says unknown.
constexpr std::string_view kArch = "unknown";
#endif

// No version is read here, so version stays empty and detail carries the browser's display name.
DoctorCheck check_browser() {
  auto browser = browser::detect_chromium_browser();
  if (!browser) return {false, std::nullopt, std::nullopt, "no Chrome/Edge/Chromium browser found"};
  return {true, browser->path.string(), std::nullopt, browser->display_name};
}

ordered_json report(DoctorCheck git, DoctorCheck shell, DoctorCheck node, DoctorCheck bun, DoctorCheck browser) {
  return ordered_json{{"os", kOs},
                      {"arch", kArch},
                      {"git", to_json(git)},
                      {"shell", to_json(shell)},
                      {"node", to_json(node)},
                      {"bun", to_json(bun)},
                      {"browser", to_json(browser)}};
}

}  // namespace

// The table jsonrecord::write works from; path and version are nullable because a check may have
// neither.
constexpr auto json_fields(jsonrecord::Of<DoctorCheck> r) {
  return r.table("DoctorCheck", r.field("found", &DoctorCheck::found), r.nullable("path", &DoctorCheck::path),
                 r.nullable("version", &DoctorCheck::version), r.field("detail", &DoctorCheck::detail));
}

ordered_json to_json(const DoctorCheck& c) { return jsonrecord::write(c); }

// The path is that of the first shell found in table order, while detail names all that were
// found. With only zsh and fish present, path is zsh's and detail is "zsh, fish".
DoctorCheck doctor_check_shells() {
  struct Shell {
    std::string_view program;
    std::string_view label;
  };
  static constexpr Shell kShells[] = {
      {"bash", "bash"}, {"zsh", "zsh"}, {"fish", "fish"}, {"pwsh", "PowerShell 7 (pwsh)"}};
  DoctorCheck check{false, std::nullopt, std::nullopt, "no usable shell found"};
  std::string labels;
  for (const auto& shell : kShells) {
    auto path = lsp::lsp_resolve_executable(shell.program);
    if (!path) continue;
    if (!check.found) check = {true, path->string(), std::nullopt, ""};
    if (!labels.empty()) labels += ", ";
    labels += shell.label;
  }
  // Set after the loop, since the first match clears the "no usable shell found" text.
  if (check.found) check.detail = labels;
  return check;
}

// Named locals fix the order of the probes, which function arguments would not. The limit applies
// to each probe by itself, so at 5 seconds three hanging tools can take about 15.
ordered_json doctor_collect_report(ProbeOptions options) {
  auto git = doctor_probe_version("git", options);
  auto shell = doctor_check_shells();
  auto node = doctor_probe_version("node", options);
  auto bun = doctor_probe_version("bun", options);
  return report(std::move(git), std::move(shell), std::move(node), std::move(bun), check_browser());
}

ordered_json doctor_report_from(const std::function<ordered_json()>& collect) {
  std::string failure;
  try {
    return collect();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // One failure replaces all five checks, even those that had finished, because their results were
  // lost with the exception.
  DoctorCheck failed{false, std::nullopt, std::nullopt, "diagnostics worker failed: " + failure};
  return report(failed, failed, failed, failed, failed);
}

Result<ordered_json> doctor_report(const host::Invocation&) {
  // The lookups search the installed servers' folders under the data folder too.
  if (auto base = lsp::default_app_data_dir()) lsp::lsp_remember_app_dir(*base);
  // The lambda supplies the default options; a std::function without parameters cannot hold
  // doctor_collect_report itself.
  return doctor_report_from([] { return doctor_collect_report(); });
}

}  // namespace torvanel::doctor
