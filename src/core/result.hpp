#pragma once
// Errors are values: every fallible operation returns Result<T>, an expected value or an
// error text in the system's convention ("CODE: message" where callers branch, sentences
// otherwise). Nothing throws across a command boundary.
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace torvanel {

// A result nobody can drop: ignoring a returned Result or Status fails the build
// (-Werror=unused-result). Where a failure truly changes nothing, say so with discard().
// The error is a text by default; an area whose callers must react to one kind of failure
// carries a kind beside the text (Kinded below), so the texts can change freely.
template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}

  // Without this, comparing two results would take std::expected's comparison with a plain
  // value, for which a Result is not an expected.
  friend constexpr bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

// Drops a result on purpose. Every call carries a comment saying why a failure there
// changes nothing (best-effort clean-up, a reply to a peer that has gone, ...).
template <class T, class E>
constexpr void discard(const Result<T, E>&) {}

// An error text with the kind a caller branches on. The text is what users and peers see.
template <class Kind>
struct Kinded {
  Kind kind;
  std::string message;
};

template <class Kind>
std::unexpected<Kinded<Kind>> fail(Kind kind, std::string message) {
  return std::unexpected<Kinded<Kind>>(Kinded<Kind>{kind, std::move(message)});
}

// The text alone, for a caller that reports the error on as a plain Result.
template <class T, class Kind>
Result<T> without_kind(Result<T, Kinded<Kind>>&& result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

// The text of an operating-system error: "<strerror text> (os error <errno>)".
std::string os_error_text(int errnum);
// os_error_text(errno), read at the call.
std::string last_os_error();
// The failure of a system call, named with what it acted on: "pipe2: Too many open files
// (os error 24)", "open /x/y: No such file or directory (os error 2)". errno is read at the call.
std::string call_error(std::string_view call);
std::string call_error(std::string_view call, std::string_view subject);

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
