#pragma once
// The message records a conversation is made of. The turn loop, the session store, the
// control plane, subagents and the ACP agent mode exchange them; the request builders turn
// them into each wire format.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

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

// One entry of the tool catalogue offered to a model.
struct ToolDefinition {
  std::string name;
  std::string description;
  json input_schema;  // a JSON schema
};

}  // namespace torvanel::harness
