#pragma once
// A temporary HOME with its own XDG folders, set for the test's lifetime and restored after,
// so nothing a test runs reads or writes the real home.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace torvanel::testing {

// A fresh, empty folder removed (recursively) at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to path()/relative, creating parent folders.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read), and a file written with its missing
// parent folders.
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& bytes);

// True once the process is gone or a zombie. An orphan's zombie stays until the container's
// first process reaps it, which here takes up to about two seconds: it runs nothing meanwhile.
bool process_ended(int pid);

// Sets one environment variable (or unsets it with nullopt) and restores it at destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class TempHome {
 public:
  TempHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_home() const { return home() / ".local/share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, config_, cache_, state_, runtime_;
};

}  // namespace torvanel::testing
