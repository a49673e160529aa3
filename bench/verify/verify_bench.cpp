// Runs one game-file verification over a folder and prints what it found and how long it took.
//
//   verify_bench FOLDER EXPECTED.json
//
// EXPECTED.json holds the expected list as the page sends it (an array of IntegrityFile records).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/event_sink.hpp"
#include "core/record.hpp"
#include "game/integrity_file.hpp"
#include "game/verification.hpp"

int main(int argc, char** argv) {
  using namespace orlek;
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_bench FOLDER EXPECTED.json\n");
    return 2;
  }
  std::ifstream list_file(argv[2], std::ios::binary);
  std::string list_text(std::istreambuf_iterator<char>(list_file), {});
  auto expected = core::decode_document<std::vector<game::IntegrityFile>>(list_text);
  if (!expected) {
    std::fprintf(stderr, "expected list: %s\n", expected.error().c_str());
    return 2;
  }

  core::NullEventSink events;
  auto started = std::chrono::steady_clock::now();
  game::VerificationResult result =
      game::smart_verify_game_integrity({argv[1], "bench", std::move(*expected), {}, false, std::nullopt}, events);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("{\"seconds\": %.3f, \"is_valid\": %s, \"mismatched\": %zu, \"missing\": %zu, \"stray\": %zu}\n",
              seconds, result.is_valid ? "true" : "false", result.mismatched.size(), result.missing.size(),
              result.forbidden.size());
  return 0;
}
