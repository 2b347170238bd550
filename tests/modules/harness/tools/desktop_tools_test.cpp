// The agent's browser and computer-use tools through the dispatcher: their argument rules,
// their owners' answers passed through, and screenshots that reach the image queue instead of
// the result; in a turn the browser action goes to the page. The computer-use workers are the test's own (the real
// desktop has its own tests); the browser runs on the agent-browser engine, a stand-in script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "host/headless/headless_host.hpp"
#include "modules/browser/agent_client.hpp"
#include "modules/browser/agent_fixture.hpp"
#include "modules/browser/browser_state.hpp"
#include "modules/browser/commands.hpp"
#include "modules/computer_use/workers.hpp"
#include "modules/harness/loop_driver/running_turns.hpp"
#include "modules/harness/loop_driver/turn_entry.hpp"
#include "modules/harness/loop_driver/turn_loop.hpp"
#include "modules/harness/tools/catalogue.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/images.hpp"
#include "support/fake_provider.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// A real 40 x 30 PNG, as a capture would give.
std::string tiny_png() {
  // Four bytes a pixel make 40 * 30 * 4 = 4800 bytes, all of the same value. The buffer has to
  // match the width and height if either is changed.
  RgbaImage image{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 0x80)};
  return encode_png(image).value();
}

// The dispatcher is the real one; only the computer-use workers at its far end are replaced. They
// are lambdas that read and write this fixture's members, so a test steers them by setting
// `screen_base64` and sees what they were given in `clicks`.
struct DesktopTools : ::testing::Test {
  testing::TempHome home;
  host::AppContext app;
  HarnessState harness;
  // The same object is handed to the app's states in the constructor, which is how the tools reach
  // the workers set here.
  std::shared_ptr<computer_use::ComputerUseState> cu = std::make_shared<computer_use::ComputerUseState>();
  std::vector<computer_use::ClickInput> clicks;
  std::string screen_base64 = base64_encode(std::string_view(tiny_png()));

  DesktopTools() {
    // The image is read when the worker is called, not when it is installed, so a test can change
    // `screen_base64` between two captures.
    cu->workers.screenshot = [this](host::AppContext&,
                                    computer_use::ScreenshotInput in) -> Result<computer_use::CuScreenshot> {
      computer_use::CuScreenshot shot;
      shot.data = screen_base64;
      shot.target = in.target;
      shot.width = 40;
      shot.height = 30;
      // This number is not worked out from the image. Seeing 77 in a result shows that the
      // worker's figure was passed on and not computed again.
      shot.bytes = 77;
      return shot;
    };
    // What is recorded here is the input after the dispatcher has read the arguments, with
    // defaults filled in and coordinates already held to their range.
    cu->workers.click = [this](host::AppContext&, computer_use::ClickInput in) -> Result<json> {
      clicks.push_back(in);
      return json{{"clicked", true}};
    };
    cu->workers.type = [](host::AppContext&, computer_use::TypeInput in) -> Result<json> {
      return json{{"typed", in.text}};
    };
    // The query "broken" stands for a failing worker. Other queries give one element at 10,20 of
    // size 30 by 40, whose centre is 10 + 30/2 = 25 and 20 + 40/2 = 40.
    cu->workers.find = [](host::AppContext&,
                          computer_use::FindInput in) -> Result<std::vector<computer_use::CuElement>> {
      if (in.query == "broken") return fail("computer_use: AT-SPI is not running");
      return std::vector<computer_use::CuElement>{computer_use::cu_element("OK", "push button", 10, 20, 30, 40)};
    };
    // An EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(app.states.manage(cu));
  }

  // Each run uses the same call id, so images from several runs in one test gather under one key.
  // A test that counts them has to clear the queue in between.
  ToolExecutionResult run(std::string_view name, const json& args, bool with_app = true) {
    ToolCallContext ctx;
    // A null app is how the tests reach the "requires an app handle" refusals.
    ctx.app = with_app ? &app : nullptr;
    ctx.session_id = "sess";
    ctx.harness = harness;
    return dispatch_tool("call-7", name, args, ctx, std::chrono::steady_clock::now());
  }
  // Takes a copy under the queue's lock. A call id with no entry gives an empty list, so a test
  // cannot tell it from an entry that holds no images.
  std::vector<ImageAttachment> queued(const std::string& call_id = "call-7") {
    std::lock_guard lock(harness.tool_images->mutex);
    auto it = harness.tool_images->by_call.find(call_id);
    return it == harness.tool_images->by_call.end() ? std::vector<ImageAttachment>{} : it->second;
  }
};

TEST_F(DesktopTools, CaptureQueuesTheImageAndKeepsBase64OutOfTheResult) {
  // No arguments at all is a capture of the desktop.
  auto shot = run("computer_use", json::object());
  ASSERT_TRUE(shot.success) << shot.error.value_or("");
  // The whole object is compared, so an extra field, such as the Base64 data, would fail here as
  // well.
  EXPECT_EQ(shot.result, (json{{"target", "desktop"},
                               {"width", 40},
                               {"height", 30},
                               {"bytes", 77},
                               {"mime", "image/png"},
                               {"imageAttached", true}}));
  auto images = queued();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].media_type, "image/png");
  EXPECT_TRUE(images[0].url.starts_with("data:image/png;base64,"));
  // The first 24 characters stand for 18 bytes of the image. They are enough to find the data
  // wherever it might appear in the result, under whatever field name.
  EXPECT_EQ(shot.result.dump().find(screen_base64.substr(0, 24)), std::string::npos);

  // `attached` covers both sides: the flag in the result and the image in the queue must agree.
  struct Case {
    json args;
    bool attached;
  };
  // Only a real boolean false turns the image off. The text "no" and the number 0 do not count,
  // and arguments that are an array are read as if none were given, which is a capture.
  for (const Case& c : {Case{{{"include_image", false}}, false}, Case{{{"include_image", "no"}}, true},
                        Case{{{"include_image", 0}}, true}, Case{json::array({"capture"}), true}}) {
    // Without this the image of the run before would still be there under the same call id, and
    // the case that expects none would find one.
    harness.tool_images->by_call.clear();
    auto r = run("cu", c.args);
    ASSERT_TRUE(r.success) << c.args.dump();
    EXPECT_EQ(r.result.contains("imageAttached"), c.attached) << c.args.dump();
    EXPECT_EQ(queued().size(), c.attached ? 1u : 0u) << c.args.dump();
    EXPECT_FALSE(r.result.contains("base64"));
  }

  // A capture the normaliser cannot read still succeeds, with the reason and no image.
  harness.tool_images->by_call.clear();
  // From here on the worker hands out text that cannot be decoded.
  screen_base64 = "not base64!";
  auto bad = run("computer_use", {{"action", "capture"}});
  ASSERT_TRUE(bad.success);
  // 0x21 is the "!" at the end. The space before it is not what the decoder complains about.
  EXPECT_EQ(bad.result["imageError"], "base64: unexpected byte 0x21");
  EXPECT_FALSE(bad.result.contains("imageAttached"));
  EXPECT_TRUE(queued().empty());
}

TEST_F(DesktopTools, ActionsReadTheirArgumentsAndPassTheOwnersAnswers) {
  // Each row fills exactly one of `result` and `error`, and the loop takes the expected success
  // from which of them is set.
  struct Case {
    std::string name;
    json args;
    std::optional<json> result;        // success with this value
    std::optional<std::string> error;  // or failure with this text
  };
  const std::vector<Case> cases = {
      {"cu",
       {{"action", "drag"}},
       std::nullopt,
       "computer_use: unknown action `drag` (expected capture, click, type, key, scroll or find)"},
      {"computer_use", {{"action", "type"}}, std::nullopt, "computer_use type requires `text`."},
      {"computer_use", {{"action", "type"}, {"text", 5}}, std::nullopt, "computer_use type requires `text`."},
      {"computer_use", {{"action", "key"}, {"keys", nullptr}}, std::nullopt, "computer_use key requires `keys`."},
      {"computer_use", {{"action", "type"}, {"text", "hi"}}, json{{"typed", "hi"}}, std::nullopt},
      {"computer_use", {{"action", "click"}, {"x", 1.5}, {"y", "7"}}, json{{"clicked", true}}, std::nullopt},
      {"computer_use",
       {{"action", "find"}, {"query", "OK"}},
       json{{"elements", json::array({{{"name", "OK"},
                                       {"role", "push button"},
                                       {"x", 10},
                                       {"y", 20},
                                       {"width", 30},
                                       {"height", 40},
                                       {"centerX", 25},
                                       {"centerY", 40}}})}},
       std::nullopt},
      {"computer_use", {{"action", "find"}, {"query", "broken"}}, std::nullopt, "computer_use: AT-SPI is not running"},
  };
  for (const Case& c : cases) {
    auto r = run(c.name, c.args);
    // A row with a result expects success and a row without one expects failure, so there is no
    // separate flag to keep in step.
    EXPECT_EQ(r.success, c.result.has_value()) << c.args.dump();
    if (c.result) {
      EXPECT_EQ(r.result, *c.result) << c.args.dump();
    }
    if (c.error) {
      EXPECT_EQ(r.error.value_or(""), *c.error) << c.args.dump();
    }
  }
  EXPECT_EQ(run("computer_use", {{"action", "capture"}}, false).error.value_or(""),
            "computer_use requires an app handle.");

  // Coordinates that are not whole numbers count as 0; a wild one is held to the 32-bit range.
  clicks.clear();
  // Neither value is a whole number: 1.5 is not rounded to 1 and the text "7" is not parsed, so
  // the click lands at 0,0 instead of being refused.
  ASSERT_TRUE(run("computer_use", {{"action", "click"}, {"x", 1.5}, {"y", "7"}}).success);
  ASSERT_TRUE(
      run("computer_use",
          {{"action", "click"}, {"x", 10}, {"y", 20}, {"button", "right"}, {"click_count", 2}, {"target", "desktop"}})
          .success);
  // 1 << 40 is far above the 32-bit maximum of 2147483647. It must come out as that maximum;
  // simply keeping the low 32 bits would give 0.
  ASSERT_TRUE(run("computer_use", {{"action", "click"}, {"x", 1LL << 40}, {"y", -(1LL << 40)}}).success);
  // The table above has already clicked once, so the count of three and the indexes below hold
  // only because the list was cleared first.
  ASSERT_EQ(clicks.size(), 3u);
  // The button and the count were not given, so this also fixes their defaults: "left" and 1.
  EXPECT_EQ(std::tie(clicks[0].x, clicks[0].y, clicks[0].button, clicks[0].click_count),
            std::make_tuple(0, 0, std::string("left"), 1u));
  EXPECT_EQ(std::tie(clicks[1].x, clicks[1].y, clicks[1].button, clicks[1].click_count),
            std::make_tuple(10, 20, std::string("right"), 2u));
  EXPECT_EQ(std::make_pair(clicks[2].x, clicks[2].y), std::make_pair(INT32_MAX, INT32_MIN));
}

// The browser on the agent-browser engine: a stand-in on a private PATH that logs its
// arguments and writes whatever the test gives it wherever a screenshot goes.
struct BrowserTool : DesktopTools {
  // Order matters among these members: `tools` and `runtime` must exist before the variables that
  // hold their paths. They are destroyed in reverse, so the environment is put back before the
  // directories go.
  browser::testing_fixture::FakeTools tools;
  testing::TempDir runtime;
  // PATH holds just this one directory, so an agent-browser installed on the machine is not found
  // in place of the script.
  ScopedEnv path{"PATH", tools.bin().string()};
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().string()};
  // Both variables are given no value, so a setting on the machine that runs the tests does not
  // reach the engine.
  ScopedEnv tool_var{std::string(browser::kAgentBrowserVar), std::nullopt};
  ScopedEnv js_var{std::string(browser::kAgentBrowserJsVar), std::nullopt};
  testing::TempDir shots;

  // The browser tool needs these two states in the app. The base fixture registers only the
  // computer-use one, and its constructor has already run.
  BrowserTool() {
    EXPECT_TRUE(app.states.manage(std::make_shared<browser::BrowserState>()));
    EXPECT_TRUE(app.states.manage(std::make_shared<browser::EngineLatch>()));
  }
  // The stand-in copies `bytes` to the screenshot path (the argument before the last one).
  void screenshots(const std::string& bytes) {
    const fs::path file = shots.path() / "shot.bin";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the script can copy them.
    std::ofstream(file, std::ios::binary) << bytes;
    // The loop trails one argument behind: for the arguments a, b, c it ends with prev=c and
    // last=b. The script prints its success answer whether or not the copy worked, so the same
    // script also serves actions that take no screenshot.
    tools.write("agent-browser", "for a in \"$@\"; do last=$prev; prev=$a; done; cp '" + file.string() +
                                     "' \"$last\" 2>/dev/null; echo '{\"success\":true,\"data\":{}}'");
  }
  static json agent_engine() { return json{{"engine", "agent-browser"}}; }
};

TEST_F(BrowserTool, AScreenshotIsQueuedOrReportedAndTheRestPassesThrough) {
  // The script has to be written before the tool runs, and each later call of this helper replaces
  // both the script and the bytes it copies.
  screenshots(tiny_png());
  auto shot = run("browser", {{"action", "screenshot"}, {"params", json::object()}, {"config", agent_engine()}});
  ASSERT_TRUE(shot.success) << shot.error.value_or("");
  EXPECT_EQ(shot.result["imageAttached"], true);
  EXPECT_FALSE(shot.result.contains("base64"));
  EXPECT_EQ(shot.result["mime"], "image/png");
  EXPECT_EQ(queued().size(), 1u);

  // Bytes that are no image: the decoder's text, and the Base64 stays for the reader.
  harness.tool_images->by_call.clear();
  // The eight bytes of a PNG signature with plain text after them: the file begins like a PNG but
  // cannot be decoded as one.
  const std::string junk = std::string("\x89PNG\r\n\x1a\n", 8) + "fake";
  screenshots(junk);
  auto bad = run("browser", {{"action", "screenshot"}, {"config", agent_engine()}});
  ASSERT_TRUE(bad.success) << bad.error.value_or("");
  // Only the beginning is compared, because the rest is the decoder's own wording.
  EXPECT_TRUE(bad.result["imageError"].get<std::string>().starts_with("image: cannot decode the screenshot: "))
      << bad.result["imageError"];
  // The answer holds exactly the bytes the script wrote, so a reader can still look at what could
  // not be decoded.
  EXPECT_EQ(bad.result["base64"], base64_encode(std::string_view(junk)));
  EXPECT_FALSE(bad.result.contains("imageAttached"));
  EXPECT_TRUE(queued().empty());

  // Without `params` the whole arguments object is the parameters.
  screenshots("");
  // The selector sits beside `action` and `config` here and not inside a `params` object.
  auto click = run("browser", {{"action", "click"}, {"selector", "#go"}, {"config", agent_engine()}});
  ASSERT_TRUE(click.success) << click.error.value_or("");
  const auto runs = tools.runs();
  // The log also holds the earlier screenshot runs, and the last entry belongs to the click.
  // Asking an empty list for its last entry would be undefined, hence the ASSERT.
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(std::find(runs.back().begin(), runs.back().end(), "#go"), runs.back().end())
      << ::testing::PrintToString(runs.back());

  struct Case {
    json args;
    bool with_app;
    std::string error;
  };
  // The first row has a usable action and fails only for want of the app. In the others `action`
  // is missing, is a number, or cannot be looked up because the arguments are an array; all three
  // give the same text.
  for (const Case& c : {Case{{{"action", "navigate"}}, false, "browser requires app handle."},
                        Case{{{"params", json::object()}}, true, "browser requires `action`."},
                        Case{{{"action", 3}}, true, "browser requires `action`."},
                        Case{json::array({"navigate"}), true, "browser requires `action`."}}) {
    auto r = run("browser", c.args, c.with_app);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error.value_or(""), c.error) << c.args.dump();
  }
  // The owner's refusals come through unchanged.
  auto file_url = run("browser", {{"action", "navigate"}, {"params", {{"url", "file:///etc/passwd"}}}});
  EXPECT_FALSE(file_url.success);
  EXPECT_FALSE(file_url.error.value_or("").empty());
}

// A root turn through the product's gate: the first request offers the product's catalogue in
// its order, and the capture reaches the next request as an image part, never as Base64 text.
TEST_F(DesktopTools, ACaptureReachesTheNextModelRequestAsAnImage) {
  testing::FakeProvider fake;
  // The replies are given out in order. The first asks for the tool call shot-1, the second is
  // plain text and ends the turn, so the turn makes two model requests.
  fake.script_for_model("m1",
                        {testing::stream_reply(false, "", {{"shot-1", "computer_use", R"({"action":"capture"})"}}),
                         testing::stream_reply(false, "I see it.", {})});
  // The journal is kept under the temporary home, and its directory is made before the turn
  // starts.
  harness.journal->dir = home.home() / "journal";
  fs::create_directories(*harness.journal->dir);
  HarnessStartTurnRequest request;
  request.session_id = "s1";
  // The part before the colon chooses the provider, whose base address is set to the fake one on
  // the next line. The fake knows the model by the bare name "m1".
  request.model_id = "ollama:m1";
  request.local_settings.ollama_base_url = fake.url("");
  request.permission_mode = PermissionMode::Full;
  request.messages = {ChatMessage{"user", "look", std::nullopt, std::nullopt, std::nullopt, {}}};
  // The request is moved into the turn and must not be read afterwards. With the product's own
  // services in place, the tool call takes the same way as in the application.
  ASSERT_TRUE(harness_run_turn(std::move(request), &app, harness, TurnSink(), product_turn_services()));

  const auto requests = fake.requests();
  // This is an ASSERT because both requests are read by index below.
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  const json first = json::parse(requests[0].body);
  for (const auto& tool : first["tools"]) offered.push_back(tool["function"]["name"]);
  // The whole root catalogue in its order: the tool dispatcher's entries and the
  // orchestration ones the turn loop routes.
  CatalogueSources every_entry = builtin_catalogue_sources();
  // The real sources leave it to this function to say which names are routed elsewhere. Answering
  // true for every name keeps the orchestration entries in the list.
  every_entry.routed = [](std::string_view) { return true; };
  std::vector<std::string> catalogue;
  for (const auto& d : builtin_tool_definitions(false, &app, every_entry)) catalogue.push_back(d.name);
  // The comparison on the next line would still hold if an entry vanished from both lists; the
  // fixed count would not. Adding or removing a tool means changing this number.
  EXPECT_EQ(catalogue.size(), 33u);
  EXPECT_EQ(offered, catalogue);
  EXPECT_EQ(offered.back(), "computer_use");

  // The second request is the first one that can carry the tool's answer, as it is sent after the
  // capture has run.
  const json second = json::parse(requests[1].body);
  std::size_t image_parts = 0;
  for (const auto& m : second["messages"]) {
    if (m["role"] == "tool") {
      EXPECT_EQ(m["tool_call_id"], "shot-1");
      // The tool message has to stay free of the image data, which travels separately as an image
      // part.
      EXPECT_EQ(m["content"].dump().find(screen_base64.substr(0, 24)), std::string::npos);
    }
    // A message's content may be plain text or a list of parts, and only a list can hold an image.
    if (!m["content"].is_array()) continue;
    for (const auto& part : m["content"])
      if (part.value("type", "") == "image_url") {
        ++image_parts;
        EXPECT_TRUE(part["image_url"]["url"].get<std::string>().starts_with("data:image/png;base64,"));
      }
  }
  // Exactly one: the image was neither lost on the way nor sent twice.
  EXPECT_EQ(image_parts, 1u);
}

// A turn whose stream nobody in a window reads (as a remote run's): its browser actions go to
// the windows, the page's shaped answer is what the model reads, and the screenshot in it
// reaches the next request as an image.
TEST_F(DesktopTools, ATurnsBrowserActionIsRunByThePageWhoseAnswerTheModelReads) {
  testing::FakeProvider fake;
  // The first reply asks for two browser actions at once. Both are answered before the model is
  // asked again, so there are still only two requests.
  fake.script_for_model(
      "m1",
      {testing::stream_reply(false, "",
                             {{"b-1", "browser", R"({"action":"scroll","params":{"direction":"down","pages":2}})"},
                              {"b-2", "browser", R"({"action":"screenshot"})"}}),
       testing::stream_reply(false, "Scrolled.", {})});
  // The app sends its events through this host, which lets the test play the page. This fixture
  // registers no browser state, so the answers come from the sink below.
  host::HeadlessHost host;
  app.host = &host;
  std::vector<json> asked;
  // The answer is given inside the event callback itself. That works only if the turn registers
  // its waiter before it sends the event; the check on the delivery below would fail otherwise.
  host.set_event_sink([&](std::string_view event, const ordered_json& payload) {
    if (event != "harness:ui-tool-request") return;
    // Turning the ordered payload into plain json makes the later comparison independent of the
    // order of the keys.
    const json request(payload);
    asked.push_back(request["input"]);
    const bool shot = request["input"]["action"] == "screenshot";
    // The values are made up and easy to recognise. Finding the amount 1600 and step 1 in the
    // model's next request proves that the text came from this answer.
    json shaped = shot ? json{{"action", "screenshot"}, {"base64", screen_base64}, {"ok", true}, {"step", 2}}
                       : json{{"action", "scroll"}, {"amount", 1600}, {"ok", true}, {"step", 1}, {"costUsd", 0.002}};
    // The request id ties an answer to the call that waits for it, which keeps the scroll and the
    // screenshot apart.
    EXPECT_TRUE(deliver_ui_waiter_response(*harness.ui_waiters, request["requestId"].get<std::string>(),
                                           json{{"success", true}, {"result", shaped}, {"error", nullptr}}));
  });
  harness.journal->dir = home.home() / "journal";
  fs::create_directories(*harness.journal->dir);
  HarnessStartTurnRequest request;
  request.session_id = "s1";
  request.model_id = "ollama:m1";
  request.local_settings.ollama_base_url = fake.url("");
  request.permission_mode = PermissionMode::Full;
  request.messages = {ChatMessage{"user", "scroll", std::nullopt, std::nullopt, std::nullopt, {}}};
  // The sink throws its events away, and the false marks it as a stream that no window reads. The
  // browser actions must reach the page all the same.
  const TurnSink remote([](const json&) {}, false);
  ASSERT_TRUE(harness_run_turn(std::move(request), &app, harness, remote, product_turn_services()));

  ASSERT_EQ(asked.size(), 2u);
  // The page gets the action just as the model wrote it, with nothing added or left out.
  EXPECT_EQ(asked[0], json::parse(R"({"action":"scroll","params":{"direction":"down","pages":2}})"));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json second = json::parse(requests[1].body);
  std::size_t image_parts = 0;
  for (const auto& m : second["messages"]) {
    if (m["role"] == "tool" && m["tool_call_id"] == "b-1") {
      // Text content is taken as it is. Dumping a string would escape its quotes, and the searches
      // for "amount" and "step" below would then find nothing.
      const std::string content = m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump();
      EXPECT_NE(content.find("\"amount\":1600"), std::string::npos) << content;
      EXPECT_NE(content.find("\"step\":1"), std::string::npos) << content;
    }
    if (m["role"] == "tool") {
      // This covers the answers of both calls, not only the screenshot's.
      EXPECT_EQ(m["content"].dump().find(screen_base64.substr(0, 24)), std::string::npos);
    }
    if (!m["content"].is_array()) continue;
    for (const auto& part : m["content"])
      if (part.value("type", "") == "image_url") ++image_parts;
  }
  // Of the two answers only the screenshot's brings an image, and it is sent once.
  EXPECT_EQ(image_parts, 1u);
}

}  // namespace
}  // namespace torvanel::harness
