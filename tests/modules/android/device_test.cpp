// The device operations and the ten commands against fake adb and emulator scripts, and the
// rows that need no device against Debian's real adb.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/process.hpp"
#include "fake_sdk.hpp"
#include "modules/android/commands.hpp"
#include "modules/android/device.hpp"
#include "support/command_call.hpp"

namespace torvanel::android {
namespace {

using namespace std::chrono_literals;
using test::FakeSdk;
using test::png_header;
namespace fs = std::filesystem;

// Exercises the Android device code with scripts standing in for adb and the emulator. A test
// installs the scripts it needs through FakeSdk, sets what they should answer, calls a command or
// a device function, and then compares the result with the arguments the scripts logged. The
// parsers and the tool search are checked directly, on literal text and temporary folders. The
// last fixture uses the real adb at this path and skips when it is absent.
constexpr const char* kDebianAdb = "/usr/lib/android-sdk/platform-tools/adb";

// Gives each test its own fake SDK and context. Tests call with_adb or with_emulator themselves,
// so a test can also run with one of the tools left out.
struct Commands : ::testing::Test {
  FakeSdk sdk;
  host::AppContext ctx;
  Result<json> call(std::string_view name, json args = json::object()) {
    return testing::call_command(kAndroidCommands, name, std::move(args), ctx);
  }
};

// ---- Finding the tools ---------------------------------------------------------------------

TEST(AndroidSearch, SdkVariablesThenFixedFoldersThenPath) {
  testing::TempHome home;
  testing::TempDir sdk, home_sdk, path_dir;
  testing::ScopedEnv root("ANDROID_SDK_ROOT", "");  // empty: skipped, not joined
  testing::ScopedEnv android_home("ANDROID_HOME", home_sdk.path().string());
  testing::ScopedEnv android_sdk("ANDROID_SDK", std::nullopt);
  // The empty entry between the two colons yields no candidate; the expected list goes straight
  // from path_dir to /usr/bin.
  testing::ScopedEnv path("PATH", path_dir.path().string() + "::/usr/bin");

  const auto candidates = android_sdk_tool_candidates("adb");
  // Every SDK folder contributes two candidates, platform-tools before emulator, whichever tool is
  // asked for. A PATH folder contributes one, with the name joined directly. The order is the
  // search priority, so changing it changes which installation wins.
  const std::vector<fs::path> expected{home_sdk.path() / "platform-tools/adb",
                                       home_sdk.path() / "emulator/adb",
                                       home.data_home() / "Android/Sdk/platform-tools/adb",
                                       home.data_home() / "Android/Sdk/emulator/adb",
                                       home.home() / "Android/Sdk/platform-tools/adb",
                                       home.home() / "Android/Sdk/emulator/adb",
                                       "/usr/lib/android-sdk/platform-tools/adb",
                                       "/usr/lib/android-sdk/emulator/adb",
                                       path_dir.path() / "adb",
                                       "/usr/bin/adb"};
  EXPECT_EQ(candidates, expected);

  // ANDROID_HOME holds only adb; the emulator is found on PATH. A directory or a file without
  // an execute bit is passed over.
  test::write_script(home_sdk.path() / "platform-tools/adb", test::kFakeAdb);
  // A directory normally carries execute bits, so testing those alone would accept this one as the
  // emulator. The script on the next line is a regular file but lacks the bit, which leaves the
  // copy on PATH as the first usable match.
  fs::create_directories(home.data_home() / "Android/Sdk/emulator/emulator");
  test::write_script(home.home() / "Android/Sdk/emulator/emulator", test::kFakeEmulator, false);
  test::write_script(path_dir.path() / "emulator", test::kFakeEmulator);
  EXPECT_EQ(android_sdk_tool_path("adb"), home_sdk.path() / "platform-tools/adb");
  EXPECT_EQ(android_sdk_tool_path("emulator"), path_dir.path() / "emulator");
}

TEST(AndroidSearch, AnAdbWithoutExecuteBitIsPassedOver) {
  FakeSdk sdk;
  testing::TempDir other;
  testing::ScopedEnv android_home("ANDROID_HOME", other.path().string());
  // This script exists but cannot be executed, so the search has to continue to the one under
  // ANDROID_HOME instead of stopping at the first name it finds.
  test::write_script(sdk.adb_path(), test::kFakeAdb, false);
  test::write_script(other.path() / "platform-tools/adb", test::kFakeAdb);
  EXPECT_EQ(android_sdk_tool_path("adb"), other.path() / "platform-tools/adb");
}

TEST(AndroidSearch, WithNothingSetDebiansAdbIsFound) {
  if (!fs::exists(kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  testing::TempHome home;
  // With the SDK variables unset, an empty home and a PATH that leads nowhere, the fixed system
  // folder is the one place left that can supply adb.
  testing::ScopedEnv a("ANDROID_SDK_ROOT", std::nullopt), b("ANDROID_HOME", std::nullopt),
      c("ANDROID_SDK", std::nullopt), path("PATH", "/nonexistent");
  EXPECT_EQ(android_sdk_tool_path("adb"), fs::path(kDebianAdb));
}

// ---- The listing ---------------------------------------------------------------------------

TEST(AndroidListing, ParsesTheLongDeviceList) {
  // The header, the daemon notice, the blank line and "lonely", which has no state, are dropped,
  // leaving four devices. Both line endings occur, so a carriage return must not end up in a
  // field.
  const auto devices = parse_device_list(
      "List of devices attached\r\n"
      "* daemon not running; starting now at tcp:5037\n"
      "emulator-5554 device product:sdk_phone model:sdk_gphone64_x86_64 device:emu64xa\r\n"
      "\n"
      "R58M123 unauthorized usb:1-1\n"
      "emulator5554 offline\n"
      "emulator- device\n"
      "lonely\n");
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].serial, "emulator-5554");
  EXPECT_EQ(devices[0].state, "device");
  // Underscores in the model value become spaces, for display: sdk_gphone64_x86_64 reads as "sdk
  // gphone64 x86 64".
  EXPECT_EQ(devices[0].model, "sdk gphone64 x86 64");
  EXPECT_TRUE(devices[0].emulator);
  EXPECT_EQ(devices[1].state, "unauthorized");
  EXPECT_EQ(devices[1].model, std::nullopt);
  EXPECT_FALSE(devices[1].emulator);
  // The prefix including its hyphen decides: "emulator5554" is not an emulator, while "emulator-"
  // with nothing after it is.
  EXPECT_FALSE(devices[2].emulator);
  EXPECT_TRUE(devices[3].emulator);

  // The unauthorized device is not ready; only the two "device" lines are.
  auto picked = android_pick_serial(json::object(), devices);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "several devices are ready (emulator-5554, emulator-); pass `serial`.");
  // The emulator prints log lines among the names; the INFO line and the blank line are skipped
  // and the spaces around "Tablet" trimmed.
  EXPECT_EQ(parse_avd_list("INFO    | Storing crashdata\nPixel_7\n\n  Tablet  \n"),
            (std::vector<std::string>{"Pixel_7", "Tablet"}));
}

TEST_F(Commands, StatusNestsThePathsUnderToolchain) {
  sdk.with_adb();
  sdk.with_emulator();
  sdk.adb_answers("devices.txt", "List of devices attached\nemulator-5554 device model:Pixel_7\n");
  testing::write_text(sdk.emulator_dir() / "avds.txt", "INFO    | loading\nPixel_7\n");
  // The ordered call keeps the keys in the order the command produced them, so comparing the
  // dumped text checks key order as well as values. On success "error" is still present, as null.
  auto answer = testing::call_command_ordered(kAndroidCommands, "android_status", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      ordered_json({{"toolchain", {{"adb", sdk.adb_path().string()}, {"emulator", sdk.emulator_path().string()}}},
                    {"devices",
                     ordered_json::array({ordered_json{
                         {"serial", "emulator-5554"}, {"state", "device"}, {"model", "Pixel 7"}, {"emulator", true}}})},
                    {"avds", {"Pixel_7"}},
                    {"error", nullptr}})
          .dump());
}

TEST_F(Commands, WithAdbMissingTheListingNamesTheEmulatorButRunsNothing) {
  sdk.with_emulator();
  // Passing the paths in directly makes the missing adb independent of what this machine has
  // installed. The emulator path is still reported, but the virtual devices stay unlisted, and the
  // empty run log shows that the emulator was not started to ask.
  const AndroidListing listing = list_devices_with(std::nullopt, sdk.emulator_path());
  EXPECT_EQ(listing.adb, std::nullopt);
  EXPECT_EQ(listing.emulator, sdk.emulator_path().string());
  EXPECT_TRUE(listing.avds.empty());
  EXPECT_TRUE(listing.devices.empty());
  EXPECT_EQ(listing.error, std::string(kAdbNotFound));
  EXPECT_TRUE(sdk.emulator_runs().empty());
}

// ---- What each operation runs --------------------------------------------------------------

TEST_F(Commands, EachCommandRunsItsArgv) {
  sdk.with_adb();
  const std::string s = "[-s][emulator-5554]";
  struct Row {
    const char* command;
    json args;
    std::string argv;
  };
  // The log puts brackets around each argument, so the rows show where one ends and the next
  // begins. adb shell hands its words to a shell on the device, hence the single quotes around
  // caller text. A space is typed as %s, which the input tool turns back into a space. A launch
  // target with a slash names an activity for am start; a bare package goes through monkey.
  // 4294967295 is the largest 32-bit unsigned value.
  const std::vector<Row> rows = {
      {"android_tap", {{"x", 10}, {"y", 4294967295u}}, s + "[shell][input][tap][10][4294967295]"},
      {"android_swipe",
       {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}, {"durationMs", 0}},
       s + "[shell][input][swipe][1][2][3][4][0]"},
      {"android_text", {{"text", "hello world"}}, s + "[shell][input][text]['hello%sworld']"},
      {"android_text", {{"text", "it's"}}, s + "[shell][input][text]['it'\\''s']"},
      {"android_key", {{"keycode", "KEYCODE_BACK"}}, s + "[shell][input][keyevent]['KEYCODE_BACK']"},
      {"android_key", {{"keycode", 4}}, s + "[shell][input][keyevent]['4']"},
      {"android_launch",
       {{"target", "com.example.app/.MainActivity"}},
       s + "[shell][am][start][-n]['com.example.app/.MainActivity']"},
      {"android_launch",
       {{"target", "com.example.app"}},
       s + "[shell][monkey][-p]['com.example.app'][-c][android.intent.category.LAUNCHER][1]"},
      {"android_stop_avd", json::object(), s + "[emu][kill]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv);
    // The log grows with each run, so it is cleared for every row; otherwise the comparison below
    // would also see the earlier commands. Removing a file that does not exist yet is not an
    // error.
    fs::remove(sdk.tools() / "adb.log");
    json args = row.args;
    args["serial"] = "emulator-5554";
    auto answer = call(row.command, args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(sdk.adb_runs(), std::vector<std::string>{row.argv});
  }

  fs::remove(sdk.tools() / "adb.log");
  sdk.adb_answers("stdout.txt", "Performing Streamed Install\r\nSuccess\n");
  // Install does not pass through the device's shell, so the path with a space stays one unquoted
  // argument. The tool's output is returned as it came, carriage return included.
  auto installed = call("android_install", {{"serial", "R58"}, {"apkPath", "/tmp/app one.apk"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "Performing Streamed Install\r\nSuccess\n");
  EXPECT_EQ(sdk.adb_runs(), std::vector<std::string>{"[-s][R58][install][-r][/tmp/app one.apk]"});
}

TEST_F(Commands, RefusalsComeBeforeAdbRuns) {
  sdk.with_adb();
  struct Row {
    const char* command;
    json args;
    std::string error;
  };
  const std::string text_refused(kTextRefused);
  // Rows with an empty error fail while the arguments are decoded, so for them only "command " is
  // looked for in the message. They cover a negative number, a fraction, 4294967296 (one past the
  // 32-bit range) and a swipe without durationMs. A literal %s is refused because the device would
  // type a space, and a path starting with a dash because adb could read it as an option.
  const std::vector<Row> rows = {
      {"android_text", {{"text", "caf\u00e9"}}, text_refused},
      {"android_text", {{"text", "a\tb"}}, text_refused},
      {"android_text", {{"text", "a\nb"}}, text_refused},
      {"android_text", {{"text", "100%s"}}, text_refused},
      {"android_install", {{"apkPath", "-r.apk"}}, std::string(kApkDashRefused)},
      {"android_tap", {{"x", -1}, {"y", 0}}, ""},
      {"android_key", {{"keycode", -4}}, ""},
      {"android_tap", {{"x", 1.5}, {"y", 0}}, ""},
      {"android_tap", {{"x", 4294967296u}, {"y", 0}}, ""},
      {"android_swipe", {{"x1", 1}, {"y1", 2}, {"x2", 3}, {"y2", 4}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    json args = row.args;
    // A serial is supplied so that no row can fail merely for lack of a device.
    args["serial"] = "S";
    auto answer = call(row.command, args);
    ASSERT_FALSE(answer);
    if (!row.error.empty()) EXPECT_EQ(answer.error(), row.error);
    else EXPECT_NE(answer.error().find("command "), std::string::npos) << answer.error();
  }
  // Nothing clears the log between rows, so this one check covers all of them.
  EXPECT_TRUE(sdk.adb_runs().empty());
}

TEST_F(Commands, AdbFailuresCarryItsStderrOrItsExitStatus) {
  sdk.with_adb();
  // With nothing on stderr, a tap falls back to the path and exit status, while a screenshot
  // passes on the empty stderr as its error.
  sdk.adb_answers("exit", "1");
  auto tap = call("android_tap", {{"serial", "S"}, {"x", 1}, {"y", 1}});
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error(), sdk.adb_path().string() + " exited with exit code: 1");
  auto shot = call("android_screencap", {{"serial", "S"}});
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), "");

  // The exit code set above stays in force, so the tap still fails, now with adb's own message,
  // trimmed of the spaces and newline around it.
  sdk.adb_answers("stderr.txt", "  error: device 'S' not found \n");
  tap = call("android_tap", {{"serial", "S"}, {"x", 1}, {"y", 1}});
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error(), "error: device 'S' not found");

  // A process ended by a signal has no exit code; the text uses the shell's convention of 128 plus
  // the signal, so SIGKILL (9) gives 137.
  EXPECT_EQ(exit_status_text(std::nullopt, SIGKILL), "exit code: 137");
}

TEST_F(Commands, ScreencapChecksTheFrame) {
  sdk.with_adb();
  const std::string png = png_header(1080, 2400) + std::string("rest of the image", 17);
  sdk.adb_answers("screen.png", png);
  auto shot = adb_screencap("S");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(shot->width, 1080u);
  EXPECT_EQ(shot->height, 2400u);
  EXPECT_EQ(shot->png, png);
  // Checked before the command below takes a second screenshot, which would add another line to
  // the log.
  EXPECT_EQ(sdk.adb_runs(), std::vector<std::string>{"[-s][S][exec-out][screencap][-p]"});
  auto url = call("android_screencap", {{"serial", "S"}});
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "data:image/png;base64," + base64_encode(std::string_view(png)));

  // A PNG's width and height end at byte 24: 8 bytes of signature, 8 of chunk length and type,
  // then 4 for each size. Cutting the header to 23 bytes leaves the height incomplete, so the
  // frame is rejected. An empty answer gets its own message.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {png_header(1, 1).substr(0, 23), "device returned a non-PNG frame"},
      {"GIF89a" + std::string(30, 'x'), "device returned a non-PNG frame"},
      {"", "device returned an empty screenshot"},
  };
  for (const auto& [bytes, error] : bad) {
    sdk.adb_answers("screen.png", bytes);
    auto answer = adb_screencap("S");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
}

// A device that stops answering: the injected time-out ends the run, group and all.
TEST_F(Commands, AHungAdbIsKilledAtItsTimeOut) {
  sdk.with_adb();
  sdk.adb_answers("sleep", "100");
  AdbTimeouts quick{1s, 1s};
  const auto started = std::chrono::steady_clock::now();
  auto tap = adb_tap("S", 1, 1, quick);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error(), sdk.adb_path().string() + " timed out after 1 s");
  // The bound is loose enough for a slow machine yet far below the 100 second sleep, so passing it
  // means the run was cut short and did not finish by itself.
  EXPECT_LT(took, 20s);
  const pid_t sleeper = std::stoi(testing::read_text(sdk.tools() / "sleeper.pid"));
  EXPECT_TRUE(torvanel::testing::process_ended(sleeper)) << "the fake adb is still alive";
  // Checks the process group as well as the process, since a child left alive by the script would
  // otherwise go unnoticed. Zombies are not counted as alive.
  for (const ProcStat& p : list_processes()) EXPECT_FALSE(p.pgid == sleeper && is_alive(p)) << p.comm;

  auto shot = adb_screencap("S", quick);
  ASSERT_FALSE(shot);
  EXPECT_EQ(shot.error(), sdk.adb_path().string() + " timed out after 1 s");
}

// The emulator starts, the call returns at once, and the emulator is nobody's child here: it
// runs on by itself and leaves no zombie with us.
TEST_F(Commands, StartAvdReturnsAtOnceAndTheEmulatorRunsOnItsOwn) {
  sdk.with_emulator();
  const auto started = std::chrono::steady_clock::now();
  auto answer = call("android_start_avd", {{"avd", "Pixel_7"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const fs::path pid_file = sdk.emulator_dir() / "emulator.pid";
  // The call returns before the script has necessarily run, so its pid file is polled for, up to
  // 200 times 25 ms, or about 5 seconds.
  for (int i = 0; i < 200 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t emulator = std::stoi(testing::read_text(pid_file));
  std::optional<ProcStat> stat;
  for (const ProcStat& p : list_processes())
    if (p.pid == emulator) stat = p;
  // Fails here if the emulator is not in the process list, before the lines below read the entry.
  ASSERT_TRUE(stat);
  EXPECT_TRUE(is_alive(*stat));
  // A different parent means that someone else reaps it, and a different session keeps it clear of
  // signals sent to our terminal's group. The child check after these also rules out a helper
  // process left behind by the launch.
  EXPECT_NE(stat->ppid, ::getpid());
  EXPECT_NE(stat->session, ::getsid(0));
  EXPECT_FALSE(process_has_children(::getpid()));
  EXPECT_EQ(sdk.emulator_runs(), std::vector<std::string>{"[-avd][Pixel_7]"});
  ::kill(emulator, SIGKILL);
}

TEST_F(Commands, StartAvdWithoutAnEmulator) {
  // The fixed system folder is searched whatever PATH holds, so an emulator installed there would
  // be found and started.
  if (fs::exists("/usr/lib/android-sdk/emulator/emulator")) GTEST_SKIP() << "an emulator is installed";
  testing::ScopedEnv path("PATH", "/nonexistent");
  auto answer = call("android_start_avd", {{"avd", "Pixel_7"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kEmulatorNotFound);
}

// ---- Debian's real adb, no device attached -------------------------------------------------

struct RealAdb : ::testing::Test {
  testing::TempHome home;  // adb keeps its keys under ~/.android
  testing::ScopedEnv a{"ANDROID_SDK_ROOT", std::nullopt}, b{"ANDROID_HOME", std::nullopt},
      c{"ANDROID_SDK", std::nullopt};
  host::AppContext ctx;
  // A skip in SetUp prevents the test body from running, but TearDown still runs, which is why it
  // repeats the check for the file.
  void SetUp() override {
    if (!fs::exists(kDebianAdb)) GTEST_SKIP() << "Debian's adb is not installed";
  }
  // Its server keeps listening on loopback port 5037 until told to stop.
  void TearDown() override {
    // The result is discarded, so a server that cannot be stopped does not fail the test.
    if (fs::exists(kDebianAdb)) (void)run_adb(kDebianAdb, {"kill-server"}, 30s);
  }
};

TEST_F(RealAdb, StatusListsNoDeviceAndATapNamesTheMissingDevice) {
  auto status = testing::call_command(kAndroidCommands, "android_status", json::object(), ctx);
  ASSERT_TRUE(status) << status.error();
  // With the SDK variables cleared by the fixture, the search is expected to end at Debian's copy.
  EXPECT_EQ((*status)["toolchain"]["adb"], kDebianAdb);
  EXPECT_EQ((*status)["devices"], json::array());
  EXPECT_EQ((*status)["error"], nullptr);

  auto tap = testing::call_command(kAndroidCommands, "android_tap", {{"serial", "bogus"}, {"x", 1}, {"y", 1}}, ctx);
  ASSERT_FALSE(tap);
  EXPECT_NE(tap.error().find("bogus"), std::string::npos) << tap.error();
  // The error must be adb's own message about the device, not the exit status text used when
  // stderr is empty.
  EXPECT_EQ(tap.error().find("exited with"), std::string::npos) << tap.error();
}

}  // namespace
}  // namespace torvanel::android
