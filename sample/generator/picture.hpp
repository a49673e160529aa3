// Pictures for the sample content (the background, the carousel's thumbnails): an RGB canvas with a
// few drawing operations and its PNG encoding (8-bit RGB, zlib at its best level).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlek::sample {

struct Colour {
  double r = 0;
  double g = 0;
  double b = 0;
};

Colour mix(Colour a, Colour b, double t);

class Canvas {
 public:
  Canvas(int width, int height, Colour fill);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  // Paints `colour` over the pixel with the given opacity (0 to 1); pixels outside are ignored.
  void blend(int x, int y, Colour colour, double opacity = 1.0);
  // A gradient from `top` to `bottom` over the whole canvas.
  void vertical_gradient(Colour top, Colour bottom);
  void fill_rect(int x, int y, int width, int height, Colour colour, double opacity = 1.0);
  // A disc with a soft edge one pixel wide.
  void fill_disc(double cx, double cy, double radius, Colour colour, double opacity = 1.0);

  [[nodiscard]] std::string png() const;

 private:
  int width_;
  int height_;
  std::vector<Colour> pixels_;
};

// A small deterministic random source (splitmix64), so every build draws the same picture.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A number in [0, 1).
  double unit();
  int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }

 private:
  std::uint64_t state_;
};

}  // namespace orlek::sample
