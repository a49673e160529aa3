// The stand-in programs of tests/standins/, which the build puts in standins/ beside the test programs.
#pragma once

#include <filesystem>
#include <string>

namespace orlek::test {

// Where the stand-in `name` was built; it may be missing when the stand-ins were not built.
std::filesystem::path standin(const std::string& name);

}  // namespace orlek::test
