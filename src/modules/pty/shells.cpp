/*
 * Finds the shells on this machine, picks the one a terminal starts by default and sorts a shell
 * into its integration kind. The PATH scan in detect_shells is also the list that
 * resolve_shell_override checks a request against, so a requested shell has to be one the scan
 * finds at that moment. default_shell_path does without the scan and asks the environment, then
 * the account database.
 */
#include "modules/pty/shells.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace torvanel::pty {

namespace fs = std::filesystem;

namespace {

struct Candidate {
  std::string_view name;
  std::string_view program;
  bool integrated;
};

// The array order is the order of the answer. The integrated entries are those whose program
// local_shell_kind maps to a kind, while "sh" maps to None, so a change here needs a matching one
// there.
constexpr Candidate kCandidates[] = {
    {"Bash", "bash", true},       {"Zsh", "zsh", true}, {"Fish", "fish", true},
    {"PowerShell", "pwsh", true}, {"sh", "sh", false},
};

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  // A folder can pass the X_OK test too, hence the demand for a regular file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string account_login_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to report; the fallback covers that.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry. The entry's strings lie in
  // buffer, so the shell is copied out before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
    return {};
  return found->pw_shell;
}

}  // namespace

constexpr auto json_fields(jsonrecord::Of<ShellInfo> r) {
  return r.table("ShellInfo", r.field("name", &ShellInfo::name), r.field("path", &ShellInfo::path),
                 r.field("integrated", &ShellInfo::integrated));
}

ordered_json to_json(const ShellInfo& shell) { return jsonrecord::write(shell); }

std::vector<ShellInfo> detect_shells() {
  std::vector<ShellInfo> shells;
  for (const auto& c : kCandidates) {
    auto path = find_program(c.program);
    if (!path || !is_executable_file(*path)) continue;
    shells.push_back(ShellInfo{std::string(c.name), utf8_lossy(path->string()), c.integrated});
  }
  return shells;
}

fs::path default_shell_path() {
  if (const char* env = std::getenv("SHELL"); env && is_executable_file(env)) return env;
  if (auto login = account_login_shell(); is_executable_file(login)) return login;
  return "/bin/sh";
}

// Gives back the requested spelling, not the canonical one: where /bin links to /usr/bin,
// "/bin/bash" matches a detected "/usr/bin/bash" and stays "/bin/bash".
std::optional<std::string> resolve_shell_override(const std::optional<std::string>& shell) {
  if (!shell) return std::nullopt;
  const std::string wanted(trim_whitespace(*shell));
  if (wanted.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(wanted, ec);
  const bool has_canonical = !ec;
  for (const auto& info : detect_shells()) {
    if (info.path == wanted) return wanted;
    if (!has_canonical) continue;
    std::error_code ec2;
    auto theirs = fs::canonical(info.path, ec2);
    if (!ec2 && theirs == canonical) return wanted;
  }
  log::get("torvanel_lib::modules::pty::shell_init::unix")->warn("ignoring non-enumerated shell override '{}'", wanted);
  return std::nullopt;
}

ShellKind local_shell_kind(const fs::path& shell) {
  const std::string name = ascii_lower(shell.filename().string());
  if (name == "bash") return ShellKind::Bash;
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "fish") return ShellKind::Fish;
  if (name == "pwsh" || name == "powershell") return ShellKind::Powershell;
  return ShellKind::None;
}

// PowerShell has no case here, so "/usr/bin/pwsh" gives None, as does "/bin/Bash".
ShellKind wsl_shell_kind(std::string_view login_shell) {
  auto slash = login_shell.rfind('/');
  std::string_view name = slash == std::string_view::npos ? login_shell : login_shell.substr(slash + 1);
  if (name == "bash") return ShellKind::Bash;
  if (name == "zsh") return ShellKind::Zsh;
  if (name == "fish") return ShellKind::Fish;
  return ShellKind::None;
}

}  // namespace torvanel::pty
