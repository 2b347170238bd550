// System-call failures name the call and what it acted on, and a success hands back what the
// call made.
#include "core/sys_call.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "support/temp_home.hpp"

namespace torvanel {
namespace {

namespace fs = std::filesystem;

// The texts and numbers are those of Linux errno values, so the expectations hold on that
// platform.
constexpr std::string_view kNoEntry = "No such file or directory (os error 2)";
constexpr std::string_view kNotFolder = "Not a directory (os error 20)";
constexpr std::string_view kDenied = "Permission denied (os error 13)";
constexpr std::string_view kBadFd = "Bad file descriptor (os error 9)";

// "<call> <subject>: <text>", the one shape of a named failure.
std::string named(std::string_view call, const std::string& subject, std::string_view text) {
  // For example, "chmod", "/a/b" and kNoEntry give "chmod /a/b: No such file or directory (os
  // error 2)".
  return std::string(call) + " " + subject + ": " + std::string(text);
}

// A call that succeeds against expectation yields a text no case expects, so it shows up as a
// plain mismatch and error() is not asked of a success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

TEST(SysCall, FailuresNameTheCallAndThePath) {
  torvanel::testing::TempHome home;
  const fs::path file = home.home() / "file";
  // The temporary stream closes at the end of the statement, so the file exists before the calls
  // below run.
  std::ofstream(file) << "x";
  const std::string missing = (home.home() / "missing").string();
  // The name ends in the six X that mkdtemp demands; without them the call would fail with
  // "Invalid argument" before the path mattered.
  const std::string below_file = (file / "x-XXXXXX").string();
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  // The calls run while the array is built, and the loop below only compares strings. pipe2 gets
  // flag bits the kernel rejects and has no subject, so its message goes from the call name
  // straight to the colon.
  const Case cases[] = {
      {"open", sys::open(missing, O_RDONLY).error(), "open " + missing + ": No such file or directory (os error 2)"},
      {"chmod", sys::chmod(missing, 0600).error(), "chmod " + missing + ": No such file or directory (os error 2)"},
      {"mkdtemp", sys::mkdtemp(below_file).error(), "mkdtemp " + below_file + ": Not a directory (os error 20)"},
      {"pipe2", sys::pipe2(-1).error(), "pipe2: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// Every call on a path, on an entry whose folder is missing and on one below a plain file.
TEST(SysCall, EachPathCallNamesItselfAndWhatItActedOn) {
  torvanel::testing::TempHome home;
  const fs::path file = home.home() / "file";
  std::ofstream(file) << "x";
  const fs::path elsewhere = home.home() / "elsewhere";
  // The default for shown covers calls whose subject is the path itself. rename and mkdtemp supply
  // their own, since their errors show both paths or the full template.
  struct Call {
    const char* call;
    std::function<std::string(const fs::path&)> run;
    // The subject as the error shows it, when it is more than the path.
    std::function<std::string(const fs::path&)> shown = [](const fs::path& p) { return p.string(); };
  };
  // open passes O_CREAT, which would simply create a missing entry, so its failure has to come
  // from the folder above. The second mkdir row shows that IfExists::Accept does not hide other
  // errors.
  const Call calls[] = {
      {"open", [](const fs::path& p) { return error_of(sys::open(p, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }},
      {"stat", [](const fs::path& p) { return error_of(sys::stat(p)); }},
      {"lstat", [](const fs::path& p) { return error_of(sys::lstat(p)); }},
      {"chmod", [](const fs::path& p) { return error_of(sys::chmod(p, 0600)); }},
      {"mkdir", [](const fs::path& p) { return error_of(sys::mkdir(p, 0700)); }},
      // An existing folder is forgiven, nothing else.
      {"mkdir", [](const fs::path& p) { return error_of(sys::mkdir(p, 0700, sys::IfExists::Accept)); }},
      {"unlink", [](const fs::path& p) { return error_of(sys::unlink(p)); }},
      {"rename", [&](const fs::path& p) { return error_of(sys::rename(p, elsewhere)); },
       [&](const fs::path& p) { return p.string() + " to " + elsewhere.string(); }},
      {"mkdtemp", [](const fs::path& p) { return error_of(sys::mkdtemp(p.string() + "-XXXXXX")); },
       [](const fs::path& p) { return p.string() + "-XXXXXX"; }},
  };
  // The same calls meet two different faults: a parent that does not exist gives error 2, and a
  // parent that is a plain file gives error 20.
  const std::pair<fs::path, std::string_view> places[] = {
      {home.home() / "missing" / "entry", kNoEntry},
      {file / "entry", kNotFolder},
  };
  for (const auto& [subject, text] : places)
    for (const auto& c : calls) EXPECT_EQ(c.run(subject), named(c.call, c.shown(subject), text)) << subject;
}

// Entries made or removed in a folder the user may not write. Root may write anywhere, so the
// case says nothing there.
TEST(SysCall, AReadOnlyFolderNamesTheRefusedCall) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in read-only folders";
  torvanel::testing::TempHome home;
  const fs::path locked = home.home() / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "inside") << "x";
  // Execute permission stays so that names inside can still be looked up, which leaves the missing
  // write permission as the reason for each refusal. The entry inside had to be created before
  // this.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path fresh = locked / "new";
  const fs::path inside = locked / "inside";
  struct Case {
    std::string error;
    std::string expected;
  };
  // unlink and rename are refused because they change the folder's entries; the permissions of the
  // file itself do not count.
  const Case cases[] = {
      {error_of(sys::open(fresh, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), named("open", fresh.string(), kDenied)},
      {error_of(sys::mkdir(fresh, 0700, sys::IfExists::Accept)), named("mkdir", fresh.string(), kDenied)},
      {error_of(sys::mkdtemp(fresh.string() + "-XXXXXX")), named("mkdtemp", fresh.string() + "-XXXXXX", kDenied)},
      {error_of(sys::unlink(inside)), named("unlink", inside.string(), kDenied)},
      {error_of(sys::rename(inside, fresh)), named("rename", inside.string() + " to " + fresh.string(), kDenied)},
  };
  // EXPECT rather than ASSERT, so that a mismatch does not return before the permissions are
  // restored.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
  // Without write permission the temporary home could not be emptied by an ordinary user.
  fs::permissions(locked, fs::perms::owner_all);
}

// Calls on a descriptor name the path it was opened as; socket calls name the address.
TEST(SysCall, DescriptorCallsNameWhatTheDescriptorIs) {
  torvanel::testing::TempHome home;
  const fs::path file = home.home() / "file";
  std::ofstream(file) << "x";
  // Serves two cases below: writing to a descriptor opened for reading gives "Bad file
  // descriptor", and asking a plain file for its port gives "Socket operation on non-socket".
  auto read_only = sys::open(file, O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(read_only) << read_only.error();
  // A pipe is a valid descriptor that cannot be synced, which gives fsync an error other than a
  // bad descriptor.
  auto ends = sys::pipe2(O_CLOEXEC);
  ASSERT_TRUE(ends) << ends.error();
  // Holds no descriptor, so fstat and fchmod fail while their messages still carry the path passed
  // along with it.
  const UniqueFd closed;
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"fstat", error_of(sys::fstat(closed, file)), named("fstat", file.string(), kBadFd)},
      {"fchmod", error_of(sys::fchmod(closed, 0600, file)), named("fchmod", file.string(), kBadFd)},
      {"fsync", error_of(sys::fsync((*ends)[0], "a pipe")), "fsync a pipe: Invalid argument (os error 22)"},
      {"write", error_of(sys::write_all(*read_only, "y", file)), named("write", file.string(), kBadFd)},
      {"fcntl", error_of(sys::set_nonblocking(-1)), "fcntl: Bad file descriptor (os error 9)"},
      {"getsockname", error_of(sys::local_port(*read_only)),
       "getsockname: Socket operation on non-socket (os error 88)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(SysCall, ASuccessHandsBackWhatTheCallMade) {
  torvanel::testing::TempHome home;
  auto folder = sys::mkdtemp((home.home() / "t-XXXXXX").string());
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(folder->filename().string().substr(0, 2), "t-");

  // The umask may take bits away from the mode given to open, so the exact permissions are checked
  // only after an explicit chmod.
  auto created = sys::open(*folder / "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(sys::chmod(*folder / "f", 0600));
  EXPECT_EQ(fs::status(*folder / "f").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  auto ends = sys::pipe2(O_CLOEXEC);
  ASSERT_TRUE(ends) << ends.error();
  // Bound by reference: the array in ends still owns both descriptors. The read end comes first,
  // as with the system call.
  auto& [read_end, write_end] = *ends;
  ASSERT_EQ(::write(write_end.get(), "k", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(read_end.get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'k');

  // 1 << 20 is 1,048,576 bytes; the size check below shows that write_all delivered the whole
  // buffer.
  const std::string bytes(1 << 20, 'w');
  ASSERT_TRUE(sys::write_all(*created, bytes, *folder / "f"));
  ASSERT_TRUE(sys::fsync(*created, *folder / "f"));
  // Unlike the mode at creation, fchmod is not subject to the umask, so exactly 0640 can be
  // expected.
  ASSERT_TRUE(sys::fchmod(*created, 0640, *folder / "f"));
  auto st = sys::stat(*folder / "f");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(st->st_size, static_cast<off_t>(bytes.size()));
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st->st_mode & 0777, 0640u);
  auto fst = sys::fstat(*created, *folder / "f");
  ASSERT_TRUE(fst) << fst.error();
  // Equal inode numbers show that the descriptor and the path lead to the same file.
  EXPECT_EQ(fst->st_ino, st->st_ino);

  // The relative target is resolved from the link's own folder, so it means the file f beside it.
  // lstat must describe the link, where stat would follow it to that file.
  fs::create_symlink("f", *folder / "link");
  auto link = sys::lstat(*folder / "link");
  ASSERT_TRUE(link) << link.error();
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  ASSERT_TRUE(sys::rename(*folder / "f", *folder / "g"));
  EXPECT_FALSE(fs::exists(*folder / "f"));
  EXPECT_TRUE(fs::exists(*folder / "g"));
  ASSERT_TRUE(sys::unlink(*folder / "g"));
  EXPECT_FALSE(fs::exists(*folder / "g"));

  ASSERT_TRUE(sys::mkdir(*folder / "d", 0700));
  // The folder exists from the line before: Accept turns that into success, and the default
  // reports it as an error.
  EXPECT_TRUE(sys::mkdir(*folder / "d", 0700, sys::IfExists::Accept));
  EXPECT_EQ(error_of(sys::mkdir(*folder / "d", 0700)),
            named("mkdir", (*folder / "d").string(), "File exists (os error 17)"));
}

// A loopback listener takes a connection on the port it reports.
TEST(SysCall, ALoopbackListenerAcceptsOnItsPort) {
  auto listener = sys::listen_loopback(4);
  ASSERT_TRUE(listener) << listener.error();
  auto port = sys::local_port(*listener);
  ASSERT_TRUE(port) << port.error();
  ASSERT_NE(*port, 0);
  // If no connection were pending, accept4 below would then fail at once instead of hanging the
  // test.
  ASSERT_TRUE(sys::set_nonblocking(listener->get()));

  const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  // The kernel completes the connection from the listener's backlog, so one thread can connect
  // first and accept afterwards.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(accepted);

  // A socket only bound takes no connection, but it holds its own port.
  auto bound = sys::bind_loopback();
  ASSERT_TRUE(bound) << bound.error();
  auto bound_port = sys::local_port(*bound);
  ASSERT_TRUE(bound_port) << bound_port.error();
  EXPECT_NE(*bound_port, 0);
  // Both sockets are still open, so they cannot share a port.
  EXPECT_NE(*bound_port, *port);
}

// A process out of descriptors: the error says which call ran out.
TEST(SysCall, RunningOutOfDescriptorsNamesTheCall) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<UniqueFd> held;
  rlimit tight = saved;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise the
  // soft one again.
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  Result<std::array<UniqueFd, 2>> last = sys::pipe2(O_CLOEXEC);
  // held keeps each pair open; if the pairs were closed, the limit would never be reached. With
  // descriptors 0 to 2 in use, for example, 61 remain: 30 pairs fit, and the one left over is too
  // few for another pipe.
  while (last) {
    held.push_back(std::move((*last)[0]));
    held.push_back(std::move((*last)[1]));
    last = sys::pipe2(O_CLOEXEC);
  }
  // Descriptors and limit are given back before the final check, so that reporting a failure does
  // not itself run short.
  held.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(last.error(), "pipe2: Too many open files (os error 24)");
}

}  // namespace
}  // namespace torvanel
