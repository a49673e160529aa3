// Small fixtures shared by the mod tests: a scratch folder, whole-file reads and writes, whitelist
// entries, a catalog builder and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "mods/catalog.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods::testing {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("orlek-mods-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const std::string& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Names of everything directly inside a folder, sorted.
inline std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline ModWhitelist whitelist_entry(std::string mod_id, std::string file_name, std::uint64_t size = 1024,
                                    std::string hash = "ABC") {
  ModWhitelist entry;
  entry.mod_id = std::move(mod_id);
  entry.file_path = file_name;
  entry.file_name = std::move(file_name);
  entry.file_size = size;
  entry.file_hash = std::move(hash);
  entry.mod_type = "auto_detected";
  entry.installed_at = "2026-12-16T08:40:35+00:00";
  entry.source = "server_catalog";
  entry.metadata = nullptr;
  return entry;
}

inline ServerModCatalog catalog_of(std::vector<std::pair<std::string, std::vector<ModFileInfo>>> mods) {
  ServerModCatalog catalog;
  catalog.version = "1";
  for (auto& [id, files] : mods) catalog.mods[id] = ServerModCatalogItem{id + " name", "1.0", std::move(files)};
  return catalog;
}

// Collects what the logging facade would write while it lives.
class LogCapture {
 public:
  struct Line {
    core::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    core::log::set_output([this](core::log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard held(mutex_);
      lines_.push_back({level, std::string(target), std::string(message)});
    });
  }
  ~LogCapture() { core::log::set_output(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard held(mutex_);
    return lines_;
  }
  [[nodiscard]] std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) out.push_back(line.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace orlek::mods::testing
