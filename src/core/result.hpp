#pragma once
// Errors are values: every fallible operation returns Result<T>, an expected value or an
// error text in the system's convention ("CODE: message" where callers branch, sentences
// otherwise). Nothing throws across a command boundary.
#include <expected>
#include <string>
#include <utility>

namespace torvanel {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

// The text of an operating-system error: "<strerror text> (os error <errno>)".
std::string os_error_text(int errnum);
// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace torvanel

// Unwraps a Result inside a function that itself returns a Result (or Status), returning the
// error early. A GNU statement expression, so it can be used as an expression:
//   auto n = TRY(parse_count(text));
#define TRY(...)                                                                                  \
  ({                                                                                              \
    auto&& torvanel_try_result_ = (__VA_ARGS__);                                                  \
    if (!torvanel_try_result_) return ::std::unexpected(std::move(torvanel_try_result_).error()); \
    std::move(torvanel_try_result_).value();                                                      \
  })

// The same for Status-returning calls, whose value is void.
#define TRY_STATUS(...)                                                                           \
  do {                                                                                            \
    auto&& torvanel_try_status_ = (__VA_ARGS__);                                                  \
    if (!torvanel_try_status_) return ::std::unexpected(std::move(torvanel_try_status_).error()); \
  } while (0)
