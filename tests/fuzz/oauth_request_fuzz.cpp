// The sign-in loopback's reading of a browser's request (at most one 8 KiB read, decoded
// lossily first, as the loopback does): the target, whether it is the callback, and the code,
// state and error of its query. Every value read is valid UTF-8 and non-empty.
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "modules/oauth/callback_request.hpp"

using namespace torvanel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 8192)));
  auto target = oauth::request_target(request);
  if (!target) return 0;
  FUZZ_CHECK(!target->empty());
  (void)oauth::is_callback_target(*target);
  auto values = oauth::read_callback_query(*target);
  for (const auto* value : {&values.code, &values.state, &values.error})
    if (*value) FUZZ_CHECK(!(*value)->empty() && is_valid_utf8(**value));
  FUZZ_CHECK(is_valid_utf8(oauth::decode_query_text(*target)));
  // A text without "%" or "+" decodes to itself.
  if (target->find_first_of("%+") == std::string::npos) FUZZ_CHECK(oauth::decode_query_text(*target) == *target);
  return 0;
}
