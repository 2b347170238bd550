// The environment report with stand-in tools on a temporary PATH, and the real git.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>

#include "core/process.hpp"
#include "modules/doctor/doctor.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tools that hang would sleep for 60 seconds, so this limit, not the tool, decides how long
// those cases take.
constexpr ProbeOptions kShortLimit{1s};

class DoctorTest : public ::testing::Test {
 protected:
  // PATH becomes the temporary folder alone, so a program installed on the machine is not found
  // unless a test links it in.
  DoctorTest() : path_("PATH", bin_.path().string()) {}

  // An executable shell script `name` on the test PATH.
  fs::path tool(const std::string& name, const std::string& body) {
    // The interpreter is given by its absolute path because a search of the test PATH would not
    // find sh.
    fs::path p = bin_.write(name, "#!/bin/sh\n" + body + "\n");
    // A file from write() is not executable by itself. VersionProbes relies on that for its
    // "not-executable" case, so the permission belongs here and not in write().
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // Matches the scripts' "$0.pid": for a script started through its #! line, $0 is the path it was
  // started by, here the folder plus the name.
  fs::path pid_file(const std::string& name) const { return bin_.path() / (name + ".pid"); }
  // True once the process whose pid the tool wrote has ended.
  bool gone(const std::string& name) const {
    std::ifstream in(pid_file(name));
    // Stays 0 when the file is missing or empty, so a tool that did not run counts as not gone,
    // and the check fails instead of passing by accident.
    pid_t pid = 0;
    in >> pid;
    return pid > 0 && testing::process_ended(pid);
  }

  // Must stay declared before path_: members are built in declaration order, and path_ takes its
  // value from this folder.
  testing::TempDir bin_;
  testing::ScopedEnv path_;
};

TEST_F(DoctorTest, VersionProbes) {
  struct Case {
    std::string name, body;
    std::optional<std::string> version;  // nullopt: the failure record
    bool leaves_process = false;         // the tool would outlive the probe unless killed
  };
  // exec keeps the process id, so the number the shell writes is later that of the sleep which
  // replaces it, the process that gone() looks for.
  const std::string pid = "echo $$ > \"$0.pid\"\n";  // only shell built-ins: PATH holds the tools alone
  // The version is the first line without surrounding blanks: "  tool 1.2  " gives "tool 1.2", and
  // the byte 0xFF becomes U+FFFD. An empty first line is not skipped in favour of the next, output
  // on stderr does not count, and a line already printed is dropped if stdout is still open at the
  // limit.
  const std::vector<Case> cases = {
      {"crlf", R"(printf 'v20.11.1\r\nsecond line\n')", "v20.11.1"},
      {"spaces", R"(printf '  tool 1.2  \n')", "tool 1.2"},
      {"no-newline", R"(printf 'v9')", "v9"},
      {"invalid-utf8", R"(printf 'v1 \377\n')", "v1 \uFFFD"},
      {"leading-empty-line", R"(printf '\nv1.0\n')", std::nullopt},
      {"blank", R"(printf '   \r\n')", std::nullopt},
      {"silent", "exit 0", std::nullopt},
      {"stderr-only", "echo v1.0 >&2", std::nullopt},
      {"hangs", pid + "exec /bin/sleep 60", std::nullopt, true},
      {"keeps-stdout-open", pid + "echo v1.0\nexec /bin/sleep 60", std::nullopt, true},
      // The output is complete once stdout closes: the version counts, the process is ended.
      {"closes-stdout-and-stays", pid + "echo v3.1\nexec >&-\nexec /bin/sleep 60", "v3.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = tool(c.name, c.body);
    DoctorCheck check = doctor_probe_version(c.name, kShortLimit);
    EXPECT_TRUE(check.found);
    EXPECT_EQ(check.path, path.string());
    EXPECT_EQ(check.version, c.version);
    // On success the detail repeats the version; otherwise it names the tool, which is still
    // reported as found with its path.
    EXPECT_EQ(check.detail, c.version ? *c.version : c.name + " found but version probe failed or timed out");
    if (c.leaves_process) {
      EXPECT_TRUE(gone(c.name));
    }
  }

  bin_.write("not-executable", "#!/bin/sh\necho v1\n");
  // A blank name is treated like a missing program and comes back unchanged in the detail, two
  // spaces included.
  for (const std::string name : {"missing", "not-executable", "  "}) {
    DoctorCheck check = doctor_probe_version(name, kShortLimit);
    EXPECT_FALSE(check.found);
    EXPECT_EQ(check.path, std::nullopt);
    EXPECT_EQ(check.version, std::nullopt);
    EXPECT_EQ(check.detail, name + " not found on PATH");
  }
}

TEST_F(DoctorTest, ReportWithRealGit) {
  // The search folders are passed in because the fixture has already replaced PATH. Without git in
  // one of them the test stops at the next line.
  auto git = find_program("git", "/usr/bin:/bin");
  ASSERT_TRUE(git);
  fs::create_symlink(*git, bin_.path() / "git");
  tool("node", "echo v20.19.2");

  json report = doctor_collect_report(kShortLimit);
  // Fixed values, so this test passes on 64-bit x86 Linux and nowhere else.
  EXPECT_EQ(report["os"], "linux");
  EXPECT_EQ(report["arch"], "x86_64");
  EXPECT_EQ(report["git"]["found"], true);
  // The path is the link on PATH, not the git binary it points to.
  EXPECT_EQ(report["git"]["path"], (bin_.path() / "git").string());
  EXPECT_TRUE(report["git"]["version"].get<std::string>().starts_with("git version ")) << report["git"];
  EXPECT_EQ(report["git"]["detail"], report["git"]["version"]);
  EXPECT_EQ(report["node"], (json{{"found", true},
                                  {"path", (bin_.path() / "node").string()},
                                  {"version", "v20.19.2"},
                                  {"detail", "v20.19.2"}}));
  EXPECT_EQ(report["bun"],
            (json{{"found", false}, {"path", nullptr}, {"version", nullptr}, {"detail", "bun not found on PATH"}}));
  EXPECT_EQ(report["shell"],
            (json{{"found", false}, {"path", nullptr}, {"version", nullptr}, {"detail", "no usable shell found"}}));
  EXPECT_EQ(report["browser"], (json{{"found", false},
                                     {"path", nullptr},
                                     {"version", nullptr},
                                     {"detail", "no Chrome/Edge/Chromium browser found"}}));
}

TEST_F(DoctorTest, ShellsAndBrowsersFound) {
  // Each script fails without printing, so a probe would get no version from it. Shells and
  // browsers are still found, because being on PATH is enough for them.
  fs::path zsh = tool("zsh", "exit 1");
  tool("pwsh", "exit 1");
  tool("fish", "exit 1");
  tool("chromium", "exit 1");
  fs::path chrome = tool("google-chrome", "exit 1");

  DoctorCheck shells = doctor_check_shells();
  EXPECT_TRUE(shells.found);
  EXPECT_EQ(shells.path, zsh.string());
  EXPECT_EQ(shells.version, std::nullopt);
  // The list has an order of its own: pwsh was created before fish but comes after it. The path
  // belongs to the first one listed.
  EXPECT_EQ(shells.detail, "zsh, fish, PowerShell 7 (pwsh)");

  json report = doctor_collect_report(kShortLimit);
  EXPECT_EQ(report["browser"],
            (json{{"found", true}, {"path", chrome.string()}, {"version", nullptr}, {"detail", "Google Chrome"}}));
  // With both browsers present Google Chrome is reported; Chromium appears once Chrome is gone.
  fs::remove(chrome);
  report = doctor_collect_report(kShortLimit);
  EXPECT_EQ(report["browser"]["detail"], "Chromium");
}

TEST_F(DoctorTest, WorkerFailureStillAnswersAReport) {
  // The callable stands for the whole collection of the report. When it throws, the exception text
  // goes into each of the five checks, and os and arch are still filled in.
  json report = doctor_report_from([]() -> json { throw std::runtime_error("out of threads"); });
  EXPECT_EQ(report["os"], "linux");
  EXPECT_EQ(report["arch"], "x86_64");
  const json failed{{"found", false},
                    {"path", nullptr},
                    {"version", nullptr},
                    {"detail", "diagnostics worker failed: out of threads"}};
  for (const char* check : {"git", "shell", "node", "bun", "browser"}) EXPECT_EQ(report[check], failed) << check;
}

TEST_F(DoctorTest, CommandAnswersDespiteAHangingTool) {
  tool("node", "echo v22.0.0");
  tool("bun", "echo $$ > \"$0.pid\"\nexec /bin/sleep 60");  // killed at the probe's 5-second limit
  host::AppContext ctx;
  // An ordered answer keeps its keys as the command wrote them, which the key checks below need; a
  // plain json object sorts them.
  auto answer = testing::call_command_ordered(kDoctorCommands, "doctor_report", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  auto keys = [](const ordered_json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
  };
  EXPECT_EQ(keys(*answer), (std::vector<std::string>{"os", "arch", "git", "shell", "node", "bun", "browser"}));
  EXPECT_EQ(keys((*answer)["bun"]), (std::vector<std::string>{"found", "path", "version", "detail"}));
  EXPECT_EQ((*answer)["git"]["detail"], "git not found on PATH");
  EXPECT_EQ((*answer)["node"]["version"], "v22.0.0");
  EXPECT_EQ((*answer)["bun"]["detail"], "bun found but version probe failed or timed out");
  // The answer alone does not prove that the tool was stopped, so the recorded process is checked
  // too.
  EXPECT_TRUE(gone("bun"));
}

}  // namespace
}  // namespace torvanel::doctor
