/*
 * Runs the install command against shell scripts that stand in for npm, bun, go and rustup, and
 * checks its answer, the events on its channel and the files it leaves behind. The scripts sit
 * alone on PATH and note their arguments, so a test can tell how often and how an installer was
 * called. A finished install leaves an INSTALL_OK file, and repeating it must find the binary
 * without running the installer again. Field validation is tested directly first, and the last
 * test uses the real npm and needs the network.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/process.hpp"
#include "lsp_harness.hpp"
#include "modules/lsp/discovery.hpp"
#include "modules/lsp/install.hpp"
#include "support/run_program.hpp"

namespace torvanel::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a comparison fails instead of the read
// throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that does not exist gives no lines, which is also how an installer that never ran looks.
// Callers taking front() or back() need at least one line to be there.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LspInstallValidation, FieldsAndPresetIds) {
  using lsp::InstallSpec;
  // Leaves `kind` alone and relies on npm being its default; the expected messages about npm
  // packages would fail if that changed.
  auto npm = [](std::vector<std::string> packages, std::string bin = "demo-ls") {
    InstallSpec s;
    s.packages = std::move(packages);
    s.bin = std::move(bin);
    return s;
  };
  InstallSpec go;
  go.kind = InstallSpec::Kind::Go;
  go.module = "golang.org/x/tools/gopls@latest";
  go.bin = "gopls";
  struct Case {
    std::string preset;
    InstallSpec spec;
    std::string error;  // empty: accepted
  };
  // The length limit is 256: that many characters pass and 257 do not. A preset id of 257 has a
  // message of its own, while an overlong package gets the one about allowed characters. A leading
  // dash is refused because the installer would take the name for an option, and that holds for
  // the second package in a list as well as the first.
  const Case cases[] = {
      {std::string(256, 'a'), npm({"pkg"}), ""},
      {std::string(257, 'a'), npm({"pkg"}), "lsp_install: preset_id " + std::string(257, 'a') + " is too long"},
      {"", npm({"pkg"}), "lsp_install: preset_id is empty"},
      {"ts/ls", npm({"pkg"}), "lsp_install: invalid preset_id ts/ls: only [A-Za-z0-9._-] are allowed"},
      {"Demo.Server_1-x", npm({"@scope/pkg", "typescript@5.9.3"}), ""},
      {"go", go, ""},
      {"p", npm({}), ""},
      {"p", npm({"a b"}), "lsp_install: invalid npm package a b: only [A-Za-z0-9@._/:-] are allowed"},
      {"p", npm({"a+b"}), "lsp_install: invalid npm package a+b: only [A-Za-z0-9@._/:-] are allowed"},
      {"p", npm({"ok", "--prefix"}),
       "lsp_install: invalid npm package --prefix: must begin with a letter, a digit or @"},
      {"p", npm({"-g"}), "lsp_install: invalid npm package -g: must begin with a letter, a digit or @"},
      {"p", npm({"pkg"}, ""), "lsp_install: invalid bin : only [A-Za-z0-9@._/:-] are allowed"},
      {"p", npm({std::string(257, 'x')}),
       "lsp_install: invalid npm package " + std::string(257, 'x') + ": only [A-Za-z0-9@._/:-] are allowed"},
  };
  for (const auto& c : cases) {
    auto valid = lsp::validate_install(c.preset, c.spec);
    // An accepted spec becomes the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(valid ? std::string() : valid.error(), c.error) << c.preset;
  }
  InstallSpec rust;
  rust.kind = InstallSpec::Kind::Rustup;
  // The leading dash is refused for the rustup component and the go module too, as both end up on
  // a command line.
  rust.component = "-x";
  rust.bin = "ra";
  EXPECT_EQ(lsp::validate_install("r", rust).error(),
            "lsp_install: invalid rustup component -x: must begin with a letter, a digit or @");
  go.module = "--json";
  EXPECT_EQ(lsp::validate_install("g", go).error(),
            "lsp_install: invalid go module --json: must begin with a letter, a digit or @");
  // npm package names must be lower case, so the preset id is lowered; dots may stay.
  EXPECT_EQ(lsp::manifest_name("Demo.Server"), "torvanel-lsp-demo.server");
}

// Installs with stand-in installers on a PATH of their own.
class LspInstall : public ::testing::Test {
 protected:
  LspInstall() : path_("PATH", bin_.path().string()) {}

  // A stand-in installer: a shell script run with the system's tools.
  void installer(const std::string& name, const std::string& body) {
    const auto file = bin_.write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\necho \"$@\" >> \"" +
                                           (bin_.path() / (name + ".runs")).string() + "\"\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  // One line per run, with the arguments joined by spaces.
  std::vector<std::string> runs(const std::string& name) { return lines_of(bin_.path() / (name + ".runs")); }

  struct Outcome {
    Result<json> answer;
    std::vector<json> events;
  };
  // Opens a new channel for each call and keeps just the events sent on it, since the harness's
  // timeline also holds those of earlier installs in the same test. The events are read after the
  // answer has arrived.
  Outcome install(const std::string& preset, json spec) {
    const auto channel = h.open_channel();
    Outcome out{
        h.call("lsp_install", {{"presetId", preset}, {"spec", spec}, {"onEvent", host::channel_reference(channel)}}),
        {}};
    for (const auto& e : h.timeline())
      if (e.channel == channel) out.events.push_back(e.value);
    return out;
  }
  // Folds neighbouring repeats into one, so starting, output, output, verifying becomes three
  // entries. A phase that came back later would still show up a second time.
  static std::vector<std::string> phases(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (out.empty() || out.back() != e["phase"]) out.push_back(e["phase"]);
    return out;
  }
  // Spells out where a preset is expected on disk instead of asking the code under test.
  fs::path folder(const std::string& preset) const {
    return h.home().data_home() / "app.torvanel" / "toolchains" / "lsp" / preset;
  }

  LspHarness h;
  TempDir bin_;
  ScopedEnv path_;
};

// Shared by the npm tests; `bin` must stay the same as the file name that kMakeBin creates.
const json kNpmSpec = {{"kind", "npm"}, {"packages", {"demo-pkg@1.0.0"}}, {"bin", "demo-ls"}};
// Makes the executable in the package folder (the argument after --prefix or --cwd).
const std::string kMakeBin =
    "while [ $# -gt 0 ]; do case \"$1\" in --prefix|--cwd) dir=\"$2\";; esac; shift; done\n"
    "mkdir -p \"$dir/node_modules/.bin\" && printf '#!/bin/sh\\n' > \"$dir/node_modules/.bin/demo-ls\" && "
    "chmod +x \"$dir/node_modules/.bin/demo-ls\"";

// Follows one install from start to end: answer, event phases, command line, manifest and marker.
// It then repeats the install to show that the work is not done twice.
TEST_F(LspInstall, NpmInstallsOnceThenFindsWhatItInstalled) {
  installer("npm", "echo 'added 1 package'\necho 'warn: something' >&2\n" + kMakeBin);
  auto first = install("Demo.Server", kNpmSpec);
  ASSERT_TRUE(first.answer) << first.answer.error();
  const fs::path dir = folder("Demo.Server");
  const std::string bin = (dir / "npm" / "node_modules" / ".bin" / "demo-ls").string();
  EXPECT_EQ(*first.answer, (json{{"path", bin}, {"logPath", (dir / "install.log").string()}}));
  EXPECT_EQ(phases(first.events), (std::vector<std::string>{"starting", "output", "verifying", "done"}));
  // The fields that do not apply are present as null, so the whole object is compared.
  EXPECT_EQ(first.events.back(), (json{{"phase", "done"},
                                       {"presetId", "Demo.Server"},
                                       {"method", "npm"},
                                       {"line", nullptr},
                                       {"path", bin},
                                       {"error", nullptr}}));
  EXPECT_EQ(runs("npm"), (std::vector<std::string>{"install --prefix " + (dir / "npm").string() +
                                                   " --no-audit --no-fund --loglevel=info demo-pkg@1.0.0"}));
  EXPECT_EQ(parse_json(read_text(dir / "npm" / "package.json")),
            json({{"name", "torvanel-lsp-demo.server"}, {"private", true}}));
  // Parsed with ordered_json because plain json sorts its keys, and the check of the order in the
  // file would then pass whatever was written.
  auto marker = ordered_json::parse(read_text(dir / "INSTALL_OK"));
  std::vector<std::string> keys;
  for (auto it = marker.begin(); it != marker.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"installedAt", "method", "path", "presetId"}));
  EXPECT_EQ(marker["path"], bin);
  EXPECT_EQ(lsp::lsp_resolve_executable("demo-ls"), fs::path(bin)) << "the install remembered its data folder";

  auto second = install("Demo.Server", kNpmSpec);
  ASSERT_TRUE(second.answer);
  // Still the one run from before. The phases agree: without an installer there is no output
  // between starting and verifying.
  EXPECT_EQ(runs("npm").size(), 1u);
  EXPECT_EQ(phases(second.events), (std::vector<std::string>{"starting", "verifying", "done"}));
  const auto log = lines_of(dir / "install.log");
  // The first line describes the repeated install, with the packages written as a JSON list.
  EXPECT_EQ(log.front(), "$ method=npm preset=Demo.Server argv=[\"demo-pkg@1.0.0\"]");
  EXPECT_EQ(log.back(), (dir / "INSTALL_OK").string() + " already present; demo-ls resolves to " + bin);
}

TEST_F(LspInstall, BunStandsInForNpmAndNeitherIsAMissingToolchain) {
  auto missing = install("demo", kNpmSpec);
  ASSERT_FALSE(missing.answer);
  EXPECT_EQ(missing.answer.error(), "toolchain_missing: install Node.js or Bun");
  EXPECT_EQ(missing.events.back()["phase"], "failed");
  // On failure `path` leads to the log, where a successful install would give the binary.
  EXPECT_EQ(missing.events.back()["path"], (folder("demo") / "install.log").string());
  EXPECT_EQ(missing.events.back()["error"], "toolchain_missing: install Node.js or Bun");

  // The failed attempt must not block a later one for the same preset. bun takes its folder after
  // --cwd, which kMakeBin accepts as well as --prefix.
  installer("bun", kMakeBin);
  auto with_bun = install("demo", kNpmSpec);
  ASSERT_TRUE(with_bun.answer) << with_bun.answer.error();
  EXPECT_EQ(runs("bun"),
            (std::vector<std::string>{"add --cwd " + (folder("demo") / "npm").string() + " demo-pkg@1.0.0"}));
}

// Sends 5000 lines, the third of them 3000 characters long. The log must hold each of them, while
// the channel gets at most 2000 lines and none above 2048 bytes.
TEST_F(LspInstall, OutputIsLoggedWholeAndForwardedWithinItsLimits) {
  installer("npm",
            "i=1; while [ $i -le 5000 ]; do if [ $i -eq 3 ]; then printf '%3000s\\n' long; "
            "else echo \"line $i\"; fi; i=$((i+1)); done\n" +
                kMakeBin);
  auto run = install("demo", kNpmSpec);
  ASSERT_TRUE(run.answer) << run.answer.error();
  std::size_t outputs = 0;
  for (const auto& e : run.events)
    if (e["phase"] == "output") {
      ++outputs;
      EXPECT_LE(e["line"].get<std::string>().size(), 2048u);
    }
  EXPECT_EQ(outputs, 2000u);
  EXPECT_EQ(run.events[2]["line"], "line 2");
  EXPECT_EQ(run.events[3]["line"], "line 4") << "the 3000-character line is only logged";
  const auto log = lines_of(folder("demo") / "install.log");
  // 5000 lines less the long one, which does not begin with `line `.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("line "); }), 4999);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.size() == 3000; }), 1);
}

TEST_F(LspInstall, AFailedInstallerKeepsTheFolderAndEndsTheLog) {
  installer("npm", "echo trying\nexit 1");
  auto run = install("demo", kNpmSpec);
  ASSERT_FALSE(run.answer);
  EXPECT_EQ(run.answer.error(), "lsp_install: installer process exited with ExitStatus(1)");
  EXPECT_EQ(lines_of(folder("demo") / "install.log").back(), run.answer.error());
  EXPECT_TRUE(fs::exists(folder("demo") / "npm" / "package.json"));
  // With no marker written, the next attempt runs the installer again, as the two below do.
  EXPECT_FALSE(fs::exists(folder("demo") / "INSTALL_OK"));

  // The shell ends itself with SIGTERM. The status follows the shell convention of 128 plus the
  // signal number: 128 + 15 = 143.
  installer("npm", "kill -TERM $$");
  EXPECT_EQ(install("demo", kNpmSpec).answer.error(), "lsp_install: installer process exited with ExitStatus(143)");
  // A clean exit is not enough; the binary must be there afterwards.
  installer("npm", "exit 0");
  EXPECT_EQ(install("demo", kNpmSpec).answer.error(), "lsp_install: binary demo-ls not found in " +
                                                          (folder("demo") / "npm" / "node_modules" / ".bin").string() +
                                                          " after install");
}

TEST_F(LspInstall, GoBuildsIntoTheBinFolder) {
  const json spec = {{"kind", "go"}, {"module", "example.com/demo@latest"}, {"bin", "demo-go"}};
  auto missing = install("gp", spec);
  EXPECT_EQ(missing.answer.error(), "toolchain_missing: install Go (required to build this server)");
  EXPECT_TRUE(fs::is_directory(folder("gp") / "bin")) << "made before anything else";

  installer("go",
            "echo \"GOBIN=$GOBIN\" >> \"$GOBIN/../gobin\"; printf '#!/bin/sh\\n' > \"$GOBIN/demo-go\"; "
            "chmod +x \"$GOBIN/demo-go\"");
  auto run = install("gp", spec);
  ASSERT_TRUE(run.answer) << run.answer.error();
  EXPECT_EQ((*run.answer)["path"], (folder("gp") / "bin" / "demo-go").string());
  // The script appends to this file, so the exact match also shows that it ran once.
  EXPECT_EQ(read_text(folder("gp") / "gobin"), "GOBIN=" + (folder("gp") / "bin").string() + "\n");
  EXPECT_EQ(runs("go"), std::vector<std::string>{"install example.com/demo@latest"});
  auto again = install("gp", spec);
  ASSERT_TRUE(again.answer);
  EXPECT_EQ(runs("go").size(), 1u);
}

TEST_F(LspInstall, RustupFindsTheComponentThroughPath) {
  const json spec = {{"kind", "rustup"}, {"component", "rust-analyzer"}, {"bin", "rust-analyzer"}};
  EXPECT_EQ(install("ra", spec).answer.error(),
            "toolchain_missing: install Rust via rustup (component add is how this server is provided)");
  installer("rustup", "printf '#!/bin/sh\\n' > \"" + (bin_.path() / "rust-analyzer").string() + "\"; chmod +x \"" +
                          (bin_.path() / "rust-analyzer").string() + "\"");
  auto run = install("ra", spec);
  ASSERT_TRUE(run.answer) << run.answer.error();
  EXPECT_EQ((*run.answer)["path"], (bin_.path() / "rust-analyzer").string());
  EXPECT_EQ(runs("rustup"), std::vector<std::string>{"component add rust-analyzer"});
  ASSERT_TRUE(install("ra", spec).answer);
  // The component found on PATH by the second install spares another rustup run.
  EXPECT_EQ(runs("rustup").size(), 1u);
}

// Tells two kinds of refusal apart. Arguments that do not parse fail before the command starts, so
// no event is sent; a bad preset id parses, is refused by validation and is reported with one
// event.
TEST_F(LspInstall, ArgumentsAreReadStrictly) {
  auto unknown = install("x", {{"kind", "cargo"}, {"bin", "b"}});
  ASSERT_FALSE(unknown.answer);
  EXPECT_EQ(
      unknown.answer.error(),
      "invalid args `spec` for command `lsp_install`: unknown variant `cargo`, expected one of `npm`, `rustup`, `go`");
  EXPECT_TRUE(unknown.events.empty());
  auto no_bin = install("x", {{"kind", "npm"}, {"packages", json::array()}});
  EXPECT_EQ(no_bin.answer.error(), "invalid args `spec` for command `lsp_install`: missing field `bin`");
  auto bad = install("a b", kNpmSpec);
  EXPECT_EQ(bad.answer.error(), "lsp_install: invalid preset_id a b: only [A-Za-z0-9._-] are allowed");
  ASSERT_EQ(bad.events.size(), 1u);
  EXPECT_EQ(bad.events[0]["path"], nullptr) << "no folder yet";
}

// Uses the plain harness without the fixture, so PATH stays that of the machine and its npm is
// run. The package version is fixed because the last check looks for it.
TEST(LspInstallNpm, RealNpmInstallsAServerThatDetectFinds) {
  LspHarness h;
  const auto channel = h.open_channel();
  const json spec = {{"kind", "npm"}, {"packages", {"bash-language-server@5.8.1"}}, {"bin", "bash-language-server"}};
  auto answer =
      h.call("lsp_install", {{"presetId", "bash"}, {"spec", spec}, {"onEvent", host::channel_reference(channel)}},
             std::chrono::minutes(5));
  if (!answer) {
    std::string output;
    // On failure the installer's own output goes into the message. `line` is null in events that
    // carry no output, so those are skipped.
    for (const auto& e : h.timeline())
      if (e.channel == channel && e.value["line"].is_string()) output += e.value["line"].get<std::string>() + "\n";
    FAIL() << answer.error() << "\n" << output;
  }
  std::vector<std::string> phases;
  for (const auto& e : h.timeline())
    if (e.channel == channel && (phases.empty() || phases.back() != e.value["phase"]))
      phases.push_back(e.value["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "output", "verifying", "done"}));
  const fs::path bin =
      h.home().data_home() / "app.torvanel/toolchains/lsp/bash/npm/node_modules/.bin/bash-language-server";
  EXPECT_EQ((*answer)["path"], bin.string());
  // The detect command is given the bare name and must come to the installed file through the
  // toolchain folders.
  EXPECT_EQ(h.call("lsp_detect", {{"command", "bash-language-server"}}), json(bin.string()));
  // Starting the program shows that the install can really be run, which the existence of the file
  // alone would not.
  auto run = run_program({bin.string(), "--version"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("5.8.1"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace torvanel::testing
