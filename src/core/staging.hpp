// Hidden staging entries beside a target: ".{target name}{suffix}", a file or a folder that is filled
// first and takes the target's place only when it is complete.
//
// The owner of an entry holds an advisory lock (flock) on it for as long as it works on it. A killed
// run leaves its entry behind, unlocked; the next writer of the same target takes that name over and
// starts afresh, so leftovers never pile up. Only while another live writer holds the name does a
// writer fall back to a name of its own (".{target name}.{random}{suffix}").
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/unique_fd.hpp"

namespace orlek::core {

// An entry and the descriptor whose lock marks it as in use; the lock goes with the descriptor.
struct StagingEntry {
  std::filesystem::path path;
  UniqueFd fd;
};

// An empty staging file beside `target` inside an open folder, open for writing and locked; `target`
// and the answer's path are relative to `folder` (AT_FDCWD for paths as they are). A leftover of an
// earlier run under the same name is truncated; the failure is the system's text. A caller that
// reached the folder without following links (core/beneath.hpp) works on it with the *at calls from
// here on, so nothing swapped in on the way later changes where the file lies.
std::expected<StagingEntry, std::string> open_staging_file_in(int folder, const std::filesystem::path& target,
                                                              std::string_view suffix = ".part");

// An empty staging folder beside `target`, open and locked. A leftover of an earlier run under the same
// name is removed with everything in it first; the failure is the system's text.
std::expected<StagingEntry, std::string> create_staging_folder(const std::filesystem::path& target,
                                                               std::string_view suffix = ".part");

// What became of the folder that a swap replaced.
struct FolderSwap {
  // The old folder could not be removed once it was out of the way (it stays under a hidden name that
  // the next swap of the same target takes over); the system's text.
  std::optional<std::string> old_folder_left;
};

// Puts the folder `staged` (beside `target`) in the place of `target`: the old folder, when there is
// one, is renamed aside to ".{target name}.old" first, then `staged` is renamed in, then the old folder
// is removed. When `staged` cannot be renamed in, the old folder is renamed back and the failure is the
// system's text; a reader therefore always finds the old folder or the new one whole.
std::expected<FolderSwap, std::string> swap_in_folder(const std::filesystem::path& staged,
                                                      const std::filesystem::path& target);

// ".{target name}{suffix}" beside the target.
std::filesystem::path staging_name(const std::filesystem::path& target, std::string_view suffix);

}  // namespace orlek::core
