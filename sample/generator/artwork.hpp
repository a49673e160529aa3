// The sample community's appearance, drawn and composed by code so that nothing is downloaded: the
// main view's background (a night city skyline), the carousel's three thumbnails and a short music
// loop (a quiet chord progression, 16-bit PCM WAV).
#pragma once

#include <string>

namespace orlek::sample {

std::string background_png(int width, int height);
// `index` 0, 1 or 2: three different cards, 320 × 180.
std::string thumbnail_png(int index);
std::string music_wav();

}  // namespace orlek::sample
