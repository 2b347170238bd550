// The request bodies of both wire formats, and the helpers the streaming client and the turn
// loop share with them.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/harness/llm/exchanges.hpp"
#include "modules/harness/llm/request_builders.hpp"
#include "modules/harness/llm/tool_arguments.hpp"

namespace torvanel::harness {
namespace {

// Compares whole request bodies with expected JSON: one conversation goes through both the OpenAI
// and the Anthropic builder, and a table then varies the optional parameters. Small helpers make
// the messages, and request_for joins them with a route, tools and a system prompt. The later
// tests cover what happens around a request: reading tool arguments, finding tool calls written as
// plain text, and grouping messages so that calls stay with their results.
ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Takes the message by value and hands it back, so that it can wrap msg inside an initialiser
// list.
ChatMessage with_calls(ChatMessage m, std::vector<ToolCallSpec> calls) {
  m.tool_calls = std::move(calls);
  return m;
}

// An id of nullopt stands for a result that came without one; both builders then send call_0.
ChatMessage tool_result(std::string content, std::optional<std::string> id, std::optional<std::string> name = {},
                        std::vector<ImageAttachment> images = {}) {
  ChatMessage m = msg("tool", std::move(content));
  m.tool_call_id = std::move(id);
  m.name = std::move(name);
  m.images = std::move(images);
  return m;
}

ChatMessage with_images(ChatMessage m, std::vector<ImageAttachment> images) {
  m.images = std::move(images);
  return m;
}

// On bad JSON the failure is recorded and a null value returned, so the comparison that uses it
// fails too instead of reading a missing value.
json parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json();
}

// The two images take different paths in the Anthropic body: the data URL is split into media type
// and base64 data, the web address goes out as a url source. The OpenAI body passes both on
// unchanged.
const ImageAttachment kPng{"image/png", "data:image/png;base64,iVBORw0KGgo="};
const ImageAttachment kWeb{"image/jpeg", "https://example.com/cat.jpg"};

// A conversation that touches every message shape.
std::vector<ChatMessage> conversation() {
  // The two calls c1 and c2 are followed by three results: one for c1, one without an id, and one
  // whose id c3 belongs to no call. Both bodies keep all three. The empty user and assistant
  // messages are there because they are sent as well, not dropped.
  return {
      msg("system", "Earlier instructions."),
      with_images(msg("user", ""), {kPng}),
      msg("user", ""),
      with_calls(msg("assistant", ""), {{"c1", "read_file", {{"path", "a.txt"}}}, {"c2", "glob", {{"pattern", "*"}}}}),
      tool_result("contents of a", "c1"),
      tool_result("shot", std::nullopt, std::nullopt, {kPng, kWeb}),
      tool_result("third", "c3", "glob"),
      msg("assistant", ""),
      with_calls(msg("assistant", "Calling."), {{"c4", "list_dir", json::object()}}),
      tool_result("listing", "c4", "list_dir", {kWeb}),
  };
}

// Leaves max_tokens, temperature and thinking_level unset, so each test adds just the ones it is
// about.
ChatRequest request_for(const std::vector<ChatMessage>& messages, const std::vector<ToolDefinition>& tools,
                        std::string_view system, bool anthropic, const std::string& model) {
  ChatRequest r;
  r.route.provider = anthropic ? "anthropic" : "openai";
  r.route.model = model;
  r.route.anthropic_format = anthropic;
  r.system_prompt = system;
  r.messages = messages;
  r.tools = tools;
  return r;
}

TEST(RequestBuilders, OpenAiGoldenBody) {
  const auto messages = conversation();
  const std::vector<ToolDefinition> tools = {
      {"read_file", "Read a file", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}};
  // The white space around the system prompt is deliberate: a prompt that is not blank goes out
  // untrimmed.
  ChatRequest r = request_for(messages, tools, "  You are helpful.\n", false, "gpt-4.1-mini");
  r.max_tokens = 512;
  r.temperature = 0.1f;
  // This format gets no effort above "high", so "xhigh" is sent as "high".
  r.thinking_level = "xhigh";
  // Tool arguments go out as a string of JSON text, not as an object. Content is null for an
  // assistant message with calls and no text, but "" when it has neither. Images of a tool result
  // follow in a user message of their own, which names the call and the tool, or "tool" if the
  // result has no name.
  const json expected = parse(R"({
    "model": "gpt-4.1-mini", "stream": true, "stream_options": {"include_usage": true},
    "max_tokens": 512, "temperature": 0.10000000149011612, "reasoning_effort": "high", "tool_choice": "auto",
    "tools": [{"type": "function", "function": {"name": "read_file", "description": "Read a file",
               "parameters": {"type": "object", "properties": {"path": {"type": "string"}}}}}],
    "messages": [
      {"role": "system", "content": "  You are helpful.\n"},
      {"role": "system", "content": "Earlier instructions."},
      {"role": "user", "content": [{"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}}]},
      {"role": "user", "content": ""},
      {"role": "assistant", "content": null, "tool_calls": [
        {"id": "c1", "type": "function", "function": {"name": "read_file", "arguments": "{\"path\":\"a.txt\"}"}},
        {"id": "c2", "type": "function", "function": {"name": "glob", "arguments": "{\"pattern\":\"*\"}"}}]},
      {"role": "tool", "tool_call_id": "c1", "content": "contents of a"},
      {"role": "tool", "tool_call_id": "call_0", "content": "shot"},
      {"role": "user", "content": [
        {"type": "text", "text": "Image output from tool call call_0 (tool)."},
        {"type": "image_url", "image_url": {"url": "data:image/png;base64,iVBORw0KGgo="}},
        {"type": "image_url", "image_url": {"url": "https://example.com/cat.jpg"}}]},
      {"role": "tool", "tool_call_id": "c3", "content": "third"},
      {"role": "assistant", "content": ""},
      {"role": "assistant", "content": "Calling.", "tool_calls": [
        {"id": "c4", "type": "function", "function": {"name": "list_dir", "arguments": "{}"}}]},
      {"role": "tool", "tool_call_id": "c4", "content": "listing"},
      {"role": "user", "content": [
        {"type": "text", "text": "Image output from tool call c4 (list_dir)."},
        {"type": "image_url", "image_url": {"url": "https://example.com/cat.jpg"}}]}
    ]})");
  const json body = build_openai_chat_body(r);
  EXPECT_EQ(body, expected) << body.dump(2);
  // The 32-bit temperature goes out widened, digit for digit.
  EXPECT_NE(dump_json(body).find("\"temperature\":0.10000000149011612"), std::string::npos);
}

TEST(RequestBuilders, AnthropicGoldenBody) {
  const auto messages = conversation();
  const std::vector<ToolDefinition> tools = {{"glob", "Find files", {{"type", "object"}}}};
  ChatRequest r = request_for(messages, tools, "Be brief.", true, "claude-sonnet-4-6");
  // 0.5 is exact in binary, so widening it to a double changes nothing here.
  r.temperature = 0.5f;
  // The system prompt has its own member, so the system message inside the conversation becomes a
  // user message. Results in a row share one user message, each as a tool_result block. Its
  // content is a plain string, or a list of blocks once images are present. Tool input stays an
  // object, and max_tokens is 8192 because the request sets none.
  const json expected = parse(R"({
    "model": "claude-sonnet-4-6", "max_tokens": 8192, "stream": true, "system": "Be brief.", "temperature": 0.5,
    "tools": [{"name": "glob", "description": "Find files", "input_schema": {"type": "object"}}],
    "messages": [
      {"role": "user", "content": [{"type": "text", "text": "Earlier instructions."}]},
      {"role": "user", "content": [{"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}}]},
      {"role": "user", "content": [{"type": "text", "text": ""}]},
      {"role": "assistant", "content": [
        {"type": "tool_use", "id": "c1", "name": "read_file", "input": {"path": "a.txt"}},
        {"type": "tool_use", "id": "c2", "name": "glob", "input": {"pattern": "*"}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "c1", "content": "contents of a"},
        {"type": "tool_result", "tool_use_id": "call_0", "content": [
          {"type": "text", "text": "shot"},
          {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "iVBORw0KGgo="}},
          {"type": "image", "source": {"type": "url", "url": "https://example.com/cat.jpg"}}]},
        {"type": "tool_result", "tool_use_id": "c3", "content": "third"}]},
      {"role": "assistant", "content": [{"type": "text", "text": ""}]},
      {"role": "assistant", "content": [
        {"type": "text", "text": "Calling."},
        {"type": "tool_use", "id": "c4", "name": "list_dir", "input": {}}]},
      {"role": "user", "content": [
        {"type": "tool_result", "tool_use_id": "c4", "content": [
          {"type": "text", "text": "listing"},
          {"type": "image", "source": {"type": "url", "url": "https://example.com/cat.jpg"}}]}]}
    ]})");
  const json body = build_anthropic_messages_body(r);
  EXPECT_EQ(body, expected) << body.dump(2);
}

TEST(RequestBuilders, OptionalParameters) {
  const std::vector<ChatMessage> one = {msg("user", "hi")};
  struct Case {
    std::string name;
    bool anthropic;
    std::string model;
    std::optional<std::uint32_t> max_tokens;
    std::optional<float> temperature;
    std::optional<std::string> level;
    json expected;  // the body's members other than model, messages, stream and stream_options
  };
  // NaN equals nothing, not even itself, so the row that uses it passes only if the body holds a
  // real null.
  const float nan = std::nanf("");
  // Thinking budgets in numbers: "high" asks for 16384, and without a ceiling max_tokens becomes
  // 16384 + 4096 = 20480. A ceiling of 4000 cuts the budget to 4000 - 1024 = 2976. With 1500 that
  // would leave 476, so the minimum of 1024 applies. While thinking is on, the temperature is left
  // out, as the row with 0.3 shows.
  const std::vector<Case> cases = {
      {"openai: nothing optional", false, "gpt-4.1", {}, {}, {}, json::object()},
      {"openai: reasoning model refuses temperature", false, "GPT-5.5", {}, 0.7f, "low", {{"reasoning_effort", "low"}}},
      {"openai: NaN goes out as null", false, "gpt-4.1", {}, nan, {}, {{"temperature", nullptr}}},
      {"openai: level compared exactly", false, "gpt-4.1", {}, {}, "High", json::object()},
      {"openai: both temperature and effort",
       false,
       "claude-via-proxy",
       100,
       1.0f,
       "ultracode",
       {{"temperature", 1.0}, {"reasoning_effort", "high"}, {"max_tokens", 100}}},
      {"anthropic: default ceiling", true, "claude-haiku-4-5", {}, {}, {}, {{"max_tokens", 8192}}},
      {"anthropic: high without a ceiling",
       true,
       "claude-haiku-4-5",
       {},
       0.3f,
       "high",
       {{"max_tokens", 20480}, {"thinking", {{"type", "enabled"}, {"budget_tokens", 16384}}}}},
      {"anthropic: max under a 4000 ceiling",
       true,
       "claude-haiku-4-5",
       4000,
       {},
       "max",
       {{"max_tokens", 4000}, {"thinking", {{"type", "enabled"}, {"budget_tokens", 2976}}}}},
      {"anthropic: the budget never drops under 1024",
       true,
       "claude-haiku-4-5",
       1500,
       {},
       "medium",
       {{"max_tokens", 1500}, {"thinking", {{"type", "enabled"}, {"budget_tokens", 1024}}}}},
      // A budget must stay below max_tokens, and 1024 is the least one: a ceiling of 1024 or
      // less leaves no room to think, so the request goes without thinking (and may sample).
      {"anthropic: no room for thinking",
       true,
       "claude-haiku-4-5",
       1000,
       0.2f,
       "medium",
       {{"max_tokens", 1000}, {"temperature", static_cast<double>(0.2f)}}},
      {"anthropic: reasoner ids take no temperature", true, "some-reasoner", {}, 0.2f, {}, {{"max_tokens", 8192}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt is blank, so the Anthropic body must have no system member; one would show up as
    // a difference from the expected members.
    ChatRequest r = request_for(one, {}, "   ", c.anthropic, c.model);
    r.max_tokens = c.max_tokens;
    r.temperature = c.temperature;
    r.thinking_level = c.level;
    json body = c.anthropic ? build_anthropic_messages_body(r) : build_openai_chat_body(r);
    // Erasing a key that is not there does nothing, so one list serves both formats.
    for (auto key : {"model", "messages", "stream", "stream_options"}) body.erase(key);
    EXPECT_EQ(body, c.expected) << body.dump();
  }
  // A blank system prompt sends no system message at all.
  ChatRequest blank = request_for(one, {}, " \n ", false, "gpt-4.1");
  // The one message left is the user's.
  EXPECT_EQ(build_openai_chat_body(blank)["messages"].size(), 1u);
  blank.route.anthropic_format = true;
  EXPECT_FALSE(build_anthropic_messages_body(blank).contains("system"));
}

TEST(RequestBuilders, TemperatureAndImages) {
  // Case is ignored, and "reasoner" counts anywhere in the id. In the accepted list, gpt-4o-mini
  // shows that an "o" inside a name does not make it one of the o-series.
  for (auto refused : {"gpt-5", "GPT-5.5-pro", "o1-preview", "O3", "o4-mini", "deepseek-reasoner", "x-REASONER-y",
                       "torvanel-max", "TORVANEL-AUTO"})
    EXPECT_FALSE(model_accepts_temperature(refused)) << refused;
  for (auto accepted : {"gpt-4.1", "gpt-4o-mini", "claude-sonnet-4-6", "torvanel-pro", "mistral-large"})
    EXPECT_TRUE(model_accepts_temperature(accepted)) << accepted;

  // The type written in the data URL wins over the one passed in. If it is blank the argument is
  // used, and if both are blank, image/png.
  EXPECT_EQ(anthropic_image_block("data:image/webp;base64,AAA", "image/png")["source"]["media_type"], "image/webp");
  EXPECT_EQ(anthropic_image_block("data: ;base64,AAA", "image/gif")["source"]["media_type"], "image/gif");
  EXPECT_EQ(anthropic_image_block("data:;base64,AAA", "  ")["source"]["media_type"], "image/png");
  // Without ";base64" the URL is not taken apart but passed on whole as a url source.
  EXPECT_EQ(anthropic_image_block("data:image/png,AAA", "image/png")["source"],
            json({{"type", "url"}, {"url", "data:image/png,AAA"}}));
}

TEST(ToolArguments, ParsingAndNormalising) {
  // Blank text and null both mean a call without arguments, and give an empty object.
  EXPECT_EQ(parse_tool_arguments(""), json::object());
  EXPECT_EQ(parse_tool_arguments(" \n "), json::object());
  EXPECT_EQ(parse_tool_arguments("null"), json::object());
  EXPECT_EQ(parse_tool_arguments(" {\"a\":1} "), json({{"a", 1}}));
  // Valid JSON of another type is wrapped, so the result is still an object: it holds the text,
  // the parsed value and the error.
  EXPECT_EQ(
      parse_tool_arguments("[1,2]"),
      json({{"_raw", "[1,2]"}, {"_invalid_type", {1, 2}}, {"_parse_error", "Tool arguments must be a JSON object."}}));
  json broken = parse_tool_arguments(" {\"a\": ");
  // The raw text is kept trimmed, without the spaces at either end.
  EXPECT_EQ(broken["_raw"], "{\"a\":");
  EXPECT_TRUE(broken["_parse_error"].get<std::string>().starts_with("Malformed tool argument JSON: "));
  // Takes the parsed value together with its text, and wraps a string just as the list above was
  // wrapped.
  EXPECT_EQ(normalize_tool_arguments("text", "\"text\"")["_invalid_type"], "text");
}

TEST(ToolArguments, CallsWrittenAsText) {
  // Five blocks give three calls. The one that is not JSON and the one whose name is a number are
  // dropped, from the text as well. Missing arguments become an empty object.
  auto found = extract_text_tool_calls(
      "First.  <tool_call>{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}</tool_call> Then."
      "<tool_call>not json</tool_call>"
      "<tool_call>{\"name\": \"glob\"}</tool_call>"
      "<tool_call>{\"name\": 5}</tool_call>"
      "<tool_call>{\"name\": \"x\", \"arguments\": [1]}</tool_call>\n");
  // Only the ends are trimmed: the two spaces before the first block and the one after it stay.
  EXPECT_EQ(found.text, "First.   Then.");
  ASSERT_EQ(found.calls.size(), 3u);
  EXPECT_EQ(found.calls[0].id, "inline_call_0");
  EXPECT_EQ(found.calls[0].arguments, json({{"path", "a"}}));
  // Ids count the accepted calls and not the blocks, so the third block gets number 1.
  EXPECT_EQ(found.calls[1].id, "inline_call_1");
  EXPECT_EQ(found.calls[1].name, "glob");
  EXPECT_EQ(found.calls[1].arguments, json::object());
  EXPECT_EQ(found.calls[2].id, "inline_call_2");
  // For arguments that are not an object, the raw text is the whole block and not just the list.
  EXPECT_EQ(found.calls[2].arguments["_raw"], "{\"name\": \"x\", \"arguments\": [1]}");

  auto unclosed = extract_text_tool_calls(" a <tool_call>{\"name\":\"glob\"} ");
  // A block that is never closed is no call and stays in the text, which is trimmed here. Text
  // without any tag, checked below, comes back with its spaces.
  EXPECT_EQ(unclosed.text, "a <tool_call>{\"name\":\"glob\"}");
  EXPECT_TRUE(unclosed.calls.empty());
  auto plain = extract_text_tool_calls("  no calls here ");
  EXPECT_EQ(plain.text, "  no calls here ");
}

TEST(Exchanges, ToolCallsStayWithTheirResults) {
  // The assistant message before any user message forms a group of its own. Call b is still open
  // when the second user message arrives, so that message joins the group; after "rb" nothing is
  // open and "u2" starts a new one. The results carry no ids, so the grouping has to work without
  // them.
  const std::vector<ChatMessage> messages = {
      msg("assistant", "hello"),
      msg("user", "u1"),
      with_calls(msg("assistant", ""), {{"a", "x", {}}, {"b", "y", {}}}),
      msg("tool", "ra"),
      msg("user", "steer while b is pending"),
      msg("tool", "rb"),
      msg("user", "u2"),
  };
  auto groups = group_messages_into_exchanges(messages);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 1u);
  EXPECT_EQ(groups[1].size(), 5u);
  EXPECT_EQ(groups[2].size(), 1u);
  EXPECT_EQ(groups[2][0].content, "u2");
  // The groups point into the messages vector instead of holding copies, so it must outlive them
  // and not be resized meanwhile. This one covers indexes 1 to 5.
  EXPECT_EQ(groups[1].data(), messages.data() + 1);
  // No messages give no groups, not one empty group.
  EXPECT_TRUE(group_messages_into_exchanges({}).empty());
}

}  // namespace
}  // namespace torvanel::harness
