// The 50,000 boundaries on a real tree: entries of one walk (the root and folders included)
// for the file search, the listing and the glob search; files searched for the content
// search, whose counter passes the cap before it stops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "search_fixture.hpp"

namespace torvanel::fs::testing {
namespace {

class SearchCapsTest : public SearchCommandTest {
 protected:
  // `count` empty files spread over 50 folders below the root's folder "t".
  void files(int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string dir = root() + "/t/d" + std::to_string(i % 50);
      if (i < 50) std::filesystem::create_directories(dir);
      const std::string path = dir + "/f" + std::to_string(i) + ".rs";
      const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  std::string walk_root() const { return root() + "/t"; }
  bool search_truncated() { return ok("fs_search", {{"root", walk_root()}, {"query", "zzz"}})["truncated"]; }
  bool glob_truncated() { return ok("fs_glob", {{"root", walk_root()}, {"pattern", "*.zz"}})["truncated"]; }
  ordered_json grep() {
    std::uint64_t id = 0;
    return ok("fs_grep", {{"root", walk_root()}, {"pattern", "zzz"}, {"onPartial", channel(id)}});
  }
};

TEST_F(SearchCapsTest, FiftyThousandEntriesOrFiles) {
  // Below the root: 50 folders and 49,949 files, so 49,999 entries, and 50,000 with the root.
  files(0, 49'949);
  EXPECT_FALSE(search_truncated());
  EXPECT_FALSE(glob_truncated());
  auto listed = ok("fs_list_files", {{"root", walk_root()}, {"limit", 10000}});
  EXPECT_EQ(listed["truncated"], true);  // the limit, not the cap

  files(49'949, 49'950);  // one entry more
  EXPECT_TRUE(search_truncated());
  EXPECT_TRUE(glob_truncated());

  // The content search counts files only: 50,000 are all searched.
  files(49'950, 50'000);
  auto answer = grep();
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["files_scanned"], 50'000);
  files(50'000, 50'001);
  answer = grep();
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_GE(answer["files_scanned"].get<std::uint64_t>(), 50'001u);
}

}  // namespace
}  // namespace torvanel::fs::testing
