/*
 * Decodes the text into ICU's UTF-16 string, lower-cases it there by rules that do not depend on
 * the user's locale, and encodes it back.
 */
#include "core/unicode_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace torvanel {

std::string unicode_lower(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace torvanel
