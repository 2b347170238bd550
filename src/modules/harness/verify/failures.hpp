#pragma once
// The failures a failed verification check printed, picked out of its output so a report can
// name files, lines and codes: TypeScript diagnostics, compiler errors with their "-->"
// location line, `go test` failures and pytest summary lines. Escape sequences are removed
// first. Pure: text in, at most 25 distinct failures out, in order of appearance.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace torvanel::harness {

inline constexpr std::size_t kMaxVerificationFailures = 25;

struct VerificationFailure {
  std::optional<std::string> file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::optional<std::string> code;
  std::string message;

  bool operator==(const VerificationFailure&) const = default;
};

constexpr auto json_fields(jsonrecord::Of<VerificationFailure> r) {
  using R = VerificationFailure;
  return r.table("VerificationFailure", r.field("file", &R::file), r.field("line", &R::line),
                 r.field("column", &R::column), r.field("code", &R::code), r.field("message", &R::message));
}

std::vector<VerificationFailure> parse_verification_failures(std::string_view output);

// Appends unless the list is full or already holds one with the same file, line and message.
void push_verification_failure(std::vector<VerificationFailure>& list, VerificationFailure failure);

}  // namespace torvanel::harness
