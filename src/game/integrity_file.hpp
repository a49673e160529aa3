// One expected game file, as the page sends lists of them to the game commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace orlek::game {

struct IntegrityFile {
  // Relative to the game folder, "/" as separator ("data/gta3.img").
  std::string path;
  // Expected SHA-256 as 64 hexadecimal characters; compared without regard to letter case.
  std::string hash;
  std::uint64_t size = 0;
  // The integrity data's flag for the files that matter most; absent when not given.
  std::optional<bool> critical;

  bool operator==(const IntegrityFile&) const = default;
};

constexpr auto describe(std::type_identity<IntegrityFile>) {
  return core::record("IntegrityFile", core::field("path", &IntegrityFile::path),
                      core::field("hash", &IntegrityFile::hash), core::field("size", &IntegrityFile::size),
                      core::field("critical", &IntegrityFile::critical));
}

}  // namespace orlek::game
