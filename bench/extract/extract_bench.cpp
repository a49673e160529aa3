// Driver of the extraction benchmark: extract_zip of one archive into one folder, as the command runs
// it, counting the progress events instead of delivering them.
//   extract_bench ARCHIVE OUTPUT
#include <atomic>
#include <cstdio>

#include "game/extract.hpp"

namespace {

class CountingSink final : public orlek::core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override { ++count; }
  std::atomic<unsigned long> count{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: extract_bench ARCHIVE OUTPUT\n");
    return 2;
  }
  CountingSink events;
  auto result = orlek::game::extract_zip(events, argv[1], argv[2]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%lu progress events\n", events.count.load());
  return 0;
}
