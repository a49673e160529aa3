// Hidden staging entries beside a target: ".{target name}{suffix}", a file or a folder that is filled
// first and takes the target's place only when it is complete.
//
// The owner of an entry holds an advisory lock (flock) on it for as long as it works on it. A killed
// run leaves its entry behind, unlocked; the next writer of the same target takes that name over and
// starts afresh. Only while another live writer holds the name does a writer fall back to a name of
// its own (".{target name}.{random}{suffix}"), which nobody takes over: reclaim_staging_files_in
// removes such leftovers, and those of targets that are never written again.
//
// The names are private to the launcher: what lies under one is never written through. A symbolic link
// there is removed, and so is the name of a file with a second link (a hard link to a file elsewhere),
// before a file of the writer's own is made under it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/unique_fd.hpp"

namespace orlek::files {

// An entry and the descriptor whose lock marks it as in use; the lock goes with the descriptor.
struct StagingEntry {
  std::filesystem::path path;
  UniqueFd fd;
};

// An empty staging file beside `target` inside an open folder, open for writing and for reading (a
// check of what was written), and locked; `target` and the answer's path are relative to `folder`
// (AT_FDCWD for paths as they are). A leftover of an earlier run under the same name is taken over and
// emptied; the failure is the system's text. A caller that reached the folder without following links
// (files/beneath.hpp) works on it with the *at calls from here on, so nothing swapped in on the way
// later changes where the file lies.
std::expected<StagingEntry, std::string> open_staging_file_in(int folder, const std::filesystem::path& target,
                                                              std::string_view suffix = ".part");

// An empty file without a name in the open folder `folder`, open for writing and reading (O_TMPFILE):
// it leaves nothing behind when its writer fails or is killed, and it takes no entry in the folder
// until it is named. None where the system cannot make one (a file system without unnamed files, no
// /proc to name it through); such a caller stages under a name (open_staging_file_in).
std::optional<UniqueFd> open_unnamed_file_in(int folder);

// Gives the unnamed file `file` (open_unnamed_file_in) the name `target` in `folder`, in one step,
// replacing what is there (not a folder). A free name is taken at once; a taken one is replaced through
// a hidden name of the file's own, renamed over it. The failure is the system's error.
std::error_code name_unnamed_file(int file, int folder, const std::filesystem::path& target);

// An empty staging folder beside `target`, open and locked. A leftover of an earlier run under the same
// name is removed with everything in it first (a leftover that holds a mount stays, and the new folder
// takes a name of its own); the failure is the system's text.
std::expected<StagingEntry, std::string> create_staging_folder(const std::filesystem::path& target,
                                                               std::string_view suffix = ".part");

// What became of the folder that a swap replaced.
struct FolderSwap {
  // The old folder could not be removed once it was out of the way (it stays under a hidden name that
  // the next swap of the same target takes over); the system's text.
  std::optional<std::string> old_folder_left;
};

// Why a swap left everything as it was.
struct FolderSwapFailure {
  // A file system is mounted on the old folder or on a folder inside it (the folder named here): the
  // old folder would have to be removed with it, and a removal never empties a mounted disk.
  std::optional<std::filesystem::path> mount;
  // The system's text.
  std::string message;
};

// Puts the folder `staged` (beside `target`) in the place of `target`: the old folder, when there is
// one, is renamed aside to ".{target name}.old" first, then `staged` is renamed in, then the old folder
// is removed (never across a mount, files/folder_tree.hpp). An old folder that holds a mount is refused
// before anything changes. When `staged` cannot be renamed in, the old folder is renamed back; a
// reader therefore always finds the old folder or the new one whole.
std::expected<FolderSwap, FolderSwapFailure> swap_in_folder(const std::filesystem::path& staged,
                                                            const std::filesystem::path& target);

// ".{target name}{suffix}" beside the target.
std::filesystem::path staging_name(const std::filesystem::path& target, std::string_view suffix);

// True for a file name of the form the staging files have: hidden, and ending in ".part" after at least
// one character of the target's name.
bool is_staging_file_name(std::string_view name);

// Removes the staging files directly in `folder` that no live writer holds: regular files with a
// staging name and no second link, each removed while its lock is held here, so a writer that opens
// the name meanwhile sees it change hands and takes another. Nothing else is touched, and a failure only
// leaves a file where it is.
void reclaim_staging_files_in(const std::filesystem::path& folder);

// The same in each folder below `root` that holds one of the files `relative` ("/"-separated paths
// from outside, files/beneath.hpp), each folder once and reached without following a link; a folder
// that is missing or lies behind a link is passed over.
void reclaim_staging_files_beside(const std::filesystem::path& root, std::span<const std::string> relative);

// The same in `folder` and in every folder below it, links not followed. Staging folders are not
// entered: what is extracted into them is content, whatever its names.
void reclaim_staging_files_below(const std::filesystem::path& folder);

}  // namespace orlek::files
