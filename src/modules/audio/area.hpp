#pragma once
// The speech area as the application picks it up: its rows.
#include "host/area.hpp"
#include "modules/audio/commands.hpp"

namespace torvanel::audio {

constexpr auto commands() { return kAudioCommands; }

}  // namespace torvanel::audio
