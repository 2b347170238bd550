// The external-agent list as the page calls it: the built-in agent, saving, switching and
// removing with the exact file bytes and modes, damaged files kept aside, the registry before
// its path is known, permission answers, folder names, and the turn request's reader; and two
// calls through torvanel-call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/app_dirs.hpp"
#include "core/atomic_file.hpp"
#include "modules/acp/area.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::acp {
namespace {

namespace fs = std::filesystem;

// Gives the four fields that the save command requires; args, env and builtin are left out, so an
// entry saved from here also relies on the defaults being filled in.
json entry(std::string id, std::string name, std::string command = "agent-bin") {
  return {{"id", std::move(id)}, {"name", std::move(name)}, {"description", "d"}, {"command", std::move(command)}};
}

// Dereferences the result unchecked, so the file must exist and fit the limit of 1 << 20, which is
// 1,048,576 bytes.
std::string read_bytes(const fs::path& path) { return *read_file_limited(path, 1 << 20); }

// Tells a replaced file from an untouched one when the bytes are equal, since a file renamed into
// place brings its own inode. A failed stat gives 0.
std::uintmax_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. The
// struct starts zeroed, so a missing path gives 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Every entry name in the folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  // With an error code the iterator over a missing folder is simply at its end, so the answer is
  // an empty set and not an exception.
  std::error_code ec;
  // The stores' lock files are not listed.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() != ".lock") out.insert(e.path().filename().string());
  return out;
}

// The commands called through the table run inside the test program, so the built-in agent's
// command is expected to be this program's own path.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The registry is held here and also managed by the context, so a test can mix commands and direct
// registry calls on one object. The home is declared first: it is built before the context and the
// registry and destroyed after them.
struct AgentList : ::testing::Test {
  testing::TempHome home;
  host::AppContext ctx;
  std::shared_ptr<AcpRegistry> registry = acp_registry_new();
  static constexpr auto kRows = commands();
  AgentList() { EXPECT_TRUE(ctx.states.manage(registry)); }

  // Worked out at each call and not stored, so the path follows a home made later in the test, as
  // the damaged-file tests need when each case brings its own.
  static fs::path folder() { return app_dirs::data_dir() / "harness"; }
  static fs::path agents_file() { return folder() / "acp_agents.json"; }
  static fs::path disabled_file() { return folder() / "acp_disabled.json"; }

  // Hands back the raw result, for tests that expect a refusal and compare its error text.
  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kRows, name, std::move(args), ctx);
  }
  // For calls that must succeed. A failure is recorded without stopping the test, and a null value
  // is returned in place of the answer.
  json ok(std::string_view name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  json save(json e) { return ok("acp_save_agent", {{"entry", std::move(e)}}); }
  json set_enabled(std::string id, bool enabled) {
    return ok("acp_set_agent_enabled", {{"agentId", std::move(id)}, {"enabled", enabled}});
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well as the
  // contents.
  std::vector<std::string> listed(std::string_view key = "name") {
    std::vector<std::string> out;
    for (const auto& item : ok("acp_list_agents")) out.push_back(item[std::string(key)]);
    return out;
  }
  // Writes past the registry, replacing what the file held. The stream is a temporary, closed at
  // the end of the statement, so a command called next reads the full bytes.
  void plant(std::string_view relative, std::string_view bytes) {
    fs::create_directories(folder());
    std::ofstream(folder() / relative, std::ios::binary) << bytes;
  }
};

// A home and a registry of their own, for one case of a table.
struct Fresh {
  testing::TempHome home;
  host::AppContext ctx;
  // No handle to the registry is kept, so a case reaches it through commands run with this
  // context.
  Fresh() { EXPECT_TRUE(ctx.states.manage(acp_registry_new())); }
};

// The ordered type keeps keys in the order they were added, where plain json sorts them, so
// comparing this vector checks the field order too.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(AgentList, WithNoFilesListsOnlyTheBuiltinAgentAndWritesNothing) {
  auto answer = testing::call_command_ordered(kRows, "acp_list_agents", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  const auto& self = (*answer)[0];
  EXPECT_EQ(keys_of(self),
            (std::vector<std::string>{"id", "name", "description", "command", "args", "env", "builtin", "enabled"}));
  EXPECT_EQ(self["id"], "torvanel-self");
  EXPECT_EQ(self["name"], "Torvanel Self ACP");
  EXPECT_EQ(self["description"], "Built-in Torvanel headless JSON-RPC ACP agent (--acp).");
  EXPECT_EQ(self["command"], self_path());
  EXPECT_EQ(self["args"], ordered_json::array({"--acp"}));
  EXPECT_EQ(self["env"], ordered_json::object());
  EXPECT_EQ(self["builtin"], true);
  EXPECT_EQ(self["enabled"], true);
  // Listing must not even create the folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(AgentList, ListsByNameInByteOrder) {
  save(entry("lower", "alpha"));
  save(entry("upper", "Alpha"));
  save(entry("b", "beta"));
  // The built-in agent is sorted among the others, and by name, not id: the bytes A (0x41), T
  // (0x54), a (0x61), b (0x62) give this order, while sorting by id would put beta first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Alpha", "Torvanel Self ACP", "alpha", "beta"}));
}

TEST_F(AgentList, SaveTrimsTheIdForcesBuiltinOffAndFillsDefaults) {
  // The spaces and the tab around the id are trimmed, but the command keeps its outer spaces in
  // the answer.
  json sent = entry(" \t my-agent ", "Mine", "  run  ");
  sent["builtin"] = true;
  // Null counts as absent for this optional field: the answer has no catalogId key at all.
  sent["catalogId"] = nullptr;
  sent["enabled"] = false;  // not a field of the entry: ignored
  auto answer = testing::call_command_ordered(kRows, "acp_save_agent", {{"entry", sent}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, ordered_json::parse(R"({"id":"my-agent","name":"Mine","description":"d","command":"  run  ",
                                              "args":[],"env":{},"builtin":false})"));
  EXPECT_EQ(keys_of(*answer),
            (std::vector<std::string>{"id", "name", "description", "command", "args", "env", "builtin"}));

  // Saving under an id already stored replaces that entry, so the list below holds two rows, this
  // one and the built-in agent. Renamed comes first because R sorts before T.
  json again = entry("my-agent", "Renamed");
  again["catalogId"] = "cat";
  again["version"] = "1.2";
  EXPECT_EQ(save(again)["catalogId"], "cat");
  auto list = ok("acp_list_agents");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Renamed");
  EXPECT_EQ(list[0]["version"], "1.2");
  EXPECT_EQ(list[0]["enabled"], true);
}

TEST_F(AgentList, SaveRefusalsChangeNothing) {
  struct Case {
    json entry;
    std::string error;
  };
  json no_description = entry("x", "X");
  no_description.erase("description");
  json bad_env = entry("x", "X");
  bad_env["env"] = {{"KEY", 1}};
  // A missing args gets a default, but an explicit null is refused.
  json null_args = entry("x", "X");
  null_args["args"] = nullptr;
  const std::string arg_error = "invalid args `entry` for command `acp_save_agent`: ";
  // The first three cases read as an entry and fail the checks on its values, so their errors lack
  // the argument prefix. The second and third have both a blank id and a blank command and must
  // report the id, which fixes the order of the two checks.
  const Case cases[] = {
      {entry("x", "X", "   "), "ACP agent command cannot be empty"},
      {entry("", "X", ""), "ACP agent id cannot be empty"},
      {entry(" \n ", "X", " "), "ACP agent id cannot be empty"},
      {no_description, arg_error + "missing field `description`"},
      {bad_env, arg_error + "invalid type: integer `1`, expected a string"},
      {null_args, arg_error + "invalid type: null, expected a sequence"},
      {json::array({"x", "X", "d", "run"}), arg_error + "invalid type: sequence, expected struct AcpAgentEntry"},
  };
  for (const auto& c : cases) {
    auto r = call("acp_save_agent", {{"entry", c.entry}});
    ASSERT_FALSE(r) << c.entry.dump();
    EXPECT_EQ(r.error(), c.error) << c.entry.dump();
  }
  // A refused save leaves no trace on disk, not even the folder.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(listed("id"), (std::vector<std::string>{"torvanel-self"}));
}

TEST_F(AgentList, ASavedBuiltinIdReplacesTheBuiltinAgentUntilRemoved) {
  save(entry("torvanel-self", "My Self", "other-bin"));
  auto list = ok("acp_list_agents");
  // One row and not two: the saved entry hides the built-in agent that has the same id.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["command"], "other-bin");
  EXPECT_EQ(list[0]["builtin"], false);
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "torvanel-self"}}), true);
  list = ok("acp_list_agents");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["builtin"], true);
  EXPECT_EQ(list[0]["command"], self_path());
  // Nothing is stored under the id any more, so removal answers false; the built-in agent itself
  // cannot be removed.
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "torvanel-self"}}), false);
}

TEST_F(AgentList, SwitchingWritesTheSortedDisabledSet) {
  save(entry("a", "A"));
  save(entry("b", "B"));
  // The answer is the agent's whole row with its new state, as a listing would show it.
  auto off = set_enabled("b", false);
  EXPECT_EQ(off, json::parse(R"({"id":"b","name":"B","description":"d","command":"agent-bin","args":[],"env":{},
                                 "builtin":false,"enabled":false})"));
  // Switched off after b, yet a comes first in the file, so the order is that of the ids and not
  // of the calls.
  set_enabled("a", false);
  EXPECT_EQ(read_bytes(disabled_file()), "[\n  \"a\",\n  \"b\"\n]");
  set_enabled("a", false);  // no change, written again
  EXPECT_EQ(read_bytes(disabled_file()), "[\n  \"a\",\n  \"b\"\n]");
  set_enabled("b", true);
  set_enabled("a", true);
  // Switching the last id back on leaves an empty array; the file is not deleted.
  EXPECT_EQ(read_bytes(disabled_file()), "[]");

  EXPECT_EQ(set_enabled("torvanel-self", false)["enabled"], false);
  EXPECT_EQ(read_bytes(disabled_file()), "[\n  \"torvanel-self\"\n]");
  auto list = ok("acp_list_agents");
  for (const auto& item : list) EXPECT_EQ(item["enabled"], item["id"] != "torvanel-self") << item.dump();

  // Removing an agent keeps its id switched off.
  set_enabled("a", false);
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "a"}}), true);
  EXPECT_EQ(read_bytes(disabled_file()), "[\n  \"a\",\n  \"torvanel-self\"\n]");
}

TEST_F(AgentList, UnknownIdsTouchNoFile) {
  // Switching an unknown id is an error, while removing one below is a success that answers false.
  auto r = call("acp_set_agent_enabled", {{"agentId", "nope"}, {"enabled", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unknown ACP agent `nope`");
  EXPECT_FALSE(fs::exists(folder()));

  save(entry("keep", "Keep"));
  const auto bytes = read_bytes(agents_file());
  // Equal bytes alone would also fit a file rewritten with the same content; the inode shows that
  // no new file took its place.
  const auto before = inode(agents_file());
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "nope"}}), false);
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", " keep"}}), false);  // exact ids only
  // Saving trims an id, but looking one up does not, so the trailing space makes this a different,
  // unknown id.
  EXPECT_FALSE(call("acp_set_agent_enabled", {{"agentId", "keep "}, {"enabled", false}}));
  EXPECT_EQ(read_bytes(agents_file()), bytes);
  EXPECT_EQ(inode(agents_file()), before);
  EXPECT_FALSE(fs::exists(disabled_file()));
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "keep"}}), true);
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "keep"}}), false);
}

TEST_F(AgentList, FilesArePrivatePrettyAndLeaveNoTemporaryFile) {
  // With the mask cleared, the modes seen are the ones the code asks for. Under a mask of 077 a
  // file created with 0666 would also show 0600 and pass unnoticed. The mask belongs to the whole
  // process, so it is put back after the writes.
  const mode_t old_mask = ::umask(0);
  json full = entry("k", "Keyed");
  full["args"] = {"--x", "y"};
  full["env"] = {{"API_KEY", "secret"}, {"B", "2"}};
  full["catalogId"] = "cat";
  save(full);
  set_enabled("k", false);
  ::umask(old_mask);

  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(agents_file()), 0600u);
  EXPECT_EQ(mode_of(disabled_file()), 0600u);
  // An exact comparison, so a temporary file left behind by either write would fail it.
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"acp_agents.json", "acp_disabled.json"}));
  // The stored form keeps the field order of the entry and has no enabled key: that state lives in
  // the disabled file.
  EXPECT_EQ(read_bytes(agents_file()), R"([
  {
    "id": "k",
    "name": "Keyed",
    "description": "d",
    "command": "agent-bin",
    "args": [
      "--x",
      "y"
    ],
    "env": {
      "API_KEY": "secret",
      "B": "2"
    },
    "builtin": false,
    "catalogId": "cat"
  }
])");
  EXPECT_EQ(ok("acp_remove_agent", {{"agentId", "k"}}), true);
  EXPECT_EQ(read_bytes(agents_file()), "[]");
  EXPECT_EQ(mode_of(agents_file()), 0600u);
}

TEST_F(AgentList, StoredFileReadsLaterElementsAndDropsExtraKeysAtTheNextWrite) {
  // Of two elements with the same id the later one wins, so the list below has three rows: Second,
  // the spaced id and the built-in agent.
  plant("acp_agents.json", R"([
    {"id": "dup", "name": "First", "description": "", "command": "one"},
    {"id": "dup", "name": "Second", "description": "", "command": "two", "catalogId": null, "enabled": false,
     "extra": {"x": 1}},
    {"id": " spaced ", "name": "S", "description": "", "command": "c", "version": "3"}
  ])");
  // Blank space after the array is accepted, unlike the other trailing text in the damaged cases
  // further down.
  plant("acp_disabled.json", "[\"dup\"]\n  \n");
  auto list = ok("acp_list_agents");
  ASSERT_EQ(list.size(), 3u);
  // Rows are sorted by name, and S comes before Second because it is a prefix of it.
  EXPECT_EQ(list[0]["id"], " spaced ");  // stored ids are not trimmed
  EXPECT_EQ(list[1]["name"], "Second");
  EXPECT_EQ(list[1]["enabled"], false);
  EXPECT_FALSE(list[1].contains("catalogId"));

  // Any save rewrites the whole file from what was read, which is when the duplicate, the extra
  // keys and the null disappear.
  save(entry("new", "New"));
  auto stored = json::parse(read_bytes(agents_file()));
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& e : stored) {
    EXPECT_FALSE(e.contains("enabled") || e.contains("extra") || e.contains("catalogId")) << e.dump();
    // Seven fields are written for each entry: id, name, description, command, args, env and
    // builtin. The spaced entry also has a version, which makes eight.
    EXPECT_EQ(e.size(), e["id"] == " spaced " ? 8u : 7u) << e.dump();
  }
  // No copy was set aside, so repeated ids and unknown keys do not count as damage.
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"acp_agents.json", "acp_disabled.json"}));
}

TEST_F(AgentList, ADamagedAgentsFileIsKeptAsideBeforeTheNextSave) {
  // One bad element spoils the whole file. A key repeated inside one object is damage, although an
  // id repeated across elements is not; the byte 0xff is not valid UTF-8, and the last case ends
  // too early.
  const std::string damaged[] = {
      R"([{"id": "a", "name": "A", "command": "run"}])",  // no description
      R"([{"id": "a", "name": "A", "description": "", "command": 5}])",
      R"([["a", "A", "", "run"]])",  // an element that is not an object
      R"({"id": "a"})",
      R"([{"id": "a", "id": "b", "name": "A", "description": "", "command": "run"}])",
      "[{\"id\": \"a\", \"name\": \"\xff\", \"description\": \"\", \"command\": \"run\"}]",
      "[",
  };
  for (const auto& bytes : damaged) {
    // A new home for each case, so a copy kept by an earlier case is not counted in this one.
    Fresh fresh;
    auto& c = fresh.ctx;
    plant("acp_agents.json", bytes);
    auto list = testing::call_command(kRows, "acp_list_agents", json::object(), c);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u) << bytes;
    EXPECT_EQ((*list)[0]["id"], "torvanel-self");
    EXPECT_EQ(read_bytes(agents_file()), bytes);  // listing sets nothing aside yet

    ASSERT_TRUE(testing::call_command(kRows, "acp_save_agent", {{"entry", entry("n", "N")}}, c));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(folder()))
      if (e.path().filename().string().starts_with("acp_agents.json.corrupt-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u) << bytes;
    EXPECT_EQ(read_bytes(kept[0]), bytes);
    // Only the new entry is there: nothing is carried over from the damaged file.
    EXPECT_EQ(json::parse(read_bytes(agents_file())).size(), 1u);

    // Set aside once: the next save replaces the new file in place.
    ASSERT_TRUE(testing::call_command(kRows, "acp_save_agent", {{"entry", entry("m", "M")}}, c));
    // The two names are the agents file and the single copy set aside; a second copy would make
    // three.
    EXPECT_EQ(names_in(folder()).size(), 2u) << bytes;
  }
}

TEST_F(AgentList, ADamagedDisabledFileIsKeptAsideBeforeTheNextSwitch) {
  // In turn: an element that is not a string, text after the array, an object in place of an
  // array, and an array that is not closed.
  for (const std::string bytes : {"[\"a\", 1]", "[\"a\"] x", "{\"a\": true}", "[\"a\""}) {
    Fresh fresh;
    auto& c = fresh.ctx;
    plant("acp_disabled.json", bytes);
    auto list = testing::call_command(kRows, "acp_list_agents", json::object(), c);
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)[0]["enabled"], true) << bytes;
    // The agent is already on, but switching writes the file even without a change, and that write
    // is what sets the damaged file aside.
    ASSERT_TRUE(
        testing::call_command(kRows, "acp_set_agent_enabled", {{"agentId", "torvanel-self"}, {"enabled", true}}, c));
    EXPECT_EQ(read_bytes(disabled_file()), "[]");
    auto names = names_in(folder());
    ASSERT_EQ(names.size(), 2u) << bytes;
    // The set is sorted and the plain name is a prefix of the kept one, so the second element is
    // the copy.
    const fs::path kept = folder() / *std::next(names.begin());  // after "acp_disabled.json"
    EXPECT_TRUE(kept.filename().string().starts_with("acp_disabled.json.corrupt-")) << kept;
    EXPECT_EQ(read_bytes(kept), bytes);
  }
}

TEST_F(AgentList, BeforeItsPathTheRegistryWorksInMemoryThenReadsTheFiles) {
  plant("acp_agents.json", R"([{"id": "stored", "name": "Stored", "description": "", "command": "s"}])");
  plant("acp_disabled.json", R"(["stored"])");
  const auto agents_bytes = read_bytes(agents_file());

  // The calls below go straight to the registry and not through a command, so its path stays unset
  // and the planted files must be neither read nor written.
  AcpAgentEntry mem{.id = "mem", .name = "Mem", .description = "", .command = "m"};
  ASSERT_TRUE(registry->save_acp_agent(mem));
  ASSERT_TRUE(registry->set_acp_agent_enabled("mem", false));
  auto list = registry->list_acp_agents();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].entry.id, "mem");
  EXPECT_FALSE(list[0].enabled);
  EXPECT_FALSE(registry->find_acp_agent("stored"));
  EXPECT_EQ(read_bytes(agents_file()), agents_bytes);
  EXPECT_EQ(read_bytes(disabled_file()), R"(["stored"])");

  // The first command sets the path; the files are read then, the agents kept in memory
  // added to the file's.
  auto ids = listed("id");
  EXPECT_EQ(ids, (std::vector<std::string>{"mem", "stored", "torvanel-self"}));
  EXPECT_EQ(registry->agents_path(), agents_file());
  // By name the order is Mem, Stored, Torvanel Self ACP, so index 1 is the agent from the file. It
  // is off because the planted disabled file names it.
  auto stored = registry->list_acp_agents()[1];
  EXPECT_EQ(stored.entry.id, "stored");
  EXPECT_FALSE(stored.enabled);
  // A file replaced by another process is read again; what only memory holds stays.
  plant("acp_agents.json", "[]");
  EXPECT_EQ(listed("id"), (std::vector<std::string>{"mem", "torvanel-self"}));
  // A write puts the agents of memory in the file.
  ASSERT_TRUE(registry->save_acp_agent({.id = "late", .name = "Late", .description = "", .command = "l"}));
  auto written = json::parse(read_bytes(agents_file()));
  // The file had been emptied, so it now holds the new agent and the one from memory; the agent
  // called stored does not come back.
  ASSERT_EQ(written.size(), 2u) << written;
  EXPECT_EQ(written[0]["id"], "late");
  EXPECT_EQ(written[1]["id"], "mem");
}

TEST_F(AgentList, PermissionAnswersReachTheirWaiterOnce) {
  auto waiting = registry->plant_permission_waiter("acp-perm-1");
  auto gone = registry->plant_permission_waiter("acp-perm-2");
  // Drops the receiving end while the registry still has the request. Resolving it further down
  // still answers true, so true means that the request was known, not that somebody received the
  // answer.
  gone = {};
  std::promise<void> started;
  auto reader = std::async(std::launch::async, [&] {
    started.set_value();
    return waiting.get();
  });
  // Waits until the thread runs, not until it blocks in get. Either order works, because the
  // future keeps a value that arrives early.
  started.get_future().wait();
  EXPECT_EQ(ok("acp_resolve_permission", {{"requestId", "acp-perm-1"}, {"allow", true}}), true);
  EXPECT_EQ(reader.get(), true);
  // The first answer used up the request, so a second one finds nothing and answers false.
  EXPECT_EQ(ok("acp_resolve_permission", {{"requestId", "acp-perm-1"}, {"allow", false}}), false);
  EXPECT_EQ(ok("acp_resolve_permission", {{"requestId", "acp-perm-9"}, {"allow", true}}), false);
  EXPECT_EQ(ok("acp_resolve_permission", {{"requestId", "acp-perm-2"}, {"allow", false}}), true);

  auto denied = registry->plant_permission_waiter("acp-perm-3");
  EXPECT_TRUE(registry->resolve_permission("acp-perm-3", false));
  // The answer was given before this call, so get returns at once.
  EXPECT_FALSE(denied.get());
  EXPECT_FALSE(fs::exists(folder()));  // no path lookup, no file
  EXPECT_FALSE(registry->agents_path());
}

TEST(AgentFolders, NamesAndInstallFolders) {
  testing::TempHome home;
  // Letters, digits and + - . _ stay as they are, and any other character here becomes one
  // underscore. The count goes by character and not by byte: é takes two bytes and the euro sign
  // three, yet each gives a single underscore. The euro literal is split because the b would
  // otherwise be read as part of the hex escape.
  const std::pair<std::string, std::string> names[] = {
      {"@scope/x", "_scope_x"},
      {"my agent/x", "my_agent_x"},
      {"é", "_"},
      {"a\xE2\x82\xAC"
       "b",
       "a_b"},
      {"Az09+-._", "Az09+-._"},
      {"", ""},
      {".", "."},
      {"..", ".."},
      {"a:b\\c", "a_b_c"},
  };
  for (const auto& [id, folder] : names) EXPECT_EQ(agent_folder_name(id), folder) << id;
  ASSERT_TRUE(agent_install_root());
  EXPECT_EQ(*agent_install_root(), app_dirs::data_dir() / "acp-agents");
  EXPECT_EQ(agent_install_dir("@scope/x"), app_dirs::data_dir() / "acp-agents" / "_scope_x");
  // The name function passes these three through unchanged, so they must be refused here: joined
  // to the root, an empty name or a dot would mean the root itself, and two dots its parent.
  for (const char* none : {"", ".", ".."}) EXPECT_FALSE(agent_install_dir(none)) << none;
  // Three dots have no special meaning in a path, so this is an ordinary folder name.
  EXPECT_TRUE(agent_install_dir("..."));
}

TEST(AgentFolders, DisabledFileSitsBesideTheAgentsFile) {
  EXPECT_EQ(acp_disabled_path("/d/harness/acp_agents.json"), fs::path("/d/harness/acp_disabled.json"));
  // The last path component is replaced. After a trailing slash that component is empty, so the
  // name is appended, and an empty path gives the bare file name.
  EXPECT_EQ(acp_disabled_path("/d/harness/"), fs::path("/d/harness/acp_disabled.json"));
  EXPECT_EQ(acp_disabled_path(""), fs::path("acp_disabled.json"));
}

TEST(TurnRequest, ReadsAsTheTableSays) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"sessionId":"s","agentId":"a","prompt":"p"})", ""},
      {R"({"sessionId":"s","agentId":"a"})", "missing field `prompt`"},
      {R"({"sessionId":"s","agentId":"a","agentId":"b","prompt":"p"})", "duplicate field `agentId`"},
      {R"({"sessionId":"s","agentId":"a","prompt":"p","permissionMode":"never"})",
       "unknown variant `never`, expected one of `ask`, `approve-safe`, `full`"},
      {R"({"sessionId":"s","agentId":"a","prompt":7})", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = jsonrecord::parse<AcpTurnRequest>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // A null workspaceRoot reads as absent and an unknown key is ignored, whatever it holds.
  auto full = jsonrecord::parse<AcpTurnRequest>(
      R"({"sessionId":"s","agentId":"a","prompt":"p","workspaceRoot":null,"permissionMode":"full",
          "acpSessionId":"x","unknown":{"y":[1]}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->workspace_root);
  EXPECT_EQ(full->permission_mode, harness::PermissionMode::Full);
  EXPECT_EQ(full->acp_session_id, "x");
  // Dereferenced without a check, since the same text is the first case of the table above.
  auto bare = *jsonrecord::parse<AcpTurnRequest>(R"({"sessionId":"s","agentId":"a","prompt":"p"})");
  EXPECT_FALSE(bare.workspace_root || bare.permission_mode || bare.acp_session_id);
}

// The same commands through the command-line tool, whose own path is the built-in agent's
// command, and whose argument text can repeat a key.
TEST(AgentListCall, ThroughTorvanelCall) {
  // Each run of the tool is a separate process, so the saved agent can reach the last listing only
  // through the files on disk.
  testing::TempHome home;
  const std::string tool = testing::built_program("torvanel-call");
  auto listed = testing::run_program({tool, "acp_list_agents"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto list = json::parse(listed.out);
  ASSERT_EQ(list.size(), 1u) << listed.out;
  // The expected path is canonical because a process sees its own path with symbolic links
  // resolved.
  EXPECT_EQ(list[0]["command"], fs::canonical(tool).string());
  EXPECT_EQ(list[0]["args"], json::array({"--acp"}));
  EXPECT_EQ(list[0]["enabled"], true);

  // Passed as raw text, because a json object holds a key only once and could not carry the
  // repeated id.
  auto doubled = testing::run_program(
      {tool, "acp_save_agent", R"({"entry":{"id":"a","id":"b","name":"n","description":"","command":"c"}})"});
  EXPECT_EQ(doubled.exit_code, 1);
  // The error is printed on standard output as a JSON string, so it parses like an answer; the
  // exit code of 1 marks the failure.
  EXPECT_EQ(json::parse(doubled.out), "invalid args `entry` for command `acp_save_agent`: duplicate field `id`");
  EXPECT_FALSE(fs::exists(app_dirs::data_dir() / "harness"));

  auto saved = testing::run_program(
      {tool, "acp_save_agent", R"({"entry":{"id":" b ","name":"n","description":"","command":"c"}})"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(json::parse(saved.out)["id"], "b");
  auto again = testing::run_program({tool, "acp_list_agents"});
  // The saved agent and the built-in one.
  EXPECT_EQ(json::parse(again.out).size(), 2u) << again.out;
}

}  // namespace
}  // namespace torvanel::acp
