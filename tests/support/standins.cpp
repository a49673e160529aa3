/*
 * Locates programs relative to the running executable, so the working directory does not matter.
 */
#include "support/standins.hpp"

namespace orlek::test {

std::filesystem::path standin(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "standins" / name;
}

}  // namespace orlek::test
