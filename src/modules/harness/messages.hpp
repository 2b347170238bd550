#pragma once
// The message records a conversation is made of. The turn loop, the session store, the
// control plane, subagents and the ACP agent mode exchange them; the request builders turn
// them into each wire format.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace torvanel::harness {

struct ImageAttachment {
  std::string media_type;  // "mediaType", such as "image/png"
  std::string url;         // a data URL with the image inline, or an address
};

struct ToolCallSpec {
  std::string id;    // the call id the model gave; tool messages refer to it
  std::string name;  // the tool's name
  json arguments;    // normally an object
};

struct ChatMessage {
  std::string role;  // "user", "assistant" or "tool"
  std::string content;
  std::optional<std::vector<ToolCallSpec>> tool_calls;  // calls an assistant message made
  std::optional<std::string> tool_call_id;              // a tool message: the call it answers
  std::optional<std::string> name;                      // a tool message: the tool that answered
  std::vector<ImageAttachment> images;
};

// The field tables drive the strict readers (object or array form, "missing field `url`",
// "duplicate field `role`" through parse_json_strict, "invalid length N, expected struct
// ChatMessage with 6 elements") and the writers. The array forms may stop only where the
// text says: an image and a tool call give every value; a message may leave out its images.
constexpr auto json_fields(jsonrecord::Of<ImageAttachment> r) {
  using R = ImageAttachment;
  return r.table("ImageAttachment", r.given("mediaType", &R::media_type), r.field("url", &R::url));
}

constexpr auto json_fields(jsonrecord::Of<ToolCallSpec> r) {
  using R = ToolCallSpec;
  // arguments is required but may be any value, null included.
  return r.table("ToolCallSpec", r.field("id", &R::id), r.field("name", &R::name), r.field("arguments", &R::arguments));
}

constexpr auto json_fields(jsonrecord::Of<ChatMessage> r) {
  using R = ChatMessage;
  return r.table("ChatMessage", r.field("role", &R::role), r.given("content", &R::content),
                 r.positional("toolCalls", &R::tool_calls), r.positional("toolCallId", &R::tool_call_id),
                 r.positional("name", &R::name), r.given("images", &R::images));
}

// One entry of the tool catalogue offered to a model.
struct ToolDefinition {
  std::string name;
  std::string description;
  json input_schema;  // a JSON schema
};

}  // namespace torvanel::harness
