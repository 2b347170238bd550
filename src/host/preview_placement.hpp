#pragma once
// How a preview web view's requested bounds become its place in the window: at least 1 × 1
// logical pixels, never left of or above the client area, and shown only when asked to and
// larger than 1 × 1.
#include <cmath>
#include <optional>

#include "host/host.hpp"

namespace torvanel::host {

struct PreviewPlacement {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  bool shown = false;
};

// None when a number is not finite (the view is then left as it is).
inline std::optional<PreviewPlacement> place_preview(const PreviewBounds& b) {
  if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
    return std::nullopt;
  // Far past any screen, so the conversion to int stays defined.
  auto pixels = [](double v, double least) { return static_cast<int>(std::lround(std::min(std::max(v, least), 1e7))); };
  PreviewPlacement p;
  p.x = pixels(b.x, 0);
  p.y = pixels(b.y, 0);
  p.width = pixels(b.width, 1);
  p.height = pixels(b.height, 1);
  p.shown = b.visible && b.width > 1 && b.height > 1;
  return p;
}

}  // namespace torvanel::host
