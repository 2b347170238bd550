/*
 * Checks the commands that read, write, stat and canonicalize files by calling them with JSON
 * arguments on files in a temporary folder. Reads and stats are judged by the answered record or
 * the exact error text. Writes are judged by the file's bytes, the names left in the folder and
 * the events raised, so a stray temporary file or a false announcement fails a test. Expected
 * modification times come from the file itself, through the same conversion the module uses, and
 * that conversion is tested separately on fixed numbers. Several tests depend on Linux features
 * such as pipes, /proc and numbered system errors.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/base64.hpp"
#include "fs_fixture.hpp"
#include "modules/fs/file.hpp"
#include "modules/fs/tracking.hpp"
#include "support/command_call.hpp"
#include "support/run_program.hpp"

namespace torvanel::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::literals;
using testing::FsCommandTest;
using testing::mode_of;
using testing::names_in;
using testing::slurp;
using testing::spit;

// Follows links, as stat does. A failed stat is recorded as a failure, and the result then comes
// from the zeroed struct.
std::uint64_t mtime_ms(const stdfs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return unix_ms(st.st_mtim);
}

// Sets access and modification time alike. The ASSERT needs a void function and leaves just this
// helper, not the test that called it.
void set_mtime_seconds(const stdfs::path& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Changes the process's current folder for one test and restores it.
class ScopedCwd {
 public:
  // The old folder is saved before the change. The current folder belongs to the whole process, so
  // no other thread should be using relative paths while this object lives.
  explicit ScopedCwd(const stdfs::path& dir) : previous_(stdfs::current_path()) { stdfs::current_path(dir); }
  // Runs on an early return from a failed ASSERT too, so later tests do not start in a deleted
  // folder.
  ~ScopedCwd() { stdfs::current_path(previous_); }

 private:
  stdfs::path previous_;
};

// A Windows file time counts 100-nanosecond steps from 1601, and 116,444,736,000,000,000 of them
// lead up to 1970. Ten thousand steps make a millisecond.
TEST(FileTimes, MillisecondsSince1970AndZeroBefore) {
  EXPECT_EQ(filetime_to_unix_ms(0), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116'444'735'999'999'999ULL), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'000'000ULL), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'009'999ULL), 0u);  // under a millisecond
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'000'010'000ULL), 1u);
  // 123,456,789 steps after 1970 are 12,345.6789 ms; the fraction is cut off, not rounded.
  EXPECT_EQ(filetime_to_unix_ms(116'444'736'123'456'789ULL), 12'345u);
  EXPECT_EQ(unix_ms({1'700'000'000, 999'999'999}), 1'700'000'000'999u);
  // Half a second before 1970. The result is unsigned, so it stops at 0 instead of wrapping round
  // to a huge number.
  EXPECT_EQ(unix_ms({-1, 500'000'000}), 0u);
}

class FsFileTest : public FsCommandTest {};

// Covers the three answers of a read and the borders between them: size against the limit, a zero
// byte near the start, and validity as UTF-8.
TEST_F(FsFileTest, ReadAnswersTextBinaryOrTooLarge) {
  const std::string at_limit(kReadLimit, 'a');
  spit(dir() / "limit.txt", at_limit);
  spit(dir() / "over.txt", at_limit + "b");
  // The zero byte has 9000 bytes in front of it, past the 8192 that are searched. With it and the
  // five bytes of the last word the file has 9006, the size expected below.
  std::string nul_late = "x" + std::string(8999, 'y') + '\0' + "caf\xC3\xA9";
  spit(dir() / "nul-late-utf8.txt", nul_late);
  // Breaks the final two-byte character, so the late zero byte is still missed but the UTF-8 check
  // fails.
  nul_late.back() = '\xFF';
  spit(dir() / "nul-late-invalid.txt", nul_late);
  // The sv suffix keeps the zero byte and what follows it; a plain C string would end after "ab".
  spit(dir() / "nul-early.txt", "ab\0cd"sv);
  spit(dir() / "latin1.txt", "caf\xE9");
  spit(dir() / "bom.txt", "\xEF\xBB\xBFline\r\nnext");
  spit(dir() / "empty.txt", "");

  const auto read = [&](const std::string& name, bool force = false) {
    json args{{"path", at(name)}};
    // The key is left out unless asked for, so the other reads also cover its default.
    if (force) args["force"] = true;
    return call("fs_read_file", args);
  };
  const auto text = [&](const std::string& name, const std::string& content) {
    // The size counts bytes, not characters, and the time is taken from the file when the
    // comparison is made.
    return json{{"kind", "text"}, {"content", content}, {"size", content.size()}, {"mtime", mtime_ms(dir() / name)}};
  };

  auto limit = read("limit.txt");
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ((*limit)["kind"], "text");
  // A file of exactly the limit is still read; one byte more is too large.
  EXPECT_EQ((*limit)["size"], kReadLimit);
  EXPECT_EQ((*limit)["content"].get_ref<const std::string&>().size(), kReadLimit);
  // Comparing the whole record also shows that no content is sent for a file over the limit.
  EXPECT_EQ(read("over.txt"), (json{{"kind", "toolarge"}, {"size", kReadLimit + 1}, {"limit", kReadLimit}}));
  auto forced = read("over.txt", true);
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)["kind"], "text");
  EXPECT_EQ((*forced)["size"], kReadLimit + 1);

  // The zero-byte test covers the first 8,192 bytes only; then the whole must be UTF-8.
  EXPECT_EQ(read("nul-late-utf8.txt"), text("nul-late-utf8.txt", slurp(dir() / "nul-late-utf8.txt")));
  EXPECT_EQ(read("nul-late-invalid.txt"), (json{{"kind", "binary"}, {"size", 9006}}));
  EXPECT_EQ(read("nul-early.txt"), (json{{"kind", "binary"}, {"size", 5}}));
  EXPECT_EQ(read("latin1.txt"), (json{{"kind", "binary"}, {"size", 4}}));
  // The byte order mark and the CRLF come back untouched, so saving the text again does not alter
  // them.
  EXPECT_EQ(read("bom.txt"), text("bom.txt", "\xEF\xBB\xBFline\r\nnext"));
  EXPECT_EQ(read("empty.txt"), text("empty.txt", ""));
  // Calls the function directly and compares the text, because a comparison of json objects would
  // not notice a different member order.
  EXPECT_EQ(dump_json(*read_file_as_text(dir() / "empty.txt", kReadLimit)),
            R"({"kind":"text","content":"","size":0,"mtime":)" + std::to_string(mtime_ms(dir() / "empty.txt")) + "}");
}

// What the path leads to is checked before its content is read, in both read commands.
TEST_F(FsFileTest, ReadRefusesWhatIsNotARegularFileAtOnce) {
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  stdfs::create_directory(dir() / "folder");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {at("fifo"), "not a regular file"},   // nobody writes to it: a blocking read would hang
      {"/dev/zero", "not a regular file"},  // endless content
      {at("folder"), "Is a directory (os error 21)"},
      {at("missing"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"fs_read_file", "fs_read_file_bytes"}) {
      // force lifts the size limit of a text read, not the check for a regular file. Without that
      // check /dev/zero would have no end.
      auto answer = call(command, {{"path", c.path}, {"force", true}});
      ASSERT_FALSE(answer) << command << " " << c.path;
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // /proc reports no size; what is read is bounded and valid, and its size is what was read.
  auto proc = call("fs_read_file", {{"path", "/proc/self/status"}});
  // A size taken from stat would be 0 here, so the reader has to go on to the end of the file and
  // count what it got.
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_EQ((*proc)["kind"], "text");
  EXPECT_EQ((*proc)["size"], (*proc)["content"].get<std::string>().size());
  auto environ_text = call("fs_read_file", {{"path", "/proc/self/environ"}});  // NUL-separated
  ASSERT_TRUE(environ_text) << environ_text.error();
  EXPECT_EQ((*environ_text)["kind"], "binary");
  auto environ_bytes = call("fs_read_file_bytes", {{"path", "/proc/self/environ"}});
  ASSERT_TRUE(environ_bytes) << environ_bytes.error();
  EXPECT_GT((*environ_bytes)["size"], 0u);
  // The content is an array with one number per byte, so its length has to equal the size.
  EXPECT_EQ((*environ_bytes)["size"], (*environ_bytes)["content"].size());
  // Binary answers carry no content, so their size is checked against the byte read of the same
  // file.
  EXPECT_EQ((*environ_text)["size"], (*environ_bytes)["size"]);
}

TEST_F(FsFileTest, AKernelStreamIsRefusedAtOnce) {
  // /proc/kmsg waits for the next kernel message once the pending ones are read (root may open
  // it; anyone else is refused at the open). Asked of torvanel-call, with the child killed
  // after a few seconds, so that a read which blocks fails here instead of hanging the test.
  for (const char* command : {"fs_read_file", "fs_read_file_bytes"}) {
    const auto started = std::chrono::steady_clock::now();
    // Runs in a child process because a blocked read inside this test could not be interrupted.
    // The last argument is the limit in milliseconds.
    const auto run = torvanel::testing::run_program(
        {torvanel::testing::built_program("torvanel-call"), command, R"({"path":"/proc/kmsg"})"}, "", 5000);
    // Well before the kill at 5 s; the bound leaves room for the tool's own start-up, which
    // takes more than a second under a sanitizer on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << command;
    // A refusal ends the tool with code 1 and prints the error as a JSON string, hence the quotes
    // in the expected output.
    EXPECT_EQ(run.exit_code, 1) << command << ": " << run.out << run.err;
    // The outcome depends on the user running the test, so the expected message is chosen by
    // whether the file can be read.
    const bool readable = ::access("/proc/kmsg", R_OK) == 0;
    EXPECT_EQ(run.out, readable ? "\"not a regular file\"\n" : "\"Permission denied (os error 13)\"\n") << command;
  }
}

TEST_F(FsFileTest, ReadBytesHasItsOwnLimitAndIgnoresTheWorkspace) {
  // The literal is split because a hex escape takes in all hex digits that follow, and "\xFFA"
  // would be a single number. The suffix applies to the joined literal and keeps its leading zero
  // byte.
  spit(dir() / "small.bin",
       "\x00\xFF"
       "A"sv);
  spit(dir() / "big.bin", std::string(kReadLimit + 1, 'x'));
  const json wsl{{"kind", "wsl"}, {"distro", "Ubuntu"}};
  EXPECT_EQ(call("fs_read_file_bytes", {{"path", at("small.bin")}, {"workspace", wsl}}),
            (json{{"content", {0, 255, 65}}, {"size", 3}, {"mtime", mtime_ms(dir() / "small.bin")}}));
  // This command answers an error above the limit, where fs_read_file answers a "toolarge" record.
  auto big = call("fs_read_file_bytes", {{"path", at("big.bin")}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "File too large (10485761 bytes)");

  // The other commands map their path first, and a WSL workspace cannot be mapped here.
  for (const char* command : {"fs_read_file", "fs_stat", "fs_canonicalize"}) {
    // The file exists and is readable, so the refusal comes from the workspace alone.
    auto answer = call(command, {{"path", at("small.bin")}, {"workspace", wsl}});
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "WSL workspaces are not available on Linux");
  }
}

TEST_F(FsFileTest, WriteDecodesBase64OnlyWhenAskedExactlyAndRefusesOtherEncodings) {
  struct Case {
    json args;
    // Either the bytes expected in the file or the expected refusal.
    Result<std::string> written;
  };
  const std::string complete = base64_encode("hello, world"sv);  // "aGVsbG8sIHdvcmxk"
  // Padding may be missing and spaces or line breaks between the characters are skipped. A null
  // encoding counts as none, so "aGk=" is saved as those four characters. The name has to match
  // exactly, capitals included.
  const Case cases[] = {
      {{{"content", "plain text\r\n"}}, "plain text\r\n"},
      {{{"content", "aGk="}, {"encoding", "base64"}}, "hi"},
      {{{"content", "aGk"}, {"encoding", "base64"}}, "hi"},
      {{{"content", "aGVs bG8s\nIHdv\r\ncmxk"}, {"encoding", "base64"}}, "hello, world"},
      {{{"content", complete}, {"encoding", "base64"}}, "hello, world"},
      {{{"content", "aGk="}, {"encoding", nullptr}}, "aGk="},
      {{{"content", "text"}, {"encoding", "utf-8"}}, "text"},
      // A name the save cannot honour is refused, not saved as UTF-8 regardless.
      {{{"content", "aGk="}, {"encoding", "BASE64"}},
       fail(R"(unsupported encoding "BASE64": expected "base64" or "utf-8")")},
      {{{"content", "text"}, {"encoding", "utf-16"}},
       fail(R"(unsupported encoding "utf-16": expected "base64" or "utf-8")")},
      {{{"content", "aG#k="}, {"encoding", "base64"}}, fail("invalid base64 character: '#'")},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name for each case, so a file left by one cannot satisfy the check of another.
    const std::string name = "out" + std::to_string(n++);
    json args = c.args;
    args["path"] = at(name);
    auto answer = call("fs_write_file", args);
    if (!c.written) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.written.error());
      // The refusal comes before the target is created, so not even an empty file remains.
      EXPECT_FALSE(stdfs::exists(dir() / name));
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(slurp(dir() / name), *c.written) << c.args;
    // A save answers the new modification time as a bare number, not as a record.
    EXPECT_EQ(*answer, json(mtime_ms(dir() / name)));
  }
  EXPECT_EQ(events().size(), 7u);  // one per successful save, none for the refusals
}

TEST_F(FsFileTest, WriteAnnouncesThePathAsPassedAndKeepsModeAndLinks) {
  const stdfs::path script = dir() / "run.sh";
  // The mode differs from what a newly made file would get, so it survives only if the save
  // carries it over.
  spit(script, "old");
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(call("fs_write_file", {{"path", script.string()}, {"content", "new"}, {"source", "editor"}}));
  EXPECT_EQ(slurp(script), "new");
  EXPECT_EQ(mode_of(script), 0755u);

  // Through a link: the target gets the content, the link stays a link.
  stdfs::create_directory(dir() / "real");
  spit(dir() / "real/target.txt", "before");
  // The link's target is relative, so it is resolved from the link's own folder and not from the
  // current one.
  stdfs::create_symlink("real/target.txt", dir() / "link.txt");
  ASSERT_TRUE(call("fs_write_file", {{"path", at("link.txt")}, {"content", "after"}}));
  EXPECT_TRUE(stdfs::is_symlink(dir() / "link.txt"));
  EXPECT_EQ(slurp(dir() / "real/target.txt"), "after");

  {
    // The inner block restores the current folder before the result is checked by its full path.
    ScopedCwd cwd(dir());
    ASSERT_TRUE(call("fs_write_file", {{"path", "relative.txt"}, {"content", "r"}}));
  }
  EXPECT_EQ(slurp(dir() / "relative.txt"), "r");

  // One event per save, in the order of the calls. Each carries the path as the caller wrote it:
  // the link and not its target, and the relative name without the folder.
  const auto seen = events();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& e : seen) EXPECT_EQ(e.name, "fs:file-written");
  EXPECT_EQ(seen[0].payload, (json{{"path", script.string()}, {"source", "editor"}}));
  EXPECT_EQ(seen[1].payload, (json{{"path", at("link.txt")}}));  // no source given: none sent
  EXPECT_EQ(seen[2].payload, (json{{"path", "relative.txt"}}));
  // An exact list of names, so a temporary file left beside a target would show.
  EXPECT_EQ(names_in(dir()), (std::set<std::string>{"link.txt", "real", "relative.txt", "run.sh"}));
}

TEST_F(FsFileTest, FailedWriteLeavesNoTraceAndRaisesNothing) {
  // Starting a session before the failures makes the empty answer below meaningful: a failed save
  // is not recorded as a change.
  ASSERT_TRUE(call("fs_track_start", {{"sessionId", "s"}}));
  auto missing = call("fs_write_file", {{"path", at("no/such/folder/a.txt")}, {"content", "x"}});
  ASSERT_FALSE(missing);
  // The error names the temporary file that the save first makes in the target's folder. Only the
  // start of its name is compared.
  const std::string prefix = "No such file or directory (os error 2) at path \"" + at("no/such/folder/.tmp");
  EXPECT_TRUE(missing.error().starts_with(prefix)) << missing.error();

  stdfs::create_directory(dir() / "folder");
  // A file inside the folder shows that the refused save neither replaced nor emptied it.
  spit(dir() / "folder/keep", "k");
  auto onto_folder = call("fs_write_file", {{"path", at("folder")}, {"content", "x"}});
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");

  EXPECT_TRUE(events().empty());
  // Both failures happened while the session was open.
  EXPECT_EQ(call("fs_track_get_changed", {{"sessionId", "s"}}), json::array());
  EXPECT_EQ(names_in(dir()), std::set<std::string>{"folder"});
  EXPECT_EQ(names_in(dir() / "folder"), std::set<std::string>{"keep"});
}

// Opening a pipe for writing waits for a reader, and renaming a file over it would destroy it. The
// save has to refuse before doing either, also when the pipe is reached through a link.
TEST_F(FsFileTest, WriteRefusesAFifoAndLeavesItInPlace) {
  const stdfs::path fifo = dir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stdfs::create_symlink("pipe", dir() / "pipe-link");
  for (const auto& name : {"pipe", "pipe-link"}) {
    auto answer = call("fs_write_file", {{"path", at(name)}, {"content", "x"}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "not a regular file");
  }
  EXPECT_TRUE(stdfs::is_fifo(fifo));
  EXPECT_TRUE(stdfs::is_symlink(dir() / "pipe-link"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(names_in(dir()), (std::set<std::string>{"pipe", "pipe-link"}));
}

TEST_F(FsFileTest, ParallelSavesLeaveOneWritersBytes) {
  const stdfs::path target = dir() / "contested.txt";
  std::vector<std::string> contents;
  // Each writer has one letter of its own, "a" to "t", repeated to 64 KiB. A mixture of two saves,
  // or a short one, would equal none of them.
  for (int i = 0; i < 20; ++i) contents.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  // Declared after the strings it refers to, so it is destroyed before them. Futures from
  // std::async wait for their task when destroyed, so an early return does not leave a thread
  // using dead references.
  std::vector<std::future<Result<json>>> writers;
  for (const auto& content : contents)
    writers.push_back(std::async(std::launch::async, [&, content] {
      return call("fs_write_file", {{"path", target.string()}, {"content", content}});
    }));
  for (auto& w : writers) ASSERT_TRUE(w.get());
  const std::string result = slurp(target);
  // Any writer may come last; what counts is that the file holds one complete content.
  EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
  EXPECT_EQ(names_in(dir()), std::set<std::string>{"contested.txt"});
  EXPECT_EQ(events().size(), 20u);
}

TEST_F(FsFileTest, StatFollowsLinksButNamesThem) {
  spit(dir() / "file.txt", "12345");
  stdfs::create_directory(dir() / "folder");
  stdfs::create_directory_symlink("folder", dir() / "folder-link");
  // Points to a name that does not exist in this folder.
  stdfs::create_symlink("gone", dir() / "dangling");
  spit(dir() / "old.txt", "o");
  // Lies before 1970, so both stat and read have to report 0 as the modification time.
  set_mtime_seconds(dir() / "old.txt", -315'619'200);  // 1960-01-01
  // The size of a folder depends on the file system, so the expected value is asked for and not
  // written down.
  struct stat folder {};
  ASSERT_EQ(::stat(at("folder").c_str(), &folder), 0);

  EXPECT_EQ(call("fs_stat", {{"path", at("file.txt")}}),
            (json{{"size", 5}, {"mtime", mtime_ms(dir() / "file.txt")}, {"kind", "file"}}));
  EXPECT_EQ(call("fs_stat", {{"path", at("folder")}}),
            (json{{"size", folder.st_size}, {"mtime", unix_ms(folder.st_mtim)}, {"kind", "dir"}}));
  // Size and time are those of the folder behind the link; only the kind tells that the path
  // itself is a link.
  EXPECT_EQ(call("fs_stat", {{"path", at("folder-link")}}),
            (json{{"size", folder.st_size}, {"mtime", unix_ms(folder.st_mtim)}, {"kind", "symlink"}}));
  EXPECT_EQ(call("fs_stat", {{"path", at("old.txt")}}), (json{{"size", 1}, {"mtime", 0}, {"kind", "file"}}));
  auto old = call("fs_read_file", {{"path", at("old.txt")}});
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)["mtime"], 0);
  // There is no target to take size and time from, so a broken link is an error and not a record
  // of kind "symlink".
  auto dangling = call("fs_stat", {{"path", at("dangling")}});
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), "No such file or directory (os error 2)");
}

// The page receives the records' members in their declared order.
TEST_F(FsFileTest, AnswersKeepTheRecordsMemberOrder) {
  spit(dir() / "file.txt", "12345");
  auto keys_of = [&](std::string_view command) {
    // Uses the ordered form of the call, since the fixture's usual one answers plain json, whose
    // objects sort their keys.
    auto answer = torvanel::testing::call_command_ordered(kFileCommands, command, {{"path", at("file.txt")}}, ctx_);
    std::vector<std::string> keys;
    // A failed call gives an empty list, which then differs from the expected keys.
    if (answer)
      for (const auto& [key, value] : answer->items()) keys.push_back(key);
    return keys;
  };
  EXPECT_EQ(keys_of("fs_stat"), (std::vector<std::string>{"size", "mtime", "kind"}));
  EXPECT_EQ(keys_of("fs_read_file"), (std::vector<std::string>{"kind", "content", "size", "mtime"}));
  EXPECT_EQ(keys_of("fs_read_file_bytes"), (std::vector<std::string>{"content", "size", "mtime"}));
}

TEST_F(FsFileTest, CanonicalizeResolvesLinksWithoutTheCache) {
  stdfs::create_directories(dir() / "a/b");
  stdfs::create_directory_symlink("a/b", dir() / "link");
  // The link leads to a/b, so ".." after it means a, and "b" leads back to a/b. Shortening the
  // text first would give "b" directly below the test folder, which does not exist. The expected
  // path is made canonical too, in case the temporary folder is itself reached through a link.
  EXPECT_EQ(call("fs_canonicalize", {{"path", at("link/../b/.")}}), json(stdfs::canonical(dir() / "a/b").string()));
  auto missing = call("fs_canonicalize", {{"path", at("missing")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Leaving the key out is reported with the names of the command and the key, before a file is
  // touched.
  auto no_path = call("fs_canonicalize", json::object());
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "command fs_canonicalize missing required key path");
}

}  // namespace
}  // namespace torvanel::fs
