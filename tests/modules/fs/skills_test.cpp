// Skill discovery: the folder precedence, what counts as a skill, and the front matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/fs/skills.hpp"
#include "search_fixture.hpp"

namespace torvanel::fs::testing {
namespace {

namespace stdfs = std::filesystem;

Skill parsed(const std::string& text) {
  // Id and name start as "folder", so a row expecting that name says that the front matter left it
  // alone.
  Skill s{.id = "folder", .name = "folder"};
  apply_front_matter(text, s);
  return s;
}

// The block counts only if the first line is exactly three hyphens, after an optional byte order
// mark, and a closing line follows. The closing line may have blanks around it, and lines may end
// in CR LF. Without a closing line nothing is applied, not even the keys already read.
TEST(SkillFrontMatter, Table) {
  struct Case {
    std::string text;
    std::string name, description;
    // Tools can come from the key's own line, split at commas, and from "- " items below it. Items
    // before the key are dropped, but one after a different key still counts, which is how "Write"
    // gets in after "name: n". Quotes come off before the split, so "A, B" in quotes gives two
    // tools, while the blanks inside ' x ' survive. Empty items add nothing.
    std::vector<std::string> tools;
    // "YES" and "true" switch this on, "on" does not. Both spellings of the key set the same field
    // and the later line wins: true followed by 0 ends as false.
    bool disabled;
  };
  // An empty quoted name keeps the fallback, and keys are matched by case, so "Name" is ignored
  // like the unknown "url".
  const std::vector<Case> cases = {
      {"# no front matter\nname: x\n", "folder", "", {}, false},
      {"--- \nname: x\n---\n", "folder", "", {}, false},  // a blank after the opening hyphens
      {"---\nname: x\ndescription: never closed\n", "folder", "", {}, false},
      {"---\nname: \"\"\n---\n", "folder", "", {}, false},
      {"---\nname: 'Quoted'\ndescription: \"Says hi\"\n---\nbody: ignored\n", "Quoted", "Says hi", {}, false},
      {"---\r\nname: Crlf\r\ndescription:  spaced  \r\n  ---  \r\nname: later\r\n", "Crlf", "spaced", {}, false},
      {"\xEF\xBB\xBF---\nname: Bom\n---\n", "Bom", "", {}, false},
      {"---\n- early\nallowed-tools: Read, Grep ,\n- Bash\n- \"Edit\"\nname: n\n- Write\n---\n",
       "n",
       "",
       {"Read", "Grep", "Bash", "Edit", "Write"},
       false},
      {"---\nallowed_tools:\n  - ' x '\n-\n- \n---\n", "folder", "", {" x "}, false},
      {"---\nallowed-tools: \"A, B\"\n---\n", "folder", "", {"A", "B"}, false},
      {"---\ndisable_model_invocation: YES\n---\n", "folder", "", {}, true},
      {"---\ndisable-model-invocation: on\n---\n", "folder", "", {}, false},
      {"---\ndisable-model-invocation: true\ndisable_model_invocation: 0\n---\n", "folder", "", {}, false},
      {"---\nName: upper\nurl: http://x\n---\n", "folder", "", {}, false},
  };
  for (const auto& c : cases) {
    const Skill s = parsed(c.text);
    EXPECT_EQ(s.name, c.name) << c.text;
    EXPECT_EQ(s.description, c.description) << c.text;
    EXPECT_EQ(s.allowed_tools, c.tools) << c.text;
    EXPECT_EQ(s.disable_model_invocation, c.disabled) << c.text;
  }
}

class SkillsTest : public SearchCommandTest {
 protected:
  // The last part of `rel` becomes the skill's id. Binary mode writes the bytes unchanged, which
  // the text that is not UTF-8 relies on.
  void skill(const stdfs::path& base, const std::string& rel, const std::string& content) const {
    stdfs::create_directories(base / rel);
    std::ofstream(base / rel / "SKILL.md", std::ios::binary) << content;
  }
  ordered_json discover(json args) { return ok("skills_discover", std::move(args)); }
};

TEST_F(SkillsTest, FolderPrecedenceFirstFoundWins) {
  const stdfs::path ws = dir_.path(), home = home_.home();
  skill(ws, ".agents/skills/shared", "---\nname: From workspace\n---\nbody");
  skill(home, ".claude/skills/shared", "---\nname: From home\n---\n");
  skill(ws, "skills/second", "plain");
  skill(ws, ".torvanel/skills/third", "plain");
  skill(home, ".agents/skills/g1", "plain");
  skill(home, ".cursor/skills/g3", "plain");
  skill(home, ".config/torvanel/skills/g4", "plain");
  // A lone 0xE9 byte at the end is not valid UTF-8, and this skill is missing from the expected
  // ids.
  skill(ws, "skills/latin1", "caf\xE9");
  // Neither a folder named SKILL.md nor a loose file beside the skill folders makes a skill.
  stdfs::create_directories(ws / "skills/folder-not-file/SKILL.md");
  std::ofstream(ws / "skills/loose-file") << "x";
  // The link is a skill of its own with the id "linked", although it leads to the folder that is
  // also found as "second".
  stdfs::create_directory_symlink(ws / "skills/second", ws / ".agents/skills/linked");

  auto answer = discover({{"workspace", ws.string()}});
  std::vector<std::string> order;
  std::map<std::string, ordered_json> by_id;
  for (const auto& s : answer) {
    order.push_back(s["id"]);
    by_id[s["id"]] = s;
  }
  // Within a folder the file system decides the order; across folders the table does.
  auto position = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            (std::set<std::string>{"shared", "linked", "second", "third", "g1", "g3", "g4"}));
  // The set above hides repeats; the count shows that "shared", present in both workspace and
  // home, is answered once.
  EXPECT_EQ(order.size(), 7u);
  // These two lie in the same folder and may come in either order, so the later of them is
  // compared with the next folder's skill.
  EXPECT_LT(std::max(position("shared"), position("linked")), position("second"));
  EXPECT_LT(position("second"), position("third"));
  EXPECT_LT(position("third"), position("g1"));
  EXPECT_LT(position("g1"), position("g3"));
  EXPECT_LT(position("g3"), position("g4"));

  const auto& shared = by_id["shared"];
  // Comparing text pins the key order too. The content is the whole file, front matter included,
  // and a missing description is an empty string.
  EXPECT_EQ(shared.dump(), ordered_json({{"id", "shared"},
                                         {"name", "From workspace"},
                                         {"description", ""},
                                         {"path", (ws / ".agents/skills/shared/SKILL.md").string()},
                                         {"content", "---\nname: From workspace\n---\nbody"},
                                         {"disableModelInvocation", false},
                                         {"allowedTools", json::array()},
                                         {"scope", "workspace"},
                                         {"source", ".agents/skills"}})
                               .dump());
  EXPECT_EQ(by_id["g4"]["scope"], "global");
  // The source is given relative to the home folder, while the path is complete.
  EXPECT_EQ(by_id["g4"]["source"], ".config/torvanel/skills");
  EXPECT_EQ(by_id["g4"]["path"], (home / ".config/torvanel/skills/g4/SKILL.md").string());
}

TEST_F(SkillsTest, WithoutAWorkspaceOnlyTheHomeFoldersAndAnEmptyOneMeansTheCurrentFolder) {
  skill(dir_.path(), ".agents/skills/ws", "plain");
  skill(home_.home(), ".agents/skills/mine", "plain");
  auto ids = [](const ordered_json& answer) {
    std::vector<std::string> out;
    for (const auto& s : answer) out.push_back(s["id"]);
    return out;
  };
  EXPECT_EQ(ids(discover(json::object())), std::vector<std::string>{"mine"});
  // A null workspace is treated like a missing key; only the empty string selects the current
  // folder.
  EXPECT_EQ(ids(discover({{"workspace", nullptr}})), std::vector<std::string>{"mine"});

  const stdfs::path previous = stdfs::current_path();
  stdfs::current_path(dir_.path());
  auto here = discover({{"workspace", ""}});
  // The current folder belongs to the whole process, so it is put back before anything else runs.
  stdfs::current_path(previous);
  EXPECT_EQ(ids(here), (std::vector<std::string>{"ws", "mine"}));
  // With an empty workspace the path stays relative, so it is valid only from that current folder.
  EXPECT_EQ(here[0]["path"], ".agents/skills/ws/SKILL.md");
}

}  // namespace
}  // namespace torvanel::fs::testing
