// Installing the integration scripts: written only when their text changed.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/atomic_file.hpp"
#include "modules/pty/integration.hpp"
#include "modules/pty/scripts/scripts.hpp"
#include "support/temp_home.hpp"

namespace torvanel::pty {
namespace {

namespace fs = std::filesystem;

// Installs the shell integration scripts into a temporary home and compares the files on disk with
// the expected headers, line ends and text. A TempHome has to exist before an install function
// runs, because the scripts land under that home's cache and config folders. Files come back
// through read, which passes a limit of 1 << 20 and turns a failed read into a marker text, so a
// missing file shows up as a failed comparison.
std::string read(const fs::path& p) { return read_file_limited(p, 1 << 20).value_or("<unreadable>"); }

TEST(Integration, InstallsEveryScriptWhereItsShellReadsIt) {
  testing::TempHome home;
  const fs::path dir = home.home() / ".cache/torvanel/shell-integration";
  // Bash and PowerShell answer with the file to load, zsh with the folder that holds its four
  // files.
  ASSERT_EQ(install_bash_integration(), dir / "bash/bashrc");
  ASSERT_EQ(install_zsh_integration(), dir / "zsh");
  ASSERT_TRUE(install_fish_integration());
  ASSERT_EQ(install_powershell_integration(), dir / "powershell/profile.ps1");

  const std::pair<fs::path, std::string> files[] = {
      {dir / "bash/bashrc", "# torvanel-shell-integration (bash)\n"},
      {dir / "zsh/.zshenv", "# torvanel-shell-integration (zsh .zshenv)\n"},
      {dir / "zsh/.zprofile", "# torvanel-shell-integration (zsh .zprofile)\n"},
      {dir / "zsh/.zshrc", "# torvanel-shell-integration (zsh .zshrc)\n"},
      {dir / "zsh/.zlogin", "# torvanel-shell-integration (zsh .zlogin)\n"},
      {home.config_home() / "fish/conf.d/torvanel.fish", "# torvanel-shell-integration (fish)\n"},
      {dir / "powershell/profile.ps1", "# torvanel-shell-integration (powershell)\r\n"},
  };
  for (const auto& [path, header] : files) {
    const std::string text = read(path);
    // The header includes its line end, so a first line with more text after the closing bracket
    // fails too.
    EXPECT_TRUE(text.starts_with(header)) << path;
    // Only the PowerShell profile has CR LF line ends.
    EXPECT_EQ(text.find('\r') != std::string::npos, path.extension() == ".ps1") << path;
  }
  EXPECT_EQ(read(dir / "bash/bashrc"), scripts::kBashRc);
}

TEST(Integration, AnUnchangedFileIsLeftAloneAndAnEditedOneReplaced) {
  testing::TempHome home;
  const fs::path rc = *install_bash_integration();
  // A rewrite would set the time to about now, so a time still 24 hours back proves that nothing
  // was written.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(rc, old_time);
  ASSERT_TRUE(install_bash_integration());
  EXPECT_EQ(fs::last_write_time(rc), old_time);

  ASSERT_TRUE(write_file_atomic(rc, "# edited by hand\n"));
  ASSERT_TRUE(install_bash_integration());
  EXPECT_EQ(read(rc), scripts::kBashRc);
}

TEST(Integration, FailuresNameWhatCouldNotBeWritten) {
  testing::TempHome home;
  const fs::path dir = home.home() / ".cache/torvanel/shell-integration";
  // This also creates the shell-integration folder, which the zsh half below needs as the parent
  // of its blocking file.
  fs::create_directories(dir / "bash/bashrc");  // a folder where the file belongs
  EXPECT_EQ(install_bash_integration().error(),
            "write " + (dir / "bash/bashrc").string() + ": Is a directory (os error 21)");

  ASSERT_TRUE(write_file_atomic(dir / "zsh", "not a folder"));
  EXPECT_EQ(install_zsh_integration().error(), "create " + (dir / "zsh").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace torvanel::pty
