#pragma once
// Opening, typing into, resizing and closing terminals.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "host/invocation.hpp"
#include "modules/pty/pty_state.hpp"
#include "modules/workspace/env.hpp"
#include "modules/workspace/registry.hpp"

namespace torvanel::pty {

struct OpenRequest {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  std::optional<std::string> cwd;  // already resolved: usable, or absent
  workspace::WorkspaceEnv workspace;
  bool blocks = false;
  std::optional<std::string> shell;
  host::Channel on_data;
  host::Channel on_exit;
  std::string owner;
};

// The working folder a terminal asks for, when it is usable: the trimmed text as given, once
// its host path is an existing folder and has been registered as a workspace root. Anything
// else is logged ("... unusable in ...; opening home") and gives none; never an error.
std::optional<std::string> resolve_pty_cwd(workspace::WorkspaceRegistry& registry,
                                           const std::optional<std::string>& cwd, const workspace::WorkspaceEnv& env);

// The blocking open: terminal, launch command, child, workers. Under pty_lifecycle_lock.
Result<std::shared_ptr<PtySession>> pty_open_session(std::uint32_t id, const OpenRequest& request,
                                                     const std::shared_ptr<PtyState>& state, host::Host* host);

// The number `x-pty-id` names: visible ASCII, decimal, an optional leading "+".
std::optional<std::uint32_t> parse_pty_id(std::string_view header);

// The command bodies (argument reading is in commands.cpp).
Status pty_write_bytes(PtyState& state, std::uint32_t id, std::span<const std::uint8_t> bytes);
Status pty_resize_session(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
void pty_close_session(PtyState& state, std::uint32_t id);
std::size_t pty_close_owned_by(PtyState& state, const std::string& owner);
Result<bool> pty_foreground_check(PtyState& state, std::uint32_t id, std::string_view command);

}  // namespace torvanel::pty
