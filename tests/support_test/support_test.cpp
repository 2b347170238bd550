// The shared fixtures other tests stand on: if these break, many tests would lie.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/fake_program.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::testing {
namespace {

// Sends one request to the loopback address and returns the raw reply, headers and body together.
// It reads until an error, and end of file counts as one, so it returns only once the server
// closes the connection.
std::string raw_http(std::uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  for (;;) {
    auto n = s.read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    out.append(buf, n);
  }
  return out;
}

TEST(LoopbackHttpServer, AnswersAndRecordsRequests) {
  LoopbackHttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target == "/stream") {
      r.headers["content-type"] = "text/event-stream";
      r.chunks = {sse_event("{\"a\":1}"), sse_event("[DONE]")};
    } else {
      r.status = 201;
      r.body = "echo:" + req.body;
    }
    return r;
  });
  auto plain = raw_http(server.port(),
                        "POST /x HTTP/1.1\r\nHost: a\r\nX-Key: V\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  EXPECT_NE(plain.find("HTTP/1.1 201"), std::string::npos);
  EXPECT_NE(plain.find("echo:hi"), std::string::npos);
  // No "Connection: close" is sent here, so the read loop ends only if the server itself closes
  // after the last chunk.
  auto stream = raw_http(server.port(), "GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(stream.find("data: {\"a\":1}\n\n"), std::string::npos);
  EXPECT_NE(stream.find("data: [DONE]"), std::string::npos);
  auto reqs = server.requests();
  // ASSERT rather than EXPECT, because the lines below index into the list.
  ASSERT_EQ(reqs.size(), 2u);
  // The client sent "X-Key", so this also checks that recorded header names are in lower case.
  EXPECT_EQ(reqs[0].headers["x-key"], "V");
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(server.url("/v1"), "http://127.0.0.1:" + std::to_string(server.port()) + "/v1");
}

TEST(FakeProgram, CountsItsRunsOnPath) {
  TempDir bin;
  FakeProgram fake(bin, "git", "fake-out", 3);
  ScopedPathPrefix path(bin.path());
  EXPECT_EQ(fake.run_count(), 0);
  // The shell finds "git" through PATH, so the fake answers only while the prefix is in scope. A
  // recorded run holds the arguments alone, without the program name.
  auto run = run_program({"/bin/sh", "-c", "git status --short"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "fake-out");
  EXPECT_EQ(fake.runs(), std::vector<std::string>{"status --short"});
}

TEST(TempHome, PointsEveryVariableAtTheTempFolder) {
  // Copied into a string because the pointer from getenv may not survive a change of the variable.
  // Unset and empty compare as equal here.
  std::string before = getenv("HOME") ? getenv("HOME") : "";
  {
    TempHome home;
    EXPECT_EQ(std::string(getenv("HOME")), home.home().string());
    EXPECT_EQ(std::string(getenv("XDG_CONFIG_HOME")), home.config_home().string());
    EXPECT_TRUE(std::filesystem::is_directory(home.data_home()));
  }
  // Runs after the inner scope, so it checks what the destructor of TempHome put back.
  EXPECT_EQ(std::string(getenv("HOME") ? getenv("HOME") : ""), before);
}

}  // namespace
}  // namespace torvanel::testing
