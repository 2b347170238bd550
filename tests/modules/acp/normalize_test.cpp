// Agent session updates as stream parts: one golden table of updates and the parts they give,
// and the cuts of long texts on character boundaries.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "modules/acp/normalize/normalize.hpp"

namespace torvanel::acp {
namespace {

// Every table row goes through here. The turn id is fixed at "42", which is where ids such as
// "acp-txt-42" and "acp-rsn-42" come from. The result starts as json::array() because a default
// json is null, and an update that gives no parts must compare equal to the "[]" in the table.
json parts(const json& update) {
  json out = json::array();
  for (auto& part : acp_normalize_update(update, "42")) out.push_back(std::move(part));
  return out;
}

// Rows are independent: each update is normalized by itself, with nothing carried from one row to
// the next. A tool result row therefore needs no tool call row before it.
TEST(NormalizeUpdate, GoldenTable) {
  // Both JSON columns are parsed only when the loop reaches their row. A malformed literal throws
  // there and ends the test, so the rows after it are not checked.
  struct Case {
    const char* what;
    // A read takes its path from the first non-empty source: path or file_path in rawInput, then
    // the first location. With "path":"" and locations /b and /c the result is /b. If the first
    // location has no path, /c is not tried and the path is "". Read input is rebuilt with the
    // path alone, so "limit":50 is dropped. Edit, delete and move keep their input and gain a path
    // only when the key is absent, so a delete sent with "path":"" keeps it although file_path is
    // "/a".
    const char* update;
    // An execute command comes from rawInput if one is non-empty there: "command":"" is passed
    // over, CommandLine gives "make", and cwd is dropped. Otherwise the title serves. Surrounding
    // backticks are removed with the space around and inside them, and an escaped backtick becomes
    // a plain one, while backslash-n stays two characters. A title without backticks keeps its
    // leading space, as " npm test" shows. The generic title "Terminal" gives an empty command,
    // but "` Terminal `" is kept whole.
    const char* parts;
  };
  // In tool results the first diff decides. If it has a path it replaces the texts and any later
  // diff; if its path is empty, the second diff is not tried and the texts are used. Empty texts
  // are skipped, so "one", "", "two" join as "one\ntwo" with no blank line. Plan ids are
  // zero-based positions in the list as sent: blank entry 0 and non-object entry 3 are dropped but
  // still counted, which leaves ids 1, 2 and 4. The unknown status "blocked" becomes "pending".
  const Case cases[] = {
      // Message and reasoning chunks: one id per turn and kind, nothing for empty or other blocks.
      {"text chunk", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}})",
       R"([{"type":"text-delta","id":"acp-txt-42","delta":"hi"}])"},
      {"thought chunk", R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"}})",
       R"([{"type":"reasoning-delta","id":"acp-rsn-42","delta":"hm"}])"},
      {"empty text", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":""}})", "[]"},
      {"image block", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"x"}})", "[]"},
      {"text not a string", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":5}})", "[]"},
      // Kinds that give nothing.
      {"user chunk", R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"hi"}})", "[]"},
      {"mode update", R"({"sessionUpdate":"current_mode_update","currentModeId":"x"})", "[]"},
      {"other case", R"({"sessionUpdate":"Agent_Message_Chunk","content":{"type":"text","text":"hi"}})", "[]"},
      {"no kind", R"({"content":{"type":"text","text":"hi"}})", "[]"},
      {"kind not a string", R"({"sessionUpdate":1})", "[]"},
      {"not an object", R"(["agent_message_chunk"])", "[]"},
      // Tool calls by kind.
      {"read with file_path", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"read",
                                  "rawInput":{"file_path":"/a","limit":50}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"read_file","input":{"path":"/a"}}])"},
      {"read from locations", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"read",
                                  "rawInput":{"path":""},"locations":[{"path":"/b"},{"path":"/c"}]})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"read_file","input":{"path":"/b"}}])"},
      {"read from nothing", R"({"sessionUpdate":"tool_call","kind":"read","locations":[{"line":1},{"path":"/c"}]})",
       R"([{"type":"tool-input-available","toolCallId":"","toolName":"read_file","input":{"path":""}}])"},
      {"edit adds path", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"edit",
                             "rawInput":{"file_path":"/a","old_string":"X"}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"edit_file",
            "input":{"file_path":"/a","old_string":"X","path":"/a"}}])"},
      {"delete keeps its own path", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"delete",
                                        "rawInput":{"path":"","file_path":"/a"}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"edit_file",
            "input":{"path":"","file_path":"/a"}}])"},
      {"move from location", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"move","rawInput":{},
                                 "locations":[{"path":"/m"}]})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"edit_file","input":{"path":"/m"}}])"},
      {"search unchanged", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"search","title":"grep x",
                               "rawInput":{"pattern":"x"}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"grep_search","input":{"pattern":"x"}}])"},
      {"execute from input", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"execute","title":"`ls`",
                                 "rawInput":{"command":"","CommandLine":"make","cwd":"/"}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"run_command","input":{"command":"make"}}])"},
      {"execute backticked", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"execute",
                                 "title":"  `echo \\` \\n x `  "})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"run_command",
            "input":{"command":"echo ` \\n x"}}])"},
      {"execute titled", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"execute","title":" npm test"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"run_command",
            "input":{"command":" npm test"}}])"},
      {"execute generic", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"execute","title":"Terminal"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"run_command","input":{"command":""}}])"},
      {"execute backticked generic", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"execute",
                                         "title":"` Terminal `"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"run_command",
            "input":{"command":"` Terminal `"}}])"},
      {"fetch generic", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"fetch","title":" Web Fetch ",
                            "rawInput":{"url":"u"}})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"fetch","input":{"url":"u"}}])"},
      {"fetch titled", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":"fetch","title":" Docs page"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":" Docs page","input":{}}])"},
      {"no kind no title", R"({"sessionUpdate":"tool_call","toolCallId":"t"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"other","input":{}}])"},
      {"raw input null", R"({"sessionUpdate":"tool_call","toolCallId":7,"kind":"think","title":"  ","rawInput":null})",
       R"([{"type":"tool-input-available","toolCallId":"","toolName":"think","input":{}}])"},
      {"kind not a string", R"({"sessionUpdate":"tool_call","toolCallId":"t","kind":3,"title":"grep"})",
       R"([{"type":"tool-input-available","toolCallId":"t","toolName":"other","input":{}}])"},
      // Tool results by status.
      {"in progress", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"in_progress"})", "[]"},
      {"no status", R"({"sessionUpdate":"tool_call_update","toolCallId":"t"})", "[]"},
      {"completed bare", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed"})",
       R"([{"type":"tool-output-available","toolCallId":"t","output":"Done"}])"},
      {"completed texts", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed","content":[
           {"type":"content","content":{"type":"text","text":"one"}},
           {"type":"content","content":{"type":"text","text":""}},
           {"type":"content","content":{"type":"image","data":"x"}},
           {"type":"terminal","terminalId":"z"},
           {"type":"content","content":{"type":"text","text":"two"}}]})",
       R"([{"type":"tool-output-available","toolCallId":"t","output":"one\ntwo"}])"},
      {"failed bare", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"failed","content":"x"})",
       R"([{"type":"tool-output-error","toolCallId":"t","errorText":"ACP tool call failed"}])"},
      {"failed text", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"failed","content":[
           {"type":"content","content":{"type":"text","text":"boom"}}]})",
       R"([{"type":"tool-output-error","toolCallId":"t","errorText":"boom"}])"},
      {"diff", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed","content":[
           {"type":"content","content":{"type":"text","text":"ignored"}},
           {"type":"diff","path":"/f","newText":"new"},
           {"type":"diff","path":"/g","oldText":"o","newText":"n"}]})",
       R"([{"type":"tool-output-available","toolCallId":"t","output":{"path":"/f","oldText":null,"newText":"new"}}])"},
      {"diff without new text", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed",
           "content":[{"type":"diff","path":"/f","oldText":"old"}]})",
       R"([{"type":"tool-output-available","toolCallId":"t","output":{"path":"/f","oldText":"old","newText":""}}])"},
      {"first diff has no path", R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed",
           "content":[{"type":"diff","path":"","newText":"a"},{"type":"diff","path":"/g","newText":"b"},
                      {"type":"content","content":{"type":"text","text":"said"}}]})",
       R"([{"type":"tool-output-available","toolCallId":"t","output":"said"}])"},
      // Plans.
      {"plan", R"({"sessionUpdate":"plan","entries":[
           {"content":"  ","status":"completed"},
           {"content":" A ","status":"completed","priority":"high"},
           {"content":"B","status":"blocked"},
           "not an entry",
           {"content":"C","status":"in_progress"}]})",
       R"([{"type":"todos-updated","todos":[{"id":"acp-todo-1","content":"A","status":"completed"},
                                            {"id":"acp-todo-2","content":"B","status":"pending"},
                                            {"id":"acp-todo-4","content":"C","status":"in_progress"}]}])"},
      {"plan all blank", R"({"sessionUpdate":"plan","entries":[{"content":""},{"status":"pending"}]})", "[]"},
      {"plan empty", R"({"sessionUpdate":"plan","entries":[]})", "[]"},
      {"plan not a list", R"({"sessionUpdate":"plan","entries":{}})", "[]"},
      // Commands and configuration, copied as sent.
      {"commands", R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"x"}]})",
       R"([{"type":"acp-commands","commands":[{"name":"x"}]}])"},
      {"commands absent", R"({"sessionUpdate":"available_commands_update"})",
       R"([{"type":"acp-commands","commands":[]}])"},
      {"config", R"({"sessionUpdate":"config_option_update","configOptions":{"a":1}})",
       R"([{"type":"acp-config","options":{"a":1}}])"},
      {"config absent", R"({"sessionUpdate":"config_option_update"})", R"([{"type":"acp-config","options":[]}])"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every differing row, each with
  // its name.
  for (const auto& c : cases) EXPECT_EQ(parts(json::parse(c.update)), json::parse(c.parts)) << c.what;
}

// A generic title says nothing about the call, so the table shows it passed over: " Web Fetch "
// leaves the tool name at "fetch", while " Docs page" becomes the name, leading space included.
// Widening the match would therefore lose real commands and names.
TEST(NormalizeUpdate, GenericTitlesAreExact) {
  // Space around the title is ignored, as "  Find\t" shows. The letter case is part of each entry:
  // "grep" is generic in lower case and "Find" with a capital.
  for (const char* title :
       {"grep", "Find", "Terminal", "Read File", "Edit File", "Web Fetch", "Web Search", "Read TODOs", "Delete File",
        "Update TODOs", "Subagent task", "Codebase Search", "Task: Subagent task", "  Find\t"})
    EXPECT_TRUE(is_generic_tool_title(title)) << title;
  // Near misses: a changed letter case, a missing or doubled inner space, or extra text at the
  // end. The empty title is not generic either, so callers have to deal with blank titles
  // separately.
  for (const char* title : {"", "find", "Grep", "Read file", "Task:Subagent task", "Web  Fetch", "Terminal 2"})
    EXPECT_FALSE(is_generic_tool_title(title)) << title;
}

TEST(NormalizeUpdate, LongTextsAreCutOnCharacterBoundaries) {
  // Builds a completed result with one text block. The explicit json::array keeps the content a
  // list; bare braces around a single block could be read by the json library as something else.
  auto completed = [](std::string text) {
    return json{{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "t"},
                {"status", "completed"},
                {"content", json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}}})}};
  };
  // Works for text results only: get<std::string>() throws if the output is a diff object or there
  // is no part at all. It returns a copy, which outlives the temporary array.
  auto output_of = [&](std::string text) { return parts(completed(std::move(text)))[0]["output"].get<std::string>(); };

  // The text has to be longer than kToolTextLimit for the cut to happen. If that limit is raised
  // to 20000 or more, this length must grow too.
  std::string accents;
  while (accents.size() < 20000) accents += "\xC3\xA9";  // é, two bytes
  // The single "x" moves every two-byte character to an odd offset. With a limit of 8, bytes 0 to
  // 7 would be "x", three whole characters and the first byte of a fourth, so the cut has to step
  // back to 7.
  const std::string cut = output_of("x" + accents);      // odd: the limit falls inside a character
  // An assertion that stops the test, since the subtraction below would wrap around if the text
  // were shorter than the mark.
  ASSERT_TRUE(cut.ends_with(kTruncatedMark));
  const std::string kept = cut.substr(0, cut.size() - kTruncatedMark.size());
  // Exactly one byte is given up, not more: the cut goes back only to the nearest character
  // boundary. This also relies on kToolTextLimit being even.
  EXPECT_EQ(kept.size(), kToolTextLimit - 1);
  // A cut at the plain byte limit would leave a lone 0xC3 at the end, which is not valid UTF-8.
  EXPECT_TRUE(is_valid_utf8(kept));
  // This size is in bytes. The mark is added after the limit rather than counted within it, so a
  // cut text can be up to 16 bytes longer than kToolTextLimit.
  EXPECT_EQ(kTruncatedMark.size(), 16u);

  // The limit is inclusive: a text of exactly that size passes whole, and one byte more triggers
  // the cut.
  const std::string exact(kToolTextLimit, 'a');
  EXPECT_EQ(output_of(exact), exact);
  // With one-byte characters nothing needs stepping back, so the full limit is kept before the
  // mark.
  EXPECT_EQ(output_of(exact + "b"), exact + std::string(kTruncatedMark));
  // The limit applies to the joined text.
  auto two = completed(std::string(kToolTextLimit / 2, 'a'));
  // Each half is well under the limit, so checking blocks one by one would cut nothing. Joined,
  // they are over it by the newline between them: with a limit of 8, 4 + 1 + 4 = 9.
  two["content"].push_back(two["content"][0]);
  EXPECT_TRUE(parts(two)[0]["output"].get<std::string>().ends_with(kTruncatedMark));

  // One byte over the diff limit; its substr(1) below is exactly at the limit. Using both in one
  // diff shows that the two sides are measured separately, not as a sum.
  const std::string long_diff(kDiffTextLimit + 1, 'd');
  // The path must be non-empty, or the diff would be passed over and no output object would come
  // back.
  json diff = {
      {"sessionUpdate", "tool_call_update"},
      {"toolCallId", "t"},
      {"status", "completed"},
      {"content",
       json::array({{{"type", "diff"}, {"path", "/f"}, {"oldText", long_diff}, {"newText", long_diff.substr(1)}}})}};
  // Copied by value, because the array returned by parts is gone at the end of this statement.
  auto output = parts(diff)[0]["output"];
  EXPECT_EQ(output["oldText"], long_diff.substr(0, kDiffTextLimit) + std::string(kTruncatedMark));
  EXPECT_EQ(output["newText"], long_diff.substr(1));  // exactly the limit: whole
}

}  // namespace
}  // namespace torvanel::acp
