#include "modules/walk/glob_set.hpp"

#include <re2/re2.h>
#include <unicode/utf8.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

namespace torvanel::walk {

namespace {

enum class Kind { Literal, Any, ZeroOrMore, RecursivePrefix, RecursiveSuffix, RecursiveZeroOrMore, Class, Alternates };

// `literal` matters only for Literal, `negated` and `ranges` for Class, and `alternates` for
// Alternates, where each element is the token list of one branch.
struct Token {
  Kind kind = Kind::Literal;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::vector<Token>> alternates;
};
using Tokens = std::vector<Token>;

std::string utf8_of(char32_t c) {
  std::string out;
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (!error) out.assign(buffer, static_cast<std::size_t>(length));
  return out;
}

// One character as an RE2 literal: letters and digits as they are, other ASCII as \x{..},
// anything else in UTF-8 (never special).
void append_literal(std::string& re, char32_t c) {
  // Writing the remaining ASCII in hex means no list of regex metacharacters is needed: "."
  // becomes \x{2E}.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')
    re += static_cast<char>(c);
  else if (c < 0x80) re += fmt::format("\\x{{{:X}}}", static_cast<unsigned>(c));
  else re += utf8_of(c);
}

// Hex for every member keeps "]", "^" and "-" from acting as class syntax: a to z is written
// \x{61}-\x{7A}.
void append_class_member(std::string& re, char32_t c) { re += fmt::format("\\x{{{:X}}}", static_cast<unsigned>(c)); }

// A one-pass parser with a stack of token lists. New tokens go to the last list; "{" and "," open
// further lists, and "}" folds them into one token.
class Parser {
 public:
  explicit Parser(std::string_view glob) : glob_(glob) {
    const auto* s = reinterpret_cast<const uint8_t*>(glob.data());
    const auto n = static_cast<int32_t>(glob.size());
    for (int32_t i = 0; i < n;) {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      // Working on code points lets "?" and class ranges count characters, not bytes. A malformed
      // sequence becomes U+FFFD instead of failing.
      chars_.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    branches_.emplace_back();
  }

  Result<Tokens> parse() {
    while (std::optional<char32_t> c = bump()) {
      switch (*c) {
        case '?': push(Token{.kind = Kind::Any}); break;
        case '*': parse_star(); break;
        case '[': TRY_STATUS(parse_class()); break;
        case '{':
          // Remembers where this group's first branch will sit, so that nested groups can each
          // find their own branches.
          alternate_starts_.push_back(branches_.size());
          branches_.emplace_back();
          break;
        case '}': TRY_STATUS(close_alternates()); break;
        case ',':
          if (alternate_starts_.empty()) push(literal(','));
          else branches_.emplace_back();
          break;
        default: push(literal(*c)); break;
      }
    }
    if (!alternate_starts_.empty()) return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    // With every group closed, only the outermost list is left, because a comma outside a group is
    // a literal and opens no branch.
    return std::move(branches_.front());
  }

 private:
  static Token literal(char32_t c) { return Token{.kind = Kind::Literal, .literal = c}; }

  std::optional<char32_t> bump() {
    if (pos_ >= chars_.size()) return std::nullopt;
    prev_ = current_;
    current_ = chars_[pos_++];
    return current_;
  }
  std::optional<char32_t> peek() const {
    return pos_ < chars_.size() ? std::optional<char32_t>(chars_[pos_]) : std::nullopt;
  }
  void push(Token t) { branches_.back().push_back(std::move(t)); }
  bool in_alternates() const { return !alternate_starts_.empty(); }

  // `**` means "any folders" only as a whole path component; elsewhere it is two stars.
  void parse_star() {
    // Saved now because the next bump() overwrites prev_ with the first star.
    const std::optional<char32_t> prev = prev_;
    if (peek() != U'*') {
      push(Token{.kind = Kind::ZeroOrMore});
      return;
    }
    bump();
    auto two_stars = [&] {
      push(Token{.kind = Kind::ZeroOrMore});
      push(Token{.kind = Kind::ZeroOrMore});
    };
    if (branches_.back().empty()) {
      if (peek() && *peek() != U'/') return two_stars();
      push(Token{.kind = Kind::RecursivePrefix});
      bump();  // the "/" after it, if any
      return;
    }
    if (prev != U'/' && (!in_alternates() || (prev != U',' && prev != U'{'))) return two_stars();
    bool suffix;
    if (!peek()) suffix = true;
    else if ((*peek() == U',' || *peek() == U'}') && in_alternates()) suffix = true;
    else if (*peek() == U'/') {
      bump();
      suffix = false;
    } else return two_stars();
    const Kind before = branches_.back().back().kind;
    branches_.back().pop_back();
    if (before == Kind::RecursivePrefix || before == Kind::RecursiveSuffix) push(Token{.kind = before});
    else push(Token{.kind = suffix ? Kind::RecursiveSuffix : Kind::RecursiveZeroOrMore});
  }

  Status parse_class() {
    Token t{.kind = Kind::Class};
    if (peek() == U'!' || peek() == U'^') {
      bump();
      t.negated = true;
    }
    bool first = true, in_range = false;
    // Ends the range begun by the latest member. Equal ends are accepted, reversed ones such as
    // "[z-a]" fail.
    auto extend_range = [&](char32_t end) -> Status {
      auto& r = t.ranges.back();
      r.second = end;
      if (r.second < r.first)
        return fail(fmt::format("invalid range; '{}' > '{}'", utf8_of(r.first), utf8_of(r.second)));
      return ok();
    };
    for (;;) {
      const std::optional<char32_t> c = bump();
      if (!c) return fail("unclosed character class; missing ']'");
      if (*c == U']') {
        // "]" closes the class only after a first member, so "[]a]" holds "]" and "a".
        if (!first) break;
        t.ranges.emplace_back(U']', U']');
      } else if (*c == U'-') {
        // A leading "-" is a member. A later one waits for its upper end, and a second "-"
        // straight after it is that end, as in "[+--]".
        if (first) t.ranges.emplace_back(U'-', U'-');
        else if (!in_range) in_range = true;
        else {
          TRY_STATUS(extend_range(U'-'));
          in_range = false;
        }
      } else {
        if (in_range) TRY_STATUS(extend_range(*c));
        else t.ranges.emplace_back(*c, *c);
        in_range = false;
      }
      first = false;
    }
    if (in_range) t.ranges.emplace_back(U'-', U'-');  // a "-" just before "]"
    push(std::move(t));
    return ok();
  }

  Status close_alternates() {
    if (alternate_starts_.empty()) return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
    // For "a{b,c}" the lists are [a], [b], [c] and start is 1: lists 1 and 2 move into the token,
    // the resize leaves [a], and the token is appended to it.
    const std::size_t start = alternate_starts_.back();
    alternate_starts_.pop_back();
    Token t{.kind = Kind::Alternates};
    for (std::size_t i = start; i < branches_.size(); ++i) t.alternates.push_back(std::move(branches_[i]));
    branches_.resize(start);
    push(std::move(t));
    return ok();
  }

  std::string_view glob_;
  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  std::optional<char32_t> current_, prev_;
  // The first list is the glob itself; those after it belong to groups still open.
  // alternate_starts_ holds the index of each open group's first list, innermost last.
  std::vector<Tokens> branches_;
  std::vector<std::size_t> alternate_starts_;
};

void append_regex(std::string& re, const Tokens& tokens) {
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::Literal: append_literal(re, t.literal); break;
      case Kind::Any: re += '.'; break;
      case Kind::ZeroOrMore: re += ".*"; break;
      case Kind::RecursivePrefix: re += "(?:/?|.*/)"; break;
      case Kind::RecursiveSuffix: re += "/.*"; break;
      case Kind::RecursiveZeroOrMore: re += "(?:/|/.*/)"; break;
      case Kind::Class:
        re += t.negated ? "[^" : "[";
        for (const auto& [from, to] : t.ranges) {
          append_class_member(re, from);
          if (to != from) {
            re += '-';
            append_class_member(re, to);
          }
        }
        re += ']';
        break;
      case Kind::Alternates: {
        std::vector<std::string> parts;
        for (const Tokens& branch : t.alternates) {
          std::string part;
          append_regex(part, branch);
          if (!part.empty()) parts.push_back(std::move(part));  // empty alternatives are dropped
        }
        // With no branch left the group adds nothing, so "x{}" matches just "x".
        if (parts.empty()) break;
        re += "(?:";
        for (std::size_t i = 0; i < parts.size(); ++i) re += (i ? "|" : "") + parts[i];
        re += ')';
        break;
      }
    }
  }
}

RE2::Options set_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(true);
  o.set_dot_nl(true);  // "*" and "?" cross every character, line ends in file names included
  o.set_log_errors(false);
  o.set_max_mem(64ll << 20);
  return o;
}

bool has_empty_alternate(const Tokens& tokens) {
  for (const Token& t : tokens) {
    if (t.kind != Kind::Alternates) continue;
    if (t.alternates.empty()) return true;
    for (const Tokens& branch : t.alternates)
      if (branch.empty() || has_empty_alternate(branch)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> glob_to_regex(std::string_view glob, GlobOptions options) {
  Tokens tokens = TRY(Parser(glob).parse());
  // Must be checked on the tokens, because append_regex drops empty branches and leaves no trace
  // of them.
  if (!options.empty_alternates && has_empty_alternate(tokens))
    return fail("empty alternate in alternate group; remove the extra ',' or the empty '{}'");
  // "**" alone matches everything.
  if (tokens.size() == 1 && tokens.front().kind == Kind::RecursivePrefix) return std::string(".*");
  std::string re;
  append_regex(re, tokens);
  return re;
}

Result<GlobSet> GlobSet::build(const std::vector<std::string>& regexes) {
  GlobSet set;
  // The groups keep an alternation inside one regex from spilling into its neighbours: "a" and "b"
  // give "(?:a)|(?:b)". One invalid regex makes the whole set fail.
  for (std::size_t i = 0; i < regexes.size(); ++i) set.regex_ += (i ? "|(?:" : "(?:") + regexes[i] + ")";
  set.re_ = std::make_unique<RE2>(set.regex_, set_options());
  if (!set.re_->ok()) return fail(set.re_->error());
  return set;
}

GlobSet::GlobSet(const GlobSet& other) : regex_(other.regex_) {
  // An RE2 object cannot be copied, so the copy compiles the pattern again, which makes copying a
  // set costly.
  if (other.re_) re_ = std::make_unique<RE2>(regex_, set_options());
}
GlobSet& GlobSet::operator=(const GlobSet& other) {
  // Compiles into a temporary and then moves it in, so an exception while copying leaves this set
  // as it was.
  if (this != &other) *this = GlobSet(other);
  return *this;
}
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
GlobSet::~GlobSet() = default;

// A set without a compiled pattern matches nothing.
bool GlobSet::matches(std::string_view path) const { return re_ && RE2::FullMatch(path, *re_); }

std::vector<std::string> split_glob_list(std::string_view text) {
  std::vector<std::string> items;
  std::string current;
  int depth = 0;
  auto finish = [&] {
    std::string_view item = trim_whitespace(current);
    if (!item.empty()) {
      std::string glob(item);
      // Has to precede the search for "/": ".\src" becomes "./src" and is not mistaken for an
      // extension.
      for (char& c : glob)
        if (c == '\\') c = '/';
      glob = std::string(trim_whitespace(glob));
      if (glob.find('/') == std::string::npos && glob.starts_with('.')) glob = "**/*" + glob;
      items.push_back(std::move(glob));
    }
    current.clear();
  };
  for (char c : text) {
    // Commas inside braces do not split, so "{a,b}.c, .h" gives two items. A stray "}" leaves the
    // depth at 0, and later commas still separate.
    if (c == '{') ++depth;
    else if (c == '}') depth = depth > 0 ? depth - 1 : 0;
    else if (c == ',' && depth == 0) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return items;
}

}  // namespace torvanel::walk
