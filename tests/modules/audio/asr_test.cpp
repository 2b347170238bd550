// Local transcription: the clip decoder, the request body, the server slot with a python
// stand-in for `whisper-server` (found through the setting, then PATH), and the runtime
// installer against a loopback HTTPS release feed with an archive built here.
#include "modules/audio/asr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/app_dirs.hpp"
#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "modules/audio/area.hpp"
#include "modules/audio/devices.hpp"
#include "speech_fixtures.hpp"
#include "support/command_call.hpp"
#include "support/fake_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Pins down exactly which base64 the clip decoder takes, including odd padding that a strict
// decoder would refuse.
TEST(ClipDecoding, Table) {
  struct Row {
    std::string text;
    Result<std::string> want;
  };
  // Whitespace is dropped before the length is checked: `UklGRg` has 6 characters left, not a
  // multiple of 4, and fails as a payload, while `Ukl\nGRg= =` has 8 and decodes. Characters
  // outside the standard alphabet, such as the URL-safe `-` and `_`, fail as characters. For
  // `ab+/` the values 26, 27, 62 and 63 join into the bytes 69 bf bf. Padding ends its own group
  // but not the text, so `QUI=QQ==` gives `AB` and then `A`.
  const std::vector<Row> rows = {
      {"", std::string()},
      {" \t\r\n\f ", std::string()},
      {"UklGRg==", std::string("RIFF")},
      {"Ukl\nGRg= =", std::string("RIFF")},
      {"UklGRg", fail("Invalid base64 audio payload")},
      {"UklGRg=", fail("Invalid base64 audio payload")},
      {"-_8=", fail("Invalid base64 character")},
      {"ab+/", std::string("\x69\xbf\xbf", 3)},
      {"QQ==QUJD", std::string("AABC")},  // a padded group mid-text
      {"QQ=xQUJD", std::string("AABC")},  // after a third '=', the fourth is not looked at
      {"QUI=QQ==", std::string("ABA")},
      {"=QQQ", fail("Invalid base64 character")},
      {"QU=A", std::string("A")},
      {"QUJ*", fail("Invalid base64 character")},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_wav_base64(row.text), row.want) << row.text;
}

TEST(ExitStatus, Texts) {
  EXPECT_EQ(exit_status_text({1, std::nullopt}), "exit code: 1");
  // A process ended by a signal is reported the way a shell does it, as 128 plus the signal:
  // SIGKILL is 9, which gives 137.
  EXPECT_EQ(exit_status_text({std::nullopt, SIGKILL}), "exit code: 137");
  // This value is negative as an int and is shown as unsigned hexadecimal instead of a negative
  // decimal.
  EXPECT_EQ(exit_status_text({static_cast<int>(0xC0000005u), std::nullopt}), "exit code: 0xc0000005");
}

TEST(RuntimeAsset, ChoiceWithAndWithoutAGpu) {
  // The list mixes the Linux builds with one whose name does not mention Linux. With a GPU the
  // plain build is chosen, without one the `blas` build.
  const std::vector<ReleaseAsset> assets = {{"whisper-bin-linux-x64-blas.zip", "a"},
                                            {"whisper-bin-linux-x64.zip", "b"},
                                            {"whisper-bin-linux-x64-cublas.zip", "c"},
                                            {"whisper-bin-x64.zip", "windows"}};
  EXPECT_EQ(select_runtime_asset(assets, true)->name, "whisper-bin-linux-x64.zip");
  EXPECT_EQ(select_runtime_asset(assets, false)->name, "whisper-bin-linux-x64-blas.zip");
  // Names are compared without regard to case and returned as the feed spelled them. With no GPU
  // and no better match, the `cublas` build is still accepted.
  EXPECT_EQ(select_runtime_asset({{"WHISPER-BIN-LINUX-X64-CUBLAS.ZIP", "c"}}, false)->name,
            "WHISPER-BIN-LINUX-X64-CUBLAS.ZIP");  // the second pass
  // Neither asset qualifies, one for lacking `linux` in its name and the other for not being a
  // zip, so the result is empty even with a GPU.
  EXPECT_FALSE(select_runtime_asset({{"whisper-bin-x64.zip", ""}, {"whisper-bin-linux-x64.tar.gz", ""}}, true));

  // The GPU is told by an nvidia-smi on PATH, which is never run.
  testing::TempDir bin;
  {
    // PATH is replaced, not extended, so an nvidia-smi installed on the test machine cannot change
    // the answer.
    testing::ScopedEnv path("PATH", bin.path().string());
    EXPECT_FALSE(has_nvidia_gpu());
  }
  testing::FakeProgram smi(bin, "nvidia-smi");
  testing::ScopedEnv path("PATH", bin.path().string());
  EXPECT_TRUE(has_nvidia_gpu());
  EXPECT_TRUE(read_system_specs().has_gpu);
  EXPECT_EQ(smi.run_count(), 0);
}

// A WAV made by espeak-ng, converted to 16 kHz mono by sox.
std::string spoken_wav(const testing::TempDir& dir) {
  // Returns an empty string if either program fails; SetUp() turns that into a failed assertion
  // before any test body runs.
  const auto raw = (dir.path() / "raw.wav").string(), clip = (dir.path() / "clip.wav").string();
  if (!test::run_ok({"espeak-ng", "-w", raw, "hello world"}) ||
      !test::run_ok({"sox", raw, "-r", "16000", "-c", "1", clip}))
    return {};
  return testing::read_text(clip);
}

// Sets up a temporary home with two model files, a copy of the fake server and a control folder
// through which test and server talk: the test writes `mode` there, and the server leaves its
// starts, requests and headers. Member order matters, because `fake_dir` and `server` are
// initialised from folders declared before them.
struct Transcription : ::testing::Test {
  testing::TempHome home;
  testing::TempDir control;
  testing::TempDir bin;
  testing::ScopedEnv fake_dir{"FAKE_WHISPER_DIR", control.path().string()};
  std::string wav;
  fs::path server = bin.path() / "whisper-server";

  void SetUp() override {
    fs::copy_file(fs::path(TORVANEL_SOURCE_DIR) / "tests/modules/audio/fake_whisper_server.py", server);
    // The program is started directly, so the copy needs its execute bit.
    fs::permissions(server, fs::perms::owner_all);
    // Two models, so that a test can switch from one to the other. Their contents are plain text,
    // which is enough for a server that is fake.
    testing::write_text(app_dirs::data_dir() / "stt-models/a.gguf", "model a");
    testing::write_text(app_dirs::data_dir() / "stt-models/b.gguf", "model b");
    wav = spoken_wav(control);
    // A plain WAV header takes 44 bytes, so a longer clip contains samples. The clip's length is
    // later worked out from the same number.
    ASSERT_GT(wav.size(), 44u);
  }
  // The running server is held outside the fixture, so it would carry over into the next test. It
  // is stopped here, while the temporary folders it uses still exist.
  void TearDown() override { stop_local_asr_server(); }
  // The chosen mode stays in force until the next call writes another.
  void mode(std::string m) const { testing::write_text(control.path() / "mode", m); }
  // One line per start: "<pid> <argv JSON>".
  std::vector<std::pair<pid_t, json>> starts() const {
    std::vector<std::pair<pid_t, json>> out;
    std::string text = testing::read_text(control.path() / "starts.log");
    std::size_t at = 0;
    while (at < text.size()) {
      auto end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      auto space = line.find(' ');
      // The line is split at its first space, so spaces inside the JSON stay with the argv.
      out.emplace_back(std::stoi(line.substr(0, space)), json::parse(line.substr(space + 1)));
      at = end + 1;
    }
    return out;
  }
  // Encodes the spoken clip afresh and goes through the same entry point as the commands, with
  // `a.gguf` unless the test names another model.
  Result<std::string> transcribe(std::string model = "a.gguf") const {
    return transcribe_local(base64_encode(std::string_view(wav)), model);
  }
};

// A process that has ended but has not been reaped still answers signal 0 and keeps its /proc
// entry. A true result for a child therefore also shows that it was reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 || !fs::exists(fmt::format("/proc/{}/stat", pid)); }

TEST_F(Transcription, ThroughTheSettingTheRequestIsTheGoldenAndTheAnswerTrimmed) {
  test::write_settings({{"whisper_server_path", server.string()}});
  auto text = transcribe();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello world");
  auto runs = starts();
  ASSERT_EQ(runs.size(), 1u);
  const auto model = (app_dirs::data_dir() / "stt-models/a.gguf").string();
  const json argv = runs[0].second;
  // The size is asserted first because the next check reads element 5 of a const json array, which
  // must exist.
  ASSERT_EQ(argv.size(), 8u);
  // The port is chosen at run time, so its own value is put into the expected list; everything
  // around it is fixed.
  EXPECT_EQ(argv, json({"-m", model, "--host", "127.0.0.1", "--port", argv[5], "--language", "auto"}));
  // The fake server names its records after its pid and a request count, so this is the first
  // request of the one process started.
  const std::string stem = fmt::format("{}-1", runs[0].first);
  // Each delimiter is two dashes followed by the boundary from the Content-Type header. That
  // boundary already begins with four dashes, hence six here, and the closing delimiter has two
  // more at its end.
  const std::string golden = std::string("------TorvanelWhisperBoundary9f3a1c\r\n") +
                             "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n" +
                             "Content-Type: audio/wav\r\n" + "\r\n" + wav + "\r\n" +
                             "------TorvanelWhisperBoundary9f3a1c\r\n" +
                             "Content-Disposition: form-data; name=\"response_format\"\r\n" + "\r\n" + "text\r\n" +
                             "------TorvanelWhisperBoundary9f3a1c--\r\n";
  // Compared as a plain boolean, so a mismatch does not print the binary audio into the test log.
  EXPECT_TRUE(testing::read_text(control.path() / ("request-" + stem + ".bin")) == golden);
  const json seen = json::parse(testing::read_text(control.path() / ("headers-" + stem + ".json")));
  EXPECT_EQ(seen["path"], "/inference");
  std::vector<std::string> names;
  for (const auto& h : seen["headers"]) {
    names.push_back(h[0]);
    if (h[0] == "Content-Type") {
      EXPECT_EQ(h[1], "multipart/form-data; boundary=----TorvanelWhisperBoundary9f3a1c");
    }
  }
  // The list is exact in any order, so a header that an HTTP client adds by itself, such as Accept
  // or User-Agent, would fail the test.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "Content-Type", "Content-Length"));
}

TEST_F(Transcription, OnPathOneServerPerModelAndStopEndsIt) {
  // No server path is set in this test, so the program has to be found through PATH.
  testing::ScopedPathPrefix path(bin.path());
  ASSERT_TRUE(transcribe("a.gguf"));
  ASSERT_TRUE(transcribe("a.gguf"));
  // Two clips, one start: the second request for the same model reuses the running server.
  ASSERT_EQ(starts().size(), 1u);
  const pid_t a = starts()[0].first;
  EXPECT_EQ(running_asr_model(), "a.gguf");
  ASSERT_TRUE(transcribe("b.gguf"));
  auto runs = starts();
  ASSERT_EQ(runs.size(), 2u);
  // The old server is already gone when the first answer from the new model arrives; the two do
  // not stay up side by side.
  EXPECT_TRUE(process_gone(a));
  EXPECT_NE(runs[0].second[5], runs[1].second[5]);  // another port
  EXPECT_EQ(running_asr_model(), "b.gguf");
  // The return value tells whether there was a server to stop, so the second call gives false and
  // is otherwise harmless.
  EXPECT_TRUE(stop_local_asr_server());
  EXPECT_TRUE(process_gone(runs[1].first));
  EXPECT_FALSE(stop_local_asr_server());
  EXPECT_EQ(running_asr_model(), std::nullopt);
}

TEST_F(Transcription, FailuresOfTheServer) {
  test::write_settings({{"whisper_server_path", server.string()}});
  mode("exit1");
  EXPECT_EQ(
      transcribe().error(),
      "Local ASR server exited early (exit code: 1). The selected GGUF model may not be compatible with whisper.cpp.");
  // A server that exits during startup must not stay recorded as running, or the next call would
  // try to use it.
  EXPECT_EQ(running_asr_model(), std::nullopt);

  mode("never");
  {
    // Cuts the wait for readiness to 2 seconds inside this block, for a server that never becomes
    // ready.
    ScopedAsrSeams seams({.ready_timeout = std::chrono::seconds(2)});
    EXPECT_EQ(transcribe().error(), "Timed out waiting for local ASR server to load the model.");
  }
  // Giving up also ends the process; otherwise a server that never loads its model would stay
  // behind.
  EXPECT_TRUE(process_gone(starts().back().first));

  mode("error500");
  // The message joins the HTTP status with the body the server sent, so its own reason reaches the
  // user.
  EXPECT_EQ(transcribe().error(), "Local ASR inference failed (500 Internal Server Error): model not loaded");
}

TEST_F(Transcription, OrderOfChecks) {
  test::write_settings({{"whisper_server_path", server.string()}});
  // Both arguments are bad here and the model is the one reported, so the model is looked at
  // before the clip is decoded.
  EXPECT_EQ(transcribe_local("!!!", "missing.gguf").error(), std::string(kModelNotDownloaded));
  // A name that climbs out of the models folder is refused as a name, even though `a.gguf` itself
  // exists.
  EXPECT_EQ(transcribe_local("!!!", "../a.gguf").error(), "Invalid model file name");
  // Four characters pass the length check, so the error is about the character. The three used
  // above would have failed on their length.
  EXPECT_EQ(transcribe_local("!!!!", "a.gguf").error(), "Invalid base64 character");
  EXPECT_EQ(transcribe_local("  ", "a.gguf").error(), "Recorded audio buffer is empty.");
  // Each of these calls was refused before a server was launched.
  EXPECT_TRUE(starts().empty());
}

TEST_F(Transcription, CommandsAnswerTheTranscriptAndTheClipsLength) {
  test::write_settings({{"whisper_server_path", server.string()}});
  host::AppContext ctx;
  const std::string clip = base64_encode(std::string_view(wav));
  auto local = testing::call_command(audio::commands(), "audio_transcribe_local",
                                     {{"wavBase64", clip}, {"fileName", "a.gguf"}}, ctx);
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(*local, "hello world");

  // The composer's call: the running server's model, as no model is set.
  auto answer = testing::call_command_ordered(audio::commands(), "audio_transcribe",
                                              {{"payload", {{"audio_base64", clip}, {"dialect", "ta"}}}}, ctx);
  ASSERT_TRUE(answer) << answer.error();
  // 16,000 samples a second of 2 bytes each make 32,000 bytes a second after the 44-byte header. A
  // clip of 48,044 bytes would last 1500 ms.
  const std::uint64_t ms = (wav.size() - 44) * 1000 / 32000;
  // The doubled braces are how fmt writes literal ones; the last pair in the middle is the
  // placeholder for the duration.
  EXPECT_EQ(answer->dump(), fmt::format(R"({{"text":"hello world","canonical_intent":"","detected_dialect":"ta",)"
                                        R"("confidence":0.0,"duration_ms":{}}})",
                                        ms));
  EXPECT_EQ(wav_duration_ms(wav), ms);
  EXPECT_EQ(wav_duration_ms("not a wav"), 0u);

  // The server still runs `a.gguf`. A model named in the settings takes precedence over the
  // running one, so this call switches to `b.gguf`.
  test::write_settings({{"stt_model_file_name", "b.gguf"}});
  auto b = testing::call_command(audio::commands(), "audio_transcribe",
                                 {{"payload", {{"audio_base64", clip}, {"dialect", nullptr}}}}, ctx);
  ASSERT_TRUE(b) << b.error();
  // A null dialect is allowed and falls back to `hi-Latn`, while the earlier answer repeated the
  // dialect it was given.
  EXPECT_EQ((*b)["detected_dialect"], "hi-Latn");
  EXPECT_EQ(running_asr_model(), "b.gguf");
  // Blank audio has its own message at this command, different from the one transcribe_local()
  // gives for the same input.
  EXPECT_EQ(testing::call_command(audio::commands(), "audio_transcribe", {{"payload", {{"audio_base64", "   "}}}}, ctx)
                .error(),
            "Audio payload buffer is empty");
  // The payload's shape is checked before anything runs; unknown keys are skipped.
  for (json bad : {json({{"dialect", "ta"}}), json({{"audio_base64", 5}}),
                   json({{"audio_base64", clip}, {"sample_rate", -1}}), json("text")})
    EXPECT_THAT(testing::call_command(audio::commands(), "audio_transcribe", {{"payload", bad}}, ctx).error(),
                StartsWith("invalid args `payload` for command `audio_transcribe`: "))
        << bad.dump();
  EXPECT_TRUE(testing::call_command(audio::commands(), "audio_transcribe",
                                    {{"payload", {{"audio_base64", clip}, {"sample_rate", 16000}, {"extra", true}}}},
                                    ctx));
  // With no server running and an empty model name in the settings, there is no model left to
  // choose, so the call reports a missing model.
  stop_local_asr_server();
  test::write_settings({{"stt_model_file_name", ""}});
  EXPECT_EQ(testing::call_command(audio::commands(), "audio_transcribe", {{"payload", {{"audio_base64", clip}}}}, ctx)
                .error(),
            std::string(kModelNotDownloaded));
}

// ---- the runtime installer --------------------------------------------------------------------

struct Runtime : ::testing::Test {
  // The home comes first because `runtime` below is computed from the data folder, which must
  // already lie inside it.
  testing::TempHome home;
  test::HttpsPeer https;
  std::string zip;
  fs::path runtime = app_dirs::data_dir() / "stt-runtime";

  void SetUp() override {
    // A port of 0 means the HTTPS peer did not start, and none of these tests can run without it.
    ASSERT_NE(https.port, 0);
    const auto out = (https.dir.path() / "runtime.zip").string();
    // Entries: the server in folders, a library, a readme, paths that climb out or are
    // absolute, and a link.
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("bin/Release/whisper-server", "#!/bin/sh\necho server\n")
z.writestr("bin/Release/libwhisper.so.1", "ELF library")
z.writestr("README.md", "readme")
z.writestr(zipfile.ZipInfo("../evil.so"), "evil")
z.writestr(zipfile.ZipInfo("/abs/libabs.so"), "abs")
link = zipfile.ZipInfo("bin/liblink.so")
link.create_system = 3
link.external_attr = 0o120777 << 16
z.writestr(link, "/etc/passwd")
z.writestr("bin/Release/", "")
z.close()
)";
    ASSERT_TRUE(test::run_ok({"python3", "-c", script, out}));
    // The archive's exact bytes are kept so that tests can pin the digest of what the peer will
    // serve.
    zip = testing::read_text(out);
    // The feed lists an unsuitable asset first, with a URL the peer does not serve, so choosing by
    // position would fail. The last two routes are feeds without assets and without valid JSON.
    https.routes(
        {{"/feed",
          {{"body",
            json({{"assets",
                   {{{"name", "whisper-bin-x64.zip"}, {"browser_download_url", "https://x/"}},
                    {{"name", "whisper-bin-linux-x64.zip"}, {"browser_download_url", https.url("/runtime.zip")}}}}})
                .dump()}}},
         {"/runtime.zip", {{"file", "runtime.zip"}}},
         {"/empty", {{"body", R"({"message":"Not Found"})"}}},
         {"/junk", {{"body", "<html>"}}}});
    // The peer's certificate authority goes into the settings so that the client can verify the
    // loopback connection.
    test::write_settings({{"whisper_release_feed_url", https.url("/feed")}, {"ca_file", https.ca_file()}});
  }
  // The error code makes a missing folder read as an empty list, which is how a test sees that
  // nothing was installed. The names are sorted because directory order is unspecified.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtime, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Runtime, PinnedArchiveExtractsOnlyTheServerAndItsLibrariesFlat) {
  // The built-in table pins no archive, so a test that wants an install to succeed has to supply a
  // digest itself.
  EXPECT_TRUE(pinned_runtime_digests().empty());
  ScopedAsrSeams seams(
      {.digests = std::map<std::string, std::string, std::less<>>{{"whisper-bin-linux-x64.zip", sha256_hex(zip)}}});
  auto installed = install_whisper_runtime(load_speech_settings());
  ASSERT_TRUE(installed) << installed.error();
  // The folders inside the archive are dropped. The readme, the two entries with unsafe paths and
  // the link are not installed, although three of those are named like libraries.
  EXPECT_EQ(folder(), (std::vector<std::string>{"libwhisper.so.1", "whisper-server"}));
  // The archive entry was written without an execute bit, so the installer has to set the mode
  // itself for the server to be runnable.
  EXPECT_EQ(fs::status(runtime / "whisper-server").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(testing::read_text(runtime / "libwhisper.so.1"), "ELF library");
  // One level above the runtime folder is where `../evil.so` would have landed.
  EXPECT_FALSE(fs::exists(app_dirs::data_dir() / "evil.so"));
  // After the install the ordinary lookup finds the server in the runtime folder, with no path in
  // the settings.
  EXPECT_EQ(find_whisper_server(load_speech_settings()), runtime / "whisper-server");
}

TEST_F(Runtime, WrongOrMissingDigestWritesNothing) {
  // In the first round the asset has a digest that does not match, in the second it has none. Both
  // are refused the same way: an archive without a pin is not installed either.
  for (std::optional<std::string> digest :
       {std::optional<std::string>(std::string(64, '0')), std::optional<std::string>()}) {
    AsrSeams s;
    // An engaged but empty table stands for no pins at all; an entry is added in the first round
    // only.
    s.digests.emplace();
    if (digest) (*s.digests)["whisper-bin-linux-x64.zip"] = *digest;
    ScopedAsrSeams seams(std::move(s));
    auto r = install_whisper_runtime(load_speech_settings());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("whisper.cpp runtime archive failed verification: "));
    // The check comes before extraction, so a refused archive leaves no files behind.
    EXPECT_TRUE(folder().empty());
  }
  test::write_settings({{"whisper_release_feed_url", https.url("/empty")}});
  EXPECT_EQ(install_whisper_runtime(load_speech_settings()).error(),
            "No compatible Linux whisper.cpp runtime asset found.");
  test::write_settings({{"whisper_release_feed_url", https.url("/junk")}});
  EXPECT_THAT(install_whisper_runtime(load_speech_settings()).error(),
              StartsWith("Failed to parse whisper.cpp release metadata: "));
  // Called directly with bytes that are not a zip, since through the installer the digest check
  // would refuse them first.
  EXPECT_THAT(extract_whisper_server_zip("<html>not a zip</html>", runtime).error(),
              StartsWith("Invalid runtime zip: "));
}

TEST_F(Runtime, TheAssetFollowsTheGpuLookup) {
  // Both assets deliver the same archive under different URLs, so the peer's request log is what
  // tells which one was chosen.
  https.routes(
      {{"/feed",
        {{"body",
          json({{"assets",
                 {{{"name", "whisper-bin-linux-x64-blas.zip"}, {"browser_download_url", https.url("/blas.zip")}},
                  {{"name", "whisper-bin-linux-x64.zip"}, {"browser_download_url", https.url("/plain.zip")}}}}})
              .dump()}}},
       {"/blas.zip", {{"file", "runtime.zip"}}},
       {"/plain.zip", {{"file", "runtime.zip"}}}});
  ScopedAsrSeams seams(
      {.digests = std::map<std::string, std::string, std::less<>>{
           {"whisper-bin-linux-x64.zip", sha256_hex(zip)}, {"whisper-bin-linux-x64-blas.zip", sha256_hex(zip)}}});
  testing::TempDir bin;
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ASSERT_TRUE(install_whisper_runtime(load_speech_settings()));
  // The GPU program appears between the two installs, so the second choice changes only if the
  // lookup is made anew each time.
  testing::FakeProgram smi(bin, "nvidia-smi");
  ASSERT_TRUE(install_whisper_runtime(load_speech_settings()));
  // Each install reads the feed and then fetches one archive: the `blas` build without a GPU, the
  // plain one with it.
  EXPECT_EQ(https.requests(), (std::vector<std::string>{"/feed", "/blas.zip", "/feed", "/plain.zip"}));
  EXPECT_EQ(smi.run_count(), 0);
}

TEST_F(Runtime, TranscriptionWithoutAServerInstallsOnlyAPinnedArchive) {
  testing::TempDir empty_bin, control;
  testing::ScopedEnv path("PATH", empty_bin.path().string() + ":/usr/bin:/bin");
  testing::write_text(app_dirs::data_dir() / "stt-models/a.gguf", "model");
  // The missing server sets off an install from within the transcription. No digest is supplied
  // here, so it stops at verification and that error is returned. The clip is just the four bytes
  // `RIFF`, enough to pass the check for an empty one.
  EXPECT_THAT(transcribe_local("UklGRg==", "a.gguf").error(),
              StartsWith("whisper.cpp runtime archive failed verification: "));
  test::write_settings({{"whisper_release_feed_url", https.url("/empty")}});
  EXPECT_EQ(transcribe_local("UklGRg==", "a.gguf").error(), "No compatible Linux whisper.cpp runtime asset found.");

  // An archive without the server program installs its library and says so.
  const auto libs_only = (https.dir.path() / "libs.zip").string();
  ASSERT_TRUE(test::run_ok(
      {"python3", "-c",
       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nz.writestr('libwhisper.so', 'x')\nz.close()",
       libs_only}));
  https.routes(
      {{"/libs",
        {{"body", json({{"assets",
                         {{{"name", "whisper-bin-linux-x64.zip"}, {"browser_download_url", https.url("/libs.zip")}}}}})
                      .dump()}}},
       {"/libs.zip", {{"file", "libs.zip"}}}});
  test::write_settings({{"whisper_release_feed_url", https.url("/libs")}});
  {
    // The block limits this digest to the archive without a server; the wrapped one below is
    // served under the same asset name and needs another.
    ScopedAsrSeams seams({.digests = std::map<std::string, std::string, std::less<>>{
                              {"whisper-bin-linux-x64.zip", sha256_hex(testing::read_text(libs_only))}}});
    // The archive passes verification and is unpacked, and the failure comes afterwards, when the
    // lookup still finds no server.
    EXPECT_EQ(transcribe_local("UklGRg==", "a.gguf").error(),
              "whisper-server was not found in the downloaded runtime archive.");
  }

  // A runtime whose server is a wrapper of the stand-in: it runs with the runtime folder as its
  // library path and answers the clip.
  const auto wrapped = (https.dir.path() / "wrapped.zip").string();
  // The wrapper records its library path without a newline, so the file can be compared exactly.
  // It then execs python, which keeps the pid, so stopping the server reaches the real process.
  const std::string wrapper =
      "#!/bin/sh\nprintf %s \"$LD_LIBRARY_PATH\" > \"$FAKE_WHISPER_DIR/ld.txt\"\nexec python3 " +
      std::string(TORVANEL_SOURCE_DIR) + "/tests/modules/audio/fake_whisper_server.py \"$@\"\n";
  // The wrapper text is passed as an argument instead of being pasted into the python source, so
  // its quotes need no escaping.
  ASSERT_TRUE(test::run_ok({"python3", "-c",
                            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], "
                            "'w')\nz.writestr('bin/whisper-server', sys.argv[2])\nz.close()",
                            wrapped, wrapper}));
  https.routes(
      {{"/wrapped",
        {{"body",
          json({{"assets",
                 {{{"name", "whisper-bin-linux-x64.zip"}, {"browser_download_url", https.url("/wrapped.zip")}}}}})
              .dump()}}},
       {"/wrapped.zip", {{"file", "wrapped.zip"}}}});
  test::write_settings({{"whisper_release_feed_url", https.url("/wrapped")}});
  // The wrapper and the fake server both inherit this variable, so it must be set before the
  // transcription starts them.
  testing::ScopedEnv fake_dir("FAKE_WHISPER_DIR", control.path().string());
  ScopedAsrSeams seams({.digests = std::map<std::string, std::string, std::less<>>{
                            {"whisper-bin-linux-x64.zip", sha256_hex(testing::read_text(wrapped))}}});
  auto text = transcribe_local("UklGRg==", "a.gguf");
  // Stopped before the assertion, which would leave the test on failure; this fixture has no
  // TearDown() to end the server.
  stop_local_asr_server();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello world");
  // The library path is exactly the runtime folder, which is where the archive's shared libraries
  // are unpacked beside the server.
  EXPECT_EQ(testing::read_text(control.path() / "ld.txt"), runtime.string());
}

}  // namespace
}  // namespace torvanel::audio
