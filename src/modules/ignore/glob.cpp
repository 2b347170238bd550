#include "modules/ignore/glob.hpp"

#include <cstring>

namespace torvanel::ignore {

namespace {

// A pattern with more stars than this would recurse that deep while matching; no real ignore
// file comes near it, so such a pattern simply matches nothing.
constexpr std::size_t kMaxStars = 1024;

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The ASCII members of a "[:name:]" class; false for an unknown name.
bool add_named_class(std::string_view name, std::bitset<256>& set) {
  auto add_if = [&set](auto predicate) {
    for (int c = 0; c < 128; ++c)
      if (predicate(c)) set.set(static_cast<std::size_t>(c));
  };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](int c) { return upper(c) || lower(c); };
  auto alnum = [&](int c) { return alpha(c) || digit(c); };
  auto graph = [](int c) { return c > 0x20 && c < 0x7f; };
  if (name == "alnum") add_if(alnum);
  else if (name == "alpha") add_if(alpha);
  else if (name == "blank") add_if([](int c) { return c == ' ' || c == '\t'; });
  else if (name == "cntrl") add_if([](int c) { return c < 0x20 || c == 0x7f; });
  else if (name == "digit") add_if(digit);
  else if (name == "graph") add_if(graph);
  else if (name == "lower") add_if(lower);
  else if (name == "print") add_if([](int c) { return c >= 0x20 && c < 0x7f; });
  else if (name == "punct") add_if([&](int c) { return graph(c) && !alnum(c); });
  else if (name == "space") add_if([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  else if (name == "upper") add_if(upper);
  else if (name == "xdigit")
    add_if([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  else return false;
  return true;
}

// Parses the class that starts after the "[" at `open`. Gives the index just past its "]",
// or npos when the class is malformed (unclosed, or an unknown "[:name:]").
std::size_t parse_class(std::string_view pattern, std::size_t open, std::bitset<256>& accepts) {
  auto at = [&](std::size_t k) -> unsigned char {
    return k < pattern.size() ? static_cast<unsigned char>(pattern[k]) : 0;
  };
  std::bitset<256> set;
  std::size_t p = open + 1;
  unsigned char pc = at(p);
  if (pc == '^') pc = '!';
  const bool negated = pc == '!';
  if (negated) pc = at(++p);
  unsigned char prev = 0;
  // The first byte is always a member, so "[]a]" holds "]" and "a".
  while (true) {
    if (pc == 0) return std::string_view::npos;
    if (pc == '\\') {
      pc = at(++p);
      if (pc == 0) return std::string_view::npos;
      set.set(pc);
    } else if (pc == '-' && prev != 0 && at(p + 1) != 0 && at(p + 1) != ']') {
      pc = at(++p);
      if (pc == '\\') {
        pc = at(++p);
        if (pc == 0) return std::string_view::npos;
      }
      for (unsigned c = prev; c <= pc; ++c) set.set(c);
      pc = 0;  // a range never starts another range
    } else if (pc == '[' && at(p + 1) == ':') {
      const std::size_t name_start = p + 2;
      p = name_start;
      while ((pc = at(p)) != 0 && pc != ']') ++p;
      if (pc == 0) return std::string_view::npos;
      if (p == name_start || at(p - 1) != ':') {
        // No ":]": the "[" is an ordinary member and the bytes after it are read again.
        p = name_start - 2;
        pc = '[';
        set.set('[');
      } else {
        if (!add_named_class(pattern.substr(name_start, p - name_start - 1), set)) return std::string_view::npos;
        pc = 0;
      }
    } else {
      set.set(pc);
    }
    prev = pc;
    pc = at(++p);
    if (pc == ']') break;
  }
  accepts = negated ? ~set : set;
  accepts.reset(0);
  return p + 1;
}

}  // namespace

std::size_t literal_prefix_length(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size() && !is_glob_special(pattern[i])) ++i;
  return i;
}

Glob Glob::compile(std::string_view pattern, GlobMode mode) {
  Glob g;
  g.mode_ = mode;
  const bool path = mode == GlobMode::Path;
  auto push_literal = [&g](char c) {
    if (!g.tokens_.empty() && g.tokens_.back().kind == Kind::Literal && !g.tokens_.back().slash_after_star)
      g.tokens_.back().literal += c;
    else g.tokens_.push_back(Token{.kind = Kind::Literal, .literal = std::string(1, c)});
  };
  std::size_t stars = 0;
  std::size_t i = 0;
  const std::size_t n = pattern.size();
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == n) {  // a lone backslash at the end can never be matched
        g.never_ = true;
        break;
      }
      push_literal(pattern[i + 1]);
      i += 2;
    } else if (c == '?') {
      g.tokens_.push_back(Token{.kind = Kind::AnyByte});
      ++i;
    } else if (c == '[') {
      Token t{.kind = Kind::Class};
      const std::size_t end = parse_class(pattern, i, t.accepts);
      if (end == std::string_view::npos) {
        g.never_ = true;
        break;
      }
      g.tokens_.push_back(std::move(t));
      i = end;
    } else if (c == '*') {
      const std::size_t start = i;
      while (i < n && pattern[i] == '*') ++i;
      Token star{.kind = Kind::Star};
      if (!path) {
        star.crosses_slash = true;
      } else if (i - start >= 2) {
        const bool after_boundary = start == 0 || pattern[start - 1] == '/';
        const bool before_boundary =
            i == n || pattern[i] == '/' || (pattern[i] == '\\' && i + 1 < n && pattern[i + 1] == '/');
        star.crosses_slash = after_boundary && before_boundary;
        star.may_be_empty_dirs = star.crosses_slash && i < n && pattern[i] == '/';
      }
      g.tokens_.push_back(std::move(star));
      if (++stars > kMaxStars) {
        g.never_ = true;
        break;
      }
      if (i < n && pattern[i] == '/') {
        g.tokens_.push_back(Token{.kind = Kind::Literal, .slash_after_star = true, .literal = "/"});
        ++i;
      }
    } else {
      push_literal(c);
      ++i;
    }
  }
  if (g.never_) g.tokens_.clear();
  g.derive_prefilter();
  return g;
}

void Glob::derive_prefilter() {
  // The "/" after a "**" that may stand for no folder is optional, so it is no requirement.
  auto optional = [this](std::size_t i) { return i > 0 && tokens_[i - 1].may_be_empty_dirs; };
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (optional(i)) continue;
    if (t.kind == Kind::Literal) {
      min_length_ += t.literal.size();
      if (t.literal.size() > required_.size()) required_ = t.literal;
    } else if (t.kind != Kind::Star) {
      ++min_length_;
    }
  }
  if (!tokens_.empty() && tokens_.front().kind == Kind::Literal) head_ = tokens_.front().literal;
  if (!tokens_.empty() && tokens_.back().kind == Kind::Literal && !optional(tokens_.size() - 1))
    tail_ = tokens_.back().literal;
}

bool Glob::prefilter(std::string_view text) const {
  return text.size() >= min_length_ && text.starts_with(head_) && text.ends_with(tail_) &&
         (required_.size() < 2 || text.find(required_) != std::string_view::npos);
}

bool Glob::matches(std::string_view text) const {
  return !never_ && prefilter(text) && run(0, text, 0) == Outcome::Match;
}

// The matcher follows git's wildmatch step for step, early aborts included, so that every
// pattern answers exactly as git does.
Glob::Outcome Glob::run(std::size_t t, std::string_view text, std::size_t pos) const {
  const bool path = mode_ == GlobMode::Path;
  for (; t < tokens_.size(); ++t) {
    const Token& tok = tokens_[t];
    if (pos == text.size() && tok.kind != Kind::Star) return Outcome::AbortAll;
    switch (tok.kind) {
      case Kind::Literal: {
        const std::size_t avail = text.size() - pos;
        const std::size_t len = tok.literal.size();
        if (std::memcmp(text.data() + pos, tok.literal.data(), std::min(avail, len)) != 0) return Outcome::NoMatch;
        if (avail < len) return Outcome::AbortAll;
        pos += len;
        break;
      }
      case Kind::AnyByte:
        if (path && text[pos] == '/') return Outcome::NoMatch;
        ++pos;
        break;
      case Kind::Class: {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (!tok.accepts.test(byte) || (path && byte == '/')) return Outcome::NoMatch;
        ++pos;
        break;
      }
      case Kind::Star: {
        // "**/" first tries to stand for no folder at all (tokens_[t + 1] is that "/").
        if (tok.may_be_empty_dirs && run(t + 2, text, pos) == Outcome::Match) return Outcome::Match;
        const bool crosses = tok.crosses_slash;
        if (t + 1 == tokens_.size()) {
          if (!crosses && text.find('/', pos) != std::string_view::npos) return Outcome::NoMatch;
          return Outcome::Match;
        }
        const Token& next = tokens_[t + 1];
        if (!crosses && next.slash_after_star) {
          // One star followed by "/" takes the rest of the current folder name.
          const auto slash = text.find('/', pos);
          if (slash == std::string_view::npos) return Outcome::NoMatch;
          pos = slash + 1;
          ++t;
          break;
        }
        while (pos < text.size()) {
          if (next.kind == Kind::Literal) {
            // Skip straight to the next place where the literal can begin.
            const char want = next.literal[0];
            while (pos < text.size() && (crosses || text[pos] != '/') && text[pos] != want) ++pos;
            if (pos == text.size() || text[pos] != want)
              return crosses ? Outcome::AbortAll : Outcome::AbortToDoubleStar;
          }
          const Outcome m = run(t + 1, text, pos);
          if (m != Outcome::NoMatch) {
            if (!crosses || m != Outcome::AbortToDoubleStar) return m;
          } else if (!crosses && text[pos] == '/') {
            return Outcome::AbortToDoubleStar;
          }
          ++pos;
        }
        return Outcome::AbortAll;
      }
    }
  }
  return pos == text.size() ? Outcome::Match : Outcome::NoMatch;
}

}  // namespace torvanel::ignore
