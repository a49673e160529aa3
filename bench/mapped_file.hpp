// A file's bytes mapped into memory, the way the drivers and the reference programs of bench/ read
// their input files.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orlek::bench {

// A file's bytes mapped read-only into memory. In the launcher the page's arguments already stand in
// memory when a command's arguments are decoded; a driver that copied its input file into the heap
// first would time a copy, page by page, that is no part of the work measured.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      std::fprintf(stderr, "%s: cannot be read\n", path);
      std::exit(2);
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
      void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "%s: cannot be mapped\n", path);
        std::exit(2);
      }
      data_ = static_cast<const char*>(mapped);
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] std::string_view text() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orlek::bench
