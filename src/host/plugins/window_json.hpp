/*
 * Geometry is encoded in one place, so a monitor's full area, its workArea and a window's own
 * rectangle share the same keys.
 */
#pragma once
// The JSON forms of window facts the page reads.
#include "core/json.hpp"
#include "host/window.hpp"

namespace torvanel::host::plugins {

inline json position_json(const PhysicalPosition& p) { return json{{"x", p.x}, {"y", p.y}}; }
inline json size_json(const PhysicalSize& s) { return json{{"width", s.width}, {"height", s.height}}; }
// Coordinates are passed on unscaled, with scaleFactor beside them for the page to convert.
inline json monitor_json(const MonitorFacts& m) {
  return json{{"name", or_null<json>(m.name)},
              {"position", position_json(m.position)},
              {"size", size_json(m.size)},
              {"workArea", {{"position", position_json(m.work_position)}, {"size", size_json(m.work_size)}}},
              {"scaleFactor", m.scale_factor}};
}

}  // namespace torvanel::host::plugins
