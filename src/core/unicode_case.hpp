#pragma once
// Text helpers that need ICU, kept apart from core/text.hpp so that only the modules that use
// them link ICU (library torvanel_core_unicode).
#include <string>
#include <string_view>

namespace torvanel {

// Full Unicode lower-casing (ICU, root locale): one character may become several ("İ" ->
// "i̇"), and a capital sigma at the end of a word becomes "ς". Invalid UTF-8 is decoded lossily
// first.
std::string unicode_lower(std::string_view text);

}  // namespace torvanel
