/*
 * Gives tests scratch folders and environment variables that are put back afterwards. TempHome
 * joins the two: its folder is made first, its ScopedEnv members then point HOME and the XDG
 * variables into it, and at the end the variables are restored before the folder is deleted. The
 * environment belongs to the whole process, so overlapping ScopedEnv objects for one name must be
 * destroyed in reverse order.
 */
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <stdexcept>

#include "core/process.hpp"

namespace torvanel::testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  // Plain reads: a file of /proc whose process ends meanwhile fails its read with ESRCH, which
  // a file stream would throw; here it ends the text.
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// An empty stat counts as gone; one that does not parse counts as still running.
bool process_ended(int pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto parsed = parse_proc_stat(stat);
  return parsed && !is_alive(*parsed);
}

void write_text(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (fs::temp_directory_path() / "torvanel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary path, so it matches the resolved paths that programs
  // report.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Stays empty when the variable was not set, which tells the destructor to unset it.
  if (const char* old = ::getenv(name_.c_str())) previous_ = old;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_) ::setenv(name_.c_str(), previous_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

TempHome::TempHome()
    : home_("HOME", dir_.path().string()),
      data_("XDG_DATA_HOME", (dir_.path() / ".local/share").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / ".config").string()),
      cache_("XDG_CACHE_HOME", (dir_.path() / ".cache").string()),
      state_("XDG_STATE_HOME", (dir_.path() / ".local/state").string()),
      runtime_("XDG_RUNTIME_DIR", std::nullopt) {
  for (auto sub : {".local/share", ".config", ".cache", ".local/state"}) fs::create_directories(dir_.path() / sub);
}

}  // namespace torvanel::testing
