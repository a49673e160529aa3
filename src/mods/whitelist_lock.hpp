// The lock of one game folder's mod whitelist.
//
// Every read-change-write of `mod-whitelist.json` holds it from the load to the write, so that
// commands running at once (the downloads of one mod's files, a scan, an uninstall, the start-up scan)
// never drop each other's entries, nor do two launcher processes working on one folder. Plain reads
// need no lock: the file is always replaced whole. Walks, digests and deletions happen before it is
// taken, so that a verification waiting to save its cache never waits for them.
//
//   auto held = mods::WhitelistLock::hold(install_path);
//   if (!held) return std::unexpected("Không thể ghi mod whitelist: " + held.error());
//   auto entries = mods::load_mod_whitelist(held->folder());
//   ... change entries ...
//   mods::save_mod_whitelist(*held, entries);
//
// The lock is the game folder's files::FolderLock: not recursive, and shared by every file of the
// folder that is changed under it (the integrity cache too). While holding it, use the whitelist
// functions that take the held lock, never those that take it themselves (`upsert_whitelist_entry(folder,
// …)`). Every spelling of one folder ("/g", "/g/", "/g/./", a link to it) shares one lock. Hold it only
// for file work, never across a network wait. The wait for it is bounded (files::folder_lock_wait).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "files/disk.hpp"
#include "files/folder_lock.hpp"

namespace orlek::mods {

class WhitelistLock {
 public:
  // Waits up to `wait` until no other holder of this folder's lock remains, in this process or
  // another; after that the reason (files::FolderLock::hold), which each command words as its own
  // failure to write the whitelist. The writes and the removal made under the lock go through `disk`.
  [[nodiscard]] static std::expected<WhitelistLock, std::string> hold(
      const std::filesystem::path& game_folder, std::chrono::milliseconds wait = files::folder_lock_wait,
      files::Disk& disk = files::system_disk());

  // The folder as the caller gave it.
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // What writes or removes the whitelist while the lock is held.
  [[nodiscard]] files::Disk& disk() const { return *disk_; }

 private:
  WhitelistLock(std::filesystem::path folder, files::FolderLock lock, files::Disk& disk)
      : folder_(std::move(folder)), lock_(std::move(lock)), disk_(&disk) {}

  std::filesystem::path folder_;
  files::FolderLock lock_;
  files::Disk* disk_;
};

}  // namespace orlek::mods
