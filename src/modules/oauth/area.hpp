#pragma once
// The oauth area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/oauth/loopback.hpp"

namespace torvanel::oauth {

constexpr auto commands() { return kOauthCommands; }

}  // namespace torvanel::oauth
