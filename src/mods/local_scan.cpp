/*
 * Compares a game folder with its whitelist and the server catalog and builds an inventory from
 * what it finds. build_local_mod_inventory fetches the catalog, then drives one LocalScan through
 * clean-up, loading, the walk, the missing-file report, auto-detection, the whitelist write and
 * finish, in that order. The steps share the loaded whitelist, an index from path to position in
 * it, and the running counters and details. The walk and auto-detection both look files up in that
 * index, so it must be filled before them. finish comes last because it moves the collected
 * results out.
 */
#include "mods/local_scan.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/log.hpp"
#include "core/safe_path.hpp"
#include "core/utf8_text.hpp"
#include "files/file_exists.hpp"
#include "mods/file_digest.hpp"
#include "mods/launcher_files.hpp"
#include "mods/path_names.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

// Whitelist paths that are not safe inside the game folder count as absent: they are never joined.
bool keep_entry_if_file_exists(const fs::path& game_folder, const ModWhitelist& entry) {
  auto path = core::join_inside(game_folder, entry.file_path);
  return path && files::something_exists_at(*path);
}

// Every regular file below `root`, depth first in listing order, without following symbolic links
// below it. Entries and folders that cannot be read are passed over.
template <class Visit>
void walk_regular_files(const fs::path& root, Visit&& visit) {
  std::error_code error;
  fs::directory_iterator first(root, error);
  if (error) return;
  // One iterator for each folder still being listed, the deepest at the back. The nesting depth
  // costs elements of this vector and not call frames.
  std::vector<fs::directory_iterator> open;
  open.push_back(std::move(first));
  while (!open.empty()) {
    // A default-constructed iterator is the end marker, so this folder is exhausted and the walk
    // goes on in its parent.
    if (open.back() == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    // The entry is copied and the iterator advanced before a sub-folder is pushed: push_back may
    // relocate the iterators, and on the return to this folder the walk must stand on the next
    // entry.
    fs::directory_entry entry = *open.back();
    open.back().increment(error);
    if (error) {
      // A folder whose listing breaks off is marked as exhausted, which ends it at the next turn
      // of the loop. The entry copied above is still handled.
      open.back() = fs::directory_iterator();
      error.clear();
    }
    // symlink_status describes the link itself and not its target, so a link is neither a folder
    // nor a regular file below and is skipped. That also keeps a link to a parent folder from
    // sending the walk round in circles.
    fs::file_status status = entry.symlink_status(error);
    if (error) {
      error.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      fs::directory_iterator inner(entry.path(), error);
      if (!error) open.push_back(std::move(inner));
      error.clear();
    } else if (fs::is_regular_file(status)) {
      visit(entry.path());
    }
  }
}

// Executables, libraries, drivers and hidden files are no mod files.
bool is_ignored_name(const fs::path& path) {
  // Only the last component is judged: "Loader.EXE" is ignored, while a file with an ordinary name
  // inside a hidden folder is still examined. The leading dot also covers staging files of the
  // form ".{name}.part".
  std::string name = core::to_lower_ascii(core::replace_invalid_utf8(path.filename().string()));
  return name.ends_with(".exe") || name.ends_with(".dll") || name.ends_with(".sys") || name.starts_with(".");
}

// The walked path without the game folder in front, as text with "/" separators.
std::string relative_path_text(const fs::path& game_folder, const fs::path& path) {
  // For the game folder "/g" and the path "/g/cleo/a.cs" the prefix goes first, leaving
  // "/cleo/a.cs", then the leading slash, leaving "cleo/a.cs". A game folder written "/g/" gives
  // the same text. examine_file uses it as the key into the whitelist index, which matches
  // exactly.
  std::string full = path.string();
  std::string prefix = game_folder.string();
  if (!prefix.empty() && full.starts_with(prefix)) {
    full.erase(0, prefix.size());
    full.erase(0, full.find_first_not_of('/'));
  }
  std::string out = core::replace_invalid_utf8(full);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// The state of one scan, meant for a single use. The index holds positions in whitelist_ and not
// pointers, so entries may be appended to the list, but none may be removed or reordered while
// look-ups are still to come.
class LocalScan {
 public:
  LocalScan(fs::path game_folder, const core::Clock& clock) : game_folder_(std::move(game_folder)), clock_(clock) {}

  // Looked at without the lock first: most scans have nothing to drop and so take no lock here.
  void clean_up_whitelist(std::chrono::milliseconds lock_wait) {
    auto entries = load_mod_whitelist(game_folder_);
    // Each failure in the clean-up ends it with a warning and lets the scan go on. Entries of
    // vanished files that stay listed are then counted by report_missing_files.
    if (!entries) return warn_cleanup_failed(entries.error());
    const auto file_exists = [&](const ModWhitelist& entry) { return keep_entry_if_file_exists(game_folder_, entry); };
    if (std::ranges::all_of(*entries, file_exists)) return;
    auto held = WhitelistLock::hold(game_folder_, lock_wait);
    if (!held) return warn_cleanup_failed(held.error());
    // Another command may have changed the list between the first look and the lock, so what to
    // drop is decided afresh from this reading. Saving the earlier copy would undo that command's
    // change.
    entries = load_mod_whitelist(game_folder_);
    if (!entries) return warn_cleanup_failed(entries.error());
    std::vector<ModWhitelist> kept;
    for (ModWhitelist& entry : *entries) {
      if (keep_entry_if_file_exists(game_folder_, entry)) {
        kept.push_back(std::move(entry));
        continue;
      }
      core::log::lazy(core::log::Level::info, core::log::target_main,
                      [&] { return "🧹 Cleaning up whitelist: removing non-existent file " + entry.file_path; });
    }
    // Moving an entry out leaves its slot in the vector, so entries still has its full size: with
    // five read and three kept this is 2.
    std::size_t dropped = entries->size() - kept.size();
    // Zero is possible although the first look found something to drop, since another command may
    // have removed those entries or restored their files before the lock was held.
    if (dropped == 0) return;
    core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
      return "🧹 Cleaned up " + std::to_string(dropped) + " non-existent entries from whitelist";
    });
    if (auto saved = save_mod_whitelist(*held, kept); !saved) warn_cleanup_failed(saved.error());
  }

  // The walk and the digests ran without the lock, so the list is read again under it: what other
  // commands added or removed meanwhile stays as they left it, and the files this scan detected are
  // added to it. A list that cannot be read now is replaced by the scan's own. The failure is the
  // system's text or the lock's reason.
  std::expected<void, std::string> write_whitelist(std::chrono::milliseconds lock_wait) {
    // Held until the function returns, so no other holder of this lock can change the list between
    // the reading and the write.
    auto held = WhitelistLock::hold(game_folder_, lock_wait);
    if (!held) return std::unexpected(std::move(held.error()));
    if (auto current = load_mod_whitelist(game_folder_)) {
      std::unordered_set<std::string> paths;
      for (const ModWhitelist& entry : *current) paths.insert(entry.file_path);
      for (const ModWhitelist& entry : detected_) {
        // insert reports true only for a path not yet in the set. If another command whitelisted
        // the same file during the scan, its entry stays and the detected one is left out.
        if (paths.insert(entry.file_path).second) current->push_back(entry);
      }
      // finish copies whitelist_ into the inventory, so the inventory shows the merged list that
      // is written here. The positions in first_entry_by_path_ may no longer fit it, and no
      // look-up may follow.
      whitelist_ = std::move(*current);
    }
    return write_mod_whitelist_file(*held, mod_whitelist_text(whitelist_));
  }

  // Fills the index that examine_file and register_if_present search, so it has to run before
  // both. A list that cannot be read counts as empty, and each file examined in the walk is then
  // reported as unknown.
  void load_whitelist() {
    whitelist_ = load_mod_whitelist(game_folder_).value_or(std::vector<ModWhitelist>{});
    for (std::size_t index = 0; index < whitelist_.size(); ++index) index_entry(index);
  }

  // The walk of the game folder already reaches "mods/a.asi", and the later walk of "mods" yields
  // the same path text, so the second insert fails and the file is not counted twice. The separate
  // walks still matter where such a sub-folder is a symbolic link: the first walk passes the link
  // over, and the one that starts at it goes in.
  void walk_scan_folders() {
    std::set<std::string> examined;
    for (std::string_view folder : mod_scan_folders) {
      fs::path root = folder.empty() ? game_folder_ : game_folder_ / folder;
      if (!files::something_exists_at(root)) continue;
      walk_regular_files(root, [&](const fs::path& path) {
        if (!examined.insert(path.string()).second || is_ignored_name(path)) return;
        examine_file(path);
      });
    }
  }

  // Runs before auto_detect, so it sees only entries that came from the stored list. After a
  // successful clean-up it finds just the files that disappeared since.
  void report_missing_files() {
    for (const ModWhitelist& entry : whitelist_) {
      if (keep_entry_if_file_exists(game_folder_, entry)) continue;
      ++result_.missing_files;
      result_.details.push_back({.file_path = entry.file_path,
                                 .file_type = "missing",
                                 .mod_id = entry.mod_id,
                                 .reason = "File không tồn tại",
                                 .suggestion = "Cần tải lại hoặc gỡ bỏ mod"});
    }
  }

  void auto_detect(const ServerModCatalog& catalog) {
    for (const auto& [catalog_id, mod] : catalog.mods) {
      for (const ModFileInfo& file : mod.files) register_if_present(catalog_id, file);
    }
  }

  // Moves installed_ and result_ out, so nothing may use the scan afterwards. The duration is
  // measured with the steady clock, which changes of the system time do not affect, and cut to
  // whole milliseconds: 1234.9 ms becomes 1234. The dates come from clock_ instead, read once so
  // that scan_date and last_scan agree.
  LocalModInventory finish(const std::string& game_path, std::chrono::steady_clock::time_point started) {
    auto elapsed = std::chrono::steady_clock::now() - started;
    result_.scan_duration =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    std::string now = now_text();
    result_.scan_date = now;
    return LocalModInventory{.version = std::string(inventory_version),
                             .last_scan = now,
                             .game_path = game_path,
                             .installed_mods = std::move(installed_),
                             .mod_whitelist = whitelist_,
                             .scan_results = std::move(result_)};
  }

 private:
  static void warn_cleanup_failed(const std::string& error) {
    core::log::lazy(core::log::Level::warn, core::log::target_main,
                    [&] { return "Failed to cleanup mod whitelist: " + error; });
  }

  [[nodiscard]] std::string now_text() const { return core::rfc3339_utc(clock_.now()); }

  // Sorts a walked file by its whitelist entry. Without one it is recorded as unknown and never
  // hashed; with one it is checked by size and digest and added to the installed mods.
  void examine_file(const fs::path& path) {
    ++result_.total_files;
    std::string relative = relative_path_text(game_folder_, path);
    auto found = first_entry_by_path_.find(relative);
    if (found == first_entry_by_path_.end()) {
      ++result_.unknown_files;
      result_.details.push_back({.file_path = relative,
                                 .file_type = unknown_file_type_by_extension(path.filename().string()),
                                 .mod_id = std::nullopt,
                                 .reason = "File không có trong whitelist",
                                 .suggestion = "Có thể là mod chưa được đăng ký"});
      return;
    }
    // The pointer stays valid through this method because nothing is appended to whitelist_ during
    // the walk.
    const ModWhitelist* entry = &whitelist_[found->second];
    ++result_.mod_files;
    std::error_code size_error;
    std::uintmax_t size = fs::file_size(path, size_error);
    // When the size cannot be read, size_valid is false; the digest is attempted all the same.
    bool size_valid = !size_error && size == entry->file_size;
    bool hash_valid = false;
    if (auto digest = sha256_file_buffered(path); !digest) {
      core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
        return "SECURITY: Cannot calculate hash for file: " + path.string() + " - " + digest.error();
      });
    } else {
      hash_valid = core::equals_ignoring_ascii_case(*digest, entry->file_hash);
      if (!hash_valid) {
        core::log::lazy(core::log::Level::warn, core::log::target_main,
                        [&] { return "SECURITY: Hash mismatch for file: " + path.string(); });
      }
    }
    // The digest alone decides the status. A file that could not be read keeps hash_valid false
    // and so counts as corrupted, just like a mismatch, while a differing size shows only in
    // size_valid.
    if (!hash_valid) ++result_.corrupted_files;
    std::string checked = now_text();
    installed_.push_back(installed_info(
        *entry, std::nullopt, hash_valid ? "active" : "corrupted", checked,
        {.file_exists = true, .hash_valid = hash_valid, .size_valid = size_valid, .last_check = checked}));
    result_.details.push_back({.file_path = relative,
                               .file_type = "mod",
                               .mod_id = entry->mod_id,
                               .reason = std::nullopt,
                               .suggestion = std::nullopt});
  }

  // Adds one catalog file to the whitelist, the detected entries and the installed mods, provided
  // that it is present, is not a launcher file and has no entry yet.
  void register_if_present(const std::string& catalog_id, const ModFileInfo& file) {
    if (is_launcher_file(file.path)) return;
    auto path = core::join_inside(game_folder_, file.path);
    if (!path || !files::something_exists_at(*path)) return;
    // This also settles a file that two catalog mods name: the first one visited enters the path
    // into the index below, and the second stops here.
    if (first_entry_by_path_.contains(file.path)) return;
    std::error_code size_error;
    std::uintmax_t size = fs::file_size(*path, size_error);
    // A file that vanishes after the existence test gives an error here and is not registered.
    if (size_error) return;

    std::string now = now_text();
    ModWhitelist entry{.mod_id = catalog_id,
                       .file_name = last_name_component(file.path).value_or(""),
                       .file_path = file.path,
                       .file_size = size,
                       .file_hash = file.hash,
                       .mod_type = "auto_detected",
                       .installed_at = now,
                       .source = "server_catalog",
                       .metadata = nullptr};
    // The entry must be in whitelist_ before index_entry runs, because that reads the path back
    // from the given position. The copy in detected_ is what write_whitelist later merges into the
    // freshly read list.
    whitelist_.push_back(entry);
    detected_.push_back(entry);
    index_entry(whitelist_.size() - 1);
    installed_.push_back(
        installed_info(entry, catalog_id, "active", now,
                       {.file_exists = true, .hash_valid = true, .size_valid = true, .last_check = now}));
    ++result_.mod_files;
    result_.details.push_back({.file_path = file.path,
                               .file_type = "auto_detected",
                               .mod_id = catalog_id,
                               .reason = "Tự động phát hiện từ server catalog",
                               .suggestion = std::nullopt});
  }

  // Walked files and catalog files are matched by path with the first entry that has it, so one look-up
  // per file keeps the scan linear in the size of the whitelist.
  void index_entry(std::size_t index) { first_entry_by_path_.emplace(whitelist_[index].file_path, index); }

  // catalog_id is set only for auto-detected files; a file found in the walk passes nullopt, even
  // when the catalog lists it too.
  static InstalledModInfo installed_info(const ModWhitelist& entry, std::optional<std::string> catalog_id,
                                         std::string status, std::string last_verified,
                                         ModVerificationStatus verification) {
    return InstalledModInfo{.mod_id = entry.mod_id,
                            .catalog_id = std::move(catalog_id),
                            .file_name = entry.file_name,
                            .file_path = entry.file_path,
                            .file_size = entry.file_size,
                            .file_hash = entry.file_hash,
                            .mod_type = entry.mod_type,
                            .status = std::move(status),
                            .installed_at = entry.installed_at,
                            .last_verified = std::move(last_verified),
                            .source = entry.source,
                            .metadata = entry.metadata,
                            .verification_status = std::move(verification)};
  }

  fs::path game_folder_;
  // Not owned. The clock must outlive the scan, which holds for the default argument of
  // build_local_mod_inventory too: that temporary lives until the call is complete.
  const core::Clock& clock_;
  std::vector<ModWhitelist> whitelist_;
  // The entries that auto-detection added to whitelist_.
  std::vector<ModWhitelist> detected_;
  // file_path -> index in whitelist_ of the first entry with that path.
  std::unordered_map<std::string, std::size_t> first_entry_by_path_;
  std::vector<InstalledModInfo> installed_;
  ModScanResult result_;
};

}  // namespace

std::string unknown_file_type_by_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // "Cheat.CS" has its last dot at 5 and gives "cs", a cleo_script. ".asi" has it at 0 and counts
  // as having no extension, and "name." leaves an empty extension that matches none of the kinds
  // below.
  if (dot == std::string_view::npos || dot == 0) return "unknown";
  std::string_view extension = file_name.substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return "unknown";
  std::string lower = core::to_lower_ascii(extension);
  if (lower == "cleo" || lower == "cs") return "cleo_script";
  if (lower == "asi") return "asi_plugin";
  if (lower == "dff") return "vehicle_model";
  if (lower == "txd") return "texture_file";
  if (lower == "wav" || lower == "mp3") return "audio_file";
  if (lower == "sf") return "sound_file";
  return "unknown";
}

std::expected<LocalModInventory, std::string> build_local_mod_inventory(
    const std::string& game_path, const core::Settings& settings, const core::HttpClientResult& http,
    ServerCatalogCache& cache, const CatalogFetchTiming& timing, const core::Clock& clock,
    std::chrono::milliseconds lock_wait) {
  // Taken before the catalog is fetched, so scan_duration includes the network wait.
  auto started = std::chrono::steady_clock::now();
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Starting mod scan for: " + game_path; });
  // Fetched before the lock is taken: no network wait under the whitelist lock.
  auto catalog = fetch_and_cache_server_catalog(settings, http, cache, timing);

  fs::path game_folder(game_path);
  LocalScan scan(game_folder, clock);
  scan.clean_up_whitelist(lock_wait);
  scan.load_whitelist();
  scan.walk_scan_folders();
  scan.report_missing_files();
  if (catalog) {
    scan.auto_detect(*catalog);
  } else {
    // A missing catalog costs only the auto-detection. The files already checked against the
    // whitelist are still written and answered.
    core::log::warn("Failed to load server catalog for auto-detection");
  }
  if (auto written = scan.write_whitelist(lock_wait); !written) {
    return std::unexpected("Không thể lưu whitelist: " + written.error());
  }
  LocalModInventory inventory = scan.finish(game_path, started);

  // The whitelist is already on disk at this point, and a failure here does not take that write
  // back.
  if (auto written = write_mod_inventory(game_folder, inventory); !written) {
    return std::unexpected(std::move(written.error()));
  }
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
    return "Mod scan completed in " + std::to_string(inventory.scan_results.scan_duration) +
           "ms: " + std::to_string(inventory.scan_results.mod_files) + " mods found";
  });
  return inventory;
}

std::expected<LocalModInventory, std::string> scan_local_mods(const std::string& game_path,
                                                              const core::Settings& settings,
                                                              const core::HttpClientResult& http) {
  return build_local_mod_inventory(game_path, settings, http);
}

}  // namespace orlek::mods
