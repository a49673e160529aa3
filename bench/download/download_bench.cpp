// Driver of the download benchmark: one run of download_game_files, as the command runs it, counting
// its events instead of delivering them.
//
//   download_bench INSTALL_PATH BASE_URL FILES.json
//
// FILES.json holds the list as the page sends it (an array of IntegrityFile records). Exits 1 with the
// command's error text when a file failed.
#include <atomic>
#include <cstdio>

#include "core/event_sink.hpp"
#include "core/http.hpp"
#include "document_file.hpp"
#include "game/download.hpp"

namespace {

class CountingSink final : public orlek::core::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json&) override {
    if (name == "download-progress") ++progress;
  }
  std::atomic<unsigned long> progress{0};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orlek;
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench INSTALL_PATH BASE_URL FILES.json\n");
    return 2;
  }
  auto files = bench::read_document_or_exit<std::vector<game::IntegrityFile>>(argv[3]);
  CountingSink events;
  // A client of its own, as the application makes one at its start.
  auto result = game::download_game_files({argv[1], argv[2], std::move(files)}, events, core::HttpClient::create());
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%lu progress events\n", events.progress.load());
  return 0;
}
