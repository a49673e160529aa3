#include "mods/whitelist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/utf8_text.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "mods/path_names.hpp"
#include "core/staged_file.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

constexpr const char* read_failure = "Không thể đọc mod whitelist: ";
constexpr const char* parse_failure = "Không thể parse mod whitelist: ";
constexpr const char* write_failure = "Không thể ghi mod whitelist: ";
constexpr const char* delete_failure = "Không thể xóa whitelist rỗng: ";
constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";

bool something_exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::last_os_error_text());
  std::string content;
  char buffer[16 * 1024];
  while (true) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::last_os_error_text());
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::expected<void, std::string> write_entries(const WhitelistLock& held, const std::vector<ModWhitelist>& entries) {
  if (auto written = write_mod_whitelist_file(held, mod_whitelist_text(entries)); !written) {
    return std::unexpected(write_failure + written.error());
  }
  return {};
}

}  // namespace

fs::path whitelist_file_path(const fs::path& game_folder) { return game_folder / whitelist_file_name; }

std::expected<std::vector<ModWhitelist>, std::string> load_mod_whitelist(const fs::path& game_folder) {
  fs::path path = whitelist_file_path(game_folder);
  if (!something_exists_at(path)) return std::vector<ModWhitelist>{};
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(read_failure + text.error());
  if (!core::is_valid_utf8(*text)) return std::unexpected(std::string(read_failure) + not_utf8_text);
  auto entries = core::decode_document<std::vector<ModWhitelist>>(*text);
  if (!entries) return std::unexpected(parse_failure + entries.error());
  return std::move(*entries);
}

std::expected<void, std::string> save_mod_whitelist(const WhitelistLock& held, const std::vector<ModWhitelist>& entries) {
  if (!entries.empty()) return write_entries(held, entries);
  fs::path path = whitelist_file_path(held.folder());
  if (!something_exists_at(path)) return {};
  // unlink, unlike remove(), refuses a folder standing at the file's name.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(delete_failure + core::last_os_error_text());
  return {};
}

std::expected<void, std::string> upsert_whitelist_entry(const fs::path& game_folder, const ModWhitelist& entry) {
  auto held = WhitelistLock::hold(game_folder);
  return upsert_whitelist_entry(held, entry);
}

std::expected<void, std::string> upsert_whitelist_entry(const WhitelistLock& held, const ModWhitelist& entry) {
  auto entries = load_mod_whitelist(held.folder());
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto same_mod = std::ranges::find(*entries, entry.mod_id, &ModWhitelist::mod_id);
  if (same_mod != entries->end()) *same_mod = entry;
  else entries->push_back(entry);
  return write_entries(held, *entries);
}

std::string mod_whitelist_text(const std::vector<ModWhitelist>& entries) {
  return core::to_pretty_text(core::to_json(entries));
}

std::expected<void, std::string> write_mod_whitelist_file(const WhitelistLock& held, std::string_view text) {
  return core::replace_file_content(whitelist_file_path(held.folder()), text);
}

}  // namespace orlek::mods
