// Workspace session layouts: the checks of a save, in their order, and the byte-exact round trip.
#include "core/clock.hpp"
#include "modules/sessions/store_fixture.hpp"

namespace torvanel::sessions::testing {
namespace {

// Each test drives the store through its commands and then reads the table with plain SQL, so a
// wrong row cannot hide behind a matching load. The time a save records comes from now_.
class SessionsLayoutTest : public StoreTest {
 protected:
  Result<json> save(std::string_view layout, json leaf = 1, std::string_view id = "ws-a") {
    return call("workspace_session_save_layout",
                {{"workspaceSessionId", id}, {"layoutJson", layout}, {"focusedLeafId", std::move(leaf)}});
  }
  std::string stored() const { return sql("SELECT * FROM workspace_session_layout;"); }

  std::int64_t now_ = 100;
  // The lambda reads now_ on each call, so a test moves time by assigning the field. Declared
  // after now_, the clock is also destroyed before the value it reads.
  ScopedTestClock clock_{[this] { return now_; }};
};

// A valid layout of exactly `size` bytes.
std::string layout_of_size(std::size_t size) {
  // The frame is 28 bytes, so a size of 65536 gets 65508 fill characters. A size below 28 would
  // wrap the unsigned subtraction.
  const std::string frame = R"({"root":{"leaf":1},"pad":""})";
  return R"({"root":{"leaf":1},"pad":")" + std::string(size - frame.size(), 'x') + R"("})";
}

TEST_F(SessionsLayoutTest, SaveChecksInOrderAndARefusalKeepsTheStoredRow) {
  ASSERT_TRUE(save(R"({"root":"kept"})", 4).has_value());
  const std::string kept = stored();

  struct Case {
    std::string layout;
    json leaf;
    std::string expected;
  };
  // Several rows break more than one rule, and the expected text shows which check runs first: {}
  // with leaf 0 reports the missing root, not the leaf id.
  const std::vector<Case> refused = {
      {std::string(65537, '{'), 0, "layout too large: 65537 bytes"},  // size first, before parsing
      {layout_of_size(65537), 1, "layout too large: 65537 bytes"},
      {"{}", 0, "layout json missing root"},
      {"[]", 1, "layout json missing root"},
      {R"("root")", 1, "layout json missing root"},
      {R"({"Root":1})", 1, "layout json missing root"},
      {R"({"root":null})", 0, "layout root is null"},
      {R"({"root":0})", 0, "invalid focused leaf id: 0"},
      {R"({"root":0})", -3, "invalid focused leaf id: -3"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_of(save(c.layout, c.leaf)), c.expected) << c.layout.substr(0, 40);
    EXPECT_EQ(stored(), kept);
  }
  for (const char* garbage : {R"({"root":1} x)", R"({"root":1}{})", R"({"root":1)", "", " "}) {
    const std::string error = error_of(save(garbage));
    // The prefix is 21 characters long, so the size test demands some parser text after it.
    EXPECT_TRUE(error.starts_with("invalid layout json: ") && error.size() > 21) << garbage << " gave " << error;
    EXPECT_EQ(stored(), kept);
  }
  // A mistyped leaf id is the argument error, before any check of the store.
  for (const json& leaf : {json(1.0), json(1.5), json(18446744073709551615ull), json("1")})
    EXPECT_TRUE(error_of(save(R"({"root":0})", leaf))
                    .starts_with("invalid args `focusedLeafId` for command "
                                 "`workspace_session_save_layout`: "))
        << leaf.dump();
  EXPECT_EQ(stored(), kept);
}

TEST_F(SessionsLayoutTest, AcceptedLayoutsAreStoredAsSent) {
  const std::string largest = layout_of_size(65536);
  ASSERT_EQ(largest.size(), 65536u);
  // A root only has to be present and not null; 0, false and an empty array pass. The last entry
  // has loose whitespace and unsorted keys, which parsing and dumping again would change.
  const std::vector<std::string> accepted = {
      largest,           R"({"root":0})",
      R"({"root":[]})",  R"({"root":false})",
      R"({"root":"x"})", " \n\t{ \"version\" : 2,\"root\" : {\"b\":1, \"a\":2}, \"panel\":null }\r\n",
  };
  for (const auto& layout : accepted) {
    ASSERT_EQ(error_of(save(layout)), "ok: null") << layout.substr(0, 40);
    const json loaded = ok("workspace_session_load_layout", {{"workspaceSessionId", "ws-a"}});
    EXPECT_EQ(loaded["layoutJson"].get<std::string>(), layout);  // not re-serialised
    // SQLite's length() counts characters for text but bytes for a blob, hence the cast.
    EXPECT_EQ(sql("SELECT length(CAST(layout_json AS BLOB)) FROM workspace_session_layout;"),
              std::to_string(layout.size()) + "\n");
  }
}

TEST_F(SessionsLayoutTest, SaveReplacesTheOneRowAndLoadAnswersItInOrder) {
  EXPECT_EQ(ok("workspace_session_load_layout", {{"workspaceSessionId", "ws-a"}}), json(nullptr));
  ASSERT_TRUE(save(R"({"root":1})", 3).has_value());
  now_ = 250;
  // The workspace session need not exist.
  ASSERT_TRUE(save(R"({ "z":1, "root":2 })", 7).has_value());
  EXPECT_EQ(stored(), "ws-a|{ \"z\":1, \"root\":2 }|7|250\n");

  // The ordered call matters here: with sorted keys, focusedLeafId would come before layoutJson.
  auto answer = call_ordered("workspace_session_load_layout", {{"workspaceSessionId", "ws-a"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(dump_json(*answer), R"({"layoutJson":"{ \"z\":1, \"root\":2 }","focusedLeafId":7})");
}

}  // namespace
}  // namespace torvanel::sessions::testing
