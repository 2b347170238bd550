// Path arguments holding a NUL byte, through torvanel-call's dispatcher: the system would cut
// such a path at the NUL and act on another file ("a\0.txt" is "a"), so every command refuses
// it before touching anything.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;
using testing::built_program;
using testing::run_program;

// Sends a batch of requests to one torvanel-call process as JSON lines and checks each answer by
// its id, with the workspace recorded before and after the run. A snapshot holds the sorted names,
// the bytes of "a" and two modification times, so a change shows even when a file ends up with the
// same bytes. The order matters: the fixture is written first, then the first snapshot, the run
// and the second snapshot.
struct Snapshot {
  std::vector<std::string> names;
  std::string a_content;
  struct timespec a_mtime {};
  struct timespec folder_mtime {};
};

// The names are sorted because directory iteration has no fixed order, and two equal trees must
// give equal lists. The folder's own time moves when an entry directly in it is added, removed or
// renamed, so a file made and deleted again still leaves a trace.
Snapshot snapshot(const fs::path& ws) {
  Snapshot s;
  for (const auto& entry : fs::recursive_directory_iterator(ws)) s.names.push_back(entry.path().string());
  std::sort(s.names.begin(), s.names.end());
  std::ifstream in(ws / "a", std::ios::binary);
  s.a_content.assign(std::istreambuf_iterator<char>(in), {});
  struct stat st {};
  ::stat((ws / "a").c_str(), &st);
  s.a_mtime = st.st_mtim;
  ::stat(ws.c_str(), &st);
  s.folder_mtime = st.st_mtim;
  return s;
}

bool same_time(const struct timespec& x, const struct timespec& y) {
  return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

TEST(PathArguments, ANulByteIsRefusedByEveryCommandBeforeAnythingIsTouched) {
  testing::TempHome home;
  testing::TempDir dir;
  const fs::path ws = dir.path() / "ws";
  fs::create_directories(ws / "sub");
  dir.write("ws/a", "keep");
  const std::string w = ws.string();
  // The explicit length keeps the bytes after the NUL: without it the string constructor would
  // stop there and append nothing. Here 5 is the NUL plus the four characters of "/etc".
  const std::string cut = w + std::string("\0/etc", 5);      // the folder, then a NUL
  const std::string a_nul = w + std::string("/a\0.txt", 7);  // names "a" once cut
  const std::string b_nul = w + std::string("/b\0c", 4);     // names "b" once cut

  struct Case {
    std::string command;
    json args;
    std::string key;  // the argument the error names
  };
  // Reads and deletes aim at "a", which exists, so a cut path would succeed and show. Writes aim
  // at "b", which does not exist, so a cut path would leave a new entry. The two "touch b"
  // commands would likewise make "b" in the workspace if their folder were cut.
  const std::vector<Case> cases = {
      {"fs_read_file", {{"path", a_nul}}, "path"},
      {"fs_read_file_bytes", {{"path", a_nul}}, "path"},
      {"fs_stat", {{"path", a_nul}}, "path"},
      {"fs_canonicalize", {{"path", a_nul}}, "path"},
      {"fs_write_file", {{"path", b_nul}, {"content", "x"}}, "path"},
      {"fs_create_file", {{"path", b_nul}}, "path"},
      {"fs_create_dir", {{"path", b_nul}}, "path"},
      {"fs_delete", {{"path", a_nul}}, "path"},
      {"fs_rename", {{"from", a_nul}, {"to", w + "/b"}}, "from"},
      {"fs_rename", {{"from", w + "/a"}, {"to", b_nul}}, "to"},
      {"fs_copy", {{"sources", {w + "/a", a_nul}}, {"destDir", w + "/sub"}}, "sources"},
      {"fs_copy", {{"sources", {w + "/a"}}, {"destDir", cut}}, "destDir"},
      {"fs_read_dir", {{"path", cut}, {"showHidden", true}}, "path"},
      {"list_subdirs", {{"path", cut}}, "path"},
      {"fs_watch_add", {{"paths", {cut}}}, "paths"},
      {"fs_search", {{"root", cut}, {"query", "a"}}, "root"},
      {"fs_list_files", {{"root", cut}}, "root"},
      {"fs_grep", {{"root", cut}, {"pattern", "keep"}}, "root"},
      {"fs_glob", {{"root", cut}, {"pattern", "*"}}, "root"},
      {"skills_discover", {{"workspace", cut}}, "workspace"},
      {"workspace_authorize", {{"path", cut}}, "path"},
      {"shell_run_command", {{"command", "touch b"}, {"cwd", cut}}, "cwd"},
      {"shell_bg_spawn", {{"command", "touch b"}, {"cwd", cut}}, "cwd"},
      {"shell_session_open", {{"cwd", cut}}, "cwd"},
      {"pty_open", {{"cols", 80}, {"rows", 24}, {"cwd", cut}}, "cwd"},
      {"git_status", {{"repoRoot", cut}}, "repoRoot"},
  };

  // The folder is authorised first, so a cut path would pass every other check.
  std::string input = json{{"id", 0}, {"command", "workspace_authorize"}, {"args", {{"path", w}}}}.dump() + "\n";
  // Case i gets id i + 1, since 0 belongs to the authorisation. The 26 cases use ids 1 to 26, well
  // clear of 1000. The dump writes a NUL as an escape, so each request stays on one line.
  for (std::size_t i = 0; i < cases.size(); ++i)
    input += json{{"id", i + 1}, {"command", cases[i].command}, {"args", cases[i].args}}.dump() + "\n";
  // The same read without the NUL succeeds: only the byte is refused.
  input += json{{"id", 1000}, {"command", "fs_read_file"}, {"args", {{"path", w + "/a"}}}}.dump() + "\n";

  const Snapshot before = snapshot(ws);
  auto run = run_program({built_program("torvanel-call"), "--idle-ms", "300", "--stdio"}, input);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Answers are looked up by id, so the test does not depend on the order in which they come back.
  std::map<std::int64_t, json> by_id;
  std::size_t start = 0;
  while (start < run.out.size()) {
    const auto end = run.out.find('\n', start);
    auto line = parse_json(run.out.substr(start, end - start));
    ASSERT_TRUE(line) << run.out.substr(start, end - start);
    by_id[(*line)["id"].get<std::int64_t>()] = *line;
    start = end + 1;
  }
  EXPECT_TRUE(by_id[0].contains("result")) << by_id[0];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The whole object is compared, so an extra field or a result beside the error fails too. For
    // the first case the text is "invalid args `path` for command `fs_read_file`: a path must not
    // contain a NUL byte".
    EXPECT_EQ(by_id[static_cast<std::int64_t>(i + 1)],
              (json{{"id", i + 1},
                    {"error", "invalid args `" + c.key + "` for command `" + c.command +
                                  "`: a path must not contain a NUL byte"}}))
        << c.command;
  }
  EXPECT_EQ(by_id[1000]["result"]["content"], "keep");

  const Snapshot after = snapshot(ws);
  EXPECT_EQ(after.names, before.names);
  EXPECT_EQ(after.a_content, "keep");
  // Equal times rule out a rewrite of "a" with the same bytes, which the content check above would
  // miss.
  EXPECT_TRUE(same_time(after.a_mtime, before.a_mtime));
  EXPECT_TRUE(same_time(after.folder_mtime, before.folder_mtime));
  EXPECT_FALSE(fs::exists(ws / "b"));
}

}  // namespace
}  // namespace torvanel
