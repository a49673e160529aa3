// The page's direct file commands: existence tests, deletion (with retries, or once), the protected-file
// list and a file's SHA-256.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "files/disk.hpp"

namespace orlek::main {

struct DeleteRetryTiming {
  // The pause after failed attempt n is first_pause × 2^(n-1): 100 ms, then 200 ms.
  std::chrono::milliseconds first_pause{100};
};

// Removes what is at `path` (a folder with everything below it; a link itself), in up to three
// attempts. Nothing there is success. A folder's removal never leaves its file system: a file system
// mounted below it stops the removal (EXDEV) and keeps its files. After three failures: "Cannot delete
// {path} after 3 attempts. Last error: {error}. Please close any programs that might be using this
// file and try again."
std::expected<void, std::string> delete_file_if_exists(const std::string& path, const DeleteRetryTiming& timing = {},
                                                       files::Disk& disk = files::system_disk());

// Removes the file (or link) at `path` once; nothing there is success. A file that stays, and a
// folder, which is never removed, fail with "Cannot delete file {path}: {error}".
std::expected<void, std::string> force_delete_file(const std::string& path, files::Disk& disk = files::system_disk());

// Files that the repair flow must never delete: "gtaweap3.ttf" and "gtaweap3.ttf.bak".
std::vector<std::string> get_protected_file_list();

// Following links: true for a folder (check_folder_exists) or a regular file (check_file_exists).
bool check_folder_exists(const std::string& path);
bool check_file_exists(const std::string& path);

// The file's SHA-256 in lower-case hexadecimal, or the system's text.
std::expected<std::string, std::string> hash_file_sha256(const std::string& path);

}  // namespace orlek::main
