// Runs one game-file verification over a folder and prints what it found and how long it took.
//
//   verify_bench FOLDER EXPECTED.json
//
// EXPECTED.json holds the expected list as the page sends it (an array of IntegrityFile records).
#include <chrono>
#include <cstdio>

#include "core/event_sink.hpp"
#include "document_file.hpp"
#include "game/integrity_file.hpp"
#include "game/verification.hpp"

int main(int argc, char** argv) {
  using namespace orlek;
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_bench FOLDER EXPECTED.json\n");
    return 2;
  }
  auto expected = bench::read_document_or_exit<std::vector<game::IntegrityFile>>(argv[2]);

  core::NullEventSink events;
  auto started = std::chrono::steady_clock::now();
  game::VerificationResult result =
      game::smart_verify_game_integrity({argv[1], "bench", std::move(expected), {}, false, std::nullopt}, events);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("{\"seconds\": %.3f, \"is_valid\": %s, \"mismatched\": %zu, \"missing\": %zu, \"stray\": %zu}\n", seconds,
              result.is_valid ? "true" : "false", result.mismatched.size(), result.missing.size(),
              result.forbidden.size());
  return 0;
}
