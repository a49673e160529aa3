// A ZIP writer for the sample content that gives the same bytes for the same files: entries in name
// order, one fixed time stamp, no extra fields, names flagged UTF-8 when they are not plain ASCII.
#pragma once

#include <string>
#include <vector>

namespace orlek::sample {

enum class ZipCompression { stored, deflate };

class ZipArchive {
 public:
  void add(std::string name, std::string content, ZipCompression compression);
  // The whole archive.
  [[nodiscard]] std::string bytes() const;

 private:
  struct Entry {
    std::string name;
    std::string content;
    ZipCompression compression;
  };
  std::vector<Entry> entries_;
};

}  // namespace orlek::sample
