/*
 * Exercises the write, read, folder and rename helpers on real files, each test in its own
 * temporary folder. A test arranges files, links or modes, makes the call, then checks content
 * through slurp, permission bits through mode_of and the folder listing through names_in, where a
 * leftover temporary file would show as an extra name. The umask and the working directory belong
 * to the whole process, so tests that change them put them back before they end. Expected error
 * texts carry Linux error numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::literals;

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string and
// no failure, so an empty result alone does not prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// stat follows symbolic links, so a link gives its target's mode. The mask 07777 drops the file
// type but keeps set-user-ID, set-group-ID and sticky, which the 06755 case needs. If stat fails,
// the test is marked failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Lists one level, hidden names included, so a stray ".tmp" file is seen. The set makes
// comparisons independent of directory order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Sets the process umask for one test and restores it.
class ScopedUmask {
 public:
  // One umask call both sets the new mask and returns the old one. Files that other threads create
  // meanwhile are affected too.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(WriteFileAtomic, NewFileTakesTheUmask) {
  TempDir dir;
  ScopedUmask mask(027);
  const fs::path target = dir.path() / "new.txt";
  // The s suffix keeps the text past the embedded zero byte, and the length takes all of it: 6 + 1
  // + 7 + 1 = 15. A writer that stopped at the zero would leave only "binary".
  const std::string bytes("binary\0content\n"s.data(), 15);
  ASSERT_TRUE(write_file_atomic(target, bytes));
  EXPECT_EQ(slurp(target), bytes);
  // The usual 0666 for a new file, less the mask: 0666 & ~027 = 0640.
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"new.txt"});
}

TEST(WriteFileAtomic, ReplacingKeepsModeAndOwner) {
  TempDir dir;
  ScopedUmask mask(022);
  struct Case {
    mode_t before, after;
  };
  // Set-user-ID and set-group-ID are dropped by a rewrite, as the kernel drops them on write.
  for (const Case c : {Case{0640, 0640}, Case{0755, 0755}, Case{0600, 0600}, Case{06755, 0755}}) {
    // The old content is longer than the new, so a rewrite in place without truncation would leave
    // a tail. chmod ignores the umask and sets the starting mode exactly; a brand-new file would
    // get 0644 under 022, so 0640 or 0600 afterwards must come from the old file.
    const fs::path target = dir.write("kept", "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(mode_of(target), c.after) << std::oct << c.before;
  }
  // Giving a file to another user normally needs root, so other runs skip this part.
  if (::geteuid() == 0) {
    const fs::path target = dir.write("owned", "x");
    ASSERT_EQ(::chown(target.c_str(), 4242, 4343), 0);
    ASSERT_TRUE(write_file_atomic(target, "y"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
  // The loop reuses one name, so a root run leaves "kept" and "owned", another run just "kept".
  // One more would be a leftover temporary file.
  EXPECT_EQ(names_in(dir.path()).size(), ::geteuid() == 0 ? 2u : 1u);
}

TEST(WriteFileAtomic, ModeOptionAppliesToNewAndExistingFiles) {
  TempDir dir;
  // This mask would cut 0660 to 0600, so the first check can tell an exact mode from a masked one.
  ScopedUmask mask(077);
  const fs::path fresh = dir.path() / "secret.json";
  ASSERT_TRUE(write_file_atomic(fresh, "{}", {.mode = 0660}));
  EXPECT_EQ(mode_of(fresh), 0660u);  // the umask does not narrow an explicit mode
  const fs::path wide = dir.write("wide.json", "{}");
  ASSERT_EQ(::chmod(wide.c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomic(wide, "{\"k\":1}", {.mode = 0600}));
  EXPECT_EQ(mode_of(wide), 0600u);
}

TEST(WriteFileAtomic, WritesThroughSymbolicLinks) {
  TempDir dir;
  const fs::path real = dir.write("sub/real.txt", "old");
  fs::create_symlink("sub/real.txt", dir.path() / "link");        // relative to the link's folder
  fs::create_symlink(dir.path() / "link", dir.path() / "link2");  // a chain, absolute
  // Resolution goes from link2 to link to sub/real.txt. A rename onto link2 itself would turn the
  // link into a plain file and leave the real file at "old".
  ASSERT_TRUE(write_file_atomic(dir.path() / "link2", "new"));
  EXPECT_EQ(slurp(real), "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link2"));
  EXPECT_EQ(fs::read_symlink(dir.path() / "link"), "sub/real.txt");
  // The temporary file lived beside the real target, and is gone.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "link2", "sub"}));
  EXPECT_EQ(names_in(dir.path() / "sub"), std::set<std::string>{"real.txt"});
}

TEST(WriteFileAtomic, DanglingLinkCreatesItsTarget) {
  TempDir dir;
  fs::create_directory(dir.path() / "out");
  fs::create_symlink("out/made.txt", dir.path() / "link");
  ASSERT_TRUE(write_file_atomic(dir.path() / "link", "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(slurp(dir.path() / "out/made.txt"), "made");
  EXPECT_EQ(names_in(dir.path() / "out"), std::set<std::string>{"made.txt"});

  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  auto looped = write_file_atomic(dir.path() / "loop-a", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(WriteFileAtomic, MissingFolderFailsUnlessAskedToCreateIt) {
  TempDir dir;
  ScopedUmask mask(022);
  const fs::path target = dir.path() / "a/b/store.json";
  auto missing = write_file_atomic(target, "{}");
  ASSERT_FALSE(missing);
  // The message names the temporary file, which sits in the target's own folder. Only the start is
  // compared, because the rest of that name is not fixed here.
  const std::string prefix = "No such file or directory (os error 2) at path \"" + (dir.path() / "a/b/.tmp").string();
  EXPECT_EQ(missing.error().substr(0, prefix.size()), prefix) << missing.error();
  EXPECT_TRUE(names_in(dir.path()).empty());

  ASSERT_TRUE(write_file_atomic(target, "{}", {.parents = ParentFolders::Create}));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);

  const fs::path private_target = dir.path() / "p/q/store.json";
  ASSERT_TRUE(write_file_atomic(private_target, "{}", {.parents = ParentFolders::CreatePrivate}));
  EXPECT_EQ(mode_of(dir.path() / "p"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "p/q"), 0700u);
}

TEST(WriteFileAtomic, StructuralFailuresLeaveEverythingAsItWas) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder";
  dir.write("folder/inside.txt", "keep");
  auto onto_folder = write_file_atomic(folder, "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(slurp(folder / "inside.txt"), "keep");
  // The temporary file was written, the rename failed, and the file was removed.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"folder"});

  fs::create_directory(dir.path() / "empty");
  EXPECT_FALSE(write_file_atomic(dir.path() / "empty", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "empty"));

  const fs::path file = dir.write("plain", "p");
  auto under_file = write_file_atomic(file / "child", "x", {.parents = ParentFolders::Create});
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("Not a directory (os error 20)")) << under_file.error();
  EXPECT_EQ(slurp(file), "p");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"empty", "folder", "plain"}));
}

TEST(WriteFileAtomic, NeverReplacesWhatIsNotAFile) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link");
  // The second round reaches the same FIFO through a link, so the type check must apply to what
  // the link leads to.
  for (const fs::path& target : {fifo, dir.path() / "link"}) {
    auto written = write_file_atomic(target, "x");
    ASSERT_FALSE(written) << target;
    EXPECT_EQ(written.error(), "not a regular file");
  }
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fifo", "link"}));
}

TEST(CreateFolders, CreatesEveryMissingLevelAndRefusesAFileInThePlace) {
  TempDir dir;
  ScopedUmask mask(022);
  ASSERT_TRUE(create_folders(dir.path() / "a/b/c", 0777));
  EXPECT_EQ(mode_of(dir.path() / "a"), 0755u);
  EXPECT_EQ(mode_of(dir.path() / "a/b/c"), 0755u);
  EXPECT_TRUE(create_folders(dir.path() / "a/b", 0777));  // already there
  ASSERT_TRUE(create_folders(dir.path() / "p/q", 0700));
  EXPECT_EQ(mode_of(dir.path() / "p/q"), 0700u);

  const fs::path file = dir.write("plain", "p");
  // mkdir on an existing file would report "File exists". create_folders gives "Not a directory"
  // instead, the same text as for a path below the file.
  auto onto_file = create_folders(file, 0777);
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error(), "Not a directory (os error 20)");
  auto below_file = create_folders(file / "x", 0777);
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
  EXPECT_EQ(slurp(file), "p");
}

TEST(WriteFileAtomic, PathWithoutParentAndRelativePaths) {
  // This is not the parent_path of fs::path, where "/" is its own parent and "relative.txt" has an
  // empty one: the root is refused here, while the bare name below is written to the current
  // folder.
  EXPECT_EQ(write_file_atomic("", "x").error(), "path has no parent");
  EXPECT_EQ(write_file_atomic("/", "x").error(), "path has no parent");

  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // The result is stored and the folder restored before the assertion, because a failing
  // ASSERT_TRUE returns at once and would leave later tests in the wrong folder.
  const bool written = write_file_atomic("relative.txt", "here").has_value();
  fs::current_path(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(slurp(dir.path() / "relative.txt"), "here");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"relative.txt"});
}

TEST(WriteFileAtomic, LargeContentArrivesWhole) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // Values repeat every 251 bytes (0, 131, 11, ...), which does not line up with power-of-two
  // buffers, so a block lost, repeated or misplaced changes the content. The 7 extra bytes make
  // the last block partial.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const fs::path target = dir.path() / "big.bin";
  ASSERT_TRUE(write_file_atomic(target, big));
  EXPECT_EQ(slurp(target), big);
}

TEST(ReadFileLimited, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer exists: a blocking open or read would hang here.
  EXPECT_EQ(read_file_limited(fifo, 100).error(), "not a regular file");
  EXPECT_EQ(read_file_capped(fifo, 100).error(), "not a regular file");
  EXPECT_EQ(read_file_limited("/dev/zero", 100).error(), "not a regular file");
  EXPECT_EQ(read_file_limited(dir.path(), 100).error(), "not a regular file");
  EXPECT_EQ(read_file_limited(dir.path() / "missing", 100).error(), "No such file or directory (os error 2)");
}

TEST(ReadFileLimited, LimitIsInclusive) {
  TempDir dir;
  const fs::path file = dir.write("ten", "0123456789");
  EXPECT_EQ(read_file_limited(file, 10).value(), "0123456789");
  EXPECT_EQ(read_file_limited(file, 9).error(), "file is larger than 9 bytes");
  EXPECT_EQ(read_file_limited(dir.write("empty", ""), 0).value(), "");

  fs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(read_file_limited(dir.path() / "link", 100).value(), "0123456789");

  struct Case {
    std::size_t limit;
    std::string bytes;
    bool truncated;
  };
  // The file holds 10 bytes: limit 4 gives "0123" and truncated, limit 10 gives all ten without
  // it. The flag means that content was left out, not that the limit was reached.
  for (const auto& c :
       {Case{0, "", true}, Case{4, "0123", true}, Case{10, "0123456789", false}, Case{11, "0123456789", false}}) {
    auto read = read_file_capped(file, c.limit);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bytes, c.bytes) << c.limit;
    EXPECT_EQ(read->truncated, c.truncated) << c.limit;
  }
}

// Callers tell a file over the limit (one that grew since their stat, /proc's size-0 files)
// from one that cannot be read by the kind; the texts stay read_file_limited's.
TEST(ReadFileLimited, KindSaysTooLargeOrUnreadable) {
  TempDir dir;
  const fs::path file = dir.write("ten", "0123456789");
  struct Case {
    fs::path path;
    std::size_t limit;
    LimitedRead kind;
    std::string message;
  };
  for (const auto& c :
       {Case{file, 9, LimitedRead::TooLarge, "file is larger than 9 bytes"},
        Case{"/proc/self/status", 8, LimitedRead::TooLarge, "file is larger than 8 bytes"},
        Case{dir.path(), 100, LimitedRead::Unreadable, "not a regular file"},
        Case{dir.path() / "missing", 100, LimitedRead::Unreadable, "No such file or directory (os error 2)"}}) {
    auto read = read_file_within(c.path, c.limit);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_EQ(read.error().message, c.message) << c.path;
    EXPECT_EQ(read_file_limited(c.path, c.limit).error(), c.message) << c.path;
  }
  EXPECT_EQ(read_file_within(file, 10).value(), "0123456789");
}

TEST(ReadFileLimited, ProcFilesAreBoundedByWhatIsRead) {
  // /proc files are regular and report size 0 while they have content.
  const fs::path status = "/proc/self/status";
  // Confirms the premise: a limit checked against the reported size would let this file through,
  // since 0 is below 8. Bytes must be counted as they are read.
  ASSERT_EQ(fs::file_size(status), 0u);
  auto whole = read_file_limited(status, 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_TRUE(whole->starts_with("Name:")) << *whole;
  EXPECT_EQ(read_file_limited(status, 8).error(), "file is larger than 8 bytes");
  auto head = read_file_capped(status, 5);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->bytes, "Name:");
  EXPECT_TRUE(head->truncated);
}

TEST(RenameNoReplace, RefusesAnExistingTarget) {
  TempDir dir;
  const fs::path from = dir.write("from", "moving");
  const fs::path taken = dir.write("taken", "stays");
  EXPECT_EQ(rename_no_replace(from, taken).error(), "File exists (os error 17)");
  EXPECT_EQ(slurp(from), "moving");
  EXPECT_EQ(slurp(taken), "stays");

  // fs::exists follows the link and would find nothing, so an existence check before a plain
  // rename would overwrite it. The name itself counts as taken.
  fs::create_symlink("nowhere", dir.path() / "dangling");
  EXPECT_EQ(rename_no_replace(from, dir.path() / "dangling").error(), "File exists (os error 17)");

  ASSERT_TRUE(rename_no_replace(from, dir.path() / "free"));
  EXPECT_EQ(slurp(dir.path() / "free"), "moving");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(rename_no_replace(from, dir.path() / "other").error(), "No such file or directory (os error 2)");
}

TEST(QuarantineCorrupt, SetsTheFileAsideUnderATimestampedName) {
  TempDir dir;
  ScopedTestClock clock([] { return std::int64_t{1700000000123}; });
  const fs::path store = dir.write("store.json", "{broken");
  auto moved = quarantine_corrupt(store);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, dir.path() / "store.json.corrupt-1700000000123");
  EXPECT_EQ(slurp(*moved), "{broken");
  EXPECT_FALSE(fs::exists(store));

  // A second damaged file in the same millisecond does not destroy the first copy.
  dir.write("store.json", "[also broken");
  // The frozen clock yields the same name again, so the call is refused and the damaged file stays
  // where it was, still readable.
  EXPECT_EQ(quarantine_corrupt(store).error(), "File exists (os error 17)");
  EXPECT_EQ(slurp(*moved), "{broken");
  EXPECT_EQ(slurp(store), "[also broken");
}

}  // namespace
}  // namespace torvanel
