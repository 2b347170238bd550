#pragma once
// The loopback listener behind the sign-in's redirect URI, http://127.0.0.1:<port>/callback.
// It serves one sign-in: the first request to a path beginning with "/callback" decides it
// (the code, or why not), every other request gets the failure page, and the listener closes
// when the sign-in is decided or its time runs out.
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/result.hpp"
#include "modules/mcp/oauth/tokens.hpp"

namespace torvanel::mcp::oauth {

// The authorization code, or the error text that ends the sign-in.
using CallbackOutcome = Result<std::string>;

// A TCP listener on 127.0.0.1 with a port of the system's choice. Error: "cannot open the
// sign-in callback port: {}".
Result<UniqueFd> open_callback_listener();
// The bound port; the system's error text when it cannot be read.
Result<std::uint16_t> callback_port(const UniqueFd& listener);

enum class CallbackPage { Failure, Success };

// The page as sent, head and body: 322 bytes of body for the failure page, 324 for success.
std::string callback_answer(CallbackPage page);
// Writes the whole answer, retrying short and interrupted writes; write errors are ignored.
void write_callback_page(int connection, CallbackPage page);

// Serves the listener until the sign-in is decided or the limit passes; the listener is
// closed when this returns. Blocks its thread.
CallbackOutcome mcp_oauth_connect_inner(const std::string& expected_state, UniqueFd listener, const OAuthSeams& seams);

// Runs mcp_oauth_connect_inner on the blocking pool.
std::future<CallbackOutcome> spawn_callback_listener(std::string expected_state, UniqueFd listener, OAuthSeams seams);

}  // namespace torvanel::mcp::oauth
