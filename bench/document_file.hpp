// What the benchmark drivers share: a JSON document read from a file with the record rules, or the
// driver's end with the reader's text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/record.hpp"

namespace orlek::bench {

template <class T>
T read_document_or_exit(const char* path) {
  // Read whole into a string of the file's size, as the page's arguments arrive in one piece.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)), '\0');
  file.seekg(0);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  auto document = core::decode_document<T>(text);
  if (!document) {
    std::fprintf(stderr, "%s: %s\n", path, document.error().c_str());
    std::exit(2);
  }
  return std::move(*document);
}

}  // namespace orlek::bench
