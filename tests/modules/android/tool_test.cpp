// The agent's `android` tool, called directly with a test harness state, over fake adb and
// emulator scripts.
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
#include "modules/harness/tools/android_tool.hpp"
#include "modules/harness/tools/catalogue.hpp"
#include "modules/harness/tools/images.hpp"

namespace torvanel::harness {
namespace {

using namespace std::chrono_literals;
using android::test::FakeSdk;
namespace fs = std::filesystem;

// One ready emulator. The underscore in the model is deliberate input: the device list is expected
// to show `sdk phone`.
constexpr std::string_view kReadyOne = "List of devices attached\nemulator-5554 device model:sdk_phone\n";

// Each test gets its own SDK, workspace and harness state. A test writes what adb should answer,
// calls the tool through ok() or error_of(), then checks the JSON, the argv log or the image
// queue. `sdk` is the first member, so the environment variables it sets are in place before the
// rest is built and are restored last.
struct AndroidTool : ::testing::Test {
  FakeSdk sdk;
  testing::TempDir work;
  HarnessState harness;

  // No emulator program is written here, so a test that starts an AVD has to call with_emulator()
  // itself.
  AndroidTool() { sdk.with_adb(); }

  // queued() reads the fixture's `harness`, not the context's, so the two must share the same
  // `tool_images` object for the tests to see what a call queued.
  ToolCallContext context() {
    ToolCallContext ctx;
    ctx.session_id = "sess";
    ctx.workspace_root = work.path().string();
    ctx.sandbox_mode = SandboxMode::WorkspaceWrite;
    ctx.harness = harness;
    return ctx;
  }
  // The call id is the same each time, so images from successive calls in one test pile up under
  // one key in the order they were taken.
  ToolExecutionResult run(const json& args) {
    ToolCallContext ctx = context();
    return execute_android_tool(args, ctx, "call-1");
  }
  // The check does not stop the test: after a failure the caller still gets whatever result came
  // back, and the message carries the arguments and the tool's error.
  json ok(const json& args) {
    auto r = run(args);
    EXPECT_TRUE(r.success) << args.dump() << ": " << r.error.value_or("");
    return r.result;
  }
  // A failed call must leave its result null as well as set an error. A failure without an error
  // text comes back as an empty string, which then fails the caller's comparison.
  std::string error_of(const json& args) {
    auto r = run(args);
    EXPECT_FALSE(r.success) << args.dump();
    EXPECT_TRUE(r.result.is_null());
    return r.error.value_or("");
  }
  // Copies the list while holding the queue's mutex. A call that queued nothing has no entry in
  // the map, which reads as an empty list.
  std::vector<ImageAttachment> queued() {
    std::lock_guard lock(harness.tool_images->mutex);
    auto it = harness.tool_images->by_call.find("call-1");
    return it == harness.tool_images->by_call.end() ? std::vector<ImageAttachment>{} : it->second;
  }
  // Four bytes per pixel, all 0x80. The width is widened before multiplying, so the size is
  // computed as std::size_t; 1080 by 2400 gives 10,368,000 bytes.
  void screen(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 0x80)};
    sdk.adb_answers("screen.png", encode_png(image).value());
  }
};

TEST(AndroidToolSchema, TheCatalogueEntry) {
  const json schema = android_tool_definition();
  // `action` is required by the schema, yet the tool itself accepts a call without it and lists
  // the devices.
  EXPECT_EQ(schema["required"], json::array({"action"}));
  EXPECT_EQ(schema["properties"].size(), 13u);
  EXPECT_EQ(schema["properties"]["action"]["enum"], json::array({"devices", "screencap", "tap", "swipe", "text", "key",
                                                                 "launch", "install", "start_avd", "stop"}));
  EXPECT_FALSE(schema["properties"]["action"].contains("description"));
  EXPECT_EQ(schema["properties"]["duration_ms"],
            json({{"type", "integer"}, {"minimum", 1}, {"description", "Swipe duration, default 300."}}));
  EXPECT_EQ(schema["properties"]["include_image"]["type"], "boolean");

  host::AppContext app;
  // Without this flag the loop would pass when the catalogue has no `android` entry at all.
  bool found = false;
  for (const ToolDefinition& d : builtin_tool_definitions(false, &app)) {
    if (d.name != "android") continue;
    found = true;
    EXPECT_EQ(d.input_schema, schema);
    EXPECT_TRUE(d.description.starts_with("Drive an Android device or emulator over adb. `devices` lists"));
  }
  EXPECT_TRUE(found);
}

TEST_F(AndroidTool, DevicesIsTheDefaultAndAnUnknownActionFails) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  // Without an emulator program the listing still succeeds: `emulator` is null, `avds` is empty
  // and `error` stays null.
  const json expected{
      {"adb", sdk.adb_path().string()},
      {"avds", json::array()},
      {"devices", json::array({json{
                      {"serial", "emulator-5554"}, {"state", "device"}, {"model", "sdk phone"}, {"emulator", true}}})},
      {"emulator", nullptr},
      {"error", nullptr}};
  EXPECT_EQ(ok(json::object()), expected);
  EXPECT_EQ(ok(nullptr), expected);
  // An action that is not a string counts as absent, so 5 gives the listing. A string is matched
  // exactly, so the capital in `Devices` makes it unknown.
  EXPECT_EQ(ok({{"action", 5}}), expected);
  EXPECT_EQ(error_of({{"action", "Devices"}}),
            "android: unknown action `Devices` (expected devices, screencap, tap, swipe, text, key, launch, install, "
            "start_avd or stop)");
}

TEST_F(AndroidTool, ChoosingTheDevice) {
  // Two devices are ready and one is offline. The refusal names a and b but not c, since an
  // offline device is no candidate.
  sdk.adb_answers("devices.txt", "List of devices attached\na device\nb device\nc offline\n");
  EXPECT_EQ(error_of({{"action", "tap"}}), "several devices are ready (a, b); pass `serial`.");
  sdk.adb_answers("devices.txt", "List of devices attached\nc offline\n");
  // The device comes first: with none ready, a missing argument is not what is reported.
  EXPECT_EQ(error_of({{"action", "text"}}), android::kNoReadyDevice);
  // device_runs() leaves out the listings, so an empty result means both refusals came before adb
  // was asked to act on a device.
  EXPECT_TRUE(sdk.device_runs().empty());

  // A serial that is not listed is used as it is; adb's own error comes back.
  sdk.adb_answers("stderr.txt", "error: device 'ghost' not found\n");
  // From here each adb run other than the listing prints the error and exits with 1. The tool's
  // error is that stderr text without its final newline.
  sdk.adb_answers("exit", "1");
  EXPECT_EQ(error_of({{"action", "key"}, {"serial", "ghost"}, {"keycode", "KEYCODE_HOME"}}),
            "error: device 'ghost' not found");
  // The keycode arrives inside single quotes because `adb shell` hands its arguments to a shell on
  // the device, which would otherwise interpret them.
  EXPECT_EQ(sdk.device_runs(), std::vector<std::string>{"[-s][ghost][shell][input][keyevent]['KEYCODE_HOME']"});
}

TEST_F(AndroidTool, ArgumentsAndTheirDefaults) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  const std::string s = "[-s][emulator-5554]";
  struct Row {
    json args;
    std::string argv;
  };
  // Coordinates that are negative, fractional, not numbers or absent become 0. Larger integers
  // keep their low 32 bits: 4294967297 is 2^32 + 1 and arrives as 1. The swipe duration falls back
  // to 300 when absent, while an explicit 0 is passed on. Spaces in text become `%s`, the form
  // `input text` expects.
  const std::vector<Row> rows = {
      {{{"action", "tap"}, {"x", -5}, {"y", 7}}, s + "[shell][input][tap][0][7]"},
      {{{"action", "tap"}, {"x", 12.5}, {"y", "9"}}, s + "[shell][input][tap][0][0]"},
      {{{"action", "tap"}, {"x", 4294967297ull}, {"y", 2}}, s + "[shell][input][tap][1][2]"},
      {{{"action", "swipe"}, {"x", 1}, {"y", 2}, {"x2", 3}, {"y2", 4}}, s + "[shell][input][swipe][1][2][3][4][300]"},
      {{{"action", "swipe"}, {"duration_ms", 0}}, s + "[shell][input][swipe][0][0][0][0][0]"},
      {{{"action", "swipe"}, {"duration_ms", 4294967297ull}}, s + "[shell][input][swipe][0][0][0][0][1]"},
      {{{"action", "text"}, {"text", "hi there"}}, s + "[shell][input][text]['hi%sthere']"},
      {{{"action", "launch"}, {"target", "com.example.app"}},
       s + "[shell][monkey][-p]['com.example.app'][-c][android.intent.category.LAUNCHER][1]"},
      {{{"action", "stop"}}, s + "[emu][kill]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.dump());
    // The fake adb appends to its log, so it is removed before each row; otherwise a row would
    // also see the runs of the rows before it.
    fs::remove(sdk.tools() / "adb.log");
    const json result = ok(row.args);
    // Reading `action` from a const json needs the key to exist, so every row must name its
    // action.
    EXPECT_EQ(result, json({{"action", row.args["action"]}, {"serial", "emulator-5554"}}));
    EXPECT_EQ(sdk.device_runs(), std::vector<std::string>{row.argv});
  }

  // A keycode given as the number 3 is treated as missing, not converted. Text with a non-ASCII
  // letter is present but refused with its own message.
  const std::vector<std::pair<json, std::string>> missing = {
      {{{"action", "text"}}, "text requires `text`."},
      {{{"action", "key"}, {"keycode", 3}}, "key requires `keycode`, e.g. KEYCODE_BACK."},
      {{{"action", "launch"}}, "launch requires `target`."},
      {{{"action", "install"}}, "install requires `path`."},
      {{{"action", "start_avd"}}, "start_avd requires `avd`."},
      {{{"action", "text"}, {"text", "na\u00efve"}}, std::string(android::kTextRefused)},
  };
  fs::remove(sdk.tools() / "adb.log");
  for (const auto& [args, error] : missing) EXPECT_EQ(error_of(args), error) << args.dump();
  // One check for the whole table: none of these calls got as far as a device command.
  EXPECT_TRUE(sdk.device_runs().empty());
}

TEST_F(AndroidTool, InstallPassesTheReadPathChecks) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  sdk.adb_answers("stdout.txt", "Performing Streamed Install\nSuccess\n");
  // The tool is given the path relative to the workspace, and adb must receive the absolute one,
  // as the expected argv shows.
  const fs::path apk = work.write("build/app.apk", "PK");
  const json result = ok({{"action", "install"}, {"path", "build/app.apk"}});
  EXPECT_EQ(result["output"], "Performing Streamed Install\nSuccess\n");
  EXPECT_EQ(sdk.device_runs(), std::vector<std::string>{"[-s][emulator-5554][install][-r][" + apk.string() + "]"});

  fs::remove(sdk.tools() / "adb.log");
  // With full access the sandbox lets anything be read: the refusal is the path policy's.
  testing::write_text(sdk.home.home() / ".ssh/id_rsa", "secret");
  // run() builds its own workspace-write context, so this case changes a copy and calls the tool
  // directly.
  ToolCallContext full = context();
  full.sandbox_mode = SandboxMode::DangerFullAccess;
  auto secret = execute_android_tool({{"action", "install"}, {"path", (sdk.home.home() / ".ssh/id_rsa").string()}},
                                     full, "call-1");
  EXPECT_FALSE(secret.success);
  EXPECT_TRUE(secret.error.value_or("").starts_with("Refused: ")) << secret.error.value_or("");
  EXPECT_EQ(error_of({{"action", "install"}, {"path", "-r.apk"}}), android::kApkDashRefused);
  // The log was removed after the successful install, so this covers both the private key and the
  // name that starts with a dash.
  EXPECT_TRUE(sdk.device_runs().empty());
}

TEST_F(AndroidTool, ScreencapQueuesTheImageFittedForTheModel) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  screen(1080, 2400);
  const json result = ok({{"action", "screencap"}});
  // Width and height describe the device's frame, not the smaller copy queued for the model,
  // because taps are given in device pixels.
  EXPECT_EQ(result["width"], 1080);
  EXPECT_EQ(result["height"], 2400);
  // The size is that of the PNG adb delivered, before any fitting.
  EXPECT_EQ(result["bytes"], fs::file_size(sdk.tools() / "screen.png"));
  EXPECT_EQ(result["mime"], "image/png");
  EXPECT_EQ(result["serial"], "emulator-5554");
  EXPECT_EQ(result["note"], "Tap coordinates are in this pixel space.");
  EXPECT_EQ(result["imageAttached"], true);
  EXPECT_FALSE(result.contains("imageError"));

  // The queued image is a data URL, and what follows its first comma is the base64 PNG. It is
  // decoded again so that the test measures the real pixels.
  auto size_of_queued = [&](std::size_t index) {
    const auto images = queued();
    EXPECT_GT(images.size(), index);
    const std::string_view url = images.at(index).url;
    const auto bytes = base64_decode_lenient(url.substr(url.find(',') + 1)).value();
    const RgbaImage image = decode_image(bytes, ImageFormat::Png).value();
    return std::pair{image.width, image.height};
  };
  // The long side is brought down to 1568 and the other follows: 1080 * 1568 / 2400 = 705.6,
  // rounded to 706.
  EXPECT_EQ(size_of_queued(0), std::pair(706u, 1568u));

  // With a long side of 1560, under 1568, the frame is queued at its own size.
  screen(1080, 1560);
  EXPECT_EQ(ok({{"action", "screencap"}})["imageAttached"], true);
  EXPECT_EQ(size_of_queued(1), std::pair(1080u, 1560u));

  // Only the JSON value false turns the image off.
  EXPECT_EQ(ok({{"action", "screencap"}, {"include_image", "false"}})["imageAttached"], true);
  EXPECT_EQ(ok({{"action", "screencap"}, {"include_image", false}})["imageAttached"], false);
  // Four captures ran, but the last one had the image turned off and added nothing to the queue.
  EXPECT_EQ(queued().size(), 3u);
}

TEST_F(AndroidTool, AFrameThatCannotBeDecodedIsNotClaimedAttached) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  // The header is well formed and the data after it is junk. The size can therefore still be
  // reported from the header while decoding for the model fails, and the call as a whole succeeds.
  sdk.adb_answers("screen.png", android::test::png_header(1080, 2400) + std::string(64, '\x07'));
  const json result = ok({{"action", "screencap"}});
  EXPECT_EQ(result["imageAttached"], false);
  EXPECT_TRUE(result["imageError"].is_string());
  EXPECT_EQ(result["width"], 1080);
  EXPECT_TRUE(queued().empty());

  // The file exists but is empty, so adb exits with 0 and prints no bytes. That is an error of the
  // call, unlike a frame that merely cannot be decoded.
  sdk.adb_answers("screen.png", "");
  EXPECT_EQ(error_of({{"action", "screencap"}}), "device returned an empty screenshot");
}

TEST_F(AndroidTool, StartAvdNeedsNoDevice) {
  sdk.with_emulator();
  // The fake emulator sleeps for a minute, so returning within 20 seconds shows that the tool does
  // not wait for it to end.
  const auto started = std::chrono::steady_clock::now();
  const json result = ok({{"action", "start_avd"}, {"avd", "Pixel_7"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(result,
            json({{"started", "Pixel_7"},
                  {"note", "The emulator boots in tens of seconds; poll `devices` until its state is `device`."}}));
  const fs::path pid_file = sdk.emulator_dir() / "emulator.pid";
  // The emulator starts on its own time, so its pid file is awaited for up to 200 * 25 ms = 5
  // seconds. The script moves the file into place when complete, so once it exists the whole pid
  // can be read.
  for (int i = 0; i < 200 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t emulator = std::stoi(testing::read_text(pid_file));
  // Signal 0 sends nothing and only tests that the process exists. The script execs `sleep`, so
  // the recorded pid stays valid.
  EXPECT_EQ(::kill(emulator, 0), 0);
  // The emulator must be alive yet not be a child of this process, so it is detached and leaves
  // nothing here to reap.
  EXPECT_FALSE(process_has_children(::getpid()));
  ::kill(emulator, SIGKILL);
}

TEST_F(AndroidTool, AHungAdbEndsAtTheInjectedTimeOut) {
  sdk.adb_answers("devices.txt", std::string(kReadyOne));
  sdk.adb_answers("sleep", "100");  // the listing answers; the device call hangs
  ToolCallContext ctx = context();
  const auto started = std::chrono::steady_clock::now();
  // The short limits are passed in for this call, so the test takes about a second instead of the
  // fake's 100.
  auto r = execute_android_tool({{"action", "tap"}}, ctx, "call-1", android::AdbTimeouts{1s, 1s});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, sdk.adb_path().string() + " timed out after 1 s");
  // The script writes its pid before it sleeps, so the file is there once the call has timed out.
  // The tool must have ended that process, not just stopped waiting for it.
  const pid_t sleeper = std::stoi(testing::read_text(sdk.tools() / "sleeper.pid"));
  EXPECT_TRUE(torvanel::testing::process_ended(sleeper));
}

}  // namespace
}  // namespace torvanel::harness
