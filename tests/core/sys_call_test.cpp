// System-call failures name the call and what it acted on, and a success hands back what the
// call made.
#include "core/sys_call.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;

TEST(SysCall, FailuresNameTheCallAndThePath) {
  torvanel::testing::TempHome home;
  const fs::path file = home.home() / "file";
  std::ofstream(file) << "x";
  const std::string missing = (home.home() / "missing").string();
  const std::string below_file = (file / "x-XXXXXX").string();
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"open", sys::open(missing, O_RDONLY).error(), "open " + missing + ": No such file or directory (os error 2)"},
      {"chmod", sys::chmod(missing, 0600).error(), "chmod " + missing + ": No such file or directory (os error 2)"},
      {"mkdtemp", sys::mkdtemp(below_file).error(), "mkdtemp " + below_file + ": Not a directory (os error 20)"},
      {"pipe2", sys::pipe2(-1).error(), "pipe2: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(SysCall, ASuccessHandsBackWhatTheCallMade) {
  torvanel::testing::TempHome home;
  auto folder = sys::mkdtemp((home.home() / "t-XXXXXX").string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(folder->filename().string().substr(0, 2), "t-");

  auto created = sys::open(*folder / "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(sys::chmod(*folder / "f", 0600));
  EXPECT_EQ(fs::status(*folder / "f").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto ends = sys::pipe2(O_CLOEXEC);
  ASSERT_TRUE(ends) << ends.error();
  auto& [read_end, write_end] = *ends;
  ASSERT_EQ(::write(write_end.get(), "k", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'k');
}

// A process out of descriptors: the error says which call ran out.
TEST(SysCall, RunningOutOfDescriptorsNamesTheCall) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<UniqueFd> held;
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  Result<std::array<UniqueFd, 2>> last = sys::pipe2(O_CLOEXEC);
  while (last) {
    held.push_back(std::move((*last)[0]));
    held.push_back(std::move((*last)[1]));
    last = sys::pipe2(O_CLOEXEC);
  }
  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(last.error(), "pipe2: Too many open files (os error 24)");
}

}  // namespace
}  // namespace torvanel
