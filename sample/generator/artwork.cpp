/*
 * Paints the sample's pictures on a `Canvas` and computes its music as 16-bit samples, handing
 * each back as the bytes of a finished file. Pictures are built from back to front, because each
 * shape is blended over what already stands there. Stars, buildings and tiles take their places
 * from one `Noise` per picture, seeded by a constant or by the thumbnail's index, so an added or
 * moved draw changes what is drawn after it.
 */
#include "artwork.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "picture.hpp"

namespace orlek::sample {
namespace {

// Channels run from 0 to 1 and are scaled to bytes when the PNG is made: 0.04 becomes 10.
constexpr Colour night_top{0.04, 0.03, 0.10};
constexpr Colour night_horizon{0.30, 0.10, 0.22};
constexpr Colour building{0.05, 0.04, 0.09};
constexpr Colour window_light{1.00, 0.78, 0.40};
constexpr Colour moon{0.96, 0.92, 0.82};

// Each star is one white pixel above row `max_y`, with an opacity from 0.25 to just under 0.85.
// `max_y` must be above zero, since `below` divides by it.
void draw_stars(Canvas& canvas, Noise& noise, int count, int max_y) {
  for (int i = 0; i < count; ++i) {
    const int x = noise.below(canvas.width());
    const int y = noise.below(max_y);
    canvas.blend(x, y, {1, 1, 1}, 0.25 + 0.6 * noise.unit());
  }
}

// Sets buildings side by side until the right edge is passed. `max_height` must be greater than
// `min_height`, as their difference is the divisor in `below`.
void draw_skyline(Canvas& canvas, Noise& noise, int min_height, int max_height) {
  // Starts up to 39 pixels left of the canvas, so the edge can cut the first building; the canvas
  // ignores the pixels outside.
  int x = -noise.below(40);
  while (x < canvas.width()) {
    const int width = 34 + noise.below(70);
    const int height = min_height + noise.below(max_height - min_height);
    const int top = canvas.height() - height;
    canvas.fill_rect(x, top, width, height, building);
    // Windows repeat every 11 pixels across and 14 down, with a margin at each side: a building 34
    // wide at x = 0 has columns at 6 and 17.
    for (int wy = top + 10; wy < canvas.height() - 12; wy += 14) {
      for (int wx = x + 6; wx < x + width - 8; wx += 11) {
        // About 28 windows in 100 are lit. A dark window uses one random number, a lit one two.
        if (noise.unit() < 0.28) canvas.fill_rect(wx, wy, 5, 7, window_light, 0.55 + 0.4 * noise.unit());
      }
    }
    x += width + noise.below(6);
  }
}

// Writes the header field by field and each value low byte first, so the result does not depend on
// the machine's byte order.
std::string encode_wav(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  const auto put16 = [](std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
  };
  const auto put32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
  };
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's head make 36.
  put32(out, 36 + data_size);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, rate);
  // Bytes per second: one channel of 2 bytes a sample, which is also the frame size in the next
  // field.
  put32(out, rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_size);
  for (auto sample : samples) put16(out, static_cast<std::uint16_t>(sample));
  return out;
}

}  // namespace

std::string background_png(int width, int height) {
  Canvas canvas(width, height, night_top);
  canvas.vertical_gradient(night_top, night_horizon);
  Noise noise(0x0A1E5A17ULL);
  draw_stars(canvas, noise, width * height / 2500, height * 3 / 5);
  const double moon_x = width * 0.80;
  const double moon_y = height * 0.20;
  // Twenty-four faint discs, shrinking from radius 140 to 48, build up a glow. Where all overlap,
  // next to the moon, the opacity reaches 1 - 0.988^24, about 0.25.
  for (int ring = 24; ring >= 1; --ring) canvas.fill_disc(moon_x, moon_y, 44 + ring * 4, moon, 0.012);
  canvas.fill_disc(moon_x, moon_y, 44, moon);
  // Drawn last, so that the buildings hide the stars behind them.
  draw_skyline(canvas, noise, height / 8, height / 2);
  return canvas.png();
}

std::string thumbnail_png(int index) {
  constexpr int width = 320;
  constexpr int height = 180;
  Canvas canvas(width, height, {});
  Noise noise(0x7B0000ULL + static_cast<std::uint64_t>(index));
  // An index above 2 repeats a design: 3 draws the first one again, with another seed and so
  // another skyline.
  switch (index % 3) {
    case 0: {  // welcome: violet dusk, a ring and the skyline
      canvas.vertical_gradient({0.20, 0.08, 0.35}, {0.05, 0.55, 0.65});
      canvas.fill_disc(160, 78, 46, {1.0, 0.85, 0.45});
      // A smaller dark disc over the bright one leaves a ring 12 pixels wide.
      canvas.fill_disc(160, 78, 34, {0.20, 0.10, 0.35});
      draw_skyline(canvas, noise, 20, 70);
      break;
    }
    case 1: {  // race: sunset over a road that runs to the horizon
      canvas.vertical_gradient({0.95, 0.45, 0.15}, {0.35, 0.08, 0.20});
      canvas.fill_disc(160, 100, 40, {1.0, 0.88, 0.55});
      for (int y = 100; y < height; ++y) {
        // `t` grows from 0 at the horizon to almost 1 at the bottom row, which widens the road's
        // half from 6 to 154 pixels.
        const double t = static_cast<double>(y - 100) / (height - 100);
        const int half = static_cast<int>(6 + t * 150);
        canvas.fill_rect(0, y, width, 1, {0.16, 0.07, 0.12});
        canvas.fill_rect(160 - half, y, 2 * half, 1, {0.12, 0.12, 0.16});
        // The centre line is painted where twelve times `t` has an even whole part: rows 100 to
        // 106 are white, 107 to 113 are not. It widens from 2 to 7 pixels towards the viewer.
        if (static_cast<int>(t * 12) % 2 == 0) canvas.fill_rect(160 - 1 - static_cast<int>(t * 3), y, 2 + static_cast<int>(t * 6), 1, {1, 1, 1});
      }
      break;
    }
    default: {  // update: teal with diagonal bands and tiles
      canvas.vertical_gradient({0.05, 0.35, 0.35}, {0.02, 0.12, 0.20});
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Bands are 24 pixels wide along x + y: sums 0 to 23 are lightened, 24 to 47 are left.
          if (((x + y) / 24) % 2 == 0) canvas.blend(x, y, {0.3, 0.9, 0.7}, 0.10);
        }
      }
      for (int i = 0; i < 14; ++i) {
        const int size = 10 + noise.below(26);
        canvas.fill_rect(noise.below(width), noise.below(height), size, size, {0.55, 1.0, 0.8}, 0.25 + 0.3 * noise.unit());
      }
      break;
    }
  }
  return canvas.png();
}

std::string music_wav() {
  constexpr std::uint32_t rate = 22050;
  constexpr double chord_seconds = 2.0;
  // A minor, F major, C major, G major: root position, in hertz.
  constexpr std::array<std::array<double, 3>, 4> chords = {{
      {220.00, 261.63, 329.63},
      {174.61, 220.00, 261.63},
      {261.63, 329.63, 392.00},
      {196.00, 246.94, 293.66},
  }};
  const auto per_chord = static_cast<std::size_t>(rate * chord_seconds);
  std::vector<std::int16_t> samples;
  samples.reserve(per_chord * chords.size());
  for (const auto& chord : chords) {
    for (std::size_t i = 0; i < per_chord; ++i) {
      // Time starts again at zero with each chord, where the envelope is zero too.
      const double t = static_cast<double>(i) / rate;
      // Soft attack and release, so the loop and the chord changes never click.
      const double envelope = std::min({1.0, t / 0.25, (chord_seconds - t) / 0.35});
      double value = 0;
      for (double frequency : chord) {
        // Adds each note's octave at a fifth of its strength.
        value += std::sin(2 * std::numbers::pi * frequency * t) + 0.2 * std::sin(4 * std::numbers::pi * frequency * t);
      }
      // Three notes of at most 1.2 each give 3.6, so the quotient stays within -1 and 1 and the
      // sample within about 11468, well inside 16 bits.
      samples.push_back(static_cast<std::int16_t>(std::lround(value / 3.6 * envelope * 0.35 * 32767)));
    }
  }
  return encode_wav(samples, rate);
}

}  // namespace orlek::sample
