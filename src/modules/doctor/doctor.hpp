#pragma once
// The environment report: what the machine offers the workspace (git, shells, node, bun, a
// Chromium-family browser) and what the program is built for. A missing or misbehaving tool
// never fails the report: each check says what it found.
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/command.hpp"

namespace torvanel::doctor {

struct DoctorCheck {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string detail;
};

// {found, path, version, detail}
ordered_json to_json(const DoctorCheck& check);

struct ProbeOptions {
  // How long a tool may take to print its version and end; it is killed then.
  std::chrono::milliseconds limit{std::chrono::seconds(5)};
};

// Runs `<tool> --version` and reads the first line of what it printed; the output counts
// once the tool closed its standard output.
DoctorCheck doctor_probe_version(std::string_view name, ProbeOptions options = {});

// The shells this machine has (bash, zsh, fish, PowerShell 7), none started.
DoctorCheck doctor_check_shells();

// {os, arch, git, shell, node, bun, browser}, one check after the other.
ordered_json doctor_collect_report(ProbeOptions options = {});

// Runs `collect`; if it fails abnormally, the report still comes back with os and arch and
// every check saying "diagnostics worker failed: <what happened>".
ordered_json doctor_report_from(const std::function<ordered_json()>& collect);

Result<ordered_json> doctor_report(const host::Invocation& inv);

inline constexpr std::array<host::CommandRow, 1> kDoctorCommands{{
    {"doctor_report", host::Placement::Pool, host::answer<doctor_report>},
}};

}  // namespace torvanel::doctor
