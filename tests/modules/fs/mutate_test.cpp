#include <sys/stat.h>

#include "fs_fixture.hpp"
#include "modules/fs/mutate.hpp"

namespace torvanel::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::FsCommandTest;
using testing::names_in;
using testing::slurp;
using testing::spit;

class FsMutateTest : public FsCommandTest {
 protected:
  FsMutateTest() { EXPECT_TRUE(call("fs_track_start", {{"sessionId", "log"}})); }
  // The change log as (op, path) pairs.
  std::vector<std::pair<std::string, std::string>> changes() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto log = call("fs_track_get_changed", {{"sessionId", "log"}});
    for (const auto& record : log.value()) out.emplace_back(record["op"], record["path"]);
    return out;
  }
  using Changes = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(FsMutateTest, CreateRefusesAnythingThatExists) {
  spit(dir() / "existing.txt", "keep");
  stdfs::create_symlink("nowhere", dir() / "dangling");
  EXPECT_EQ(call("fs_create_file", {{"path", at("new.txt")}}), json(nullptr));
  EXPECT_EQ(slurp(dir() / "new.txt"), "");
  EXPECT_EQ(call("fs_create_dir", {{"path", at("one/two/three")}}), json(nullptr));
  EXPECT_TRUE(stdfs::is_directory(dir() / "one/two/three"));

  struct Case {
    const char* command;
    std::string path;
    std::string error;
  };
  const Case refusals[] = {
      {"fs_create_file", at("existing.txt"), "already exists: " + at("existing.txt")},
      {"fs_create_dir", at("existing.txt"), "already exists: " + at("existing.txt")},
      {"fs_create_dir", at("one/two"), "already exists: " + at("one/two")},
      // A dangling link: creating the file would write where the link points.
      {"fs_create_file", at("dangling"), "already exists: " + at("dangling")},
      {"fs_create_file", at("no/parent.txt"), "No such file or directory (os error 2)"},
      {"fs_create_dir", at("existing.txt/sub"), "Not a directory (os error 20)"},
  };
  for (const auto& c : refusals) {
    auto answer = call(c.command, {{"path", c.path}});
    ASSERT_FALSE(answer) << c.command << " " << c.path;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(slurp(dir() / "existing.txt"), "keep");
  EXPECT_FALSE(stdfs::exists(dir() / "nowhere"));
  // One record per success; the folders created above the deepest are not listed.
  EXPECT_EQ(changes(), (Changes{{"create", at("new.txt")}, {"create", at("one/two/three")}}));
}

TEST_F(FsMutateTest, RenameNeverReplaces) {
  spit(dir() / "a.txt", "a");
  spit(dir() / "b.txt", "b");
  stdfs::create_directories(dir() / "folder/inner");
  stdfs::create_directory(dir() / "other");
  stdfs::create_symlink("nowhere", dir() / "dangling");
  struct Case {
    std::string from, to, error;
  };
  const Case refusals[] = {
      {at("missing"), at("b.txt"), "not found: " + at("missing")},  // `from` is tested first
      {at("a.txt"), at("b.txt"), "already exists: " + at("b.txt")},
      {at("folder"), at("other"), "already exists: " + at("other")},
      // Nothing to follow at `to`, but the link itself would be destroyed.
      {at("a.txt"), at("dangling"), "already exists: " + at("dangling")},
      {at("a.txt"), at("none/a.txt"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : refusals) {
    auto answer = call("fs_rename", {{"from", c.from}, {"to", c.to}});
    ASSERT_FALSE(answer) << c.from << " -> " << c.to;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(slurp(dir() / "a.txt"), "a");
  EXPECT_EQ(slurp(dir() / "b.txt"), "b");
  EXPECT_TRUE(stdfs::is_symlink(dir() / "dangling"));
  EXPECT_TRUE(stdfs::is_directory(dir() / "other"));

  EXPECT_EQ(call("fs_rename", {{"from", at("folder")}, {"to", at("moved")}}), json(nullptr));
  EXPECT_TRUE(stdfs::is_directory(dir() / "moved/inner"));
  EXPECT_EQ(changes(), (Changes{{"rename", at("moved")}}));
}

TEST_F(FsMutateTest, DeleteRemovesTreesAndOnlyTheLinkOfALink) {
  stdfs::create_directories(dir() / "tree/a/b");
  spit(dir() / "tree/a/b/f.txt", "f");
  stdfs::create_directories(dir() / "kept/inside");
  spit(dir() / "kept/inside/k.txt", "k");
  stdfs::create_directory_symlink("kept", dir() / "link-to-kept");
  stdfs::create_directory_symlink("../kept", dir() / "tree/link-inside");  // removed as a link
  spit(dir() / "file.txt", "x");

  EXPECT_EQ(call("fs_delete", {{"path", at("link-to-kept")}}), json(nullptr));
  EXPECT_EQ(call("fs_delete", {{"path", at("tree")}}), json(nullptr));
  EXPECT_EQ(call("fs_delete", {{"path", at("file.txt")}}), json(nullptr));
  EXPECT_EQ(slurp(dir() / "kept/inside/k.txt"), "k");
  EXPECT_EQ(names_in(dir()), std::set<std::string>{"kept"});

  auto missing = call("fs_delete", {{"path", at("missing")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(changes(), (Changes{{"delete", at("link-to-kept")}, {"delete", at("tree")}, {"delete", at("file.txt")}}));
}

TEST_F(FsMutateTest, CopyStopsAtTheFirstProblemAndKeepsWhatWasCopied) {
  stdfs::create_directories(dir() / "src/sub");
  spit(dir() / "src/sub/deep.txt", "deep");
  spit(dir() / "src/top.txt", "top");
  spit(dir() / "target.txt", "through a link");
  stdfs::create_symlink("../target.txt", dir() / "src/link.txt");
  spit(dir() / "second.txt", "second");
  stdfs::create_directory(dir() / "dest");
  spit(dir() / "dest/second.txt", "already here");

  auto partial = call("fs_copy", {{"sources", {at("src"), at("second.txt")}}, {"destDir", at("dest")}});
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error(), "already exists: " + at("dest/second.txt"));
  EXPECT_EQ(slurp(dir() / "dest/src/sub/deep.txt"), "deep");
  EXPECT_EQ(slurp(dir() / "dest/src/top.txt"), "top");
  EXPECT_FALSE(stdfs::is_symlink(dir() / "dest/src/link.txt"));  // links are followed
  EXPECT_EQ(slurp(dir() / "dest/src/link.txt"), "through a link");
  EXPECT_EQ(slurp(dir() / "dest/second.txt"), "already here");

  EXPECT_EQ(call("fs_copy", {{"sources", json::array()}, {"destDir", at("dest")}}), json(nullptr));
  struct Case {
    std::string source, error;
  };
  const Case refusals[] = {
      {"/", "invalid source: /"},
      {at("src") + "/..", "invalid source: " + at("src") + "/.."},
      {"", "invalid source: "},
      {at("missing.txt"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : refusals) {
    auto answer = call("fs_copy", {{"sources", {c.source}}, {"destDir", at("dest")}});
    ASSERT_FALSE(answer) << c.source;
    EXPECT_EQ(answer.error(), c.error);
  }
  // A trailing separator or "." still names the last component.
  EXPECT_EQ(call("fs_copy", {{"sources", {at("src/sub/")}}, {"destDir", at("dest")}}), json(nullptr));
  EXPECT_EQ(slurp(dir() / "dest/sub/deep.txt"), "deep");
  stdfs::create_directory(dir() / "dest2");
  EXPECT_EQ(call("fs_copy", {{"sources", {at("src/sub") + "/."}}, {"destDir", at("dest2")}}), json(nullptr));
  EXPECT_EQ(slurp(dir() / "dest2/sub/deep.txt"), "deep");

  EXPECT_TRUE(changes().empty());  // copies are not recorded
}

TEST_F(FsMutateTest, CopyEndsWithAnErrorInsteadOfDescendingForever) {
  // A folder holding a link to its own parent.
  stdfs::create_directories(dir() / "loop/inner");
  spit(dir() / "loop/inner/f.txt", "f");
  stdfs::create_directory_symlink("..", dir() / "loop/inner/up");
  stdfs::create_directory(dir() / "out");
  auto cycle = call("fs_copy", {{"sources", {at("loop")}}, {"destDir", at("out")}});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "Too many levels of symbolic links (os error 40)");

  // A folder copied into its own subfolder: refused before anything is made.
  stdfs::create_directories(dir() / "proj/sub");
  spit(dir() / "proj/a.txt", "a");
  auto into_self = call("fs_copy", {{"sources", {at("proj")}}, {"destDir", at("proj/sub")}});
  ASSERT_FALSE(into_self);
  EXPECT_EQ(into_self.error(), "cannot copy a folder into itself: " + at("proj"));
  EXPECT_TRUE(stdfs::is_empty(dir() / "proj/sub"));

  // ... also when a link inside the source leads to the destination.
  stdfs::create_directories(dir() / "pkg");
  stdfs::create_directory(dir() / "store");
  stdfs::create_directory_symlink("../store", dir() / "pkg/to-store");
  auto via_link = call("fs_copy", {{"sources", {at("pkg")}}, {"destDir", at("store")}});
  ASSERT_FALSE(via_link);
  EXPECT_TRUE(via_link.error().starts_with("cannot copy a folder into itself: ")) << via_link.error();

  // A FIFO is not read (it would block).
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  auto fifo = call("fs_copy", {{"sources", {at("fifo")}}, {"destDir", at("out")}});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Invalid argument (os error 22)");
}

TEST_F(FsMutateTest, ArgumentsAreReadInOrder) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"fs_rename", json::object(), "command fs_rename missing required key from"},
      {"fs_rename", {{"from", "a"}}, "command fs_rename missing required key to"},
      {"fs_copy", {{"destDir", "d"}}, "command fs_copy missing required key sources"},
      {"fs_copy",
       {{"sources", "a"}, {"destDir", "d"}},
       R"(invalid args `sources` for command `fs_copy`: invalid type: string "a", expected a sequence)"},
      {"fs_delete",
       {{"path", at("x")}, {"workspace", {{"kind", "wsl"}, {"distro", "U"}}}},
       "WSL workspaces are not available on Linux"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
}  // namespace torvanel::fs
