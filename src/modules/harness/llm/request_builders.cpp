/*
 * Turns a ChatRequest into the JSON body of one of two wire formats. Both builders convert the
 * messages in order, then add the tools and the optional settings. The OpenAI side appends
 * messages one by one and may add a second one for a tool result's images. The Anthropic side
 * gathers neighbouring tool results in a pending array, which must be flushed before the next
 * other message and once more at the end. Both read thinking levels from one table and use the
 * same test before sending a temperature.
 */
#include "modules/harness/llm/request_builders.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::harness {

namespace {

// Used when the request sets no ceiling, because the Anthropic format requires max_tokens in the
// body.
constexpr std::uint32_t kAnthropicDefaultMaxTokens = 8192;
constexpr std::uint32_t kAnthropicMinThinkingBudget = 1024;
constexpr std::uint32_t kThinkingAnswerReserve = 4096;  // added to the budget when no ceiling is given

struct ThinkingRow {
  std::string_view level;
  ThinkingParams params;
};

// The levels from "high" upwards share the effort "high" and differ only in the Anthropic budget;
// "max" and "ultracode" give the same parameters.
constexpr std::array<ThinkingRow, 6> kThinkingLevels = {{
    {"low", {"low", 2048}},
    {"medium", {"medium", 8192}},
    {"high", {"high", 16384}},
    {"xhigh", {"high", 24576}},
    {"max", {"high", 32768}},
    {"ultracode", {"high", 32768}},
}};

// The temperature widened to a double; NaN and infinities go out as null.
json temperature_value(float t) {
  double d = static_cast<double>(t);
  if (!std::isfinite(d)) return nullptr;
  return d;
}

// Whitespace alone does not count as text, so a blank system prompt is left out of the body.
bool has_text(std::string_view s) { return !trim_whitespace(s).empty(); }

json openai_image_part(const ImageAttachment& image) {
  return {{"type", "image_url"}, {"image_url", {{"url", image.url}}}};
}

// This format takes the arguments as a string of JSON text, whereas the Anthropic tool_use block
// carries the same value as nested JSON.
json openai_tool_call(const ToolCallSpec& call) {
  return {{"id", call.id},
          {"type", "function"},
          {"function", {{"name", call.name}, {"arguments", dump_json(call.arguments)}}}};
}

void append_openai_message(const ChatMessage& m, json& out) {
  if (m.role == "assistant") {
    // An assistant message with an empty call list takes the other branch, so no empty
    // "tool_calls" array is sent.
    if (m.tool_calls && !m.tool_calls->empty()) {
      json calls = json::array();
      for (const auto& call : *m.tool_calls) calls.push_back(openai_tool_call(call));
      // An assistant turn that only makes calls has null content instead of an empty string.
      out.push_back({{"role", "assistant"},
                     {"content", m.content.empty() ? json(nullptr) : json(m.content)},
                     {"tool_calls", std::move(calls)}});
    } else {
      out.push_back({{"role", "assistant"}, {"content", m.content}});
    }
    return;
  }
  if (m.role == "tool") {
    const std::string id = m.tool_call_id.value_or("call_0");
    out.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", m.content}});
    // The images of a tool result travel in a user message that follows it; its opening text names
    // the call and the tool, so the model can tell where the images came from.
    if (!m.images.empty()) {
      json parts = json::array();
      parts.push_back({{"type", "text"},
                       {"text", fmt::format("Image output from tool call {} ({}).", id, m.name.value_or("tool"))}});
      for (const auto& image : m.images) parts.push_back(openai_image_part(image));
      out.push_back({{"role", "user"}, {"content", std::move(parts)}});
    }
    return;
  }
  if (!m.images.empty()) {
    json parts = json::array();
    if (!m.content.empty()) parts.push_back({{"type", "text"}, {"text", m.content}});
    for (const auto& image : m.images) parts.push_back(openai_image_part(image));
    out.push_back({{"role", m.role}, {"content", std::move(parts)}});
    return;
  }
  out.push_back({{"role", m.role}, {"content", m.content}});
}

json tool_result_block(const ChatMessage& m) {
  json content;
  if (m.images.empty()) {
    content = m.content;
  } else {
    content = json::array();
    content.push_back({{"type", "text"}, {"text", m.content}});
    for (const auto& image : m.images) content.push_back(anthropic_image_block(image.url, image.media_type));
  }
  return {{"type", "tool_result"}, {"tool_use_id", m.tool_call_id.value_or("call_0")}, {"content", std::move(content)}};
}

json anthropic_blocks(const ChatMessage& m) {
  json blocks = json::array();
  if (m.role == "assistant") {
    if (!m.content.empty()) blocks.push_back({{"type", "text"}, {"text", m.content}});
    if (m.tool_calls)
      for (const auto& call : *m.tool_calls)
        blocks.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    // Keeps the array from being empty when an assistant message has neither text nor calls.
    if (blocks.empty()) blocks.push_back({{"type", "text"}, {"text", ""}});
    return blocks;
  }
  if (m.content.empty() && !m.images.empty()) {
    for (const auto& image : m.images) blocks.push_back(anthropic_image_block(image.url, image.media_type));
  } else {
    blocks.push_back({{"type", "text"}, {"text", m.content}});
  }
  return blocks;
}

}  // namespace

// The comparison is exact, so "High" or an unknown level gives no parameters and the builders send
// no thinking settings.
std::optional<ThinkingParams> thinking_params(const std::optional<std::string>& level) {
  if (!level) return std::nullopt;
  for (const auto& row : kThinkingLevels)
    if (row.level == *level) return row.params;
  return std::nullopt;
}

bool model_accepts_temperature(std::string_view model_id) {
  const std::string m = ascii_lower(model_id);
  if (m.starts_with("gpt-5") || m.starts_with("o1") || m.starts_with("o3") || m.starts_with("o4")) return false;
  if (m.find("reasoner") != std::string::npos) return false;
  return m != "torvanel-max" && m != "torvanel-auto";
}

json anthropic_image_block(std::string_view url, std::string_view media_type) {
  constexpr std::string_view kSeparator = ";base64,";
  // For "data:image/jpeg;base64,AAAA" the first 5 characters are dropped, the separator is found
  // at 10, the type becomes "image/jpeg" and the data "AAAA".
  if (url.starts_with("data:")) {
    std::string_view rest = url.substr(5);
    auto sep = rest.find(kSeparator);
    if (sep != std::string_view::npos) {
      std::string type(trim_whitespace(rest.substr(0, sep)));
      // A data URL that names no type falls back to the attachment's own type, then to PNG.
      if (type.empty()) type = has_text(media_type) ? std::string(media_type) : std::string("image/png");
      return {{"type", "image"},
              {"source", {{"type", "base64"}, {"media_type", type}, {"data", rest.substr(sep + kSeparator.size())}}}};
    }
  }
  return {{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}};
}

void flush_pending_tool_results(json& pending, json& messages) {
  // Lets the builder call this before every other message without producing empty user messages.
  if (pending.empty()) return;
  messages.push_back({{"role", "user"}, {"content", std::move(pending)}});
  // The content was moved out, so a fresh array is needed before more results can be collected.
  pending = json::array();
}

json build_openai_chat_body(const ChatRequest& request) {
  json messages = json::array();
  if (has_text(request.system_prompt)) messages.push_back({{"role", "system"}, {"content", request.system_prompt}});
  for (const auto& m : request.messages) append_openai_message(m, messages);

  json body = {{"model", request.route.model},
               {"messages", std::move(messages)},
               {"stream", true},
               {"stream_options", {{"include_usage", true}}}};
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& t : request.tools)
      tools.push_back(
          {{"type", "function"},
           {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
    body["tools"] = std::move(tools);
    body["tool_choice"] = "auto";
  }
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.temperature && model_accepts_temperature(request.route.model))
    body["temperature"] = temperature_value(*request.temperature);
  if (auto thinking = thinking_params(request.thinking_level)) body["reasoning_effort"] = thinking->reasoning_effort;
  return body;
}

json build_anthropic_messages_body(const ChatRequest& request) {
  json messages = json::array();
  json pending = json::array();
  for (const auto& m : request.messages) {
    // Results are held back so that all answers to one assistant message share a single user
    // message: assistant with two calls, tool, tool, user becomes assistant, user with two
    // tool_result blocks, user.
    if (m.role == "tool") {
      pending.push_back(tool_result_block(m));
      continue;
    }
    flush_pending_tool_results(pending, messages);
    // Any role other than "assistant" goes out as "user", because the format's messages alternate
    // between these two.
    messages.push_back({{"role", m.role == "assistant" ? "assistant" : "user"}, {"content", anthropic_blocks(m)}});
  }
  // Needed when the conversation ends in tool results, as it does when the model is called again
  // after its tools ran; they would be lost otherwise.
  flush_pending_tool_results(pending, messages);

  json body = {{"model", request.route.model},
               {"messages", std::move(messages)},
               {"max_tokens", request.max_tokens.value_or(kAnthropicDefaultMaxTokens)},
               {"stream", true}};
  if (has_text(request.system_prompt)) body["system"] = request.system_prompt;
  if (!request.tools.empty()) {
    json tools = json::array();
    for (const auto& t : request.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
    body["tools"] = std::move(tools);
  }
  // The API refuses a thinking budget that is not below max_tokens, and any budget under 1024:
  // a ceiling of 1024 tokens or less leaves no room for thinking, so none is asked for then.
  auto thinking = thinking_params(request.thinking_level);
  // Without a caller's ceiling, room for the answer is added to the budget: "low" gives 2048 +
  // 4096 = 6144. With no thinking the 0 makes the next test fail.
  const std::uint32_t ceiling =
      thinking ? request.max_tokens.value_or(thinking->anthropic_budget + kThinkingAnswerReserve) : 0;
  if (thinking && ceiling > kAnthropicMinThinkingBudget) {
    // The subtraction cannot wrap, as the ceiling is above 1024 here. For "low", a ceiling of 2500
    // leaves room for 1476, which becomes the budget; a ceiling of 1500 leaves 476, which is
    // raised to 1024 and still lies below the ceiling.
    std::uint32_t room = ceiling - kAnthropicMinThinkingBudget;
    std::uint32_t budget = std::max(kAnthropicMinThinkingBudget, std::min(thinking->anthropic_budget, room));
    // Replaces the default set above, which would be too small for larger budgets: "high" needs
    // 16384 + 4096 = 20480.
    body["max_tokens"] = ceiling;
    body["thinking"] = {{"type", "enabled"}, {"budget_tokens", budget}};
  } else if (request.temperature && model_accepts_temperature(request.route.model)) {
    // Reached only when no thinking block is sent, since the API refuses a custom temperature
    // while thinking is enabled.
    body["temperature"] = temperature_value(*request.temperature);
  }
  return body;
}

}  // namespace torvanel::harness
