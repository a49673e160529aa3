// Commands that look after a game folder as a whole: the scan of which expected files are present, and
// the check of one file against its digest and size. The removal of a whole folder lives in
// folder_deletion.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/integrity_file.hpp"

namespace orlek::game {

// An expected file is critical when its path contains one of these.
inline constexpr std::array<std::string_view, 3> critical_game_files = {"gta_sa.exe", "omp-launcher.exe",
                                                                        "data/gta3.img"};

// The scan of a game folder, as a free object (keys in alphabetical order): status "not_installed",
// "incomplete_installation", "repair_needed" or "installed", message, files_exist, files_found,
// total_expected, missing_critical, completion_percentage; or status "folder_not_exists" without the
// percentage when nothing is at `install_path`. Only existence is tested; the scan never fails.
nlohmann::json reset_game_state_and_scan_folder(const std::string& install_path,
                                                const std::vector<IntegrityFile>& expected_files);

// The check of one file (a free object): isValid, file_path, expected_hash, actual_hash (upper-case
// hexadecimal), expected_size, actual_size, size_valid (an expected size of 0 is not compared),
// hash_valid (byte for byte), details; or isValid false with "File does not exist". Fails with
// "Không thể đọc metadata: ", "Không thể mở file: " or "Không thể đọc file: " and the system's text.
std::expected<nlohmann::json, std::string> verify_file_integrity(const std::string& file_path,
                                                                 const std::string& expected_hash,
                                                                 std::uint64_t expected_size);

}  // namespace orlek::game
