// The default window icon, drawn once: a white rounded tile with a
// dark-blue mark of three joined dots and one orange stroke.
#include <algorithm>
#include <cmath>

#include "config/app_config.h"

namespace config {

namespace {

// Plain colour when used as a source. The pixel being built holds colour already multiplied by its
// alpha.
struct Rgba {
  double r, g, b, a;
};

// Coverage of a pixel by a shape given as a signed distance (negative inside).
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

// Signed distance to the edge: the box is shrunk by the radius, measured, and grown back, which
// rounds the corners. At the centre of the tile, with half 15 and radius 6, it gives -9 - 6 = -15.
double rounded_box(double x, double y, double cx, double cy, double half, double radius) {
  double qx = std::abs(x - cx) - (half - radius), qy = std::abs(y - cy) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Clamping t to the two ends gives the stroke round caps. The ends must differ, since their
// squared distance is the divisor.
double segment(double x, double y, double ax, double ay, double bx, double by, double width) {
  double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy) - width / 2;
}

double circle(double x, double y, double cx, double cy, double r) { return std::hypot(x - cx, y - cy) - r; }

// Source-over blending, so call order is paint order: tile, lines, dots, then the orange stroke.
void blend(Rgba& dst, Rgba src, double cov) {
  double a = src.a * cov;
  dst.r = src.r * a + dst.r * (1 - a);
  dst.g = src.g * a + dst.g * (1 - a);
  dst.b = src.b * a + dst.b * (1 - a);
  dst.a = a + dst.a * (1 - a);
}

}  // namespace

std::vector<uint8_t> default_window_icon() {
  const Rgba white{1, 1, 1, 1}, blue{0.10, 0.20, 0.45, 1}, orange{0.96, 0.55, 0.15, 1};
  const double dots[3][2] = {{10, 12}, {16, 20}, {22, 12}};
  std::vector<uint8_t> pixels(32 * 32 * 4);
  for (int py = 0; py < 32; ++py) {
    for (int px = 0; px < 32; ++px) {
      // Samples at the pixel's centre, so an edge running through it gives half coverage.
      double x = px + 0.5, y = py + 0.5;
      Rgba c{0, 0, 0, 0};
      blend(c, white, coverage(rounded_box(x, y, 16, 16, 15, 6)));
      blend(c, blue, coverage(segment(x, y, dots[0][0], dots[0][1], dots[1][0], dots[1][1], 1.6)));
      blend(c, blue, coverage(segment(x, y, dots[1][0], dots[1][1], dots[2][0], dots[2][1], 1.6)));
      for (const auto& d : dots) blend(c, blue, coverage(circle(x, y, d[0], d[1], 3)));
      blend(c, orange, coverage(segment(x, y, 9, 26, 23, 26, 2.2)));
      uint8_t* out = &pixels[(py * 32 + px) * 4];
      // Divides the alpha back out, as the output holds plain colour. A fully transparent pixel
      // divides by 1 instead of 0 and stays all zero.
      double a = c.a > 0 ? c.a : 1;
      out[0] = static_cast<uint8_t>(std::lround(255 * std::clamp(c.r / a, 0.0, 1.0)));
      out[1] = static_cast<uint8_t>(std::lround(255 * std::clamp(c.g / a, 0.0, 1.0)));
      out[2] = static_cast<uint8_t>(std::lround(255 * std::clamp(c.b / a, 0.0, 1.0)));
      out[3] = static_cast<uint8_t>(std::lround(255 * c.a));
    }
  }
  return pixels;
}

}  // namespace config
