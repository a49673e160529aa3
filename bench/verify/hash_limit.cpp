// The limit that game-file verification is measured against: the SHA-256 of every file of a list,
// computed in this one process by eight threads with OpenSSL, each reading 1 MiB at a time into its
// own buffer. Nothing else is done (no metadata beyond the open, no cache, no walk), so no verification
// of the same files can be faster on the same machine.
//
//   hash_limit LIST
//
// LIST holds one path a line. Prints each digest with its path (the runner sends them to /dev/null),
// then a summary line on standard error; exits 1 when a file could not be read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "mapped_file.hpp"

namespace {

constexpr std::size_t threads = 8;
constexpr std::size_t read_size = 1024 * 1024;

// The digest of one file as lower-case hexadecimal; empty when it cannot be read.
std::string digest_of(const char* path, unsigned char* buffer, EVP_MD_CTX* context, std::uint64_t& bytes) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  bool failed = false;
  while (true) {
    ssize_t got = ::read(fd, buffer, read_size);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    bytes += static_cast<std::uint64_t>(got);
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failed) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hash_limit LIST\n");
    return 2;
  }
  // The list is read the way the verification driver reads its expected list: mapped, not copied.
  const orlek::bench::MappedFile list(argv[1]);
  std::vector<std::string_view> paths;
  for (std::string_view rest = list.text(); !rest.empty();) {
    std::size_t end = std::min(rest.find('\n'), rest.size());
    if (end > 0) paths.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }

  std::vector<std::string> digests(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(read_size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::uint64_t bytes = 0;
    std::string path;  // the name with its terminating NUL, for open()
    for (std::size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      path.assign(paths[i]);
      digests[i] = digest_of(path.c_str(), buffer.get(), context.get(), bytes);
      if (digests[i].empty()) failed = true;
    }
    total_bytes += bytes;
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
  }

  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::printf("%s  %.*s\n", digests[i].c_str(), static_cast<int>(paths[i].size()), paths[i].data());
  }
  std::fprintf(stderr, "%zu files, %llu bytes\n", paths.size(), static_cast<unsigned long long>(total_bytes.load()));
  return failed ? 1 : 0;
}
