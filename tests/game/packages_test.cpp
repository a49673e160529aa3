/*
 * Serves small ZIP archives from a local HTTP peer, has the game, launcher and client packages
 * fetched, and checks both the answer and what is left on disk. The fixture points the default
 * addresses at the peer and holds the digests, size caps and time limits. A test registers its
 * answers, adjusts those values and then calls `environment()`, which gathers them for the call
 * under test. The client package has a status function besides its installer, and the two look for
 * files at different depths.
 */
#include "game/packages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/http_peer.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace orlek::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpPeer;
using test::PeerResponse;
using test::PeerStall;
using test::read_file;
using test::write_file;
using test::ZipMethod;
using test::ZipWriter;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fixture takes the expected digest from this text, so any other content under `gta_sa.exe`
// fails the check.
const std::string game_exe = "MZ the game executable";

// Entries keep the order given. That matters to tests in which unpacking stops partway, since the
// files before the stop are already on disk.
std::string zip_of(std::vector<std::pair<std::string, std::string>> files) {
  ZipWriter zip;
  for (auto& [name, content] : files) zip.add_file(name, content, ZipMethod::deflate);
  return zip.finish();
}

class PackagesTest : public ::testing::Test {
 protected:
  PackagesTest() {
    // The default addresses lead to the peer, but no answers are registered for them yet; a test
    // that relies on a default adds its own.
    settings.default_gta_sa_package_url = peer.url("/default/gta_sa.zip");
    settings.default_omp_launcher_package_url = peer.url("/default/omp-launcher.zip");
    settings.default_mp_open_launcher_url = peer.url("/default/mp.open.launcher.zip");
    settings.gta_sa_exe_digest = core::to_upper_ascii(core::sha256_hex(game_exe));
    // One name uses a backslash and the other a slash, and both must end up in the same `bin`
    // folder.
    client_package = zip_of({{"bin\\omp-client.dll", "client"}, {"bin/samp.dll", "samp"}});
    settings.mp_open_launcher_zip_digest = core::to_upper_ascii(core::sha256_hex(client_package));
    // The cap of 65,536 bytes applies to the download, so archives that compress well may unpack
    // to far more. The client package's overall limit of 500 ms is shorter than the stall limit of
    // 1 second and therefore runs out first.
    timing.package_size_cap = 64 * 1024;
    timing.stall_limit = 1s;
    timing.client_package_time_limit = 500ms;
  }

  // Call this after changing `settings` or `timing`, as the tests do. Only LOCALAPPDATA is
  // defined, which places the client folder inside the temporary folder.
  PackageEnvironment environment() {
    return {.settings = settings,
            .http = http,
            .environment = [this](std::string_view name) -> std::optional<std::string> {
              if (name == "LOCALAPPDATA") return (folder / "local").string();
              return std::nullopt;
            },
            .timing = timing};
  }
  fs::path game() const { return folder / "game"; }
  fs::path client_folder() const { return folder / "local/mp.open.launcher"; }

  HttpPeer peer;
  const core::HttpClientResult http = core::HttpClient::create();
  test::TempFolder folder;
  core::Settings settings;
  PackageTiming timing;
  // The digest in the settings belongs to this archive, so a test that builds another one has to
  // set the digest again.
  std::string client_package;
};

TEST_F(PackagesTest, GamePackageUnpacksEveryEntryAndVerifiesTheExecutable) {
  ZipWriter zip;
  zip.add_file("gta_sa.exe", game_exe, ZipMethod::deflate);
  zip.add_file("models\\gta3.img", "img", ZipMethod::stored);  // built on Windows
  zip.add_folder("data\\");
  // This entry and the next two name places outside the game folder: through the parent, from the
  // root and on a drive. They are passed over without failing the package, and the checks below
  // also rule out a copy inside the game folder under a shortened name.
  zip.add_file("../evil.txt", "evil");
  zip.add_file("/abs.txt", "abs");
  zip.add_file("C:\\drive.txt", "drive");
  peer.respond("/gta.zip", PeerResponse::file(zip.finish()));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(read_file(game() / "gta_sa.exe"), game_exe);
  EXPECT_EQ(read_file(game() / "models/gta3.img"), "img");
  EXPECT_FALSE(fs::exists(game() / "data"));  // a folder entry makes no folder of its own
  EXPECT_FALSE(fs::exists(folder / "evil.txt"));
  EXPECT_FALSE(fs::exists(game() / "abs.txt"));
  EXPECT_FALSE(fs::exists(game() / "C:"));
}

TEST_F(PackagesTest, AbsentAddressUsesTheBuildDefault) {
  peer.respond("/default/gta_sa.zip", PeerResponse::file(zip_of({{"gta_sa.exe", game_exe}})));
  ASSERT_TRUE(fetch_gta_sa_package(game(), std::nullopt, environment()).has_value());
  EXPECT_EQ(peer.requests().at(0).target, "/default/gta_sa.zip");
}

TEST_F(PackagesTest, GameExecutableWithAWrongDigestIsDeleted) {
  peer.respond("/gta.zip", PeerResponse::file(zip_of({{"gta_sa.exe", "MZ another build"}})));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_FALSE(fetched.has_value());
  // The message shows the computed digest in lower case and the expected one just as the settings
  // hold it, here in upper case.
  EXPECT_EQ(fetched.error(), "File gta_sa.exe extract có hash sai: " + core::sha256_hex("MZ another build") +
                                 " != " + settings.gta_sa_exe_digest);
  // The executable is unpacked before its digest is checked, so a rejected one has to be deleted
  // afterwards.
  EXPECT_FALSE(fs::exists(game() / "gta_sa.exe"));
}

TEST_F(PackagesTest, ExecutableInASubfolderIsNotFoundUnlessTheGameFolderHoldsOne) {
  // The entry unpacks into a `game` subfolder, while the check looks for the executable directly
  // in the game folder.
  peer.respond("/gta.zip", PeerResponse::file(zip_of({{"game/gta_sa.exe", game_exe}})));
  auto missing = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "File gta_sa.exe không có trong ZIP file");
  // The same package now succeeds, so the check accepts a fitting executable that was there before
  // and does not ask whether this package delivered it.
  write_file(game() / "gta_sa.exe", game_exe);
  EXPECT_TRUE(fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment()).has_value());
}

TEST_F(PackagesTest, GamePackageFailuresHaveTheirTexts) {
  peer.respond("/missing.zip", {.status = 404, .body = "no"});
  peer.respond("/text.zip", PeerResponse::file("not an archive"));
  peer.respond("/huge.zip", PeerResponse::file(std::string(100'000, 'z')));
  std::string refused = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/gta.zip";

  struct Case {
    std::string url;
    std::string expected_start;
  };
  // Each row fails at another stage: the response status, opening the archive, reading a body of
  // 100,000 bytes against the cap of 65,536, and connecting. Only the beginnings are compared,
  // because the connection error continues with text from the system.
  const std::vector<Case> cases = {
      {peer.url("/missing.zip"), "Server trả về lỗi: 404 Not Found"},
      {peer.url("/text.zip"), "Không thể mở file ZIP: not a ZIP archive"},
      {peer.url("/huge.zip"), "Không thể đọc ZIP content: response body exceeds 65536 bytes"},
      {refused, "Không thể download gta_sa.zip: "},
  };
  for (const Case& c : cases) {
    auto fetched = fetch_gta_sa_package(game(), c.url, environment());
    ASSERT_FALSE(fetched.has_value()) << c.url;
    EXPECT_THAT(fetched.error(), StartsWith(c.expected_start));
  }
  auto launcher = fetch_omp_launcher_package(game(), refused, environment());
  ASSERT_FALSE(launcher.has_value());
  EXPECT_THAT(launcher.error(), StartsWith("Không thể download omp_launcher.zip: "));
}

TEST_F(PackagesTest, StalledGamePackageIsGivenUp) {
  // The peer sends 10 of 1000 bytes and then stops. The response head has arrived by then, so the
  // failure is reported as one of reading the content once the stall limit of 1 second has passed.
  peer.respond("/stalled.zip", {.body = std::string(1000, 's'), .stall = PeerStall{.after_bytes = 10}});
  auto fetched = fetch_gta_sa_package(game(), peer.url("/stalled.zip"), environment());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_THAT(fetched.error(), StartsWith("Không thể đọc ZIP content: "));
  EXPECT_THAT(fetched.error(), HasSubstr("too slow"));
}

TEST_F(PackagesTest, EntryThatCannotBeWrittenEndsTheUnpacking) {
  // A folder occupies the executable's path, so the file cannot be created there, and the whole
  // fetch fails with the path in its message.
  fs::create_directories(game() / "gta_sa.exe");
  peer.respond("/gta.zip", PeerResponse::file(zip_of({{"gta_sa.exe", game_exe}})));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(),
            "Không thể tạo file " + (game() / "gta_sa.exe").string() + ": Is a directory (os error 21)");
}

TEST_F(PackagesTest, LinksAlreadyInTheTargetFolderAreNeverFollowed) {
  const fs::path elsewhere = folder / "elsewhere";
  write_file(elsewhere / "keep.dll", "not the package's");
  fs::create_directories(game());
  // Two kinds of link are prepared: a folder link that an entry would pass through, and a file
  // link at the very path an entry is written to. Both lead to a folder beside the game folder.
  fs::create_directory_symlink(elsewhere, game() / "plugins");
  fs::create_symlink(elsewhere / "keep.dll", game() / "gta_sa.exe");
  peer.respond("/gta.zip", PeerResponse::file(zip_of({{"plugins\\evil.dll", "evil"}, {"gta_sa.exe", game_exe}})));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  // The link itself gives way to a regular file, and the file it pointed to keeps its content. The
  // entry below the linked folder does not fail the package, but nothing may arrive at the other
  // end.
  EXPECT_FALSE(fs::is_symlink(game() / "gta_sa.exe"));
  EXPECT_EQ(read_file(game() / "gta_sa.exe"), game_exe);
  EXPECT_EQ(read_file(elsewhere / "keep.dll"), "not the package's");
  EXPECT_FALSE(fs::exists(elsewhere / "evil.dll"));

  fs::create_directories(client_folder());
  fs::create_directory_symlink(elsewhere, client_folder() / "bin");
  // The first entry would pass through the linked `bin` folder. The client library is therefore
  // packed a second time at the top level, so that the package can still be completed and the
  // installation succeeds.
  client_package = zip_of({{"bin/omp-client.dll", "client"}, {"samp.dll", "samp"}, {"omp-client.dll", "client"}});
  settings.mp_open_launcher_zip_digest = core::sha256_hex(client_package);
  peer.respond("/client.zip", PeerResponse::file(client_package));
  auto installed = ensure_mp_open_launcher(peer.url("/client.zip"), environment());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_FALSE(fs::exists(elsewhere / "omp-client.dll"));
  EXPECT_EQ(read_file(client_folder() / "samp.dll"), "samp");
}

TEST_F(PackagesTest, HardLinksInTheTargetFolderAreReplacedNotWrittenThrough) {
  const fs::path outside = folder / "outside";
  write_file(outside / "game.bin", "outside game file");
  write_file(outside / "samp.bin", "outside client file");
  fs::create_directories(game());
  // A hard link is a second name for the same file, so it does not show up as a link. Writing into
  // it would change the outside file too; the old name has to be removed and a new file created.
  fs::create_hard_link(outside / "game.bin", game() / "gta_sa.exe");
  peer.respond("/gta.zip", PeerResponse::file(zip_of({{"gta_sa.exe", game_exe}})));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_EQ(read_file(game() / "gta_sa.exe"), game_exe);
  EXPECT_EQ(read_file(outside / "game.bin"), "outside game file");

  fs::create_directories(client_folder());
  // The client package is unpacked with error texts of its own, so the same rule is checked for it
  // separately.
  fs::create_hard_link(outside / "samp.bin", client_folder() / "samp.dll");
  client_package = zip_of({{"samp.dll", "samp"}, {"omp-client.dll", "client"}});
  settings.mp_open_launcher_zip_digest = core::sha256_hex(client_package);
  peer.respond("/client.zip", PeerResponse::file(client_package));
  auto installed = ensure_mp_open_launcher(peer.url("/client.zip"), environment());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_file(client_folder() / "samp.dll"), "samp");
  EXPECT_EQ(read_file(outside / "samp.bin"), "outside client file");
}

// A disk that fills up inside an entry: the torn file is removed before the failure is answered, so
// neither the game executable's check nor the client package's status takes it for a whole file.
TEST_F(PackagesTest, AnEntryCutShortByAFullDiskIsRemoved) {
  // Eight million zeros compress to a few kilobytes, which passes the download cap, but they do
  // not fit into the 5 MiB file system used below. The disk therefore fills up while the entry is
  // being written, after its file was created.
  const std::string big(8'000'000, '\0');
  ZipWriter game_zip;
  game_zip.add_file("gta_sa.exe", big, ZipMethod::deflate);
  peer.respond("/gta.zip", PeerResponse::file(game_zip.finish()));
  client_package = zip_of({{"omp-client.dll", "client"}, {"samp.dll", big}});
  settings.mp_open_launcher_zip_digest = core::sha256_hex(client_package);
  peer.respond("/client.zip", PeerResponse::file(client_package));
  // Both folders must exist beforehand, since a file system can only be mounted on an existing
  // folder.
  fs::create_directories(game());
  fs::create_directories(client_folder());

  // The callback looks for the file while the small file system is in use and returns its findings
  // as text, which is compared afterwards.
  const auto game_run = test::run_with_small_tmpfs(game(), "5m", [&] {
    auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
    return std::vector<std::string>{fetched ? "fetched" : fetched.error(),
                                    fs::exists(game() / "gta_sa.exe") ? "gta_sa.exe stays" : "no gta_sa.exe"};
  });
  // Mounting needs rights that not every machine grants, so the test is skipped there and not
  // failed.
  if (!game_run.skipped.empty()) GTEST_SKIP() << "no file system can be mounted here: " << game_run.skipped;
  EXPECT_THAT(game_run.lines,
              ::testing::ElementsAre("Không thể extract file gta_sa.exe: No space left on device (os error 28)",
                                     "no gta_sa.exe"));

  // The small library comes first in the archive and fits; the large one fails. The status must
  // then report exactly one missing file, which it could not do if the torn samp.dll were still
  // there.
  const auto client_run = test::run_with_small_tmpfs(client_folder(), "5m", [&] {
    auto installed = ensure_mp_open_launcher(peer.url("/client.zip"), environment());
    auto status = check_mp_open_launcher_status(environment().environment);
    return std::vector<std::string>{installed ? "installed" : installed.error(),
                                    status && status->installed ? "installed: true" : "installed: false",
                                    status ? status->message : status.error()};
  });
  EXPECT_THAT(client_run.lines, ::testing::ElementsAre("Không thể ghi file " + (client_folder() / "samp.dll").string() +
                                                           ": No space left on device (os error 28)",
                                                       "installed: false", "Thiếu 1 file(s)"));
}

TEST_F(PackagesTest, APackageThatWouldUnpackPastItsCapIsRefused) {
  timing.unpacked_size_cap = 100'000;
  ZipWriter zip;
  zip.add_file("gta_sa.exe", game_exe, ZipMethod::deflate);
  zip.add_file("first.img", std::string(60'000, 'a'), ZipMethod::deflate);
  zip.add_file("second.img", std::string(60'000, 'b'), ZipMethod::deflate);
  peer.respond("/gta.zip", PeerResponse::file(zip.finish()));
  auto fetched = fetch_gta_sa_package(game(), peer.url("/gta.zip"), environment());
  ASSERT_FALSE(fetched.has_value());
  // The executable has 22 bytes, so the sum is 60,022 after the first image and 120,022 with the
  // second, which passes the cap of 100,000. The message gives the sum including the entry that is
  // refused.
  const std::uint64_t total = game_exe.size() + 120'000;
  EXPECT_EQ(fetched.error(), "Tổng kích thước giải nén của gói vượt quá giới hạn: " + std::to_string(total) +
                                 " bytes (max: 100000 bytes)");
  // The sum is checked entry by entry, and files already unpacked stay in place after the refusal.
  EXPECT_TRUE(fs::exists(game() / "first.img"));
  EXPECT_FALSE(fs::exists(game() / "second.img"));
}

TEST_F(PackagesTest, LauncherPackageNeedsAtLeastAMillionBytes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> error;
  };
  // The limit is inclusive: 999,999 bytes are too few and 1,000,000 are enough. An archive without
  // the launcher has an error text of its own.
  const std::vector<Case> cases = {
      {{{"omp-launcher.exe", std::string(999'999, 'l')}}, "File omp-launcher.exe quá nhỏ, có thể bị lỗi"},
      {{{"omp-launcher.exe", std::string(1'000'000, 'l')}}, std::nullopt},
      {{{"readme.txt", "no launcher"}}, "File omp-launcher.exe không có trong ZIP file"},
  };
  timing.package_size_cap = 4 * 1024 * 1024;
  for (const Case& c : cases) {
    // A folder for each case keeps the launcher unpacked in the second case from being found in
    // the third, which must report it as absent.
    test::TempFolder case_folder;
    peer.respond("/default/omp-launcher.zip", PeerResponse::file(zip_of(c.files)));
    auto fetched = fetch_omp_launcher_package(case_folder.path(), std::nullopt, environment());
    if (c.error) {
      ASSERT_FALSE(fetched.has_value());
      EXPECT_EQ(fetched.error(), *c.error);
    } else {
      EXPECT_TRUE(fetched.has_value()) << fetched.error();
    }
  }
}

TEST_F(PackagesTest, ClientPackageIsFetchedCheckedAndUnpackedWhenIncomplete) {
  peer.respond("/default/mp.open.launcher.zip", PeerResponse::file(client_package));
  auto installed = install_mp_open_launcher(std::nullopt, environment());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, "mp.open.launcher installed successfully!");
  EXPECT_EQ(read_file(client_folder() / "bin/omp-client.dll"), "client");
  EXPECT_EQ(read_file(client_folder() / "bin/samp.dll"), "samp");

  // Complete at any depth, yet the status looks only at the top level.
  auto status = check_mp_open_launcher_status(environment().environment);
  ASSERT_TRUE(status.has_value());
  // The raw string needs the delimiter `j` because the message ends in a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(core::to_text(core::to_json(*status)),
            R"j({"installed":false,"folder_exists":true,"missing_files":["omp-client.dll","samp.dll"],)j"
            R"j("existing_files":[],"message":"Thiếu 2 file(s)"})j");

  // A complete package is never fetched again, whatever address is given.
  peer.respond("/other.zip", PeerResponse::file(client_package));
  // The installer searches all depths and finds both libraries under `bin`, so it succeeds without
  // a request. The count stays at the 1 from the first installation.
  ASSERT_TRUE(install_mp_open_launcher(peer.url("/other.zip"), environment()).has_value());
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(PackagesTest, ClientPackageWithAWrongDigestWritesNothing) {
  settings.mp_open_launcher_zip_digest = std::string(64, 'a');
  peer.respond("/default/mp.open.launcher.zip", PeerResponse::file(client_package));
  auto installed = install_mp_open_launcher(std::nullopt, environment());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "File mp.open.launcher.zip có hash không đúng. Expected: " + std::string(64, 'a') +
                                   ", Got: " + core::sha256_hex(client_package));
  // `is_empty` throws for a path that does not exist, so the client folder must have been created
  // by now, but no entry may be unpacked before the digest of the whole archive matches.
  EXPECT_TRUE(fs::is_empty(client_folder()));
}

TEST_F(PackagesTest, ClientFilesThatDoNotArriveAreNamed) {
  // The second entry steps through a parent folder and is not unpacked. The third is, but its
  // upper-case name does not count as the wanted library, so only `samp.dll` is reported missing.
  client_package = zip_of({{"omp-client.dll", "client"}, {"x/../samp.dll", "samp"}, {"SAMP.DLL", "upper"}});
  settings.mp_open_launcher_zip_digest = core::sha256_hex(client_package);
  peer.respond("/default/mp.open.launcher.zip", PeerResponse::file(client_package));
  auto installed = install_mp_open_launcher(std::nullopt, environment());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), R"(Vẫn thiếu các file sau khi extract: ["samp.dll"])");
  EXPECT_EQ(read_file(client_folder() / "SAMP.DLL"), "upper");
}

TEST_F(PackagesTest, ClientPackageKeepsItsOverallTimeLimit) {
  // The head comes after 2 seconds, well past the 500 ms limit, so the download itself fails. The
  // next answer sends its head and 10 bytes in time, so the same limit strikes while the data is
  // being read and gives a different text.
  peer.respond("/slow-head.zip", {.body = client_package, .head_delay = 2s});
  peer.respond("/slow-body.zip", {.body = client_package, .stall = PeerStall{.after_bytes = 10}});
  auto slow_head = install_mp_open_launcher(peer.url("/slow-head.zip"), environment());
  ASSERT_FALSE(slow_head.has_value());
  EXPECT_THAT(slow_head.error(), StartsWith("Không thể download mp.open.launcher.zip: "));
  auto slow_body = install_mp_open_launcher(peer.url("/slow-body.zip"), environment());
  ASSERT_FALSE(slow_body.has_value());
  EXPECT_THAT(slow_body.error(), StartsWith("Không thể đọc dữ liệu zip: "));

  peer.respond("/gone.zip", {.status = 503});
  auto refused = install_mp_open_launcher(peer.url("/gone.zip"), environment());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Server trả về lỗi khi download mp.open.launcher.zip: 503 Service Unavailable");
}

TEST_F(PackagesTest, StatusReportsTheTopLevelOfTheClientFolder) {
  // A missing client folder is a valid status and not an error, with both libraries listed as
  // missing.
  auto absent = check_mp_open_launcher_status(environment().environment);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->folder_exists);
  EXPECT_EQ(absent->missing_files, (std::vector<std::string>{"omp-client.dll", "samp.dll"}));
  EXPECT_EQ(absent->message, "mp.open.launcher folder không tồn tại");

  // The folder is read anew on each call, so adding the files one by one moves the status from
  // absent to incomplete to installed. Both must lie directly in the client folder.
  write_file(client_folder() / "samp.dll", "samp");
  auto one = check_mp_open_launcher_status(environment().environment);
  EXPECT_EQ(one->existing_files, std::vector<std::string>{"samp.dll"});
  EXPECT_EQ(one->missing_files, std::vector<std::string>{"omp-client.dll"});
  EXPECT_EQ(one->message, "Thiếu 1 file(s)");

  write_file(client_folder() / "omp-client.dll", "client");
  auto complete = check_mp_open_launcher_status(environment().environment);
  EXPECT_TRUE(complete->installed);
  EXPECT_EQ(complete->message, "mp.open.launcher đã cài đặt đầy đủ");
}

TEST(FolderSearchTest, FindsFilesAtAnyDepthButNotFoldersLinksOrOtherCases) {
  test::TempFolder folder;
  write_file(folder / "a/b/c/samp.dll", "x");
  // This folder carries the name of a wanted library, and only a regular file may count.
  fs::create_directories(folder / "omp-client.dll");
  write_file(folder / "elsewhere/target.dll", "x");
  // The link leads to a regular file, yet the search must not report it.
  fs::create_symlink(folder / "elsewhere/target.dll", folder / "a/link.dll");
  EXPECT_TRUE(folder_contains_file_named(folder.path(), "samp.dll"));
  EXPECT_FALSE(folder_contains_file_named(folder.path(), "SAMP.DLL"));
  EXPECT_FALSE(folder_contains_file_named(folder.path(), "omp-client.dll"));
  EXPECT_FALSE(folder_contains_file_named(folder.path(), "link.dll"));
  // A starting folder that does not exist gives false, so callers can search before anything has
  // been installed.
  EXPECT_FALSE(folder_contains_file_named(folder / "missing", "samp.dll"));
}

}  // namespace
}  // namespace orlek::game
