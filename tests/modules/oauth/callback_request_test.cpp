/*
 * Pins the text functions that read an OAuth redirect out of a raw HTTP request, without sockets
 * or a host. `request_target` takes the target from the first line, `is_callback_target` decides
 * whether it is the redirect, and `read_callback_query` pulls code, state and error out of its
 * query. Names and values there are decoded as the tests of `decode_query_text` show. Malformed
 * input yields nullopt or is kept as literal text.
 */
#include <gtest/gtest.h>

#include "modules/oauth/callback_request.hpp"

namespace torvanel::oauth {
namespace {

TEST(CallbackRequest, TargetOfTheFirstLine) {
  struct Case {
    std::string request;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/callback?code=1"},
      {"GET /favicon.ico HTTP/1.1\n", "/favicon.ico"},
      {"GET\r\n\r\n", "/"},                                 // one word: the target is "/"
      {"", std::nullopt},                                   // no word at all
      {"   \r\nGET /callback HTTP/1.1\r\n", std::nullopt},  // only the first line counts
      {"  POST\t/callback  HTTP/1.1", "/callback"},
      {"GET\u3000/callback HTTP/1.1", "/callback"},  // Unicode white space splits too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(request_target(c.request), c.target);
  }
}

// A plain prefix test, so "/callbacks" passes. The listener is stricter: its own test expects the
// not-found answer for "/callbackjunk".
TEST(CallbackRequest, WhichTargetsAreTheCallback) {
  EXPECT_TRUE(is_callback_target("/callback"));
  EXPECT_TRUE(is_callback_target("/callback?code=1"));
  EXPECT_TRUE(is_callback_target("/callbacks?code=1"));
  EXPECT_TRUE(is_callback_target("/callbackfoo"));
  EXPECT_FALSE(is_callback_target("/callbac"));
  EXPECT_FALSE(is_callback_target("/"));
  EXPECT_FALSE(is_callback_target("/x/callback"));
  EXPECT_FALSE(is_callback_target("/favicon.ico"));
}

TEST(CallbackRequest, PercentDecoding) {
  struct Case {
    std::string in, out;
  };
  // An escape without two hex digits stays as typed. In "%%41" the first "%" is followed by "%4",
  // so it is kept, and "%41" then gives "A". Bytes are decoded first and read as UTF-8 afterwards:
  // three escapes make one "€", while a lone 0xFF becomes U+FFFD.
  const std::vector<Case> cases = {
      {"a%2Bb+c", "a+b c"}, {"100%zz", "100%zz"}, {"x%4", "x%4"}, {"%", "%"},       {"%%41", "%A"},
      {"%e2%82%ac", "€"},   {"%ff", "\uFFFD"},    {"%2", "%2"},   {"%4a%4A", "JJ"}, {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query_text(c.in), c.out) << c.in;
}

TEST(CallbackRequest, QueryValues) {
  struct Case {
    std::string target;
    std::optional<std::string> code, state, error;
  };
  // The last non-empty value wins: "code=1&code=2" gives "2", but "code=1&code=" keeps "1".
  // Splitting has to come before decoding, or an escaped "&" or "=" inside a value would cut it.
  const std::vector<Case> cases = {
      {"/callback?code=abc&state=xyz", "abc", "xyz", std::nullopt},
      {"/callback?error=access_denied&state=xyz", std::nullopt, "xyz", "access_denied"},
      {"/callback", std::nullopt, std::nullopt, std::nullopt},
      {"/callback?", std::nullopt, std::nullopt, std::nullopt},
      {"/callback?code=&code=7", "7", std::nullopt, std::nullopt},
      {"/callback?code=1&code=2", "2", std::nullopt, std::nullopt},
      {"/callback?code=1&code=", "1", std::nullopt, std::nullopt},  // empty values are ignored
      {"/callback?code", std::nullopt, std::nullopt, std::nullopt},
      {"/callback?code=abc&error=", "abc", std::nullopt, std::nullopt},
      {"/callback?&&code=a%2Bb+c&&", "a+b c", std::nullopt, std::nullopt},
      {"/callback?c%6Fde=x&Code=y&codes=z", "x", std::nullopt, std::nullopt},  // names decode, compare exactly
      {"/callback?state=a=b", std::nullopt, "a=b", std::nullopt},              // split at the first "="
      {"/callback?code=x?y", "x?y", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto v = read_callback_query(c.target);
    EXPECT_EQ(v.code, c.code);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.error, c.error);
  }
}

}  // namespace
}  // namespace torvanel::oauth
