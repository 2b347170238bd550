#pragma once
// One gitignore glob, compiled once and matched many times. The syntax and its results are
// git's wildmatch: `?` one byte, `*` any run of bytes, `[...]` a byte class (with `!` or `^`
// for negation, ranges, `[:alpha:]`-style names and backslash escapes), a backslash quoting
// the next byte. In path mode `*`, `?` and classes never match "/", and `**` between slashes
// (or at either end) crosses any number of folders. Matching is byte-wise and case-sensitive.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvanel::ignore {

enum class GlobMode : std::uint8_t {
  Name,  // matched against a single file name: "*" crosses everything (there is no "/")
  Path,  // matched against a slash-separated path
};

class Glob {
 public:
  Glob() = default;
  // Every pattern compiles: a malformed class or a trailing lone backslash yields a glob that
  // matches nothing, as git treats them.
  static Glob compile(std::string_view pattern, GlobMode mode);

  bool matches(std::string_view text) const;
  bool matches_nothing() const { return never_; }

 private:
  enum class Kind : std::uint8_t { Literal, AnyByte, Class, Star };
  struct Token {
    Kind kind = Kind::Literal;
    // Star: may it consume "/"?
    bool crosses_slash = false;
    // Star: a "**/" at a folder boundary, which may also stand for no folder at all.
    bool may_be_empty_dirs = false;
    // Literal: this is a "/" written right after a star (the star's own segment ends here).
    bool slash_after_star = false;
    std::string literal;
    std::bitset<256> accepts;
  };
  enum class Outcome : std::uint8_t { Match, NoMatch, AbortAll, AbortToDoubleStar };

  Outcome run(std::size_t token, std::string_view text, std::size_t pos) const;

  // Cheap tests that every match passes, checked before running the tokens: a shortest
  // length, a literal the text must start with, one it must end with, and the longest literal
  // it must hold somewhere.
  void derive_prefilter();
  bool prefilter(std::string_view text) const;

  std::vector<Token> tokens_;
  GlobMode mode_ = GlobMode::Name;
  bool never_ = false;
  std::size_t min_length_ = 0;
  std::string head_, tail_, required_;
};

// The length of the leading run of `pattern` that holds none of `*`, `?`, `[` and `\`.
std::size_t literal_prefix_length(std::string_view pattern);

}  // namespace torvanel::ignore
