#include "game/folder_deletion.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/path_within.hpp"
#include "core/utf8_text.hpp"
#include "files/file_errors.hpp"
#include "files/mount_root.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::target_main;
using MountRootTest = std::function<bool(const fs::path&)>;

constexpr int delete_attempts = 3;

std::error_code other_file_system() { return {EXDEV, std::system_category()}; }

// What one call works with, defaults filled in.
struct Deletion {
  files::Disk& disk;
  const MountRootTest& is_mount_root;
  const core::Clock& clock;
  std::chrono::milliseconds retry_pause;

  [[nodiscard]] std::string seconds_now() const {
    auto since_epoch = clock.now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  }
};

// The file name for a new name; `fallback` when there is none or it is not valid UTF-8.
std::string own_name(const fs::path& path, const char* fallback) {
  std::string name = path.filename().string();
  return name.empty() || !core::is_valid_utf8(name) ? fallback : name;
}

// A file that refuses deletion is tried three times; one that refuses for lack of permission is moved
// out of the way under a new name instead. A file that stays is passed over.
void delete_file_with_retries(const fs::path& file, const Deletion& deletion) {
  for (int attempt = 1; attempt <= delete_attempts; ++attempt) {
    std::error_code failed = deletion.disk.remove_file(file);
    if (!failed) return;
    if (files::is_access_denied(failed.value())) {
      fs::path renamed = file.parent_path() / (own_name(file, "file") + "_" + deletion.seconds_now());
      if (!deletion.disk.rename(file, renamed)) return;
    }
    std::this_thread::sleep_for(deletion.retry_pause);
  }
  core::log::line(Level::warn, target_main, "⚠️ Bỏ qua file không xóa được: ", file.string());
}

std::error_code delete_entry_by_entry(const fs::path& path, const Deletion& deletion, std::optional<dev_t> device) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) return error;
  if (fs::is_regular_file(status) || fs::is_symlink(status)) return deletion.disk.remove_file(path);
  if (!fs::is_directory(status)) return {};  // neither a file nor a folder: nothing to do
  // A folder, not a link: its metadata is its own.
  auto metadata = files::file_metadata(path);
  if (!metadata) return metadata.error();
  if ((device && metadata->st_dev != *device) || deletion.is_mount_root(path)) return other_file_system();

  // The listing is taken whole first, so that a file renamed in place is not met again.
  std::vector<fs::path> entries;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
    entries.push_back(entry->path());
  }
  if (error) return error;
  for (const fs::path& entry : entries) {
    const fs::file_status entry_status = fs::symlink_status(entry, error);
    if (error) return error;
    if (fs::is_directory(entry_status)) {
      if (auto failed = delete_entry_by_entry(entry, deletion, metadata->st_dev)) return failed;
    } else {
      delete_file_with_retries(entry, deletion);
    }
  }
  return deletion.disk.remove_empty_folder(path);
}

// The operating system's own folders: neither they nor anything inside them is a game folder.
constexpr std::array<std::string_view, 12> system_trees = {"/bin",   "/boot",   "/dev",  "/etc",  "/lib", "/lib32",
                                                           "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr"};
// Folders that hold other programs' or users' data: a game folder may lie inside them, but deleting one
// of them whole would take that data with it.
constexpr std::array<std::string_view, 13> shared_folders = {"/home",    "/media",   "/mnt",      "/opt", "/root",
                                                             "/run",     "/srv",     "/tmp",      "/var", "/var/tmp",
                                                             "/var/lib", "/var/log", "/var/cache"};
// The Windows folders of the Wine prefix, which the prefix needs to run any program at all.
constexpr std::array<std::string_view, 6> wine_shared_folders = {
    "drive_c",       "drive_c/Program Files", "drive_c/Program Files (x86)",
    "drive_c/users", "drive_c/ProgramData",   "dosdevices"};

bool is_system_folder(const fs::path& resolved, const platform::Environment& environment) {
  for (std::string_view tree : system_trees) {
    if (core::is_within(fs::path(tree), resolved)) return true;
  }
  for (std::string_view folder : shared_folders) {
    if (resolved == fs::path(folder)) return true;
  }
  std::error_code error;
  fs::path prefix = fs::weakly_canonical(platform::wine_prefix(environment), error);
  if (error) return false;
  if (core::is_within(prefix / "drive_c/windows", resolved) || resolved == prefix) return true;
  for (std::string_view folder : wine_shared_folders) {
    if (resolved == prefix / folder) return true;
  }
  return false;
}

std::string without_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The path the strategies work on: its folders resolved, so that the checks below see where it really
// lies, and its last component kept as it is (a link is removed as a link) unless that is "." or "..".
fs::path working_path(const fs::path& target) {
  std::error_code error;
  std::string last = target.filename().string();
  fs::path resolved = last.empty() || last == "." || last == ".."
                          ? fs::weakly_canonical(target, error)
                          : fs::weakly_canonical(target.parent_path(), error) / last;
  resolved = resolved.lexically_normal();
  if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
  return resolved;
}

// The refusal of a path that must never be deleted, checked before anything is.
std::optional<std::string> deletion_refusal(const std::string& install_path, const fs::path& target,
                                            const FolderDeletionServices& services,
                                            const MountRootTest& is_mount_root) {
  if (install_path.empty() || install_path.find('\0') != std::string::npos) {
    return "Đường dẫn thư mục game không hợp lệ";
  }
  if (!target.is_absolute()) return "Đường dẫn thư mục game phải là đường dẫn tuyệt đối: " + install_path;
  fs::path resolved = working_path(target);
  if (resolved == resolved.root_path() || is_mount_root(resolved)) {
    return "Không thể xóa thư mục gốc của ổ đĩa: " + install_path;
  }
  std::error_code error;
  fs::path home = fs::weakly_canonical(platform::home_folder(services.environment), error);
  if (core::is_within(resolved, home)) return "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + install_path;
  if (is_system_folder(resolved, services.environment)) return "Không thể xóa thư mục hệ thống: " + install_path;
  return std::nullopt;
}

std::expected<void, std::string> as_result(const std::error_code& error) {
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

// Runs `work` with the services' defaults filled in.
template <class Work>
auto with_deletion(const FolderDeletionServices& services, Work&& work) {
  MountRootTest is_mount_root = services.is_mount_root ? services.is_mount_root : MountRootTest(files::is_mount_root);
  core::SystemClock system_clock;
  Deletion deletion{services.disk.get(), is_mount_root, services.clock != nullptr ? *services.clock : system_clock,
                    services.retry_pause};
  return work(deletion);
}

}  // namespace

std::expected<void, std::string> delete_path_manually(const fs::path& path, const FolderDeletionServices& services) {
  return with_deletion(services, [&](const Deletion& deletion) {
    return as_result(delete_entry_by_entry(path, deletion, std::nullopt));
  });
}

std::expected<std::string, std::string> delete_game_folder(const std::string& install_path,
                                                           const FolderDeletionServices& services) {
  return with_deletion(services, [&](const Deletion& deletion) -> std::expected<std::string, std::string> {
    if (auto refusal = deletion_refusal(install_path, without_trailing_separators(install_path), services,
                                        deletion.is_mount_root)) {
      core::log::line(Level::error, target_main, *refusal);
      return std::unexpected(*refusal);
    }
    const fs::path target = working_path(without_trailing_separators(install_path));
    core::log::line(Level::info, target_main, "🗑️ Bắt đầu xóa thư mục game: ", install_path);
    std::error_code error;
    if (!fs::exists(target, error)) {
      core::log::line(Level::error, target_main, "❌ Thư mục game không tồn tại: ", install_path);
      return std::unexpected(std::string("Thư mục game không tồn tại"));
    }
    if (!fs::is_directory(target, error)) {
      core::log::line(Level::error, target_main, "❌ Đường dẫn không phải là thư mục: ", install_path);
      return std::unexpected(std::string("Đường dẫn không phải là thư mục"));
    }

    bool removed = false;
    if (auto first = deletion.disk.remove_tree(target); !first) {
      removed = true;
    } else {
      core::log::line(Level::warn, target_main,
                      "⚠️ Xóa toàn bộ thất bại, thử xóa từng file: ", core::os_error_text(first));
      if (auto second = delete_entry_by_entry(target, deletion, std::nullopt); !second) {
        removed = true;
      } else {
        core::log::line(
            Level::warn, target_main,
            "⚠️ Xóa từng file thất bại, thử đổi tên thư mục: ", core::os_error_text(second));
      }
    }
    if (!removed) {
      fs::path renamed =
          target.parent_path() / (own_name(target, "game_folder") + "_deleted_" + deletion.seconds_now());
      if (auto failed = deletion.disk.rename(target, renamed)) {
        core::log::line(Level::warn, target_main,
                        "⚠️ Không thể đổi tên thư mục: ", core::os_error_text(failed));
      } else if (auto left = deletion.disk.remove_tree(renamed)) {
        core::log::line(Level::warn, target_main,
                        "⚠️ Không thể xóa thư mục đã đổi tên: ", core::os_error_text(left));
      } else {
        removed = true;
      }
      if (!removed) {
        core::log::line(Level::error, target_main,
                        "❌ Không thể xóa thư mục game bằng bất kỳ phương pháp nào: ", install_path);
        return std::unexpected(std::string("Không thể xóa thư mục game bằng bất kỳ phương pháp nào"));
      }
    }
    if (fs::exists(fs::symlink_status(target, error))) {
      core::log::line(Level::error, target_main, "❌ Thư mục vẫn còn tồn tại sau khi xóa: ", install_path);
      return std::unexpected(std::string("Không thể xóa hoàn toàn thư mục game"));
    }
    return "Đã xóa thành công thư mục game: " + install_path;
  });
}

}  // namespace orlek::game
