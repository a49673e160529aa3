// Stands in for the game: a process that runs under the name of the file it was started from (copied
// to "gta_sa.exe" by the tests) until a file "stop-game" appears in its working folder, or 60 seconds
// have passed.
#include <chrono>
#include <filesystem>
#include <thread>

int main() {
  for (int tick = 0; tick < 3000; ++tick) {
    std::error_code error;
    if (std::filesystem::exists("stop-game", error)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
