#include "host/channel_deltas.hpp"

#include <string>
#include <string_view>

namespace torvanel::host {

namespace {

// The part a delta message extends, or null when the message is anything else (a message
// with more fields than these carries something a join would lose).
const ordered_json* delta_part(const ordered_json& message) {
  if (!message.is_object() || message.size() != 3) return nullptr;
  const auto type = message.find("type");
  const auto id = message.find("id");
  const auto delta = message.find("delta");
  if (type == message.end() || id == message.end() || delta == message.end()) return nullptr;
  if (!type->is_string() || !id->is_string() || !delta->is_string()) return nullptr;
  const auto& kind = type->get_ref<const std::string&>();
  if (kind != "text-delta" && kind != "reasoning-delta") return nullptr;
  return &*id;
}

}  // namespace

bool join_delta(ordered_json& queued, const ordered_json& next) {
  const auto* queued_id = delta_part(queued);
  const auto* next_id = delta_part(next);
  if (!queued_id || !next_id || *queued_id != *next_id || queued["type"] != next["type"]) return false;
  queued["delta"].get_ref<std::string&>() += next["delta"].get_ref<const std::string&>();
  return true;
}

}  // namespace torvanel::host
