// The subagent registry: child records and their files, names, slots and depth, messages,
// inboxes and interrupts, against a temporary harness folder and a fixed clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/clock.hpp"
#include "modules/harness/subagents/subagent_registry.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ids, timestamps and set-aside file names in these tests are built from this instant, so the same
// digits turn up in literals such as "sub-1772874301042-" below. Changing it means changing those
// literals and the golden file too.
constexpr std::int64_t kMarch7 = 1772874301042;  // 2026-03-07T09:05:01.042Z

// The folder is joined to the macro by literal concatenation, so TORVANEL_SOURCE_DIR must expand
// to a string literal.
std::string golden(const std::string& name) {
  return testing::read_text(fs::path(TORVANEL_SOURCE_DIR "/tests/modules/harness/subagents") / name);
}

ChatMessage user(std::string text) { return ChatMessage{.role = "user", .content = std::move(text)}; }

// Members initialise in declaration order and depend on it: harness needs dir, and fresh() needs
// harness. The clock is declared last, so it is in force for the test body and is the first to be
// taken down. gtest builds a new fixture for each test, so no records or files carry over.
struct RegistryFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path harness = dir.path() / "harness";
  std::shared_ptr<SubagentRegistry> registry = fresh();
  ScopedTestClock clock{[] { return kMarch7; }};

  // A registry as a new process would have it: nothing in memory, the same folder.
  std::shared_ptr<SubagentRegistry> fresh() const {
    // Held by shared_ptr because acquire_subagent_slot takes the registry in that form.
    auto r = std::make_shared<SubagentRegistry>();
    r->harness_dir = harness;
    return r;
  }

  // Describes a child directly under a root chat, so the parent id doubles as the root id. Depth
  // and ancestors stay at their defaults, which give depth 1 and ancestors of just the parent.
  // Passing nullopt for the name makes the registry derive one from the role.
  static SpawnRequest under(std::string parent, std::optional<std::string> name, std::string role = "reviewer") {
    SpawnRequest s;
    s.parent_session_id = parent;
    s.root_session_id = parent;
    s.parent_path = "root";
    s.requested_name = std::move(name);
    s.role = std::move(role);
    s.objective = "Check the diff";
    s.history = {user("go")};
    return s;
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // spawn the test goes on with a blank record, so later failures in the same test may only be
  // consequences. The error text is streamed only when the check fails.
  ChildSessionRecord spawn(SubagentRegistry& r, const SpawnRequest& s) {
    auto record = spawn_subagent(r, s);
    EXPECT_TRUE(record) << record.error();
    return record ? *record : ChildSessionRecord{};
  }

  // A child of `parent` (a child record), one level further down.
  static SpawnRequest below(const ChildSessionRecord& parent, std::string name) {
    // under() fills in the parent as if it were a root, so the root id and path must be replaced
    // here. The ancestors passed are the parent's own, without the parent itself; the spawn
    // appends it. For a child of reviewer, {"chat-1"} becomes {"chat-1", reviewer.id}.
    SpawnRequest s = under(parent.id, std::move(name));
    s.root_session_id = parent.root_session_id;
    s.parent_path = parent.path;
    s.parent_ancestors = parent.ancestors;
    s.child_depth = parent.depth + 1;
    return s;
  }

  // Records are filed by parent: one file holds the children of one session, and a child that has
  // children of its own gets a second file under its own id.
  fs::path file_of(std::string_view parent) const { return child_records_path(harness, parent); }

  // Stands in for the start of a run by setting the live entry and the record together under the
  // lock. The id must already have both: at() throws without an entry, and the record pointer is
  // used unchecked. Only memory changes; the file keeps the old status until something persists
  // it.
  void mark_running(const std::string& id) {
    std::lock_guard lock(registry->mutex);
    registry->agents.at(id).running = true;
    find_child_record(*registry, id)->status = ChildSessionStatus::Running;
  }
};

// ---- names ----------------------------------------------------------------------------------

TEST(AgentNames, Normalised) {
  // White space becomes a hyphen, runs of separators collapse, other characters drop out, and
  // separators at the ends are trimmed. Trimming also has to follow the cut to 32: 31 q's and "
  // more" become 31 q's and "-more", the cut leaves a hyphen in place 32, and that hyphen goes
  // too, leaving 31.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" Code Reviewer!! ", "code-reviewer"},
      {"a__b", "a_b"},
      {"-x-", "x"},
      {"_a b_", "a-b"},
      {"a - b", "a-b"},
      {"a.b", "ab"},
      {"a. b", "a-b"},
      {"!!!", ""},
      {std::string(40, 'q'), std::string(32, 'q')},
      {std::string(31, 'q') + " more", std::string(31, 'q')},
      {"\u00A0tab\u3000\u00e9t\u00e9\u2003x", "tab-t-x"},  // Unicode white space separates; non-ASCII drops
  };
  for (const auto& [input, want] : rows) EXPECT_EQ(normalize_agent_name(input), want) << input;
  for (std::string_view word : {"all", "root", "self", "parent", "coordinator"})
    EXPECT_TRUE(is_reserved_agent_name(word));
  // The check is an exact, case-sensitive match on the whole word, so a name has to be lower-cased
  // before it is asked about. The spawn does that, which is why "Self" is refused in the next
  // test.
  EXPECT_FALSE(is_reserved_agent_name("Root"));
  EXPECT_FALSE(is_reserved_agent_name("roots"));
}

TEST_F(RegistryFixture, RequestedNames) {
  spawn(*registry, under("chat-1", "taken"));
  const std::string invalid = "INVALID_AGENT_NAME: '{}' must match ^[a-z0-9][a-z0-9_-]*$ (max 32 chars)";
  // Works on a copy, so the template keeps its placeholder for the next row.
  auto invalid_text = [&](std::string_view name) {
    std::string t = invalid;
    return t.replace(t.find("{}"), 2, name);
  };
  // A requested name is trimmed and lower-cased but not repaired further: an inner space, a
  // doubled or leading hyphen or a 33rd character is refused, where a role with such text would be
  // normalised into a usable name. The error quotes the trimmed text, so " !! " is reported as
  // '!!'.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Checker", "checker"},
      {"  spaced  ", "spaced"},
      {"a b", invalid_text("a b")},
      {"a--b", invalid_text("a--b")},
      {"-a", invalid_text("-a")},
      {std::string(33, 'n'), invalid_text(std::string(33, 'n'))},
      {" !! ", invalid_text("!!")},
      {"root", "RESERVED_AGENT_NAME: 'root' is reserved"},
      {"Self", "RESERVED_AGENT_NAME: 'self' is reserved"},
      {"all", "RESERVED_AGENT_NAME: 'all' is reserved"},
      {"parent", "RESERVED_AGENT_NAME: 'parent' is reserved"},
      {"coordinator", "RESERVED_AGENT_NAME: 'coordinator' is reserved"},
      {"taken", "DUPLICATE_AGENT_NAME: sibling 'taken' already exists"},
  };
  // The rows share one registry and run in order, so "checker" and "spaced" stay behind as
  // siblings once accepted. The second column is either the resulting name or the error text.
  for (const auto& [name, want] : rows) {
    auto r = spawn_subagent(*registry, under("chat-1", name));
    EXPECT_EQ(r ? r->name : r.error(), want) << name;
  }
  // A refused name added nothing.
  std::lock_guard lock(registry->mutex);
  // The names come back in spawn order. The lock is taken by the test because the function is
  // given the bare registry, as with the other direct reads under the mutex here.
  EXPECT_EQ(sibling_agent_names(*registry, "chat-1"), (std::vector<std::string>{"taken", "checker", "spaced"}));
}

TEST_F(RegistryFixture, DerivedNames) {
  // All calls spawn under the same parent, so each result depends on the names taken by the calls
  // before it.
  auto derive = [&](std::string role, std::optional<std::string> name = std::nullopt) {
    return spawn(*registry, under("chat-1", std::move(name), std::move(role))).name;
  };
  EXPECT_EQ(derive("Code Reviewer!!"), "code-reviewer");
  // A blank requested name counts as none, so the role decides, and the clash is settled with a
  // number instead of DUPLICATE_AGENT_NAME.
  EXPECT_EQ(derive("Code Reviewer!!", "  "), "code-reviewer-2");
  EXPECT_EQ(derive("code reviewer"), "code-reviewer-3");
  // A role that normalises to a reserved word or to nothing falls back to "worker", and the
  // fallback is numbered like other derived names.
  EXPECT_EQ(derive("root"), "worker");
  EXPECT_EQ(derive("!!!"), "worker-2");
  const std::string base(32, 'b');
  EXPECT_EQ(derive(base), base);
  // The suffix has to fit inside the 32 characters, so the base is cut to 30 before "-2" is added.
  // Appending to the full base would give 34.
  EXPECT_EQ(derive(base), std::string(30, 'b') + "-2");
}

TEST_F(RegistryFixture, PathsDepthAndIds) {
  auto reviewer = spawn(*registry, under("chat-1", "reviewer"));
  // The parent path "root" is not carried into the child's path; below that level the parts are
  // joined with a slash.
  EXPECT_EQ(reviewer.path, "reviewer");
  EXPECT_EQ(reviewer.ancestors, std::vector<std::string>{"chat-1"});
  auto checker = spawn(*registry, below(reviewer, "checker"));
  EXPECT_EQ(checker.path, "reviewer/checker");
  EXPECT_EQ(checker.depth, 2u);
  EXPECT_EQ(checker.ancestors, (std::vector<std::string>{"chat-1", reviewer.id}));
  EXPECT_EQ(checker.root_session_id, "chat-1");

  // below() asks for checker.depth + 1, which is 3. The refusal also uses up no id: the message id
  // taken further down directly follows checker's.
  auto too_deep = spawn_subagent(*registry, below(checker, "deeper"));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "SUBAGENT_MAX_DEPTH: child depth 3 exceeds max_depth 2");

  // "sub-" and "msg-" ids count on from one sequence.
  auto number = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  // The test compares distances between numbers, not the numbers themselves, because
  // make_prefixed_id takes no registry and the sequence does not start over with a new one.
  EXPECT_TRUE(checker.id.starts_with("sub-1772874301042-"));
  const std::string msg = make_prefixed_id("msg");
  EXPECT_TRUE(msg.starts_with("msg-1772874301042-"));
  EXPECT_EQ(number(msg), number(checker.id) + 1);
  EXPECT_EQ(number(make_prefixed_id("sub")), number(msg) + 1);
}

// ---- slots ----------------------------------------------------------------------------------

TEST_F(RegistryFixture, EightSlotsProcessWide) {
  std::vector<SubagentSlot> slots;
  // The vector owns the slots, and moves them as it grows, so a moved-from slot must not give
  // anything back.
  for (int i = 0; i < 8; ++i) slots.push_back(*acquire_subagent_slot(registry));
  auto ninth = acquire_subagent_slot(registry);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(),
            "SUBAGENT_CAPACITY_EXCEEDED: 8/8 subagents currently active; wait or send_message to existing agents");

  // Releasing is idempotent. The count goes from 8 to 7 on the first call and stays there on the
  // second; the move assignment below gives back the slot held by slots[1], which makes 6.
  release_subagent_slot(slots[0]);
  release_subagent_slot(slots[0]);
  slots[1] = std::move(slots[2]);  // the moved-over slot is given back, the moved one not twice
  EXPECT_EQ(registry->active, 6u);
  EXPECT_TRUE(acquire_subagent_slot(registry));  // a temporary: taken and given back at once
  // Two of the eight elements are empty by now, the released one and the moved-from one. Their
  // destructors must leave the count alone for it to end at exactly 0.
  slots.clear();
  EXPECT_EQ(registry->active, 0u);
}

// ---- records and their files ----------------------------------------------------------------

ChildSessionRecord golden_first() {
  // A record with nearly everything filled in, shared by the file tests. Its times are set by hand
  // because plain TEST cases use it without the fixture's clock. The ancestors are left empty.
  ChildSessionRecord r;
  r.id = r.subagent_id = "sub-1772874301042-7";
  r.parent_session_id = r.root_session_id = "chat-1";
  r.depth = 1;
  r.name = r.path = r.role = "reviewer";
  r.mode = ChildSessionMode::Fork;
  r.objective = "Check the diff";
  r.status = ChildSessionStatus::Completed;
  ChatMessage call{.role = "assistant", .content = ""};
  call.tool_calls = std::vector<ToolCallSpec>{{"call-1", "read_file", json{{"path", "a.txt"}, {"n", 1}}}};
  // The image is here to be dropped: the stored history form has no place for it, which
  // StoredHistoryConversions checks.
  call.images = {{"image/png", "data:image/png;base64,AAAA"}};
  ChatMessage answer{.role = "tool", .content = "one", .tool_call_id = "call-1", .name = "read_file"};
  r.history = child_history_from_chat({user("Look at a.txt"), call, answer});
  r.created_at = r.updated_at = format_iso_millis(kMarch7);
  r.started_at = r.completed_at = "2026-03-07T09:05:01.042Z";
  r.runs = 2;
  r.max_tool_calls = 5;
  r.summary = "No findings.";
  r.model_id = "gpt-4o";
  r.persona = "reviewer";
  return r;
}

TEST(ChildRecords, TheFileForm) {
  ChildSessionRecord first = golden_first();
  // The sparse counterpart of the first record: it sets ancestors, has a present but empty
  // history, and leaves the optional fields and the status at their defaults.
  ChildSessionRecord second;
  second.id = second.subagent_id = "sub-1772874301042-8";
  second.parent_session_id = second.root_session_id = "chat-1";
  second.ancestors = {"chat-1"};
  second.depth = 1;
  second.name = second.path = "worker";
  second.mode = ChildSessionMode::OneShot;
  second.role = "executor";
  second.objective = "Fix it";
  second.history = std::vector<ChildMessage>{};
  second.created_at = second.updated_at = "2026-03-07T09:05:01.042Z";

  const std::string text = write_child_records_file({first, second});
  // Compared byte for byte, so key order, indentation and the final newline or its absence are
  // part of the file format.
  EXPECT_EQ(text, golden("children_file.golden.json"));

  // It reads back as written, and writes the same bytes again.
  auto back = parse_child_records_file(text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(write_child_records_file(*back), text);
  // Arguments are stored as JSON text inside a string, with the keys sorted: "n" comes before
  // "path" although the call was built the other way round.
  EXPECT_EQ((*back)[0].history->at(1).tool_calls->at(0).function.arguments, R"({"n":1,"path":"a.txt"})");

  // The compact form of commands; without history for the list view; an absent history is
  // no key at all, an empty one is [].
  const std::string compact = write_child_session_record_json(second, RecordLayout::Compact);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_NE(compact.find(R"("status":"idle","history":[],"createdAt")"), std::string::npos) << compact;
  EXPECT_EQ(write_child_session_record_json(first, RecordLayout::Compact, false).find("history"), std::string::npos);
  second.history.reset();
  EXPECT_EQ(write_child_session_record_json(second, RecordLayout::Compact).find("history"), std::string::npos);
}

TEST(ChildRecords, StoredHistoryConversions) {
  ChildMessage odd{.role = "assistant", .content = json{{"b", 2}, {"a", 1}}};
  // The first call's arguments are not valid JSON and must survive as a plain JSON string instead
  // of failing the whole conversion; the second call's text is parsed.
  odd.tool_calls = std::vector<ChildToolCall>{{"c1", "function", {"run", "{not json"}},
                                              {"c2", "function", {"run", R"({"x": [1, 2]})"}}};
  ChildMessage empty{.role = "user", .content = nullptr};
  const auto chats = chat_messages_from_child_history({odd, empty});
  ASSERT_EQ(chats.size(), 2u);
  // Content that is not a string is turned into its compact JSON text, and null content becomes an
  // empty string.
  EXPECT_EQ(chats[0].content, R"({"a":1,"b":2})");
  EXPECT_EQ(chats[0].tool_calls->at(0).arguments, json("{not json"));
  EXPECT_EQ(chats[0].tool_calls->at(1).arguments, (json{{"x", {1, 2}}}));
  EXPECT_EQ(chats[1].content, "");
  EXPECT_FALSE(chats[1].tool_calls);

  const ChildMessage stored = golden_first().history->at(1);
  EXPECT_EQ(stored.tool_calls->at(0).type, "function");
  EXPECT_EQ(jsonrecord::write(stored).dump().find("image"), std::string::npos);
}

TEST_F(RegistryFixture, ASpawnKeepsTheLast160Messages) {
  SpawnRequest s = under("chat-1", "long");
  s.history.clear();
  // 200 messages against a limit of 160 drop the oldest 40, so the kept history runs from m41 to
  // m200.
  for (int i = 1; i <= 200; ++i) s.history.push_back(user("m" + std::to_string(i)));
  const auto record = spawn(*registry, s);
  ASSERT_EQ(record.history->size(), 160u);
  EXPECT_EQ(record.history->front().content, "m41");
  EXPECT_EQ(record.history->back().content, "m200");
  EXPECT_EQ(record.created_at, "2026-03-07T09:05:01.042Z");
  EXPECT_EQ(record.updated_at, record.created_at);
  EXPECT_EQ(record.status, ChildSessionStatus::Idle);
  EXPECT_EQ(record.max_runs, 16u);
}

TEST_F(RegistryFixture, RecordsSurviveARestart) {
  // Parent ids that clean to one stem keep files of their own.
  const auto a = spawn(*registry, under("chat:42/x", "one"));
  const auto b = spawn(*registry, under("chat_42_x", "two"));
  EXPECT_NE(file_of("chat:42/x"), file_of("chat_42_x"));
  EXPECT_EQ(file_of(a.id).filename(), a.id + ".json");  // child ids keep their form
  // The mask keeps the nine permission bits and ignores any special bits on the folder. The folder
  // is 0700 and the files are 0600.
  EXPECT_EQ(fs::status(harness / "children").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file_of("chat_42_x")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  mark_running(b.id);
  {
    std::lock_guard lock(registry->mutex);
    // mark_running changed memory alone, so the running status has to be written out here for the
    // next registry to find it.
    EXPECT_TRUE(persist_child_records(*registry, "chat_42_x"));
  }

  // A new process cannot own a run recorded as running, so loading turns that status into
  // cancelled.
  auto later = fresh();
  const auto first = child_records_of(*later, "chat:42/x");
  const auto second = child_records_of(*later, "chat_42_x");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].name, "one");
  EXPECT_EQ(second[0].name, "two");
  EXPECT_EQ(second[0].status, ChildSessionStatus::Cancelled);  // a run the old process left

  // A saved sibling's name is taken in the new process.
  auto again = spawn_subagent(*later, under("chat:42/x", "one"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "DUPLICATE_AGENT_NAME: sibling 'one' already exists");
}

TEST_F(RegistryFixture, ReadingKeepsUnknownKeysOutAndValuesIn) {
  ChildSessionRecord saved = golden_first();
  // The largest 32-bit unsigned value shows that the number passes through reading and writing
  // without wrapping or a sign change.
  saved.max_iterations = 4294967295u;
  json file = json::parse(write_child_records_file({saved}));
  // One key the reader does not know and one it can do without: the first is ignored, and missing
  // ancestors read as an empty list.
  file[0]["futureKey"] = {{"x", 1}};
  file[0].erase("ancestors");
  testing::write_text(file_of("chat-1"), file.dump());

  // The in-memory record beats the file's.
  ChildSessionRecord in_memory = saved;
  in_memory.summary = "from memory";
  // Placed in the map directly, without loading the parent, so the lookup has to merge the file
  // with memory. The same id is in both and must come back once.
  registry->children.emplace(saved.id, in_memory);

  const auto records = child_records_of(*registry, "chat-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].summary, "from memory");
  auto later = fresh();
  const auto loaded = child_records_of(*later, "chat-1");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].max_iterations, 4294967295u);
  EXPECT_TRUE(loaded[0].ancestors.empty());

  // A rewrite keeps maxIterations.
  spawn(*later, under("chat-1", "fresh"));
  const auto rewritten = json::parse(testing::read_text(file_of("chat-1")));
  ASSERT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten[0]["maxIterations"], 4294967295u);
  EXPECT_FALSE(rewritten[0].contains("futureKey"));
}

TEST_F(RegistryFixture, ADamagedFileIsSetAside) {
  const std::string good = write_child_records_file({golden_first()});
  auto damaged = [&](auto edit) {
    json file = json::parse(good);
    edit(file[0]);
    return file.dump(2);
  };
  std::string twice = good;
  // A json object cannot hold a key twice, so the duplicate is made in the text. The 11 is the
  // length of the replaced piece, from the opening quote to the comma.
  twice.replace(twice.find("\"depth\": 1,"), 11, "\"depth\": 1,\n    \"depth\": 1,");
  // One bad record condemns the whole file. 4294967296 is one more than a 32-bit unsigned field
  // can hold.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"no maxRuns", damaged([](json& r) { r.erase("maxRuns"); })},
      {"status done", damaged([](json& r) { r["status"] = "done"; })},
      {"depth -1", damaged([](json& r) { r["depth"] = -1; })},
      {"runs above u32", damaged([](json& r) { r["runs"] = 4294967296u; })},
      {"a key twice", twice},
      {"not an array", "{}"},
      {"not UTF-8", "[\"\xff\"]"},
  };
  for (const auto& [what, bytes] : rows) {
    SCOPED_TRACE(what);
    // The clock is fixed, so the set-aside name is the same for all rows. Clearing the folder
    // keeps one row's leftovers from being taken for the next row's.
    fs::remove_all(harness);
    testing::write_text(file_of("chat-1"), bytes);
    auto r = fresh();
    EXPECT_TRUE(child_records_of(*r, "chat-1").empty());
    // A failed load is not remembered as a loaded parent. The damaged bytes are moved instead of
    // deleted, under a name stamped with the clock's milliseconds.
    EXPECT_FALSE(r->parents.contains("chat-1"));
    EXPECT_FALSE(fs::exists(file_of("chat-1")));
    const fs::path aside = file_of("chat-1").string() + ".corrupt-" + std::to_string(kMarch7);
    EXPECT_EQ(testing::read_text(aside), bytes);

    // The next spawn writes only its own child, and the old bytes stay aside.
    const auto child = spawn(*r, under("chat-1", "new"));
    const auto file = json::parse(testing::read_text(file_of("chat-1")));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["id"], child.id);
    EXPECT_EQ(testing::read_text(aside), bytes);
  }
}

// ---- messages -------------------------------------------------------------------------------

TEST_F(RegistryFixture, Messages) {
  const auto reviewer = spawn(*registry, under("chat-1", "reviewer"));
  const auto sibling = spawn(*registry, under("chat-1", "other"));
  const auto checker = spawn(*registry, below(reviewer, "checker"));

  // The refusal comes before anything is queued, as the empty drain shows.
  auto self = handle_send_message(*registry, reviewer.id, reviewer.id, "hi");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), "INVALID_TARGET: an agent cannot send_message to itself");
  EXPECT_TRUE(drain_agent_inbox(*registry, reviewer.id).empty());

  // To a sibling: the reported flag stays clear; to the parent it is set.
  ASSERT_TRUE(handle_send_message(*registry, checker.id, sibling.id, "fyi"));
  // The flag belongs to the sender's entry and concerns its own parent. Checker's parent is
  // reviewer, so a message to reviewer's sibling does not count as a report.
  EXPECT_FALSE(registry->agents.at(checker.id).reported_to_parent);
  auto up = handle_send_message(*registry, checker.id, reviewer.id, "report");
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->target_running);
  EXPECT_TRUE(registry->agents.at(checker.id).reported_to_parent);
  auto down = handle_send_message(*registry, "chat-1", reviewer.id, "more");
  ASSERT_TRUE(down);

  // A drain hands over the messages oldest first and leaves the inbox empty. The label is the
  // sender's path, which for the root chat is "root".
  const auto drained = drain_agent_inbox(*registry, reviewer.id);
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].text, "report");
  EXPECT_EQ(drained[0].from_label, "reviewer/checker");
  EXPECT_EQ(drained[0].from_session_id, checker.id);
  EXPECT_EQ(drained[0].created_at_ms, static_cast<std::uint64_t>(kMarch7));
  EXPECT_EQ(drained[0].id, up->message_id);
  EXPECT_EQ(drained[1].text, "more");
  EXPECT_EQ(drained[1].from_label, "root");
  EXPECT_EQ(drained[1].kind, InboxMessageKind::AgentMessage);
  EXPECT_TRUE(drain_agent_inbox(*registry, reviewer.id).empty());
  // The counter counts messages queued, not messages waiting, so it stays at 2 after the drain.
  // The signal carries the same number.
  EXPECT_EQ(registry->agents.at(reviewer.id).inbox_counter, 2u);
  EXPECT_EQ(registry->agents.at(reviewer.id).inbox_signal->get(), 2u);

  // A session without a live entry gets one for the message: not running, its cancel lowered
  // (a run that starts for it later must not begin cancelled), its place from its record or
  // as a root.
  registry->agents.erase(sibling.id);  // as after a restart: the record alone
  // A target and the place its new entry should get. "chat-9" has no record and becomes its own
  // root; the sibling takes its path and root from its record.
  struct Case {
    std::string target, path, root;
  };
  for (const Case& c : {Case{"chat-9", "root", "chat-9"}, Case{sibling.id, "other", "chat-1"}}) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(handle_send_message(*registry, reviewer.id, c.target, "hello"));
    const AgentEntry& made = registry->agents.at(c.target);
    EXPECT_FALSE(made.running);
    EXPECT_FALSE(made.cancel_signal->get());
    EXPECT_FALSE(made.run_cancel.is_cancelled());
    EXPECT_EQ(made.path, c.path);
    EXPECT_EQ(made.root_session_id, c.root);
    EXPECT_EQ(made.inbox.size(), 1u);
  }
}

TEST_F(RegistryFixture, ADrainRecordsDeliveredIdsWhereAsked) {
  const auto reviewer = spawn(*registry, under("chat-1", "reviewer"));
  // Indexing creates an empty set, and that is the request: a drain notes ids only for sessions
  // that already have a key here.
  registry->delivered[reviewer.id];
  auto sent = handle_send_message(*registry, "chat-1", reviewer.id, "one");
  ASSERT_TRUE(sent);
  drain_agent_inbox(*registry, reviewer.id);
  EXPECT_EQ(registry->delivered.at(reviewer.id), std::set<std::string>{sent->message_id});
  EXPECT_FALSE(registry->delivered.contains("chat-1"));
}

TEST_F(RegistryFixture, AWaiterWakesOnAQueuedMessage) {
  const auto reviewer = spawn(*registry, under("chat-1", "reviewer"));
  std::shared_ptr<WatchValue<std::uint64_t>> signal;
  std::uint64_t seen = 0;
  {
    // The version is read before the message is sent. If the send comes before the waiter starts
    // waiting, the version has already moved past seen and the wait returns at once, so no wake-up
    // is lost.
    std::lock_guard lock(registry->mutex);
    signal = registry->agents.at(reviewer.id).inbox_signal;
    seen = signal->version();
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> woke;
  std::jthread waiter([&] { woke = signal->wait_changed(seen, 60s); });
  // Gives the waiter time to be blocked already; the result is the same if it is not. The 60
  // seconds only bound a failing run.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(handle_send_message(*registry, "chat-1", reviewer.id, "wake"));
  // The join must come before woke is read, since the other thread writes it without a lock.
  waiter.join();
  ASSERT_TRUE(woke);
  EXPECT_EQ(woke->first, 1u);
}

// ---- interrupts -----------------------------------------------------------------------------

TEST_F(RegistryFixture, Interrupts) {
  const auto reviewer = spawn(*registry, under("chat-1", "reviewer"));
  const auto other = spawn(*registry, under("chat-1", "other"));
  const auto checker = spawn(*registry, below(reviewer, "checker"));
  ASSERT_TRUE(handle_send_message(*registry, "chat-1", reviewer.id, "queued"));
  mark_running(reviewer.id);
  // A copy taken before the interrupt, as a run in progress would hold. Cancelling through the
  // registry has to reach it.
  const CancelToken run = registry->agents.at(reviewer.id).run_cancel;

  const std::int64_t later = kMarch7 + 5000;
  // Moves the time on by five seconds, so the completion time can be told apart from the creation
  // time.
  ScopedTestClock moved([&] { return later; });
  auto first = handle_interrupt_agent(*registry, std::string("chat-1"), reviewer.id);
  ASSERT_TRUE(first) << first.error();
  // The value says whether a run was stopped; an error is kept for a refused or unknown target.
  EXPECT_TRUE(*first);
  EXPECT_TRUE(run.is_cancelled());
  const auto record = *get_child_record(*registry, reviewer.id);
  EXPECT_EQ(record.status, ChildSessionStatus::Cancelled);
  EXPECT_EQ(record.completed_at, format_iso_millis(later));
  EXPECT_EQ(record.updated_at, record.completed_at);
  // An interrupt ends the run and nothing else: the history and the queued message are kept for a
  // later run.
  EXPECT_EQ(record.history->size(), 1u);
  EXPECT_EQ(registry->agents.at(reviewer.id).inbox.size(), 1u);
  const auto saved = json::parse(testing::read_text(file_of("chat-1")));
  EXPECT_EQ(saved[0]["status"], "cancelled");

  // Again: nothing was running, and the file is not written.
  fs::remove(file_of("chat-1"));
  auto second = handle_interrupt_agent(*registry, std::string("chat-1"), reviewer.id);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_FALSE(fs::exists(file_of("chat-1")));

  // The root may stop a grandchild; nobody else outside the line of ancestors.
  EXPECT_TRUE(handle_interrupt_agent(*registry, std::string("chat-1"), checker.id));
  EXPECT_TRUE(handle_interrupt_agent(*registry, reviewer.id, checker.id));
  // A descendant, a sibling and the target itself are all refused, since none of them is among the
  // target's ancestors. An unknown target gets an error of its own.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {checker.id, reviewer.id, "UNAUTHORIZED: '" + checker.id + "' is not an ancestor of '" + reviewer.id + "'"},
      {other.id, reviewer.id, "UNAUTHORIZED: '" + other.id + "' is not an ancestor of '" + reviewer.id + "'"},
      {reviewer.id, reviewer.id, "UNAUTHORIZED: '" + reviewer.id + "' is not an ancestor of '" + reviewer.id + "'"},
      {"chat-1", "sub-0-0", "AGENT_NOT_FOUND: unknown agent 'sub-0-0'"},
  };
  for (const auto& [caller, target, text] : refused) {
    auto r = handle_interrupt_agent(*registry, caller, target);
    ASSERT_FALSE(r) << caller << " -> " << target;
    EXPECT_EQ(r.error(), text);
  }

  // The harness itself (no caller) on an idle child: the entry's flag, the record left idle.
  auto idle = handle_interrupt_agent(*registry, std::nullopt, other.id);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_EQ(get_child_record(*registry, other.id)->status, ChildSessionStatus::Idle);
}

}  // namespace
}  // namespace torvanel::harness
