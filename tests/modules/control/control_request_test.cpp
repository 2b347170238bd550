// The request reader's rules, authentication and the bind-address choice, as pure functions.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "modules/control/control_request.hpp"
#include "modules/control/control_server.hpp"

namespace torvanel::control {
namespace {

TEST(ControlRequestTest, BodyLengthComesFromTheFirstValidLengthLine) {
  struct Case {
    const char* head;
    std::uint64_t length;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 12},
      {"POST / HTTP/1.1\r\ncontent-LENGTH: +12\r\n\r\n", 12},
      {"POST / HTTP/1.1\r\n  Content-Length  :   7  \r\n\r\n", 7},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\nContent-Length: 5\r\n\r\n", 5},
      {"POST / HTTP/1.1\r\nContent-Length:\r\nContent-Length: +\r\nContent-Length: -3\r\nContent-Length: 9\r\n\r\n", 9},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\n", 3},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 0},  // beyond 64 bits
      {"POST / HTTP/1.1\r\nContent-Type: x\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nX-Content-Length: 4\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n", 4194305},
  };
  for (const auto& c : cases) EXPECT_EQ(announced_body_length(c.head), c.length) << c.head;
}

TEST(ControlRequestTest, ParsesTheRequestLineHeadersSegmentsAndQuery) {
  auto r = parse_control_request(
      "GET   /sessions/a%2Fb//x%20y/?after=%2B7&&flag&k=a+b&k=second  HTTP/1.1 extra\r\n"
      "  Host :  here \r\n"
      "no colon line\r\n"
      "Authorization: Bearer  t  \r\n\r\n",
      "body");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/sessions/a/b//x y/");
  // Split first, then decoded: the encoded slash stays inside its segment; inner empty
  // segments are kept.
  EXPECT_EQ(r.segments, (std::vector<std::string>{"sessions", "a/b", "", "x y"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.query, (Pairs{{"after", "+7"}, {"flag", ""}, {"k", "a b"}, {"k", "second"}}));
  EXPECT_EQ(find_query_param(r.query, "k"), "a b");
  EXPECT_EQ(find_query_param(r.query, "K"), std::nullopt);
  EXPECT_EQ(r.headers, (Pairs{{"Host", "here"}, {"Authorization", "Bearer  t"}}));
  EXPECT_EQ(find_header(r, "HOST"), "here");
  EXPECT_EQ(r.body, "body");

  auto empty = parse_control_request("\r\n\r\n", "");
  EXPECT_EQ(empty.method, "");
  EXPECT_EQ(empty.path, "/");
  EXPECT_EQ(empty.segments, std::vector<std::string>{""});
  auto bad = parse_control_request("GET /%zz%4 HTTP/1.1\r\n\r\n", "");
  EXPECT_EQ(bad.path, "/%zz%4");
  EXPECT_EQ(parse_control_request("GET /%FF HTTP/1.1\r\n\r\n", "").path, "/\uFFFD");
}

TEST(ControlRequestTest, StatusPagePaths) {
  struct Case {
    const char* line;
    bool page;
  } cases[] = {
      {"GET / HTTP/1.1", true},        {"GET // HTTP/1.1", true},          {"GET /app HTTP/1.1", true},
      {"GET /app/ HTTP/1.1", true},    {"GET /index.html HTTP/1.1", true}, {"GET /?token=x HTTP/1.1", true},
      {"GET ///app// HTTP/1.1", true}, {"POST / HTTP/1.1", false},         {"get / HTTP/1.1", false},
      {"GET /app/x HTTP/1.1", false},  {"GET /App HTTP/1.1", false},       {"GET /health HTTP/1.1", false},
      {"GET /app%2F HTTP/1.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_status_page(parse_control_request(std::string(c.line) + "\r\n\r\n", "")), c.page) << c.line;
}

TEST(ControlRequestTest, TheTokenComesOnlyFromABearerHeader) {
  struct Case {
    const char* head;
    std::optional<std::string> token;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n", "abc"},
      {"GET /x HTTP/1.1\r\nauthorization:   Bearer    abc   \r\n\r\n", "abc"},
      {"GET /x HTTP/1.1\r\nAuthorization: bearer abc\r\n\r\n", std::nullopt},
      {"GET /x HTTP/1.1\r\nAuthorization: Bearer\r\n\r\n", std::nullopt},
      {"GET /x HTTP/1.1\r\nAuthorization: Basic abc\r\nAuthorization: Bearer abc\r\n\r\n", std::nullopt},
      {"GET /x?token=abc HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /x?token=abc HTTP/1.1\r\nAuthorization: bearer abc\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(presented_token(parse_control_request(c.head, "")), c.token) << c.head;

  EXPECT_TRUE(token_matches("abc", "abc"));
  EXPECT_FALSE(token_matches("abd", "abc"));
  EXPECT_FALSE(token_matches("ab", "abc"));
  EXPECT_FALSE(token_matches("abcd", "abc"));
  EXPECT_FALSE(token_matches("", ""));
}

TEST(ControlRequestTest, JsonBodies) {
  EXPECT_EQ(parse_json_body(""), json(nullptr));
  EXPECT_EQ(parse_json_body(R"({"a":1})"), (json{{"a", 1}}));
  auto bad = parse_json_body("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid JSON body: ")) << bad.error();
}

TEST(ControlServerTest, OnlyLoopbackAddressesAreHonoured) {
  struct Case {
    std::optional<std::string_view> variable;
    bool bind_lan;
    const char* address;
    bool refused;
  } cases[] = {
      {std::nullopt, false, "127.0.0.1", false},
      {std::nullopt, true, "127.0.0.1", true},
      {" ::1 ", false, "::1", false},
      {"::1", true, "::1", false},  // a valid variable overrides bindLan
      {"127.0.0.2", false, "127.0.0.2", false},
      {"0.0.0.0", false, "127.0.0.1", true},
      {"192.168.1.5", false, "127.0.0.1", true},
      {"::", false, "127.0.0.1", true},
      {"not an address", false, "127.0.0.1", false},
      {"not an address", true, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    auto choice = choose_bind_address(c.variable, c.bind_lan);
    EXPECT_EQ(choice.address.to_string(), c.address) << c.variable.value_or("(unset)");
    EXPECT_EQ(choice.refused.has_value(), c.refused) << c.variable.value_or("(unset)");
  }
}

TEST(ControlServerTest, BaseUrlAndSocketAddress) {
  using boost::asio::ip::make_address;
  EXPECT_EQ(control_base_url({make_address("127.0.0.1"), 47831}), "http://127.0.0.1:47831");
  EXPECT_EQ(control_base_url({make_address("0.0.0.0"), 5}), "http://127.0.0.1:5");
  EXPECT_EQ(control_base_url({make_address("::1"), 47831}), "http://[::1]:47831");
  EXPECT_EQ(socket_address_text({make_address("::1"), 9}), "[::1]:9");
  EXPECT_EQ(socket_address_text({make_address("0.0.0.0"), 9}), "0.0.0.0:9");
}

}  // namespace
}  // namespace torvanel::control
