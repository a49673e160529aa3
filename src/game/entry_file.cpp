/*
 * Writes one archive entry beneath a root folder, or creates the folder it names. The path is
 * split into parent and leaf; EntryFolders turns the parent into a descriptor that later entries
 * reuse, and the leaf is created relative to it. The content then streams through a callback that
 * also gathers its first bytes, which decide the file mode. Failures carry the stage they happened
 * in, so that a caller can tell an entry to pass over from one that must end its run.
 */
#include "game/entry_file.hpp"

#include <sys/stat.h>

#include <string_view>

#include "core/os_error.hpp"
#include "files/beneath.hpp"
#include "files/file_errors.hpp"
#include "files/opened_file.hpp"
#include "files/unique_fd.hpp"

namespace orlek::game {
namespace {

// The literal is split because a hex escape takes every hex digit that follows, and the "E" of
// "ELF" is one.
constexpr std::string_view elf_magic =
    "\x7f"
    "ELF";
constexpr std::string_view script_magic = "#!";

bool is_runnable_content(std::string_view head) {
  return head.starts_with(elf_magic) || head.starts_with(script_magic);
}

}  // namespace

// The descriptor returned is borrowed: a later call may evict its folder and close it, so use it
// before opening the next one.
std::expected<int, files::BeneathFailure> EntryFolders::open(std::string_view relative) {
  if (!root_folder_) {
    auto root = files::open_root_folder(root_, true);
    if (!root) return std::unexpected(root.error());
    root_folder_ = std::move(*root);
  }
  while (relative.ends_with('/')) relative.remove_suffix(1);
  // With trailing slashes gone, "a/b/" and "a/b" share one key, and both "" and "/" mean the root.
  if (relative.empty()) return root_folder_.get();
  const std::string key(relative);
  if (auto kept = folders_.find(key); kept != folders_.end()) return kept->second.get();
  auto folder = files::open_folder_beneath(root_folder_.get(), relative, true);
  if (!folder) return std::unexpected(folder.error());
  // Evicting before the insertion keeps the new folder from being the one closed. The victim is
  // whichever the map lists first, not the oldest; a folder needed again is simply reopened.
  if (folders_.size() >= kept_folders) folders_.erase(folders_.begin());
  return folders_.emplace(key, std::move(*folder)).first->second.get();
}

std::expected<void, EntryWriteError> create_entry_folder(EntryFolders& folders, std::string_view relative) {
  auto folder = folders.open(relative);
  if (!folder) {
    return std::unexpected(EntryWriteError{EntryWriteError::Stage::parent, folder.error().through_link, false,
                                           core::os_error_text(folder.error().error)});
  }
  return {};
}

std::expected<void, EntryWriteError> create_entry_folder(const std::filesystem::path& root, std::string_view relative) {
  EntryFolders folders(root);
  return create_entry_folder(folders, relative);
}

std::expected<void, EntryWriteError> write_entry_file(EntryContentSource& reader, const std::filesystem::path& root,
                                                      std::string_view relative) {
  EntryFolders folders(root);
  return write_entry_file(reader, folders, relative);
}

std::expected<void, EntryWriteError> write_entry_file(EntryContentSource& reader, EntryFolders& folders,
                                                      std::string_view relative) {
  using Stage = EntryWriteError::Stage;
  // "a/b.txt" gives parent "a" and leaf "b.txt"; "b.txt" gives an empty parent, which opens the
  // root.
  const std::size_t slash = relative.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  auto opened = folders.open(parent);
  if (!opened) {
    return std::unexpected(
        EntryWriteError{Stage::parent, opened.error().through_link, false, core::os_error_text(opened.error().error)});
  }
  const int folder = *opened;
  // Most names are new in their folder, and a file made where nothing stands needs none of the checks
  // that replacing one does.
  auto created = files::create_new_file_in(folder, leaf, 0666);
  if (!created) {
    // Truncating the archive that is being read would destroy the entries still to come.
    if (auto archive = reader.file_identity()) {
      auto existing = files::entry_metadata(folder, leaf.c_str());
      // Device and inode together identify the file whatever path led to it. Reported as in use,
      // so that extraction skips the entry instead of failing.
      if (existing && FileIdentity{existing->st_dev, existing->st_ino} == *archive) {
        return std::unexpected(EntryWriteError{Stage::create, false, true, "the file is the archive being read"});
      }
    }
    created = files::create_file_in(folder, leaf, 0666);
  }
  if (!created) {
    return std::unexpected(EntryWriteError{Stage::create, false, files::is_sharing_violation(created.error()),
                                           core::os_error_text(created.error())});
  }
  files::UniqueFd file = std::move(*created);
  auto opened_metadata = files::descriptor_metadata(file.get());
  if (!opened_metadata) {
    return std::unexpected(EntryWriteError{Stage::create, false, false, core::os_error_text(opened_metadata.error())});
  }
  // Taken while the descriptor is open, because the clean-up closes it before comparing this
  // identity with what the name then refers to.
  const struct stat written = *opened_metadata;
  // The file that a failed entry left is removed, so that no later check takes a torn file for a whole
  // one (a verification that looks for presence only, a package's completeness check); only while the
  // name still names the file this write created.
  const auto torn = [&](std::string message) {
    file.reset();
    files::remove_if_same_file(folder, leaf.c_str(), written);
    return std::unexpected(EntryWriteError{Stage::content, false, false, std::move(message)});
  };

  std::string head;
  auto copied = reader.read_content([&](std::span<const std::byte> block) -> std::expected<void, std::string> {
    // Blocks may be shorter than the magic: after one of 1 byte, the next supplies at most 3 more,
    // so the head stops at 4 bytes.
    if (head.size() < elf_magic.size()) {
      std::size_t take = std::min(elf_magic.size() - head.size(), block.size());
      head.append(reinterpret_cast<const char*>(block.data()), take);
    }
    if (auto block_written = files::write_all(file.get(), block); !block_written) {
      return std::unexpected(core::os_error_text(block_written.error()));
    }
    return {};
  });
  if (!copied) return torn(copied.error());
  // The mode is set through the descriptor before it is closed, so it reaches the file just
  // written even if the name has changed hands.
  if (is_runnable_content(head)) {
    if (auto made = files::set_mode(file.get(), 0755); !made) return torn(core::os_error_text(made.error()));
  }
  // A close can still report a write that failed late, so its failure counts as torn content.
  if (auto closed = files::close_reporting(std::move(file)); !closed) return torn(core::os_error_text(closed.error()));
  return {};
}

}  // namespace orlek::game
