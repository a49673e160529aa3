// One expected game file, as the page sends lists of them to the game commands.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "platform/process_table.hpp"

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

// The processes of a snapshot whose name contains `name` (case-sensitive; an empty text matches every
// process), lazily, in the table's order. The caller refreshes the snapshot right before searching.
inline auto find_process_by_name(const platform::ProcessTable& table, std::string_view name) {
  return table.processes | std::views::filter([name](const platform::ProcessInfo& process) {
           return process.name.find(name) != std::string::npos;
         });
}

}  // namespace orlek::game
