// What the benchmark drivers share: a JSON document read from a file with the record rules, or the
// driver's end with the reader's text.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/record.hpp"
#include "mapped_file.hpp"

namespace orlek::bench {

template <class T>
T read_document_or_exit(const char* path) {
  MappedFile file(path);
  auto document = core::decode_document<T>(file.text());
  if (!document) {
    std::fprintf(stderr, "%s: %s\n", path, document.error().c_str());
    std::exit(2);
  }
  return std::move(*document);
}

}  // namespace orlek::bench
