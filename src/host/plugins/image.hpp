#pragma once
// Decoded images the page hands to the shell (window and menu icons).
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace torvanel::host::plugins {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// PNG, JPEG, ICO, WebP ... whatever the image loader reads.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace torvanel::host::plugins
