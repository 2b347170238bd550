#include "modules/history/parse.hpp"

#include <limits>

#include "core/text.hpp"

namespace torvanel::history {

namespace {

std::vector<std::string_view> lines_of(std::string_view text, bool strip_cr) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (strip_cr && line.ends_with('\r')) line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      // The text after the last line end is a line only when it holds something.
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string unmetafy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x83 && i + 1 < bytes.size()) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(bytes[i + 1]) ^ 0x20));
      ++i;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

bool ends_with_odd_backslashes(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

void push_zsh_record(std::vector<ParsedCommand>& out, std::string_view record) {
  while (record.ends_with('\n')) record.remove_suffix(1);
  if (record.starts_with(": ")) {
    const auto semi = record.find(';', 2);
    if (semi != std::string_view::npos) {
      const std::string_view head = record.substr(2, semi - 2);
      const auto colon = head.find(':');
      const std::string_view start = colon == std::string_view::npos ? head : head.substr(0, colon);
      push_history_entry(out, record.substr(semi + 1), parse_signed_decimal(trim_whitespace(start)).value_or(0));
      return;
    }
  }
  push_history_entry(out, record, 0);
}

std::string fish_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    out.push_back(next == 'n' ? '\n' : next);
  }
  return out;
}

}  // namespace

void push_history_entry(std::vector<ParsedCommand>& out, std::string_view command, std::int64_t timestamp) {
  const auto trimmed = trim_whitespace(command);
  if (!trimmed.empty()) out.push_back({std::string(trimmed), timestamp});
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so the most negative value fits.
  std::int64_t value = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::nullopt;
  return -value;
}

std::vector<ParsedCommand> parse_zsh_history(std::string_view bytes) {
  const std::string text = utf8_lossy(unmetafy(bytes));
  std::vector<ParsedCommand> out;
  std::string pending;
  bool has_pending = false;
  for (std::string_view line : lines_of(text, true)) {
    if (ends_with_odd_backslashes(line)) {
      pending.append(line.substr(0, line.size() - 1));
      pending.push_back('\n');
      has_pending = true;
    } else if (!line.empty()) {
      pending.append(line);
      push_zsh_record(out, pending);
      pending.clear();
      has_pending = false;
    } else if (has_pending) {
      push_zsh_record(out, pending);
      pending.clear();
      has_pending = false;
    }
  }
  if (has_pending && !pending.empty()) push_zsh_record(out, pending);
  return out;
}

std::vector<ParsedCommand> parse_bash_history(std::string_view text) {
  std::vector<ParsedCommand> out;
  std::int64_t pending = 0;
  for (std::string_view line : lines_of(text, true)) {
    if (line.empty()) continue;
    if (line.starts_with('#')) {
      if (auto ts = parse_signed_decimal(trim_whitespace(line.substr(1)))) {
        pending = *ts;
        continue;
      }
    }
    push_history_entry(out, line, pending);
    pending = 0;
  }
  return out;
}

std::vector<ParsedCommand> parse_fish_history(std::string_view text) {
  std::vector<ParsedCommand> out;
  std::optional<std::string> pending;
  for (std::string_view line : lines_of(text, false)) {
    if (line.starts_with("- cmd: ")) {
      if (pending) push_history_entry(out, *pending, 0);
      pending = fish_unescape(line.substr(7));
      continue;
    }
    const auto trimmed = trim_whitespace(line);
    if (trimmed.starts_with("when: ") && pending) {
      push_history_entry(out, *pending, parse_signed_decimal(trim_whitespace(trimmed.substr(6))).value_or(0));
      pending.reset();
    }
  }
  if (pending) push_history_entry(out, *pending, 0);
  return out;
}

}  // namespace torvanel::history
