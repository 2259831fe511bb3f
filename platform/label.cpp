#include <cmath>

#include "platform/platform.h"

namespace platform {

bool is_valid_label(const std::string& label) {
  if (label.empty()) return false;
  for (unsigned char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<int> window_pixels(double value) {
  if (!std::isfinite(value) || std::fabs(value) > kMaxWindowPixels) return std::nullopt;
  return static_cast<int>(std::lround(value));
}

Status check_window_geometry(const WindowConfig& config) {
  auto bad = [&](const char* what) { return Error{std::string("window ") + what + " out of range: " + config.label}; };
  if (!window_pixels(config.width) || !window_pixels(config.height)) return bad("size");
  if (config.min_size && (!window_pixels(config.min_size->first) || !window_pixels(config.min_size->second)))
    return bad("minimum size");
  if (config.max_size && (!window_pixels(config.max_size->first) || !window_pixels(config.max_size->second)))
    return bad("maximum size");
  if (config.position && (!window_pixels(config.position->first) || !window_pixels(config.position->second)))
    return bad("position");
  return Ok();
}

}  // namespace platform
