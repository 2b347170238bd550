// Capture devices from a private PulseAudio daemon (a temporary XDG_RUNTIME_DIR), from an
// ALSA fixture configuration when no server answers, and none when neither has any; the
// machine's description against nproc and /proc/meminfo; the dialect table.
#include "modules/audio/devices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "modules/audio/area.hpp"
#include "speech_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace torvanel::audio {

// Sets up real sound configurations and asks the audio functions and commands what they see.
// NoServer points the runtime folder at an empty temporary directory and drops PULSE_SERVER, so
// the desktop session's sound server cannot answer; PrivatePulse derives from it and starts its
// own daemon in that same folder. The tests of the machine's figures and of the dialects need no
// fixture and compare with system tools or fixed text. Printing a device as JSON keeps failed list
// comparisons readable.
void PrintTo(const AudioInputDevice& d, std::ostream* os) { *os << to_json(d).dump(); }

namespace {

namespace fs = std::filesystem;

struct NoServer : ::testing::Test {
  testing::TempHome home;
  testing::TempDir run;
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", run.path().string()};
  // An inherited PULSE_SERVER would take precedence over the runtime folder and lead the client to
  // another server.
  testing::ScopedEnv server{"PULSE_SERVER", std::nullopt};
  testing::TempDir alsa;
};

TEST_F(NoServer, AlsaCapturePcmElseNothing) {
  alsa.write("asound.conf", R"(
pcm.testcap {
  type null
  hint { show on description "Test Capture Line" }
}
)");
  {
    testing::ScopedEnv config("ALSA_CONFIG_PATH", (alsa.path() / "asound.conf").string());
    // nullopt says that no server answered, unlike an empty list; list_input_devices then turns to
    // ALSA.
    EXPECT_EQ(list_pulse_sources(), std::nullopt);
    // The null plugin takes any channel count and rate: a capture opens at 2 channels, 48 kHz.
    EXPECT_EQ(list_input_devices(), (std::vector<AudioInputDevice>{{"testcap", "Test Capture Line", false, 2, 48000}}));
  }
  // ALSA_CONFIG_PATH replaces the main configuration, so an empty file leaves no PCM defined, not
  // even a default one.
  alsa.write("empty.conf", "");
  testing::ScopedEnv config("ALSA_CONFIG_PATH", (alsa.path() / "empty.conf").string());
  EXPECT_TRUE(list_input_devices().empty());
  host::AppContext ctx;
  auto answer = testing::call_command(audio::commands(), "audio_list_devices", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json::array());
}

// The child handle belongs to the derived type, so it is destroyed before the base's folders, one
// of which holds the daemon's socket.
struct PrivatePulse : NoServer {
  std::optional<ChildProcess> daemon;
  void SetUp() override {
    ::chmod(run.path().c_str(), 0700);
    // With -n the default script is skipped and just these modules load, so no real hardware shows
    // up. The null sink brings a monitor source along, which the listing must leave out.
    ProcessSpec spec = build_program_command(
        "pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=stderr", "-L",
                       "module-native-protocol-unix", "-L", "module-null-sink sink_name=testsink", "-L",
                       "module-null-source source_name=testmic channels=1 rate=22050 description=Test_Microphone", "-L",
                       "module-null-source source_name=othermic channels=2 rate=44100 description=Other_Microphone"});
    // The daemon has no idle timeout, so it would outlive a test process that crashed.
    spec.die_with_parent = true;
    auto child = spawn_process(spec, ChildStdio{Stdio::Null, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(child) << child.error();
    daemon.emplace(std::move(*child));
    // Spawning returns before the daemon listens; this waits for its socket for up to 250 times 20
    // ms, which is 5 seconds.
    for (int i = 0; i < 250 && !fs::exists(run.path() / "pulse/native"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(run.path() / "pulse/native"));
  }
};

TEST_F(PrivatePulse, SourcesWithoutMonitorsAndTheDefault) {
  ASSERT_TRUE(test::run_ok({"pactl", "set-default-source", "testmic"}));
  auto rows = list_input_devices();
  EXPECT_EQ(rows, (std::vector<AudioInputDevice>{{"testmic", "Test_Microphone", true, 1, 22050},
                                                 {"othermic", "Other_Microphone", false, 2, 44100}}));
  // Moving the default changes the flags alone: the default source is not sorted to the front.
  ASSERT_TRUE(test::run_ok({"pactl", "set-default-source", "othermic"}));
  host::AppContext ctx;
  auto answer = testing::call_command_ordered(audio::commands(), "audio_list_devices", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"id":"testmic","name":"Test_Microphone","is_default":false,"channels":1,"sample_rate":22050},)"
            R"({"id":"othermic","name":"Other_Microphone","is_default":true,"channels":2,"sample_rate":44100}])");
}

TEST(SystemSpecs, MatchTheMachine) {
  EXPECT_EQ(round_gib(17179869184ull), 16.0);
  // 16978542592 bytes are 15.8125 GiB, which rounds to one decimal as 15.8.
  EXPECT_EQ(round_gib(16978542592ull), 15.8);
  EXPECT_EQ(round_gib(0), 0.0);
  EXPECT_EQ(round_gib(1664299828ull), 1.6);  // just past 1.55 GiB

  // The processors online (nproc --all counts offline ones too, plain nproc only those this
  // process may run on).
  std::string nproc, online, meminfo = testing::read_text("/proc/meminfo");
  ASSERT_TRUE(test::run_ok({"nproc", "--all"}, &nproc));
  ASSERT_TRUE(test::run_ok({"getconf", "_NPROCESSORS_ONLN"}, &online));
  const auto kb_at = meminfo.find("MemTotal:");
  ASSERT_NE(kb_at, std::string::npos);
  // The 9 is the length of "MemTotal:". stoull skips the blanks that follow and stops at the unit,
  // and the figure counts units of 1024 bytes.
  const std::uint64_t kb = std::stoull(meminfo.substr(kb_at + 9));
  std::string arch;
  ASSERT_TRUE(test::run_ok({"uname", "-m"}, &arch));

  host::AppContext ctx;
  auto answer = testing::call_command_ordered(audio::commands(), "audio_system_specs", json::object(), ctx);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer->items()) keys.push_back(k);
  // Whether there is a GPU depends on the machine, so hasGpu is checked as a key and not by value.
  EXPECT_EQ(keys, (std::vector<std::string>{"totalRamGb", "cpuCores", "os", "arch", "hasGpu"}));
  EXPECT_EQ((*answer)["cpuCores"].get<std::uint64_t>(), std::stoull(online));
  EXPECT_LE((*answer)["cpuCores"].get<std::uint64_t>(), std::stoull(nproc));
  EXPECT_EQ((*answer)["totalRamGb"].get<double>(), round_gib(kb * 1024));
  EXPECT_EQ((*answer)["os"], "linux");
  EXPECT_EQ((*answer)["arch"].get<std::string>() + "\n", arch);
}

TEST(Dialects, TableAndKeyOrder) {
  host::AppContext ctx;
  auto answer = testing::call_command_ordered(audio::commands(), "audio_supported_dialects", json::object(), ctx);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 11u);
  // The raw strings need the delimiter j because the name ends in a parenthesis and a quote, which
  // would close a plain raw string.
  EXPECT_EQ(
      (*answer)[0].dump(),
      R"j({"code":"hi-Latn","name":"Hinglish (Colloquial Tech)","script":"Latin","is_indic":true,"sample_rate_optimal":16000})j");
  EXPECT_EQ(
      (*answer)[10].dump(),
      R"j({"code":"en","name":"English (Global)","script":"Latin","is_indic":false,"sample_rate_optimal":16000})j");
  std::string codes;
  for (const auto& d : *answer) codes += d["code"].get<std::string>() + " ";
  EXPECT_EQ(codes, "hi-Latn hi bn ta te mr gu kn ml pa en ");
  // Widened to double, 0.98f would print as 0.9800000190734863; F32 keeps the short form.
  EXPECT_EQ(to_json(F32{0.98f}).dump(), "0.98");
  EXPECT_EQ(to_json(F32{0.0f}).dump(), "0.0");
}

}  // namespace
}  // namespace torvanel::audio
