// orlek-sample-generator SOURCE OUTPUT CONTENT_SERVER_URL SAMP_DLL_SIZE
//
// Writes the sample community's content server into OUTPUT (see sample_content.hpp). The build runs it
// whenever a source below sample/ or one of the two settings changes.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "sample_content.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SOURCE OUTPUT CONTENT_SERVER_URL SAMP_DLL_SIZE\n", argv[0]);
    return 2;
  }
  orlek::sample::GeneratorOptions options{.source = argv[1], .output = argv[2], .content_server_url = argv[3]};
  const std::string_view size = argv[4];
  if (std::from_chars(size.data(), size.data() + size.size(), options.samp_dll_size).ec != std::errc{}) {
    std::fprintf(stderr, "SAMP_DLL_SIZE must be a number of bytes, not '%s'\n", argv[4]);
    return 2;
  }
  if (auto generated = orlek::sample::generate_sample(options); !generated) {
    std::fprintf(stderr, "sample content: %s\n", generated.error().c_str());
    return 1;
  }
  return 0;
}
