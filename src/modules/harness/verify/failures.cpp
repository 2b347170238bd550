/*
 * Reads a check's output line by line and turns the lines it knows into failure records. Each line
 * is tried against one format after another, and the first that fits takes it. The compiler format
 * spans two lines, so a heading is held in a pending slot until its location line arrives. Records
 * go in through push_verification_failure, which keeps the list short and free of repeats.
 */
#include "modules/harness/verify/failures.hpp"

#include <charconv>
#include <utility>

#include "core/text.hpp"
#include "modules/harness/redact/redact.hpp"

namespace torvanel::harness {

namespace {

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

// An optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars would stop at the first other character and still succeed, so "12x" is refused
  // here; a number over 64 bits fails below by its error code.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An error heading waiting for its location. A new heading replaces it, and one whose location
// never comes is dropped, so "error: aborting" alone gives no failure.
struct PendingError {
  std::optional<std::string> code;
  std::string message;
};

// "file(line,col): error TSnnnn: message"
bool parse_typescript(std::string_view line, std::vector<VerificationFailure>& out) {
  constexpr std::string_view kMarker = ": error TS";
  const auto marker = line.find(kMarker);
  if (marker == std::string_view::npos || marker == 0) return false;
  const auto open = line.rfind('(', marker - 1);
  if (open == std::string_view::npos) return false;
  VerificationFailure f;
  f.file = trimmed(line.substr(0, open));
  // The location runs to the character before the marker (normally ")").
  std::string_view location;
  if (marker > open + 1) location = line.substr(open + 1, marker - 1 - (open + 1));
  const auto comma = location.find(',');
  f.line = parse_number(trim_whitespace(location.substr(0, comma)));
  if (comma != std::string_view::npos) {
    std::string_view rest = location.substr(comma + 1);
    f.column = parse_number(trim_whitespace(rest.substr(0, rest.find(','))));
  }
  const std::string_view text = line.substr(marker + std::string_view(": error ").size());
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    f.code = trimmed(text.substr(0, colon));
    f.message = trimmed(text.substr(colon + 1));
  } else {
    f.message = trimmed(text);
  }
  push_verification_failure(out, std::move(f));
  return true;
}

// "error[CODE]: message" or "error: message"
bool parse_error_heading(std::string_view line, std::optional<PendingError>& pending) {
  if (!line.starts_with("error")) return false;
  const std::string_view after = line.substr(5);
  if (after.starts_with('[')) {
    const auto close = after.find("]:");
    if (close == std::string_view::npos) return false;
    pending = PendingError{trimmed(after.substr(1, close - 1)), trimmed(after.substr(close + 2))};
    return true;
  }
  if (after.starts_with(':')) {
    pending = PendingError{std::nullopt, trimmed(after.substr(1))};
    return true;
  }
  return false;
}

// "--> file:line:column", split from the right so the file may hold ":".
void parse_location(std::string_view line, PendingError error, std::vector<VerificationFailure>& out) {
  std::string_view rest = trim_whitespace(line.substr(3));
  std::vector<std::string_view> parts;
  // "--> src/a.rs:7:13" gives the parts "src/a.rs", "7" and "13". At most two splits are made, so
  // a drive letter's colon stays in the file.
  for (int i = 0; i < 2; ++i) {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) break;
    parts.insert(parts.begin(), rest.substr(colon + 1));
    rest = rest.substr(0, colon);
  }
  parts.insert(parts.begin(), rest);
  VerificationFailure f;
  f.column = parse_number(parts.back());
  if (parts.size() >= 2) f.line = parse_number(parts[parts.size() - 2]);
  if (parts.size() == 3) f.file = std::string(parts[0]);
  f.code = std::move(error.code);
  f.message = std::move(error.message);
  push_verification_failure(out, std::move(f));
}

}  // namespace

void push_verification_failure(std::vector<VerificationFailure>& list, VerificationFailure failure) {
  if (list.size() >= kMaxVerificationFailures) return;
  // Column and code play no part, so the first of two that differ only there is the one kept.
  for (const VerificationFailure& f : list)
    if (f.file == failure.file && f.line == failure.line && f.message == failure.message) return;
  list.push_back(std::move(failure));
}

std::vector<VerificationFailure> parse_verification_failures(std::string_view output) {
  // The views below point into this copy, so it must outlive the loop; the records hold their own
  // strings.
  const std::string plain = strip_ansi_escapes(output);
  std::vector<VerificationFailure> out;
  std::optional<PendingError> pending;
  std::string_view rest = plain;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::string_view line = trim_whitespace(raw);
    if (line.empty()) continue;
    if (parse_typescript(line, out)) continue;
    if (parse_error_heading(line, pending)) continue;
    if (pending && line.starts_with("-->")) {
      parse_location(line, std::move(*pending), out);
      // Moving the error out leaves the optional filled, so it is emptied by hand; otherwise a
      // second "-->" line would add a failure from the moved-out error.
      pending.reset();
      continue;
    }
    if (line.starts_with("--- FAIL:")) {
      push_verification_failure(out, VerificationFailure{.message = "FAIL " + trimmed(line.substr(9))});
      continue;
    }
    if (line.starts_with("FAILED ")) {
      const std::string_view body = line.substr(7);
      // "FAILED tests/a.py::test_b - assert 1 == 2" gives the file "tests/a.py" and the message
      // "assert 1 == 2"; without " - " the whole id is the message.
      const auto dash = body.find(" - ");
      const std::string id = trimmed(dash == std::string_view::npos ? body : body.substr(0, dash));
      VerificationFailure f;
      f.message = dash == std::string_view::npos ? id : trimmed(body.substr(dash + 3));
      f.file = id.substr(0, id.find("::"));
      push_verification_failure(out, std::move(f));
    }
  }
  return out;
}

}  // namespace torvanel::harness
