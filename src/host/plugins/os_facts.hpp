#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace torvanel::host::plugins {

// "de_CH.UTF-8" -> "de-CH"; nullopt for "C", "POSIX" and empty.
std::optional<std::string> bcp47_locale(std::string_view posix);
// From LC_ALL, LC_MESSAGES, LANG (the first that is set).
std::optional<std::string> current_locale();
std::string os_version();
std::string os_arch();

}  // namespace torvanel::host::plugins
