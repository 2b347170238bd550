// The store lock between processes (one that dies holding it leaves none behind) and the
// stamp that tells a cached copy from a file another process replaced.
#include "core/store_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/atomic_file.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A child process that takes the lock of `file`, says so on a pipe and waits to be killed.
pid_t child_holding(const fs::path& file) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = StoreLock::acquire(file, milliseconds(5000));
    const char byte = lock ? '1' : '0';
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  ::close(ready[0]);
  return pid;
}

TEST(StoreLock, ExcludesAnotherProcessAndDiesWithItsHolder) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "folder" / "store.json";
  const pid_t holder = child_holding(file);
  EXPECT_TRUE(fs::exists(dir.path() / "folder" / "store.json.lock"));

  const auto start = std::chrono::steady_clock::now();
  auto refused = StoreLock::acquire(file, milliseconds(200));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not lock " + file.string() + ": another process held it for 200 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));

  // Killed while holding it: the lock file stays, the lock does not.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  auto taken = StoreLock::acquire(file, milliseconds(1000));
  ASSERT_TRUE(taken) << taken.error();
  // Threads of one process exclude each other too.
  EXPECT_FALSE(StoreLock::acquire(file, milliseconds(20)));
}

TEST(StoreLock, AFolderInTheLockFilesPlace) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "store.json.lock");
  auto refused = StoreLock::acquire(dir.path() / "store.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not lock " + (dir.path() / "store.json").string() + ": "))
      << refused.error();
}

TEST(StoreStamp, SeesReplacedEditedAndVanishedFiles) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "s.json";
  StoreStamp stamp;
  EXPECT_TRUE(stamp.changed(file));  // nothing recorded yet
  stamp.take(file);
  EXPECT_FALSE(stamp.changed(file));  // missing, still missing
  ASSERT_TRUE(write_file_atomic(file, "[1]"));
  EXPECT_TRUE(stamp.changed(file));
  stamp.take(file);
  EXPECT_FALSE(stamp.changed(file));
  // Replaced by a file of the same size: another inode, which the held file keeps from reuse.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(write_file_atomic(file, "[2]"));
    EXPECT_TRUE(stamp.changed(file)) << i;
  }
  stamp.take(file);
  testing::write_text(file, "[30]");  // edited in place
  EXPECT_TRUE(stamp.changed(file));
  stamp.take(file);
  fs::remove(file);
  EXPECT_TRUE(stamp.changed(file));
  stamp.clear();
  EXPECT_TRUE(stamp.changed(file));
}

}  // namespace
}  // namespace torvanel
