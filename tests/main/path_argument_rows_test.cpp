// Every command row that takes a path refuses one holding a NUL before its body runs: the operating
// system would otherwise act on the part before the NUL.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "main/dispatcher.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

namespace fs = std::filesystem;

// Sends one call for each row, valid but for its path, so the answer can be blamed on that one
// argument. The refusal text is checked first, then the disk, because a command that had run on
// the cut path could have left its mark there.
TEST(PathArgumentRows, APathHoldingANulIsRefusedNamingTheArgument) {
  test::TempFolder folder;
  // What each path would name if it were cut at its NUL: a folder the commands could delete, hash,
  // scan, extract into or write beside.
  const fs::path victim = folder / "victim";
  // The one file in victim. Its text and the entry count of the folder are compared again after
  // each row.
  test::write_file(victim / "keep.txt", "still here");
  // The length 3 is needed: built from a plain literal, the string would end at the leading NUL
  // and add nothing. The result is the path of victim, then a NUL, then /x, so a C call that stops
  // at the NUL would see exactly victim.
  const std::string cut = victim.string() + std::string("\0/x", 3);
  // A well-formed path that is never created here. It fills the other path argument of
  // extract_zip, and its absence is checked after each row.
  const std::string whole = (folder / "elsewhere").string();
  const nlohmann::json no_files = nlohmann::json::array();

  struct Case {
    // Name the call is dispatched under; it must also appear in the refusal.
    const char* command;
    nlohmann::json arguments;  // every key valid, the path under test set below
    // Argument that receives the cut path and that the refusal has to name.
    const char* path_key;
  };
  // A command with two path arguments needs one row for each: extract_zip appears once with
  // archivePath under test and once with outputPath, the other one being whole. A new command that
  // takes a path needs its row added here by hand.
  const std::vector<Case> cases{
      {"delete_file_if_exists", {}, "path"},
      {"force_delete_file", {}, "path"},
      {"launch_game_with_omp_launcher", {{"nickname", "n"}, {"host", "127.0.0.1"}, {"port", 7777}}, "gamePath"},
      {"check_game_running", {}, "path"},
      {"check_folder_exists", {}, "path"},
      {"check_file_exists", {}, "path"},
      {"reset_game_state_and_scan_folder", {{"expectedFiles", no_files}}, "installPath"},
      {"smart_verify_game_integrity",
       {{"gameVersion", "1"},
        {"expectedFiles", no_files},
        {"forbiddenFiles", no_files},
        {"detectAllUnknownFiles", true}},
       "installPath"},
      {"clear_game_integrity_cache", {}, "installPath"},
      {"get_game_integrity_cache_info", {}, "installPath"},
      {"clear_samp_cache", {{"serverIp", "victim"}, {"serverPort", 1}}, "customCacheRoot"},
      {"create_integrity_cache_after_install", {{"gameVersion", "1"}, {"expectedFiles", no_files}}, "installPath"},
      {"download_game_files", {{"baseUrl", "http://127.0.0.1:1"}, {"filesToDownload", no_files}}, "installPath"},
      {"hash_file_sha256", {}, "path"},
      {"extract_zip", {{"outputPath", whole}}, "archivePath"},
      {"extract_zip", {{"archivePath", whole}}, "outputPath"},
      {"open_folder_in_explorer", {}, "path"},
      {"smart_cache_download",
       {{"cacheUrl", "http://127.0.0.1:1/cache.zip"}, {"serverIp", "victim"}, {"serverPort", 1}},
       "customCacheRoot"},
      {"check_samp_cache_integrity",
       {{"cacheUrl", "http://127.0.0.1:1/cache.zip"}, {"serverIp", "victim"}, {"serverPort", 1}},
       "customCacheRoot"},
      {"download_and_extract_cache",
       {{"cacheUrl", "http://127.0.0.1:1/cache.zip"}, {"serverIp", "victim"}, {"serverPort", 1}},
       "customCacheRoot"},
      {"install_mod_from_server", {{"modId", "m"}, {"modUrl", "u"}, {"modHash", "h"}}, "installPath"},
      {"uninstall_mod", {{"modId", "m"}}, "installPath"},
      {"force_uninstall_mod", {{"modId", "m"}}, "installPath"},
      {"scan_and_clean_whitelist", {}, "installPath"},
      {"verify_mod_integrity", {}, "installPath"},
      {"backup_mods_before_operation", {}, "installPath"},
      {"scan_local_mods", {}, "gamePath"},
      {"update_mod_status", {{"modId", "m"}, {"status", "s"}}, "installPath"},
      {"download_mod_file",
       {{"downloadUrl", "http://127.0.0.1:1/m"}, {"expectedHash", "A"}, {"expectedSize", 0}},
       "targetPath"},
      {"delete_game_folder", {}, "installPath"},
      {"repair_mod_integrity", {}, "installPath"},
      {"verify_file_integrity", {{"expectedHash", "A"}, {"expectedSize", 0}}, "filePath"},
  };

  // Shared by all the rows, so a single check after the loop covers them together.
  core::RecordingEventSink events;
  AppServices services{events, core::Settings{}};
  Dispatcher dispatcher(services);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path_key);
    // A row written with empty braces holds a JSON null, which is turned into an object before the
    // path key is set.
    nlohmann::json arguments = c.arguments.is_null() ? nlohmann::json::object() : c.arguments;
    arguments[c.path_key] = cut;
    auto parsed = core::json::parse(arguments.dump());
    ASSERT_TRUE(parsed) << arguments.dump();
    // A promise cannot be copied, so the reply callback holds it through a shared pointer, which
    // also keeps it alive until the answer is set.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatch(dispatcher, CommandCall{c.command, std::move(*parsed), CallerWindow{"main"},
                                     Reply([promise](Answer given) { promise->set_value(std::move(given)); })});
    // Blocks until the reply is called; a command that never answered would hang here.
    const Answer given = answer.get();
    // Stops the test when a row succeeds, since error() below may be read only from a failed
    // answer.
    ASSERT_FALSE(given.has_value()) << *given;
    // The text is compared whole. For the first row it names the argument path and the command
    // delete_file_if_exists.
    EXPECT_EQ(given.error(), "invalid args `" + std::string(c.path_key) + "` for command `" + c.command +
                                 "`: a path must not contain a NUL character");
    EXPECT_EQ(test::read_file(victim / "keep.txt"), "still here");
    // A count of 1 means nothing was written beside keep.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  }
  // A refused call must not report anything to the page either.
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace orlek::main
