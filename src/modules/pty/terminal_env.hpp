#pragma once
// The environment names that mark a program as running inside one of our terminals.
//
// Every terminal sets the product's own names and, beside them, the same names under the
// product's earlier name (KAVRI_*). Those exist for compatibility only: shell integrations
// installed by older versions, and tools written against them (editor plugins, prompt themes,
// the agents' notification hooks), test the earlier names, and would stop recognising our
// terminals if they went. The shell integration scripts likewise still honour the earlier
// names of their own markers (__KAVRI_HOOKS_LOADED, __KAVRI_PS1_INJECTED, KAVRI_USER_ZDOTDIR),
// which they read but never set.
#include <array>
#include <string_view>

namespace torvanel::pty {

// "1" in every terminal.
inline constexpr std::string_view kTerminalVar = "TORVANEL_TERMINAL";
inline constexpr std::string_view kLegacyTerminalVar = "KAVRI_TERMINAL";

// "1" in a terminal whose shell draws command blocks; removed otherwise, so that a program
// started from a block-mode terminal does not pass the mode on.
inline constexpr std::string_view kBlocksVar = "TORVANEL_BLOCKS";
inline constexpr std::string_view kLegacyBlocksVar = "KAVRI_BLOCKS";

// Either of these set: the program runs inside one of our terminals.
inline constexpr std::array<std::string_view, 2> kTerminalMarkers{kTerminalVar, kLegacyTerminalVar};
inline constexpr std::array<std::string_view, 2> kBlocksMarkers{kBlocksVar, kLegacyBlocksVar};

}  // namespace torvanel::pty
