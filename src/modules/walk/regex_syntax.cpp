#include "modules/walk/regex_syntax.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace torvanel::walk {

namespace {

constexpr std::string_view kRegexSpecials = "\\.+*?()|[]{}^$";

// The Unicode sets of the Perl classes, as RE2 bracket contents.
constexpr std::string_view kDigitSet = "\\p{Nd}";
constexpr std::string_view kWordSet = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
constexpr std::string_view kSpaceSet =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// The byte length of the UTF-8 character that starts at `i` (1 for a stray byte).
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

// The end (one past "}") of an escape like \p{...} or \x{...} that starts at `i` (the
// backslash), or of the two-character escape.
std::size_t escape_end(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return p.size();
  const char c = p[i + 1];
  if ((c == 'p' || c == 'P' || c == 'x') && i + 2 < p.size() && p[i + 2] == '{') {
    const auto close = p.find('}', i + 3);
    return close == std::string_view::npos ? p.size() : close + 1;
  }
  return i + 1 + char_length(p, i + 1);
}

// The end of a \Q...\E quotation that starts at `i` (its backslash).
std::size_t quote_end(std::string_view p, std::size_t i) {
  const auto close = p.find("\\E", i + 2);
  return close == std::string_view::npos ? p.size() : close + 2;
}

// The end (one past "]") of the bracket class that starts at `i`.
std::size_t class_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is literal
  while (j < p.size()) {
    if (p[j] == '\\') {
      j = escape_end(p, j);
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      j = close == std::string_view::npos ? j + 1 : close + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return p.size();
}

// The end of the group that starts at `i` (its "("), or npos when it never closes.
std::size_t group_end(std::string_view p, std::size_t i) {
  std::size_t depth = 0;
  for (std::size_t j = i; j < p.size();) {
    const char c = p[j];
    if (c == '\\') {
      j = j + 1 < p.size() && p[j + 1] == 'Q' ? quote_end(p, j) : escape_end(p, j);
    } else if (c == '[') {
      j = class_end(p, j);
    } else {
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return j + 1;
      ++j;
    }
  }
  return std::string_view::npos;
}

// A counted repetition "{n}", "{n,}" or "{n,m}" at `i`: its end and its minimum.
struct Counted {
  std::size_t end = 0;
  unsigned long min = 1;
};
bool counted_repetition(std::string_view p, std::size_t i, Counted& out) {
  std::size_t j = i + 1;
  const std::size_t digits = j;
  while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) ++j;
  if (j == digits) return false;
  std::from_chars(p.data() + digits, p.data() + j, out.min);  // an overflow keeps 1: still required
  if (j < p.size() && p[j] == ',') {
    ++j;
    while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j]))) ++j;
  }
  if (j >= p.size() || p[j] != '}') return false;
  out.end = j + 1;
  return true;
}

}  // namespace

std::string escape_regex_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kRegexSpecials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string with_unicode_perl_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t class_start = 0;  // where the current class's content begins in `p`
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        const std::size_t end = quote_end(p, i);
        out.append(p.substr(i, end - i));
        i = end;
        continue;
      }
      std::string_view set;
      bool negated = false;
      switch (e) {
        case 'd': set = kDigitSet; break;
        case 'D':
          set = kDigitSet;
          negated = true;
          break;
        case 'w': set = kWordSet; break;
        case 'W':
          set = kWordSet;
          negated = true;
          break;
        case 's': set = kSpaceSet; break;
        case 'S':
          set = kSpaceSet;
          negated = true;
          break;
        default: break;
      }
      if (set.empty() || (in_class && negated && e != 'D')) {
        const std::size_t end = escape_end(p, i);
        out.append(p.substr(i, end - i));
        i = end;
        continue;
      }
      if (in_class) out += e == 'D' ? std::string_view("\\P{Nd}") : set;
      else if (e == 'd') out += kDigitSet;
      else if (e == 'D') out += "\\P{Nd}";
      else {
        out += negated ? "[^" : "[";
        out += set;
        out += ']';
      }
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      if (i < p.size() && p[i] == ']') out += p[i++];
      class_start = i;
      continue;
    }
    if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const auto close = p.find(":]", i + 2);
      const std::size_t end = close == std::string_view::npos ? i + 1 : close + 2;
      out.append(p.substr(i, end - i));
      i = end;
      continue;
    }
    if (in_class && c == ']' && i >= class_start) in_class = false;
    out += c;
    ++i;
  }
  return out;
}

std::size_t nesting_depth(std::string_view p) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\') {
      i = i + 1 < p.size() && p[i + 1] == 'Q' ? quote_end(p, i) : escape_end(p, i);
    } else if (c == '[') {
      deepest = std::max(deepest, depth + 1);
      i = class_end(p, i);
    } else {
      if (c == '(') deepest = std::max(deepest, ++depth);
      if (c == ')' && depth > 0) --depth;
      ++i;
    }
  }
  return deepest;
}

std::vector<std::string> required_literals(std::string_view p) {
  std::vector<std::string> runs;
  std::string run;
  std::size_t last_char = 0;  // byte length of the run's last character while it may still repeat
  auto end_run = [&] {
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
    last_char = 0;
  };
  // A quantifier after the last atom: with a minimum of 0 the atom may be missing, so a
  // literal character leaves the run; otherwise it stays, but the run cannot go on past it.
  auto quantified = [&](bool optional) {
    if (optional && last_char > 0) run.resize(run.size() - last_char);
    end_run();
  };
  auto skip_lazy = [&](std::size_t& i) {
    if (i < p.size() && p[i] == '?') ++i;
  };

  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    switch (c) {
      case '|': return {};
      case '(': {
        const std::size_t end = group_end(p, i);
        if (end == std::string_view::npos) return {};
        end_run();
        i = end;
        break;
      }
      case '[':
        end_run();
        i = class_end(p, i);
        break;
      case '.':
      case '^':
      case '$':
        end_run();
        ++i;
        break;
      case '*':
      case '?':
        quantified(true);
        ++i;
        skip_lazy(i);
        break;
      case '+':
        quantified(false);
        ++i;
        skip_lazy(i);
        break;
      case '{': {
        Counted counted;
        if (counted_repetition(p, i, counted)) {
          quantified(counted.min == 0);
          i = counted.end;
          skip_lazy(i);
        } else {
          run += c;
          last_char = 1;
          ++i;
        }
        break;
      }
      case '\\': {
        if (i + 1 >= p.size()) return {};
        const auto e = static_cast<unsigned char>(p[i + 1]);
        if (e == 'Q') return {};
        if (e < 0x80 && std::ispunct(e)) {
          run += static_cast<char>(e);
          last_char = 1;
          i += 2;
        } else {
          end_run();
          i = escape_end(p, i);
        }
        break;
      }
      default: {
        const std::size_t n = char_length(p, i);
        run.append(p.substr(i, n));
        last_char = n;
        i += n;
        break;
      }
    }
  }
  end_run();
  return runs;
}

bool mentions_case_folding(std::string_view p) {
  for (std::size_t at = p.find("(?"); at != std::string_view::npos; at = p.find("(?", at + 2)) {
    for (std::size_t j = at + 2; j < p.size() && p[j] != ':' && p[j] != ')'; ++j)
      if (p[j] == 'i') return true;
  }
  return false;
}

bool has_uppercase_letter(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUUppercase(c)) return true;
  }
  return false;
}

}  // namespace torvanel::walk
