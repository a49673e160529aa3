/*
 * Keeps a picture as floating-point colours, paints on it by blending, and rounds to bytes only
 * when the PNG is made. Rectangles and discs go through `blend`, which does the clipping and
 * mixing, while the gradient writes its rows directly. The encoder compresses all rows as one zlib
 * stream and wraps it in checksummed chunks. `Noise` does not depend on the canvas.
 */
#include "picture.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orlek::sample {
namespace {

void put32_big_endian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, but the checksum covers the type as well, so the two are
// joined first. `type` must have at least four characters.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put32_big_endian(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put32_big_endian(out, static_cast<std::uint32_t>(
                            crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Values out of range stop at the ends instead of wrapping: 1.2 gives 306, stored as 255.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

}  // namespace

Colour mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Canvas::Canvas(int width, int height, Colour fill)
    : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height, fill) {}

void Canvas::blend(int x, int y, Colour colour, double opacity) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  auto& pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
  pixel = mix(pixel, colour, std::clamp(opacity, 0.0, 1.0));
}

void Canvas::vertical_gradient(Colour top, Colour bottom) {
  for (int y = 0; y < height_; ++y) {
    // Dividing by the height less one lets the last row reach `bottom`; a canvas one row high
    // takes `top`.
    const Colour row = mix(top, bottom, height_ > 1 ? static_cast<double>(y) / (height_ - 1) : 0.0);
    for (int x = 0; x < width_; ++x) pixels_[static_cast<std::size_t>(y) * width_ + x] = row;
  }
}

void Canvas::fill_rect(int x, int y, int width, int height, Colour colour, double opacity) {
  for (int row = y; row < y + height; ++row) {
    for (int column = x; column < x + width; ++column) blend(column, row, colour, opacity);
  }
}

void Canvas::fill_disc(double cx, double cy, double radius, Colour colour, double opacity) {
  // The box is one pixel wider than the disc on each side to take in the soft edge.
  const int left = static_cast<int>(std::floor(cx - radius - 1));
  const int right = static_cast<int>(std::ceil(cx + radius + 1));
  const int top = static_cast<int>(std::floor(cy - radius - 1));
  const int bottom = static_cast<int>(std::ceil(cy + radius + 1));
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const double distance = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      // Measured from the pixel's centre: with radius 44, a distance of 43.5 is fully covered, 44
      // half and 44.5 not at all.
      const double coverage = std::clamp(radius - distance + 0.5, 0.0, 1.0);
      if (coverage > 0) blend(x, y, colour, opacity * coverage);
    }
  }
}

std::string Canvas::png() const {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height_) * (width_ * 3 + 1));
  for (int y = 0; y < height_; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width_; ++x) {
      const auto& pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
      raw += static_cast<char>(channel(pixel.r));
      raw += static_cast<char>(channel(pixel.g));
      raw += static_cast<char>(channel(pixel.b));
    }
  }
  // Room for the worst case; `compress2` then puts the real size in `packed_size`, and the string
  // is cut to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib could not compress a sample picture");
  }
  packed.resize(packed_size);

  std::string header;
  put32_big_endian(header, static_cast<std::uint32_t>(width_));
  put32_big_endian(header, static_cast<std::uint32_t>(height_));
  header += '\x08';  // bit depth
  header += '\x02';  // colour type: RGB
  header += std::string(3, '\0');  // compression, filter, interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

// The state moves by a fixed step, so a number depends only on the seed and on how many were drawn
// before it.
std::uint64_t Noise::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Keeps the top 53 bits and divides by 2^53, so the result stays below 1.
double Noise::unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

}  // namespace orlek::sample
