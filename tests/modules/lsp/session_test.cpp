/*
 * Drives LSP server sessions end to end through a harness that spawns fake servers, then checks
 * what reaches the page: framed messages, a single exit notice, log lines and error texts. Calls
 * go in through the harness by command name, while a server's messages and its exit notice come
 * back on two channels that the harness records in one timeline. A few tests reach past the
 * commands into the session registry, under its shared mutex, to hold a session the registry may
 * drop at any moment. Because servers, waiters and writers run concurrently, the tests poll with
 * deadlines and set up log capture before the action whose log line they expect.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "lsp_harness.hpp"
#include "modules/lsp/session.hpp"

namespace torvanel::testing {
namespace {

using ::testing::Test;

// True once the pipe on `pid`'s stdin holds as many bytes as it can take (its writer blocks).
bool wait_pipe_filled(pid_t pid, std::chrono::milliseconds timeout) {
  // Opening the /proc entry gives this process a read end of its own on the same pipe, and
  // O_NONBLOCK keeps the open from waiting for a writer. It has to be closed before returning:
  // while it is open the pipe still has a reader, so a blocked write would not fail with EPIPE
  // after the server dies.
  const int fd = ::open(fmt::format("/proc/{}/fd/0", pid).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool filled = false;
  while (!filled && std::chrono::steady_clock::now() < until) {
    int pending = 0;
    // F_GETPIPE_SZ gives -1 on failure, and without the check on capacity an empty pipe (0 >= -1)
    // would count as full.
    filled = capacity > 0 && ::ioctl(fd, FIONREAD, &pending) == 0 && pending >= capacity;
    if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return filled;
}

class LspSessions : public Test {
 protected:
  LspHarness h;
};

// The length counts bytes, not characters: the three-byte body "a" with its quotes becomes
// Content-Length: 3, a blank line, then the body.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

TEST_F(LspSessions, IdsAreTakenOnlyOnceTheFolderPassed) {
  auto first = h.spawn_fake({"chunks", "wait"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->id, 1u);
  auto second = h.spawn_fake({"chunks", "wait"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, 2u);

  // One refused spawn: the arguments and the exact error text it must give.
  struct Refusal {
    json args;
    std::string error;
  };
  const Refusal refusals[] = {
      // Uses id 3: the folder passed.
      {{{"command", "torvanel-no-such-server"}}, "lsp: binary not found: torvanel-no-such-server"},
      {{{"command", fake_server()}, {"root", "   "}}, "lsp: workspace root is required"},
      {{{"command", fake_server()}, {"root", "/"}}, "cwd is outside the authorized workspace: /"},
      {{{"command", fake_server()}, {"root", h.root() + "/missing"}},
       "cwd not accessible: No such file or directory (os error 2)"},
      {{{"command", fake_server()}, {"workspace", {{"kind", "wsl"}, {"distro", "Debian"}}}},
       "lsp: WSL workspaces are not supported yet"},
  };
  for (const auto& r : refusals) {
    auto refused = h.spawn(r.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
  // Ids 1 and 2 went to the running servers and 3 to the missing binary. The other four refusals
  // took none, so the next server gets 4.
  auto next = h.spawn_fake({"chunks", "wait"});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->id, 4u);
}

TEST_F(LspSessions, MessagesArriveBeforeTheOneExitNotice) {
  // The first chunk packs two frames into one write and the second holds one, so the reader has to
  // split as well as keep order. The 3 is the exit code the notice must carry.
  auto server = h.spawn_fake({"chunks", "3", b64(frame("\"a\"") + frame("\"b\"")), b64(frame("\"c\""))});
  ASSERT_TRUE(server) << server.error();
  auto notice = h.wait_exit(*server);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, (json{{"code", 3}, {"stderrTail", ""}, {"reason", nullptr}}));
  std::vector<std::string> order;
  // The timeline mixes the channels, so only this server's two are kept. An entry with bytes is a
  // message and shows its text; one without is the exit notice. A second notice would add another
  // "exit" and fail the comparison.
  for (const auto& e : h.timeline())
    if (e.channel == server->messages || e.channel == server->exit) order.push_back(e.bytes ? e.text : "exit");
  EXPECT_EQ(order, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\"", "exit"}));
  // There is no wait here: the session must already be out of the registry when its exit notice
  // arrives.
  EXPECT_FALSE(h.registered(server->id));

  // One that ends before it could be registered is removed all the same.
  auto quick = h.spawn_fake({"chunks", "0"});
  ASSERT_TRUE(quick);
  ASSERT_TRUE(h.wait_exit(*quick));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(h.registered(quick->id));
}

TEST_F(LspSessions, KillEndsTheWholeGroupAndReportsOne) {
  auto server = h.spawn_fake({"child"});
  ASSERT_TRUE(server) << server.error();
  // The fake's first message carries the pid of the child it started, so it has to arrive before
  // the kill.
  ASSERT_TRUE(h.wait_messages(server->messages, 1));
  const pid_t child = h.json_messages(server->messages)[0]["child"].get<pid_t>();
  const pid_t pid = h.pid_of(server->id);
  // The child must be seen alive first, or finding it gone later would prove nothing about the
  // kill.
  ASSERT_TRUE(process_alive(child));
  LogCapture logs;
  ASSERT_TRUE(h.call("lsp_kill", {{"id", server->id}}));
  auto notice = h.wait_exit(*server);
  ASSERT_TRUE(notice);
  // A kill through the session reports code 1, not 128 plus a signal number as a signal from
  // outside does.
  EXPECT_EQ((*notice)["code"], 1);
  EXPECT_EQ((*notice)["reason"], nullptr);
  EXPECT_TRUE(wait_gone(child, 2s));
  EXPECT_TRUE(wait_gone(pid, 2s));
  EXPECT_TRUE(logs.contains("lsp killed id=" + std::to_string(server->id)));
  // Unknown ids are fine.
  EXPECT_EQ(h.call("lsp_kill", {{"id", 999}}), json(nullptr));
}

TEST_F(LspSessions, ASignalFromOutsideReportsOneHundredTwentyEightPlusItsNumber) {
  auto server = h.spawn_fake({"noread"});
  ASSERT_TRUE(server);
  ASSERT_TRUE(h.wait_messages(server->messages, 1));
  ASSERT_EQ(::kill(h.pid_of(server->id), SIGTERM), 0);
  auto notice = h.wait_exit(*server);
  ASSERT_TRUE(notice);
  // SIGTERM is 15, and 128 + 15 = 143.
  EXPECT_EQ((*notice)["code"], 143);
}

TEST_F(LspSessions, StderrTailKeepsTheLastEightLinesOfAtMost512Bytes) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\n\n";
  struct Case {
    std::string bytes;
    std::string tail;
  };
  // The remaining rows fix the limits: 600 bytes are cut to 512 for that line alone, a carriage
  // return before the newline stays, and a byte that is not UTF-8 becomes U+FFFD (EF BF BD).
  const Case cases[] = {
      {twelve, "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12"},
      {std::string(600, 'e') + "\nlast", std::string(512, 'e') + "\nlast"},
      {"with cr\r\n", "with cr\r"},
      {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    auto server = h.spawn_fake({"stderr", b64(c.bytes)});
    ASSERT_TRUE(server);
    auto notice = h.wait_exit(*server);
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["stderrTail"], c.tail);
    EXPECT_EQ((*notice)["code"], 0);
  }
}

TEST_F(LspSessions, FramingErrorsKillTheServerAndDropTheRead) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    std::string logged;  // empty: no framing error
  };
  // The first row cuts the blank line that ends the header between two chunks. In the third, "{}"
  // comes in a chunk before the bad header and is delivered; in the last, "ok" shares its chunk
  // with the bad payload and is dropped with it.
  const Case cases[] = {
      {{"Content-Length: 5\r\n\r", "\nhello"}, {"hello"}, ""},
      {{frame("1") + frame("2")}, {"1", "2"}, ""},
      {{frame("{}"), "Content-Length: -1\r\n\r\n"}, {"{}"}, "lsp frame invalid Content-Length: -1; killing server"},
      {{frame("ok") + "Content-Length: 1\r\n\r\n\xFF"}, {}, "lsp frame payload is not valid UTF-8; killing server"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // With "wait" the fake stays up after its chunks, so an exit in the error rows comes from the
    // kill and not from the fake ending by itself.
    std::vector<std::string> args{"chunks", "wait"};
    for (const auto& chunk : c.chunks) args.push_back(b64(chunk));
    auto server = h.spawn_fake(args);
    ASSERT_TRUE(server);
    // A row without an error leaves the server running, so it has to be killed here instead of
    // waiting for an exit notice.
    if (c.logged.empty()) {
      ASSERT_TRUE(h.wait_messages(server->messages, c.messages.size()));
      EXPECT_EQ(h.messages(server->messages), c.messages);
      ASSERT_TRUE(h.call("lsp_kill", {{"id", server->id}}));
      continue;
    }
    auto notice = h.wait_exit(*server);
    ASSERT_TRUE(notice) << c.logged;
    EXPECT_EQ((*notice)["code"], 1);
    EXPECT_EQ(h.messages(server->messages), c.messages);
    EXPECT_TRUE(logs.contains("lsp id=" + std::to_string(server->id) + ": " + c.logged)) << c.logged;
  }
}

TEST_F(LspSessions, SendFramesExactlyAndRefusesWhatItCannotReach) {
  const std::string file = h.root() + "/stdin.bin";
  auto server = h.spawn_fake({"record", file});
  ASSERT_TRUE(server);
  ASSERT_TRUE(h.call("lsp_send", {{"id", server->id}, {"message", ""}}));
  ASSERT_TRUE(h.call("lsp_send", {{"id", server->id}, {"message", "h\xC3\xA9llo"}}));
  // The é takes two bytes, so five characters give a length of 6. An empty message is still sent,
  // as a frame of length 0.
  const std::string expected = "Content-Length: 0\r\n\r\nContent-Length: 6\r\n\r\nh\xC3\xA9llo";
  std::string written;
  // The fake is a Python program: on a loaded machine its start alone can take seconds.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The file is read afresh on each pass until it is long enough. If the deadline passes first,
  // the comparison below fails and shows what did arrive.
  while (written.size() < expected.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(file, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(h.call("lsp_kill", {{"id", server->id}}));
  EXPECT_EQ(written, expected);

  auto unknown = h.call("lsp_send", {{"id", 9}, {"message", "{}"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "lsp_send: unknown id=9");

  // Killed, but still in the registry (its waiter not done yet).
  auto other = h.spawn_fake({"noread"});
  ASSERT_TRUE(other);
  // The shared pointer keeps the session alive even if its waiter takes it out of the registry.
  // Killing and sending directly on it, without a lookup by id, makes the result "stdin closed"
  // whether or not the waiter has finished; through lsp_send it could also be "unknown id".
  std::shared_ptr<lsp::LspSession> session;
  {
    std::shared_lock lock(h.state().sessions_mutex);
    session = h.state().sessions.at(other->id);
  }
  lsp::lsp_session_kill(*session);
  auto closed = lsp::lsp_send_blocking(*session, "{}");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "lsp session stdin closed");
}

TEST_F(LspSessions, ConcurrentSendsWriteWholeFrames) {
  auto server = h.spawn_fake({"echo"});
  ASSERT_TRUE(server);
  // At 1 MiB each, neither message fits a pipe of the default size, so both writes take several
  // steps and could mix if frames were not kept whole.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  auto send = [&](const std::string& m) { return h.call("lsp_send", {{"id", server->id}, {"message", m}}); };
  auto first = std::async(std::launch::async, send, a);
  auto second = std::async(std::launch::async, send, b);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(h.wait_messages(server->messages, 2));
  auto got = h.messages(server->messages);
  ASSERT_EQ(got.size(), 2u);
  // Either send may win, so both orders pass; a frame holding bytes of the other does not.
  EXPECT_TRUE((got[0] == a && got[1] == b) || (got[0] == b && got[1] == a));
}

// A frame larger than the pipe is written partly at once and finished by the writer thread;
// the small ones sent right after it wait for its rest.
TEST_F(LspSessions, SendsAfterAPartlyWrittenFrameKeepTheirOrder) {
  auto server = h.spawn_fake({"echo"});
  ASSERT_TRUE(server);
  // The second large message comes after a small one, so the queue has to go from large to small
  // twice, and the exact comparison below catches any overtaking.
  const std::vector<std::string> sent = {std::string(1 << 20, 'a'), "b", std::string(300'000, 'c'), "d", "e"};
  for (const auto& m : sent) ASSERT_TRUE(h.call("lsp_send", {{"id", server->id}, {"message", m}}));
  ASSERT_TRUE(h.wait_messages(server->messages, sent.size()));
  EXPECT_EQ(h.messages(server->messages), sent);
}

TEST_F(LspSessions, AKillDoesNotWaitBehindABlockedWrite) {
  auto server = h.spawn_fake({"noread"});
  ASSERT_TRUE(server);
  ASSERT_TRUE(h.wait_messages(server->messages, 1));
  LogCapture logs;
  // The send answers at once: the session's writer is the one left blocked on the full pipe.
  ASSERT_TRUE(h.call("lsp_send", {{"id", server->id}, {"message", std::string(1 << 20, 'x')}}));
  // On a loaded machine the writer may not have reached the pipe yet: wait until the server's
  // stdin holds a full pipe's worth, so the kill really meets a blocked write.
  ASSERT_TRUE(wait_pipe_filled(h.pid_of(server->id), 5s));
  // The send itself may have filled the pipe, leaving the rest queued: wait until the writer
  // holds it too.
  std::shared_ptr<lsp::LspSession> session;
  {
    std::shared_lock lock(h.state().sessions_mutex);
    session = h.state().sessions.at(server->id);
  }
  const auto holding = std::chrono::steady_clock::now() + 5s;
  auto writer_holds_rest = [&] {
    // Both fields are read under the send mutex, so they belong to the same moment. Busy with an
    // empty queue means the writer has taken the rest off the queue and is the one holding it.
    std::lock_guard lock(session->send_mutex);
    return session->writer_busy && session->send_queue.empty();
  };
  while (!writer_holds_rest() && std::chrono::steady_clock::now() < holding) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(writer_holds_rest());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.call("lsp_kill", {{"id", server->id}}));
  // The fake never reads, so the pipe stays full until the server dies. A kill that waited for the
  // writer would not return in time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ((*h.wait_exit(*server))["code"], 1);
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The writer logs its failure on its own thread once the pipe has lost its reader, which can
  // come after the exit notice, hence the polling.
  while (!logs.contains("write failed: lsp write failed: write: Broken pipe (os error 32)") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(logs.contains("write failed: lsp write failed: write: Broken pipe (os error 32)"));
}

TEST_F(LspSessions, HostPidIsOurs) {
  EXPECT_EQ(h.call("lsp_host_pid"), json(static_cast<std::uint32_t>(::getpid())));
  EXPECT_EQ(h.call("lsp_host_pid"), h.call("lsp_host_pid"));
}

TEST_F(LspSessions, TheExitStepKillsEveryRegisteredServer) {
  auto a = h.spawn_fake({"noread"});
  auto b = h.spawn_fake({"child"});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(h.wait_messages(b->messages, 1));
  const pid_t child = h.json_messages(b->messages)[0]["child"].get<pid_t>();
  lsp::lsp_kill_all(h.state());
  EXPECT_EQ((*h.wait_exit(*a))["code"], 1);
  EXPECT_EQ((*h.wait_exit(*b))["code"], 1);
  EXPECT_TRUE(wait_gone(child, 2s));
  // Taken only after both exit notices: a shared lock held earlier would shut out anyone who needs
  // the mutex exclusively to change the registry.
  std::shared_lock lock(h.state().sessions_mutex);
  EXPECT_TRUE(h.state().sessions.empty());
}

}  // namespace
}  // namespace torvanel::testing
