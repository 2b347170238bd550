// Pictures for the model, with ImageMagick fixtures: read_image for every accepted format and
// its refusals, the fitting to 1568 pixels, the lenient Base64 of screenshots, and the queue.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "modules/harness/tools/dispatcher.hpp"
#include "modules/harness/tools/images.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace torvanel::harness {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new object for each test, so the folder, the context and the image queue
// start out empty.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    // read_image reports the resolved path, and the tests compare it with paths built from `ws`. A
    // temporary folder reached through a link would otherwise make them differ.
    ws = fs::canonical(dir.path());
    ctx.workspace_root = ws.string();
    ctx.sandbox_mode = SandboxMode::WorkspaceWrite;
  }
  // `size` is "<width>x<height>", and ImageMagick takes the format from the extension of `name`.
  fs::path picture(const std::string& name, const std::string& size) {
    const fs::path out = ws / name;
    // A gradient, so that scaling and re-encoding have real pixels to work on.
    auto run = testing::run_program({"/usr/bin/convert", "-size", size, "gradient:red-blue", out.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
  }
  ToolExecutionResult read(const std::string& name, std::string_view call_id = "call-7") {
    return dispatch_tool(call_id, "read_image", json{{"file_path", name}}, ctx, std::chrono::steady_clock::now());
  }
  // Copies the list under the lock. A call id without an entry gives an empty list, just like one
  // that queued nothing.
  std::vector<ImageAttachment> queued(const std::string& call_id) {
    std::lock_guard lock(ctx.harness.tool_images->mutex);
    auto it = ctx.harness.tool_images->by_call.find(call_id);
    return it == ctx.harness.tool_images->by_call.end() ? std::vector<ImageAttachment>{} : it->second;
  }

  testing::TempHome home;
  testing::TempDir dir;
  fs::path ws;
  ToolCallContext ctx;
};

// The PNG behind a data address, decoded.
RgbaImage decode_attachment(const ImageAttachment& image) {
  // The address is plain text up to the comma, so this prefix must come off before the rest is
  // decoded as Base64.
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  EXPECT_TRUE(image.url.starts_with(kPrefix));
  EXPECT_EQ(image.media_type, "image/png");
  auto bytes = base64_decode(std::string_view(image.url).substr(kPrefix.size()));
  EXPECT_TRUE(bytes);
  const std::string png(bytes->begin(), bytes->end());
  EXPECT_TRUE(png.starts_with("\x89PNG")) << "the bytes under image/png are a PNG";
  auto decoded = decode_image(png, ImageFormat::Png);
  EXPECT_TRUE(decoded) << decoded.error();
  return decoded ? *decoded : RgbaImage{};
}

TEST_F(Images, ReadImageFitsEveryAcceptedFormat) {
  struct Case {
    const char* file;
    const char* size;
    const char* format;
    std::uint32_t width, height;
  };
  // The longer side is brought down to 1568 and the other is rounded: 3000x1000 gives 1000 * 1568
  // / 3000 = 522.7, so 523, and 100x2000 gives 78.4, so 78. Pictures that already fit are not
  // enlarged.
  const Case cases[] = {
      {"wide.png", "3000x1000", "png", 1568, 523}, {"wide.jpg", "4000x1000", "jpeg", 1568, 392},
      {"small.webp", "300x200", "webp", 300, 200}, {"small.gif", "120x80", "gif", 120, 80},
      {"tall.gif", "100x2000", "gif", 78, 1568},
  };
  int call = 0;
  for (const Case& c : cases) {
    const fs::path file = picture(c.file, c.size);
    // Images are queued by call id, so each case needs its own id to find exactly one.
    const std::string id = fmt::format("call-{}", ++call);
    auto r = read(c.file, id);
    ASSERT_TRUE(r.success) << c.file << ": " << r.error.value_or("");
    // `byteLength` and `format` describe the file on disk, while width, height and media type
    // describe the fitted PNG that is attached.
    EXPECT_EQ(r.result, (json{{"byteLength", fs::file_size(file)},
                              {"format", c.format},
                              {"height", c.height},
                              {"imageAttached", true},
                              {"mediaType", "image/png"},
                              {"path", file.string()},
                              {"width", c.width}}))
        << c.file;
    auto images = queued(id);
    ASSERT_EQ(images.size(), 1u) << c.file;
    RgbaImage back = decode_attachment(images[0]);
    EXPECT_EQ(back.width, c.width) << c.file;
    EXPECT_EQ(back.height, c.height) << c.file;
  }
}

TEST_F(Images, RefusalsNameTheirReason) {
  picture("old.bmp", "10x10");
  testing::write_text(ws / "noise.bin", "not an image at all");
  // Has a correct PNG signature and then junk, so the format is detected and the failure comes
  // from the decoder. noise.bin already fails at detection.
  testing::write_text(ws / "broken.png", "\x89PNG\r\n\x1a\nbroken");
  fs::create_directories(ws / "folder");
  EXPECT_EQ(read("old.bmp").error, "unsupported image format (Bmp); read_image accepts PNG, JPEG, WebP, and GIF");
  EXPECT_EQ(read("noise.bin").error, "image: cannot detect the image format: The image format could not be determined");
  // Only the start is compared, because the rest is the decoder's own message.
  EXPECT_TRUE(read("broken.png").error->starts_with("image: cannot decode the png file: "));
  EXPECT_EQ(read("folder").error, "Not a regular file: " + (ws / "folder").string());
  // All the reads above used the default id "call-7", so one look shows that no refusal queued a
  // picture.
  EXPECT_TRUE(queued("call-7").empty());
}

TEST_F(Images, ScreenshotsBecomePngThatFits) {
  const std::string jpeg = testing::read_text(picture("shot.jpg", "100x100"));
  auto small = normalize_screenshot_base64(base64_encode(jpeg));
  ASSERT_TRUE(small) << small.error();
  RgbaImage back = decode_attachment(*small);  // a JPEG that fits is still made a PNG
  EXPECT_EQ(back.width, 100u);

  const std::string png = testing::read_text(picture("shot.png", "200x100"));
  auto same = fit_screenshot_to_png(png);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, png);  // a PNG that fits passes unchanged

  // Line breaks and spaces are skipped; decoding ends at "=".
  std::string wrapped = base64_encode(png);
  // Position 10 lies inside a group of four Base64 characters, so the decoder must skip blanks
  // within a group and not only between groups.
  wrapped.insert(10, "\r\n \t");
  // "!" is no Base64 character, so reading on past the "=" would give an error and not the
  // picture.
  EXPECT_EQ(*decode_screenshot_base64(wrapped + "=garbage!"), png);
  // 0x2d is "-", which belongs to the URL-safe alphabet; that one is not accepted here.
  EXPECT_EQ(decode_screenshot_base64("ab-c"), fail("base64: unexpected byte 0x2d"));
  EXPECT_TRUE(fit_screenshot_to_png("junk").error().starts_with("image: cannot decode the screenshot: "));

  ToolImageStore store;
  // An empty list must not create an entry for the call.
  queue_session_images(store, "c1", {});
  EXPECT_TRUE(store.by_call.empty());
  queue_session_images(store, "c1", {*small});
  // A second batch for the same call is added behind the first and does not replace it, so this
  // picture is found at index 1.
  queue_session_images(store, "c1", {png_attachment(png)});
  ASSERT_EQ(store.by_call["c1"].size(), 2u);
  EXPECT_EQ(store.by_call["c1"][1].url, "data:image/png;base64," + base64_encode(png));
}

}  // namespace
}  // namespace torvanel::harness
