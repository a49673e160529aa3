/*
 * Brings ZIP packages from a URL onto the disk and checks what arrived. Each download is held in
 * memory up to a size cap, opened as an archive and unpacked entry by entry, under rules that
 * depend on the kind of package. The two game-folder packages share one fetch routine and are
 * judged by the executable they leave behind. The client package has the digest of its archive
 * checked during the transfer and is then judged by a list of required file names. Settings, HTTP
 * client and limits all come in through the PackageEnvironment, and failures come back as text.
 */
#include "game/packages.hpp"

#include <algorithm>
#include <system_error>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/overloaded.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/transfer.hpp"
#include "files/file_sha256.hpp"
#include "game/client_failure.hpp"
#include "game/entry_file.hpp"
#include "game/extract.hpp"
#include "game/zip_reader.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::target_main;

// A floor against a truncated or bogus launcher; exactly 1,000,000 bytes still passes.
constexpr std::uint64_t omp_launcher_min_size = 1'000'000;

// A package held whole in memory, or the failure of its transfer.
std::expected<std::string, core::TransferFailure> fetch_package_bytes(const core::HttpClient& client,
                                                                      const core::HttpRequest& request, std::size_t cap,
                                                                      const std::optional<std::string>& digest) {
  // The checks and the sink are locals that the download works on by address, so they must stay
  // alive until it returns.
  core::StatusCheck status;
  core::Sha256Check sha256(digest);
  core::MemorySink body(cap);
  auto received = core::download(client, request, body, {&status, &sha256});
  if (!received) return std::unexpected(std::move(received.error()));
  return body.take();
}

// The texts of one package's download: `send` before "Server trả về lỗi" and `read` before the failure
// of the body.
struct PackageTexts {
  std::string send;
  std::string status;
  std::string read;
};

// The prefix tells how far the transfer got: a refused status has its own, a transport failure
// before the response takes the send text, and everything later takes the read text.
std::string package_failure_text(const core::TransferFailure& failure, const PackageTexts& texts) {
  const auto read_failure = [&] { return texts.read + core::describe(failure); };
  // The remaining failure types are named one by one instead of caught by a generic case, so a new
  // type in the variant needs a decision here before the code compiles.
  return std::visit(
      core::Overloaded{
          [&](const core::StatusRefused& refused) { return texts.status + core::status_line_text(refused.status); },
          [&](const core::TransportFailed& transport) {
            return transport.before_response() ? texts.send + transport.error.message : read_failure();
          },
          [&](const core::OneOf<core::BodyOverrun, core::DigestMismatch, core::SizeMismatch, core::SinkFailed,
                                core::TransferStopped> auto&) { return read_failure(); },
      },
      failure);
}

// Entry names of a package use "\" as a separator as well as "/".
std::string with_forward_slashes(std::string name) {
  std::ranges::replace(name, '\\', '/');
  return name;
}

// A client package ignores folder entries, refuses ".." anywhere in a name and logs what it skips.
// A game-folder package handles folder entries and skips silently.
enum class PackageKind { game_folder, client };

// Writes the entries of a package into `folder`, by the rules of its kind.
std::expected<void, std::string> unpack_package(ZipReader& reader, const fs::path& folder, PackageKind kind,
                                                std::uint64_t unpacked_size_cap) {
  const bool client = kind == PackageKind::client;
  const auto skip_unsafe = [&](const std::string& stored) {
    if (client) core::log::line(Level::warn, target_main, "Bỏ qua file có path không an toàn: ", stored);
  };
  // Running total of the sizes the archive declares, kept across all entries so that many small
  // files meet the same cap as one large file.
  std::uint64_t unpacked = 0;
  for (std::size_t index = 0; index < reader.entry_count(); ++index) {
    // Each pass takes exactly one entry from the reader, so a continue further down drops that
    // entry and the loop moves on to the next.
    auto entry = reader.next_entry();
    if (!entry) {
      return std::unexpected(client ? "Không thể đọc entry zip: " + entry.error()
                                    : "Không thể đọc entry " + std::to_string(index) + " trong ZIP: " + entry.error());
    }
    const std::string& stored = entry->name;
    // Separators are unified before the path check, so "..\x" is judged as "../x". The stored name
    // is kept unchanged for messages.
    std::string name = with_forward_slashes(stored);
    bool is_folder = name.ends_with('/');
    if (client && is_folder) continue;
    // Absolute names, drive prefixes and ".." are never joined to the folder; the client package also
    // refuses ".." inside a component.
    if (!core::is_safe_relative_path(name) || (client && name.find("..") != std::string::npos)) {
      skip_unsafe(stored);
      continue;
    }
    while (name.ends_with('/')) name.pop_back();
    fs::path output = folder / name;
    if (is_folder) {
      // Its folder is made only as the parent of a file.
      const std::size_t slash = name.rfind('/');
      // With its trailing slash removed, "data/maps/" becomes "data/maps", and only "data" is
      // created. A top-level "data/" has no slash left and passes an empty string.
      auto made = create_entry_folder(folder, slash == std::string::npos ? std::string() : name.substr(0, slash));
      // A path that runs through a link only loses this entry; any other failure ends the whole
      // unpacking.
      if (!made && !made.error().through_link) {
        return std::unexpected("Không thể tạo thư mục " + output.parent_path().string() + ": " + made.error().message);
      }
      if (!made) skip_unsafe(stored);
      continue;
    }
    // The sum stops at the largest value instead of wrapping. With 5 bytes counted, an entry
    // declaring UINT64_MAX would otherwise bring the total to 4 and slip under the cap.
    unpacked = entry->declared_size > UINT64_MAX - unpacked ? UINT64_MAX : unpacked + entry->declared_size;
    // Tested before writing, so the entry that crosses the cap is not written. Entries unpacked
    // earlier stay on disk.
    if (unpacked > unpacked_size_cap) {
      return std::unexpected("Tổng kích thước giải nén của gói vượt quá giới hạn: " + std::to_string(unpacked) +
                             " bytes (max: " + std::to_string(unpacked_size_cap) + " bytes)");
    }
    auto written = write_entry_file(reader, folder, name);
    if (written) continue;
    const EntryWriteError& failure = written.error();
    // The parent and create stages are answered inside the switch, where continue goes on with the
    // next entry of the loop. Only a content failure breaks out, to the text below that differs by
    // kind.
    switch (failure.stage) {
      case EntryWriteError::Stage::parent:
        if (failure.through_link) {
          skip_unsafe(stored);
          continue;
        }
        return std::unexpected("Không thể tạo thư mục " + output.parent_path().string() + ": " + failure.message);
      case EntryWriteError::Stage::create:
        return std::unexpected("Không thể tạo file " + output.string() + ": " + failure.message);
      case EntryWriteError::Stage::content:
        break;
    }
    return std::unexpected((client ? "Không thể ghi file " + output.string() : "Không thể extract file " + stored) +
                           ": " + failure.message);
  }
  return {};
}

// Fetches a package for the game folder and unpacks every entry into it. `archive_name` names the
// package in the download failure ("gta_sa.zip").
std::expected<void, std::string> fetch_into_game_folder(const fs::path& game_folder, const std::string& url,
                                                        std::string_view archive_name,
                                                        const PackageEnvironment& environment) {
  const PackageTiming& timing = environment.timing;
  const core::HttpClientResult& client = environment.http;
  // A client that could not be built is reported only here, when a download is really needed; a
  // launch with every file in place never gets this far.
  if (!client) return std::unexpected(std::string(client_not_built_text) + client.error());
  core::log::line(Level::info, target_main, "Đang tải ", archive_name, " từ ", url);
  // No total time limit is set, unlike for the client package; a low-speed limit built from
  // stall_limit is given instead. The digest is nullopt because these archives have no expected
  // value, so the callers check the unpacked file.
  auto bytes = fetch_package_bytes(*client,
                                   {.url = url,
                                    .connect_timeout = timing.connect_timeout,
                                    .low_speed = core::LowSpeedLimit{1, timing.stall_limit},
                                    .receive_buffer = core::large_body_receive_buffer},
                                   timing.package_size_cap, std::nullopt);
  if (!bytes) {
    return std::unexpected(
        package_failure_text(bytes.error(), {.send = "Không thể download " + std::string(archive_name) + ": ",
                                             .status = "Server trả về lỗi: ",
                                             .read = "Không thể đọc ZIP content: "}));
  }
  auto reader = ZipReader::open_bytes(std::move(*bytes), max_zip_entries);
  if (!reader) return std::unexpected("Không thể mở file ZIP: " + reader.error().message);
  return unpack_package(*reader, game_folder, PackageKind::game_folder, timing.unpacked_size_cap);
}

}  // namespace

// Goes beyond unpacking: it succeeds only if the executable on disk has the configured digest. The
// caller in the launch compares the digest again, as it does for a file that was there from the
// start.
std::expected<void, std::string> fetch_gta_sa_package(const fs::path& game_folder,
                                                      const std::optional<std::string>& url,
                                                      const PackageEnvironment& environment) {
  const core::Settings& settings = environment.settings;
  // The configured address is used only when the caller gave no URL.
  auto fetched =
      fetch_into_game_folder(game_folder, url.value_or(settings.default_gta_sa_package_url), "gta_sa.zip", environment);
  if (!fetched) return fetched;
  fs::path executable = game_folder / "gta_sa.exe";
  std::error_code error;
  if (!fs::exists(executable, error)) return std::unexpected(std::string("File gta_sa.exe không có trong ZIP file"));
  auto digest = files::compute_file_sha256(executable);
  if (!digest) return std::unexpected("Không thể tính hash cho file vừa extract: " + digest.error());
  if (!core::equals_ignoring_ascii_case(*digest, settings.gta_sa_exe_digest)) {
    // Removes the wrong executable, so the next launch finds it missing and fetches it again. A
    // failed removal is ignored, because the digest error is returned either way.
    fs::remove(executable, error);
    return std::unexpected("File gta_sa.exe extract có hash sai: " + *digest + " != " + settings.gta_sa_exe_digest);
  }
  (void)fs::status(executable, error);
  if (error) return std::unexpected("Không thể đọc metadata: " + core::os_error_text(error));
  core::log::line(Level::info, target_main, "gta_sa.exe đã được tải và kiểm tra");
  return {};
}

// Tests only that the launcher exists and reaches the minimum size. Comparing its digest is left
// to ensure_executable in the launch.
std::expected<void, std::string> fetch_omp_launcher_package(const fs::path& game_folder,
                                                            const std::optional<std::string>& url,
                                                            const PackageEnvironment& environment) {
  auto fetched =
      fetch_into_game_folder(game_folder, url.value_or(environment.settings.default_omp_launcher_package_url),
                             "omp_launcher.zip", environment);
  if (!fetched) return fetched;
  fs::path launcher = game_folder / "omp-launcher.exe";
  std::error_code error;
  if (!fs::exists(launcher, error))
    return std::unexpected(std::string("File omp-launcher.exe không có trong ZIP file"));
  std::uintmax_t size = fs::file_size(launcher, error);
  if (error) return std::unexpected("Không thể đọc metadata: " + core::os_error_text(error));
  if (size < omp_launcher_min_size) return std::unexpected(std::string("File omp-launcher.exe quá nhỏ, có thể bị lỗi"));
  core::log::line(Level::info, target_main, "omp-launcher.exe đã được tải (", size, " bytes)");
  return {};
}

// Only computes the path; the folder may not exist yet. An empty local data folder is refused, as
// joining to it would give a path relative to the current folder.
std::expected<fs::path, std::string> mp_open_launcher_dir(const platform::Environment& environment) {
  fs::path local = platform::local_app_data_folder(environment);
  if (local.empty()) return std::unexpected(std::string("Không thể lấy đường dẫn LOCALAPPDATA"));
  return local / "mp.open.launcher";
}

// Searches subfolders too and compares the bare file name exactly, including letter case. An error
// while opening or advancing the walk ends it, and the name then counts as not found.
bool folder_contains_file_named(const fs::path& folder, std::string_view name) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  for (fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
    // Kept apart from the walk's own error, so one entry whose status can't be read is passed over
    // without ending the search.
    std::error_code status_error;
    auto status = walk->symlink_status(status_error);
    // Links are not followed for the match, so a link with the right name doesn't count as the
    // file.
    if (status_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
    if (walk->path().filename() == name) return true;
  }
  return false;
}

// May be called on every launch: when all required files are found it returns without touching the
// network. If even one is missing, the whole package is downloaded and unpacked.
std::expected<void, std::string> ensure_mp_open_launcher(const std::string& url,
                                                         const PackageEnvironment& environment) {
  auto folder = mp_open_launcher_dir(environment.environment);
  if (!folder) return std::unexpected(folder.error());
  // Run both before the download and after unpacking, and it searches the disk again each time, so
  // the second answer reflects what was written.
  auto missing_files = [&] {
    std::vector<std::string_view> missing;
    for (std::string_view file : mp_open_launcher_files) {
      if (!folder_contains_file_named(*folder, file)) missing.push_back(file);
    }
    return missing;
  };
  std::error_code error;
  if (fs::exists(*folder, error)) {
    if (missing_files().empty()) return {};
  } else {
    fs::create_directories(*folder, error);
    if (error) return std::unexpected("Không thể tạo folder mp.open.launcher: " + core::os_error_text(error));
  }

  const PackageTiming& timing = environment.timing;
  const std::string& expected_digest = environment.settings.mp_open_launcher_zip_digest;
  const core::HttpClientResult& client = environment.http;
  if (!client) return std::unexpected(std::string(client_not_built_text) + client.error());
  core::log::line(Level::info, target_main, "Đang tải mp.open.launcher.zip từ ", url);
  // One limit serves both as connection time and as total time. Passing the expected digest makes
  // a wrong archive fail here, before anything is unpacked.
  auto bytes = fetch_package_bytes(*client,
                                   {.url = url,
                                    .connect_timeout = timing.client_package_time_limit,
                                    .total_timeout = timing.client_package_time_limit,
                                    .receive_buffer = core::large_body_receive_buffer},
                                   timing.package_size_cap, expected_digest);
  if (!bytes) {
    const core::TransferFailure& failure = bytes.error();
    // Picked out before the general texts, which would report it as a read failure, so that the
    // message can show both digests.
    if (const auto* mismatch = std::get_if<core::DigestMismatch>(&failure)) {
      return std::unexpected("File mp.open.launcher.zip có hash không đúng. Expected: " + expected_digest +
                             ", Got: " + mismatch->actual);
    }
    return std::unexpected(
        package_failure_text(failure, {.send = "Không thể download mp.open.launcher.zip: ",
                                       .status = "Server trả về lỗi khi download mp.open.launcher.zip: ",
                                       .read = "Không thể đọc dữ liệu zip: "}));
  }
  auto reader = ZipReader::open_bytes(std::move(*bytes), max_zip_entries);
  if (!reader) return std::unexpected("Không thể đọc file zip: " + reader.error().message);
  if (auto unpacked = unpack_package(*reader, *folder, PackageKind::client, timing.unpacked_size_cap); !unpacked) {
    return unpacked;
  }

  // Unpacking can succeed although entries were skipped, so success is claimed only after the
  // required names have been found.
  auto still_missing = missing_files();
  if (!still_missing.empty()) {
    std::string list;
    // Quotes each name and puts a comma before all but the first: two names give ["a.dll",
    // "b.dll"] in the message.
    for (std::string_view file : still_missing) list += (list.empty() ? "\"" : ", \"") + std::string(file) + "\"";
    return std::unexpected("Vẫn thiếu các file sau khi extract: [" + list + "]");
  }
  core::log::line(Level::info, target_main, "mp.open.launcher đã được cài đặt vào ", folder->string());
  return {};
}

// Reports the same success text when the files were already present and nothing was downloaded.
std::expected<std::string, std::string> install_mp_open_launcher(const std::optional<std::string>& github_url,
                                                                 const PackageEnvironment& environment) {
  auto installed =
      ensure_mp_open_launcher(github_url.value_or(environment.settings.default_mp_open_launcher_url), environment);
  if (!installed) return std::unexpected(installed.error());
  return std::string("mp.open.launcher installed successfully!");
}

// Only looks, creating and downloading nothing. It tests each required name directly inside the
// folder, without searching subfolders. The one error it returns is a missing local data folder.
std::expected<MpOpenLauncherStatus, std::string> check_mp_open_launcher_status(
    const platform::Environment& environment) {
  auto folder = mp_open_launcher_dir(environment);
  if (!folder) return std::unexpected(folder.error());
  MpOpenLauncherStatus status;
  std::error_code error;
  if (!fs::exists(*folder, error)) {
    // Without the folder every required name is listed as missing, and this early return leaves
    // the other fields at their initial values.
    status.missing_files.assign(mp_open_launcher_files.begin(), mp_open_launcher_files.end());
    status.message = "mp.open.launcher folder không tồn tại";
    return status;
  }
  status.folder_exists = true;
  for (std::string_view file : mp_open_launcher_files) {
    (fs::exists(*folder / file, error) ? status.existing_files : status.missing_files).emplace_back(file);
  }
  // Derived from the list filled just above, so it must stay after the loop.
  status.installed = status.missing_files.empty();
  status.message = status.installed ? "mp.open.launcher đã cài đặt đầy đủ"
                                    : "Thiếu " + std::to_string(status.missing_files.size()) + " file(s)";
  return status;
}

}  // namespace orlek::game
