/*
 * Checks and arithmetic without shared state: which labels are allowed, how deep JSON text nests,
 * whether window geometry is in range, and where a window must go to stay visible. window_pixels
 * is the single range test, and check_window_geometry applies it to each size and position given.
 */
#include <algorithm>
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

std::size_t json_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Reached only above zero: a stray closing bracket would otherwise wrap the unsigned depth.
      --depth;
    }
  }
  return deepest;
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

std::pair<double, double> clamp_to_screens(const Rect& window, const std::vector<Rect>& screens) {
  auto overlap = [](double a, double a_len, double b, double b_len) {
    return std::min(a + a_len, b + b_len) - std::max(a, b);
  };
  // A window smaller than the minimum must show whole: one 30 wide needs 30, not 40.
  const double need_w = std::min(window.width, kMinWindowShown), need_h = std::min(window.height, kMinWindowShown);
  const Rect* nearest = nullptr;
  double nearest_distance = 0;
  for (const Rect& screen : screens) {
    if (overlap(window.x, window.width, screen.x, screen.width) >= need_w &&
        overlap(window.y, window.height, screen.y, screen.height) >= need_h)
      return {window.x, window.y};
    // Distance between the window's centre and the screen.
    const double cx = window.x + window.width / 2, cy = window.y + window.height / 2;
    // Zero when the centre lies within the screen's span. Squared distances are enough, as they
    // are only compared.
    const double dx = std::max({screen.x - cx, 0.0, cx - (screen.x + screen.width)});
    const double dy = std::max({screen.y - cy, 0.0, cy - (screen.y + screen.height)});
    const double distance = dx * dx + dy * dy;
    if (!nearest || distance < nearest_distance) nearest = &screen, nearest_distance = distance;
  }
  if (!nearest) return {window.x, window.y};
  auto place = [](double v, double len, double start, double extent) {
    // std::clamp needs its lower bound not above the upper, so larger windows are handled first.
    // With width 800 at x 1900 on a screen from 0 to 1920, only 20 shows, and x becomes 1120.
    return len >= extent ? start : std::clamp(v, start, start + extent - len);
  };
  return {place(window.x, window.width, nearest->x, nearest->width),
          place(window.y, window.height, nearest->y, nearest->height)};
}

}  // namespace platform
