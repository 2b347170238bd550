#pragma once
// The program as an ACP agent (`torvanel --acp`): JSON-RPC 2.0 over its standard streams, one
// message a line. Every session/prompt runs one turn of the program's own harness, whose
// stream is relayed as session/update notifications; the harness's approval questions are put
// to the client as session/request_permission. Nothing of the desktop application exists in
// this mode: no host, no states, no windows; the sessions live in memory only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "modules/harness/harness_state.hpp"
#include "modules/harness/messages.hpp"
#include "modules/harness/model_router/provider_settings.hpp"

namespace torvanel::acp {

inline constexpr std::string_view kAcpAgentName = "torvanel";
inline constexpr std::string_view kAcpAgentTitle = "Torvanel";
inline constexpr std::string_view kAcpAgentVersion = "0.1.0";
inline constexpr std::string_view kDefaultAcpModel = "openai-compatible-custom";

struct AcpServerSession {
  std::string session_id;
  std::string cwd = ".";
  std::string model_id;
  std::optional<std::string> provider;
  harness::PermissionMode permission_mode = harness::PermissionMode::Full;
  harness::LocalProviderSettings local_settings;
  std::optional<std::string> api_key;  // never logged
  std::vector<harness::ChatMessage> messages;
};

// The fixed answer to `initialize`.
json acp_initialize_result();

// The text of a prompt: the string `text` of every block joined by "\n", or a plain string.
std::string prompt_text_from_params(const json& params);

// `_meta.localSettings` as the sessions read it: anything that does not read gives the empty
// record.
harness::LocalProviderSettings read_acp_local_settings(const json& value);

// Serves the mode on `in_fd`/`out_fd` until the input ends and every running request has
// answered. Returns 0.
int run_acp_server(int in_fd = 0, int out_fd = 1);

}  // namespace torvanel::acp
