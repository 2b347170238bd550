#include <sys/stat.h>

#include "fs_fixture.hpp"
#include "modules/fs/mutate.hpp"
#include "modules/workspace/registry.hpp"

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
  // Copied as a link with the same text; here it still leads to the same file.
  EXPECT_TRUE(stdfs::is_symlink(dir() / "dest/src/link.txt"));
  EXPECT_EQ(stdfs::read_symlink(dir() / "dest/src/link.txt"), "../target.txt");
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
  // A folder holding a link to its own parent: the link is copied as it is, never entered.
  stdfs::create_directories(dir() / "loop/inner");
  spit(dir() / "loop/inner/f.txt", "f");
  stdfs::create_directory_symlink("..", dir() / "loop/inner/up");
  stdfs::create_directory(dir() / "out");
  EXPECT_EQ(call("fs_copy", {{"sources", {at("loop")}}, {"destDir", at("out")}}), json(nullptr));
  EXPECT_EQ(slurp(dir() / "out/loop/inner/f.txt"), "f");
  EXPECT_EQ(stdfs::read_symlink(dir() / "out/loop/inner/up"), "..");

  // A folder copied into its own subfolder: refused before anything is made.
  stdfs::create_directories(dir() / "proj/sub");
  spit(dir() / "proj/a.txt", "a");
  auto into_self = call("fs_copy", {{"sources", {at("proj")}}, {"destDir", at("proj/sub")}});
  ASSERT_FALSE(into_self);
  EXPECT_EQ(into_self.error(), "cannot copy a folder into itself: " + at("proj"));
  EXPECT_TRUE(stdfs::is_empty(dir() / "proj/sub"));

  // ... also when the destination reaches into the source through a link.
  stdfs::create_directory_symlink("proj/sub", dir() / "into-proj");
  auto via_link = call("fs_copy", {{"sources", {at("proj")}}, {"destDir", at("into-proj")}});
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error(), "cannot copy a folder into itself: " + at("proj"));
  EXPECT_TRUE(stdfs::is_empty(dir() / "proj/sub"));

  // A FIFO is not read (it would block).
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  auto fifo = call("fs_copy", {{"sources", {at("fifo")}}, {"destDir", at("out")}});
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "Invalid argument (os error 22)");
}

// Links lead out of the folder the file tree shows: a delete or a copy that follows them
// destroys or duplicates what lies outside.
TEST_F(FsMutateTest, DeleteAndCopyNeverFollowALink) {
  torvanel::testing::TempDir outside;
  stdfs::create_directories(outside.path() / "data");
  spit(outside.path() / "data/keep.txt", "outside");
  spit(outside.path() / "file.txt", "outside file");
  stdfs::create_directories(dir() / "ws");

  // "link/" and "link/." name the link itself: it goes, what it leads to stays.
  for (const std::string suffix : {"/", "/.", "//./"}) {
    SCOPED_TRACE(suffix);
    stdfs::create_directory_symlink(outside.path() / "data", dir() / "ws/link");
    EXPECT_EQ(call("fs_delete", {{"path", at("ws/link") + suffix}}), json(nullptr));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir() / "ws/link")));
    EXPECT_EQ(slurp(outside.path() / "data/keep.txt"), "outside");
  }
  for (const std::string& path : {at("ws/sub/.."), at("ws/..")}) {
    spit(dir() / "ws/kept.txt", "kept");
    auto refused = call("fs_delete", {{"path", path}});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "invalid path: " + path);
    EXPECT_EQ(slurp(dir() / "ws/kept.txt"), "kept");
  }

  // Duplicate copies links as links: nothing of the outside is read.
  stdfs::create_directories(dir() / "ws/pkg");
  stdfs::create_directory_symlink(outside.path() / "data", dir() / "ws/pkg/folder-link");
  stdfs::create_symlink(outside.path() / "file.txt", dir() / "ws/pkg/file-link");
  stdfs::create_symlink("missing", dir() / "ws/pkg/dangling");
  stdfs::create_symlink(outside.path() / "file.txt", dir() / "ws/top-link");
  stdfs::create_directories(dir() / "ws/copies");
  ASSERT_EQ(call("fs_copy", {{"sources", {at("ws/pkg"), at("ws/top-link")}}, {"destDir", at("ws/copies")}}),
            json(nullptr));
  for (const char* name : {"pkg/folder-link", "pkg/file-link", "pkg/dangling", "top-link"}) {
    SCOPED_TRACE(name);
    const stdfs::path copy = dir() / "ws/copies" / name;
    EXPECT_TRUE(stdfs::is_symlink(copy));
    EXPECT_EQ(stdfs::read_symlink(copy), stdfs::read_symlink(dir() / "ws" / name));
  }
  EXPECT_EQ(names_in(outside.path()), (std::set<std::string>{"data", "file.txt"}));
  EXPECT_EQ(names_in(outside.path() / "data"), std::set<std::string>{"keep.txt"});
}

// Inside an authorised workspace, a path whose folder is a link leading out of it is refused,
// whatever it would do; a path outside every workspace is acted on as given.
TEST_F(FsMutateTest, AWorkspacePathThatLeadsOutThroughALinkIsRefused) {
  auto registry = std::make_shared<workspace::WorkspaceRegistry>();
  ASSERT_TRUE(ctx_.states.manage(registry));
  torvanel::testing::TempDir outside;
  spit(outside.path() / "config", "secret");
  stdfs::create_directories(dir() / "ws");
  ASSERT_TRUE(workspace::workspace_registry_register(*registry, dir() / "ws"));
  const std::string ws = stdfs::canonical(dir() / "ws").string();
  stdfs::create_directory_symlink(outside.path(), dir() / "ws/out");
  spit(dir() / "ws/a.txt", "a");

  const std::string leads_out = "refused: " + ws + "/out/config leads outside the workspace " + ws + " through a link";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case refusals[] = {
      {"fs_delete", {{"path", ws + "/out/config"}}, leads_out},
      {"fs_create_file",
       {{"path", ws + "/out/new"}},
       "refused: " + ws + "/out/new leads outside the workspace " + ws + " through a link"},
      {"fs_rename", {{"from", ws + "/out/config"}, {"to", ws + "/b.txt"}}, leads_out},
      {"fs_rename",
       {{"from", ws + "/a.txt"}, {"to", ws + "/out/a.txt"}},
       "refused: " + ws + "/out/a.txt leads outside the workspace " + ws + " through a link"},
  };
  for (const auto& c : refusals) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(names_in(outside.path()), std::set<std::string>{"config"});
  EXPECT_EQ(slurp(dir() / "ws/a.txt"), "a");
  // The link itself is a workspace entry, and the workspace folder's own entries stay usable.
  EXPECT_EQ(call("fs_delete", {{"path", ws + "/out"}}), json(nullptr));
  EXPECT_EQ(call("fs_rename", {{"from", ws + "/a.txt"}, {"to", ws + "/b.txt"}}), json(nullptr));
  EXPECT_EQ(slurp(outside.path() / "config"), "secret");
  // Outside every workspace nothing is refused.
  EXPECT_EQ(call("fs_delete", {{"path", (outside.path() / "config").string()}}), json(nullptr));
}

// A new name is one component without control characters; a failed create leaves nothing.
TEST_F(FsMutateTest, NewNamesAreCheckedAndAFailedCreateLeavesNothing) {
  stdfs::create_directories(dir() / "ws/folder");
  spit(dir() / "ws/folder/a.txt", "a");
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case refusals[] = {
      {"fs_rename",
       {{"from", at("ws/folder/a.txt")}, {"to", at("ws/folder") + "/../moved_out"}},
       "invalid name: \"" + at("ws/folder") + "/../moved_out\" (a path may not step up with \"..\")"},
      {"fs_create_file",
       {{"path", at("ws/line\nbreak")}},
       R"(invalid name: "line\nbreak" (a name may not hold control characters))"},
      {"fs_create_dir",
       {{"path", at("ws/new\tdir/sub")}},
       R"(invalid name: "new\tdir" (a name may not hold control characters))"},
      {"fs_create_dir",
       {{"path", at("ws/a/../b")}},
       "invalid name: \"" + at("ws/a/../b") + "\" (a path may not step up with \"..\")"},
      {"fs_create_file",
       {{"path", at("ws/folder") + "/."}},
       "invalid name: \"" + at("ws/folder") + "/.\" (the path names no new entry)"},
  };
  for (const auto& c : refusals) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(names_in(dir() / "ws"), std::set<std::string>{"folder"});
  EXPECT_EQ(names_in(dir() / "ws/folder"), std::set<std::string>{"a.txt"});
  // An existing folder with an odd name is no new name: creating below it is fine.
  stdfs::create_directory(dir() / "ws/odd\nname");
  EXPECT_EQ(call("fs_create_dir", {{"path", at("ws/odd\nname/sub")}}), json(nullptr));

  // Longer than a path may be: the levels made before the failure are removed again. Long
  // names reach the limit in a few dozen levels, which stays quick under the sanitizers.
  std::string deep = at("ws/deep");
  for (int i = 0; i < 30; ++i) deep += "/" + std::string(200, 'd');
  auto too_deep = call("fs_create_dir", {{"path", deep}});
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "File name too long (os error 36)");
  EXPECT_FALSE(stdfs::exists(dir() / "ws/deep"));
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
