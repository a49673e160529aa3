// A stand-in for a program that the launcher starts and leaves running (the file manager): it writes
// its arguments, one per line, to "{its own path}.args" and ends. The file appears whole, by a rename,
// so a test that waits for it never reads half of it.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string record = std::string(argv[0]) + ".args";
  const std::string partial = record + ".part";
  {
    std::ofstream out(partial, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  return std::rename(partial.c_str(), record.c_str()) == 0 ? 0 : 1;
}
