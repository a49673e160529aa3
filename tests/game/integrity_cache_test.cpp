/*
 * Pins down how the integrity cache is parsed, written, saved and built after an install. A save
 * writes the text to a ".tmp" companion, moves the old cache to ".bak", moves the new file into
 * place, flushes the folder and then removes the backup; FakeDisk records these steps and makes
 * chosen ones fail. IntegrityCacheWriter takes entries one at a time and ends in the same swap
 * when committed. A lock on the game folder makes saves into it take turns, which the tests check
 * with threads and a second flock. The last group follows the install step from a file list
 * through its events to the saved cache.
 */
#include "game/integrity_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/event_sink.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "files/unique_fd.hpp"
#include "support/fake_disk.hpp"
#include "support/temp_folder.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;

using Op = test::FakeDisk::Operation;

// The renames and removals of a save, the calls that the swap is made of.
std::vector<std::string> moves_of(const test::FakeDisk& disk) { return disk.calls({Op::rename, Op::remove_file}); }

// Covers the edge values in one place: no preset, an uppercase hash that must keep its case, and a
// size and time of zero.
IntegrityCache sample_cache() {
  return {"1.0.2", std::nullopt, {{"data/a.img", {"aa", 10, 1'700'000'000'123}}, {"scripts/b.lua", {"BB", 0, 0}}}};
}

TEST(ParseIntegrityCache, AcceptedFormsAndRefusals) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  };
  // An object may list its fields in any order, carry unknown ones and leave out the preset, while
  // an array gives the same fields by position. In the duplicate case the second "gameVersion" key
  // fills columns 20 to 32, so the reported column is that of its closing quote.
  const Case cases[] = {
      {R"({"gameVersion":"1","graphicsPresetId":"low","files":{"a":{"hash":"h","size":1,"modified":2}}})", ""},
      {R"({"files":{},"extra":[1,2],"gameVersion":"1"})", ""},
      {R"({"gameVersion":"1","graphicsPresetId":null,"files":{}})", ""},
      {R"(["1",null,{"a":["h",1,2]}])", ""},
      {" \n\t{\"gameVersion\":\"1\",\"files\":{}}\r\n ", ""},
      {R"({"gameVersion":"1","gameVersion":"2","files":{}})", "duplicate field `gameVersion` at line 1 column 32"},
      {R"({"gameVersion":"1","files":{"a":{"hash":"h","size":-1,"modified":2}}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"gameVersion":"1","files":{"a":{"hash":"h","size":1,"modified":2.5}}})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"gameVersion":"1","files":{}} x)", "trailing characters"},
      {R"({"gameVersion":"1","files":{}}})", "trailing characters"},
      {R"({"files":{}})", "missing field `gameVersion`"},
      {R"({"gameVersion":"1"})", "missing field `files`"},
      {R"({"gameVersion":"1","files":{"a":{"hash":"h","size":1}}})", "missing field `modified`"},
      {R"({"gameVersion":"1","files":{"a":{"hash":"h","hash":"g","size":1,"modified":2}}})", "duplicate field `hash`"},
      {R"({"gameVersion":"1","files":[]})", "invalid type"},
      {R"(["1",null])", "invalid length 2, expected struct IntegrityCache with 3 elements"},
      {R"(["1",null,{},4])", "trailing characters"},
      {R"({"gameVersion":"1","files":{"a":["h",1]}})",
       "invalid length 2, expected struct CachedFileMetadata with 3 elements"},
      {R"("text")", "expected struct IntegrityCache"},
      {"", "EOF"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_integrity_cache(c.text);
    // An empty expected error marks an accepted text, so it never reaches HasSubstr, which would
    // match any message.
    if (*c.error == '\0') {
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << (parsed ? "" : parsed.error());
    } else {
      // ASSERT and not EXPECT, because error() may not be called on a result that holds a value.
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // Compares a part of the message only, so a position added by the parser does not matter.
      EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.text;
    }
  }
}

TEST(ParseIntegrityCache, ReadsValuesOfBothForms) {
  // A path that appears twice under "files" is allowed and its last entry wins, here {"later", 3,
  // 4}. This differs from a repeated field of the cache or of an entry, which is refused.
  auto object = parse_integrity_cache(
      R"({"files":{"a":{"modified":2,"size":1,"hash":"h"},"a":{"hash":"later","size":3,"modified":4}},"gameVersion":"1"})");
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(*object, (IntegrityCache{"1", std::nullopt, {{"a", {"later", 3, 4}}}}));

  // 18446744073709551615 is the largest unsigned 64-bit value. Reading it through a double or a
  // signed integer would change it.
  auto array = parse_integrity_cache(R"(["2","high",{"x/y.lua":["H",18446744073709551615,0]}])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, (IntegrityCache{"2", "high", {{"x/y.lua", {"H", 18446744073709551615ULL, 0}}}}));
}

TEST(IntegrityCacheText, IsTheExactWrittenForm) {
  // Two spaces per level and no newline at the end. Any change to this layout changes the bytes of
  // each cache written.
  EXPECT_EQ(integrity_cache_text(sample_cache()),
            "{\n"
            "  \"gameVersion\": \"1.0.2\",\n"
            "  \"graphicsPresetId\": null,\n"
            "  \"files\": {\n"
            "    \"data/a.img\": {\n"
            "      \"hash\": \"aa\",\n"
            "      \"size\": 10,\n"
            "      \"modified\": 1700000000123\n"
            "    },\n"
            "    \"scripts/b.lua\": {\n"
            "      \"hash\": \"BB\",\n"
            "      \"size\": 0,\n"
            "      \"modified\": 0\n"
            "    }\n"
            "  }\n"
            "}");
  // An empty map stays on one line as {}, without a break between the braces.
  EXPECT_EQ(integrity_cache_text({"1", "low", {}}),
            "{\n  \"gameVersion\": \"1\",\n  \"graphicsPresetId\": \"low\",\n  \"files\": {}\n}");
  // Reading the written text back must give an equal cache, including the null preset.
  EXPECT_EQ(parse_integrity_cache(integrity_cache_text(sample_cache())), sample_cache());
}

TEST(IntegrityCacheText, IsTheRecordLayersPrettyTextForAnyContent) {
  const IntegrityCache caches[] = {
      {"", std::nullopt, {}},
      {"v\"1\"\\", "pr\u00e9set", {{"only.cs", {"", 0, 18446744073709551615ULL}}}},
      // Quotes, control characters, non-ASCII and bytes that are not UTF-8 in keys and values.
      {"2",
       "\n\t",
       {{"a \"b\".lua", {"h\x01", 1, 2}},
        {"th\xc6\xb0 m\u1ee5c/x.asi", {"\xff\xfe", 3, 4}},
        {"z/\\back.exe", {"/", 5, 6}}}},
      // Every printable ASCII character but the quote and the backslash, and the bytes around them.
      {" !#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~",
       "\x1f\x7f",
       {{"~/x y.lua", {"ABCdef0189", 7, 8}}}},
  };
  for (const IntegrityCache& cache : caches) {
    // Two routes to the same bytes: the cache's own text function and the general JSON layer. A
    // change of escaping, field order or layout in one of them has to be matched in the other,
    // also for bytes that are not valid UTF-8.
    EXPECT_EQ(integrity_cache_text(cache), core::to_pretty_text(core::to_json(cache))) << cache.game_version;
  }
}

TEST(SaveIntegrityCache, FirstSaveNeverMakesABackup) {
  test::TempFolder folder;
  test::FakeDisk disk;
  fs::path cache_file = folder / "integrity-cache.json";
  ASSERT_TRUE(save_integrity_cache(cache_file, sample_cache(), disk).has_value());
  EXPECT_EQ(read_file(cache_file), integrity_cache_text(sample_cache()));
  // With no earlier cache there is nothing to set aside, so the swap is a single rename.
  EXPECT_EQ(moves_of(disk), (std::vector<std::string>{"rename integrity-cache.json.tmp -> integrity-cache.json"}));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.tmp"));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));
}

TEST(SaveIntegrityCache, ReplacesThePreviousCacheThroughTheBackup) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  // A leftover backup must not stop the save. On POSIX a rename replaces an existing target file,
  // so the expected moves have no separate removal for it.
  write_file(folder / "integrity-cache.json.bak", "stale backup");
  test::FakeDisk disk;
  ASSERT_TRUE(save_integrity_cache(cache_file, sample_cache(), disk).has_value());
  EXPECT_EQ(read_file(cache_file), integrity_cache_text(sample_cache()));
  EXPECT_EQ(moves_of(disk), (std::vector<std::string>{"rename integrity-cache.json -> integrity-cache.json.bak",
                                                      "rename integrity-cache.json.tmp -> integrity-cache.json",
                                                      "remove_file integrity-cache.json.bak"}));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));
}

// The order guards against a crash at any step. If the rename came before the flush, the cache's
// name could lead to incomplete contents; if the backup went before the folder was flushed, the
// old copy could be gone while the new name was not yet on the disk.
TEST(SaveIntegrityCache, TheNewFileIsOnTheDiskBeforeTheSwapAndItsNameBeforeTheBackupGoes) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  test::FakeDisk disk;
  ASSERT_TRUE(save_integrity_cache(cache_file, sample_cache(), disk).has_value());
  // write_file flushes the file it writes; sync_folder flushes the renames.
  EXPECT_EQ(disk.calls(),
            (std::vector<std::string>{
                "write_file integrity-cache.json.tmp", "rename integrity-cache.json -> integrity-cache.json.bak",
                "rename integrity-cache.json.tmp -> integrity-cache.json",
                "sync_folder " + folder.path().filename().string(), "remove_file integrity-cache.json.bak"}));
}

TEST(SaveIntegrityCache, FailedFinalRenameRestoresTheOldCache) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  test::FakeDisk disk;
  // Hits only the move of the new file into place. The move to ".bak" and the move back start from
  // other names, so the old cache can be restored.
  disk.fail({.operation = Op::rename, .error = EACCES, .name_ending = ".tmp"});
  auto saved = save_integrity_cache(cache_file, sample_cache(), disk);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(cache_file), "old");
  // The new text stays behind in the temporary file after this failure; the next save clears it
  // away.
  EXPECT_EQ(read_file(folder / "integrity-cache.json.tmp"), integrity_cache_text(sample_cache()));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));
}

TEST(SaveIntegrityCache, FailedEarlierStepsLeaveTheCacheAlone) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");

  test::FakeDisk disk;
  // Matches the first rename, from the cache to its backup. The old cache has not left its name at
  // that point, so nothing needs restoring.
  disk.fail({.operation = Op::rename, .error = EACCES, .name_ending = "integrity-cache.json"});
  EXPECT_EQ(save_integrity_cache(cache_file, sample_cache(), disk), std::unexpected(core::os_error_text(EACCES)));
  EXPECT_EQ(read_file(cache_file), "old");
  EXPECT_TRUE(fs::exists(folder / "integrity-cache.json.tmp"));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));

  fs::remove(folder / "integrity-cache.json.tmp");
  // A directory under the temporary name makes the write itself fail, which comes before any move.
  fs::create_directory(folder / "integrity-cache.json.tmp");
  // A new disk without rules, so the error comes from the real directory and the record starts
  // empty.
  test::FakeDisk untouched;
  EXPECT_EQ(save_integrity_cache(cache_file, sample_cache(), untouched),
            std::unexpected(std::string("Is a directory (os error 21)")));
  EXPECT_TRUE(moves_of(untouched).empty());
  EXPECT_EQ(read_file(cache_file), "old");
}

TEST(SaveIntegrityCache, AFolderLockedElsewhereForTooLongIsAnswered) {
  using namespace std::chrono_literals;
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  // Another launcher holds the game folder's lock and never lets go.
  files::UniqueFd other(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // LOCK_NB returns at once when the lock is taken, so a failure here shows up as a failed
  // assertion and not as a hang.
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  const std::string reason = "the folder " + files::folder_lock_key(folder.path()) +
                             " stays locked by another command or launcher (waited 50 ms)";

  // The last argument limits the wait for the lock, and the same 50 ms appears in the error text.
  EXPECT_EQ(save_integrity_cache(cache_file, sample_cache(), files::system_disk(), 50ms), std::unexpected(reason));
  {
    // The inner block ends the writer's life before the folder is counted below, so a staging file
    // that outlived it would be noticed.
    auto writer = IntegrityCacheWriter::begin(cache_file, "1", std::nullopt);
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(std::move(*writer).commit(files::system_disk(), 50ms), std::unexpected(reason));
  }
  EXPECT_EQ(read_file(cache_file), "old");
  // One entry means the cache alone: a save that never got the lock leaves no temporary, backup or
  // staging file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "nothing left behind";
}

TEST(SaveIntegrityCache, WhatAnEarlierRunLeftAsTheTemporaryFileIsRemovedFirst) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  // Far longer than the new text, so writing over it without removing or truncating it would leave
  // a tail that the comparison finds.
  write_file(folder / "integrity-cache.json.tmp", std::string(100'000, '{'));  // a save that was killed
  ASSERT_TRUE(save_integrity_cache(cache_file, sample_cache()).has_value());
  EXPECT_EQ(read_file(cache_file), integrity_cache_text(sample_cache()));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.tmp"));

  write_file(folder / "outside.json", "not the cache's");
  // Writing through this link would overwrite outside.json. The link itself has to be removed and
  // a new file made in its place.
  fs::create_symlink(folder / "outside.json", folder / "integrity-cache.json.tmp");
  ASSERT_TRUE(save_integrity_cache(cache_file, {"2", std::nullopt, {}}).has_value());
  EXPECT_EQ(read_file(folder / "outside.json"), "not the cache's");
  EXPECT_EQ(read_file(cache_file), integrity_cache_text({"2", std::nullopt, {}}));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.tmp"));
}

// A disk that holds its first rename until released, to keep a save in the middle of its swap.
class HeldRename {
 public:
  // The hook runs on the saving thread before each disk operation. It stops that thread at its
  // first rename, when the temporary file is written but the old cache is still in place.
  HeldRename() {
    disk.before_each = [this](Op operation, const fs::path&) {
      if (operation != Op::rename) return;
      std::unique_lock lock(mutex_);
      // Later renames pass straight through, so after release() the rest of the swap runs without
      // stopping.
      if (entered_) return;
      entered_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, which lets wait_until_entered() and release() take it. The
      // predicate also covers a release() that came first.
      changed_.wait(lock, [&] { return released_; });
    };
  }
  // Returns at once if the rename has already been reached, because the flag is checked and not
  // just the signal.
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  // Has to be called before the saving thread is joined, since that thread stays inside the hook
  // until then.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Passed to the save that is to be held; saves using another disk are not stopped by the hook.
  test::FakeDisk disk;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST(SaveIntegrityCache, SavesOfOnePathWaitForEachOther) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  IntegrityCache first{"first", std::nullopt, {}};
  IntegrityCache second{"second", std::nullopt, {}};

  // Declared before the thread that uses it, so it is destroyed after that thread has been joined.
  HeldRename held;
  std::jthread first_save([&] { EXPECT_TRUE(save_integrity_cache(cache_file, first, held.disk).has_value()); });
  // Makes sure the first save holds the lock before anything else starts; otherwise the second
  // could get there first.
  held.wait_until_entered();

  // Another folder's cache is not held up.
  fs::create_directory(folder / "other");
  EXPECT_TRUE(save_integrity_cache(folder / "other/integrity-cache.json", second).has_value());
  // Another launcher process is held up too: the game folder itself is locked (flock) during the swap.
  {
    files::UniqueFd other_process(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(other_process);
    // The lock is expected to be refused. LOCK_NB turns that into an immediate error, where a
    // plain LOCK_EX would wait for the held save.
    EXPECT_NE(::flock(other_process.get(), LOCK_EX | LOCK_NB), 0);
  }

  test::FakeDisk second_disk;
  std::jthread second_save([&] {
    // The extra "." spells the same folder differently, so the two saves must be matched by the
    // folder and not by the text of the path.
    EXPECT_TRUE(save_integrity_cache(folder / "." / "integrity-cache.json", second, second_disk).has_value());
  });
  // Gives the second save time to reach the lock. Were it not held back, it would by now probably
  // have replaced the temporary file checked next.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The second save has not touched the first one's temporary file while the first is mid-swap.
  EXPECT_EQ(read_file(folder / "integrity-cache.json.tmp"), integrity_cache_text(first));
  held.release();
  first_save.join();
  second_save.join();
  // The first save had finished by then, so the second found a cache to replace: two renames and
  // the removal of the backup.
  EXPECT_EQ(moves_of(second_disk).size(), 3U);
  // The second save entered the swap last, so its contents remain.
  EXPECT_EQ(read_file(cache_file), integrity_cache_text(second));
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));
}

// What a folder holds, hidden files included, by name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no particular order, so they are sorted before being
  // compared.
  std::ranges::sort(names);
  return names;
}

TEST(IntegrityCacheWriter, WritesTheSavedTextOfItsEntriesInTheOrderAdded) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");
  write_file(folder / "integrity-cache.json.bak", "stale backup");
  write_file(folder / "integrity-cache.json.tmp", "left by a killed save");

  const IntegrityCache cache = sample_cache();
  // The version and the preset are given at the start because they stand before the entries in the
  // text; add() then supplies the files one by one.
  auto writer = IntegrityCacheWriter::begin(cache_file, cache.game_version, cache.graphics_preset_id);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  for (const auto& [path, entry] : cache.files) writer->add(path, entry);
  test::FakeDisk disk;
  // commit() is called on an rvalue: it uses the writer up, so each cache written needs a new
  // begin().
  ASSERT_TRUE(std::move(*writer).commit(disk).has_value());
  // For entries added in the map's order the result is byte for byte what save_integrity_cache
  // would write.
  EXPECT_EQ(read_file(cache_file), integrity_cache_text(cache));
  EXPECT_EQ(moves_of(disk), (std::vector<std::string>{"rename integrity-cache.json -> integrity-cache.json.bak",
                                                      "rename integrity-cache.json.tmp -> integrity-cache.json",
                                                      "remove_file integrity-cache.json.bak"}));
  // Neither the staging file nor the companions stay behind.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"integrity-cache.json"});

  // Any order of the entries, and none at all.
  const IntegrityCache larger{"2", "low", {{"a.cs", {"h1", 1, 2}}, {"b/c.lua", {"h2", 3, 4}}, {"d.dff", {"h3", 5, 6}}}};
  auto reversed = IntegrityCacheWriter::begin(cache_file, larger.game_version, larger.graphics_preset_id);
  ASSERT_TRUE(reversed.has_value());
  for (auto entry = larger.files.rbegin(); entry != larger.files.rend(); ++entry) {
    reversed->add(entry->first, entry->second);
  }
  ASSERT_TRUE(std::move(*reversed).commit().has_value());
  // The entries were added in reverse, so the text differs from integrity_cache_text(larger).
  // Reading it back into the sorted map makes the two comparable.
  EXPECT_EQ(read_integrity_cache(cache_file), larger);

  // Without any add() the text must still close properly, with "files" as {} on one line.
  auto empty = IntegrityCacheWriter::begin(cache_file, "3", std::nullopt);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(std::move(*empty).commit().has_value());
  EXPECT_EQ(read_file(cache_file), integrity_cache_text({"3", std::nullopt, {}}));
}

TEST(IntegrityCacheWriter, AFailedCommitLeavesTheCacheAndNoStagingFile) {
  test::TempFolder folder;
  fs::path cache_file = folder / "integrity-cache.json";
  write_file(cache_file, "old");

  // ".tmp" cannot be replaced: the text never reaches the cache.
  fs::create_directory(folder / "integrity-cache.json.tmp");
  auto writer = IntegrityCacheWriter::begin(cache_file, "1", std::nullopt);
  ASSERT_TRUE(writer.has_value());
  writer->add("a.cs", {"h", 1, 2});
  test::FakeDisk untouched;
  EXPECT_EQ(std::move(*writer).commit(untouched), std::unexpected(std::string("Is a directory (os error 21)")));
  EXPECT_TRUE(moves_of(untouched).empty());
  EXPECT_EQ(read_file(cache_file), "old");
  // The directory made above is still there, but the writer's own staging file is gone although
  // the commit failed.
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"integrity-cache.json", "integrity-cache.json.tmp"}));
  fs::remove(folder / "integrity-cache.json.tmp");

  // The last move fails: the old cache is moved back, as by a save.
  auto restored = IntegrityCacheWriter::begin(cache_file, "1", std::nullopt);
  ASSERT_TRUE(restored.has_value());
  test::FakeDisk disk;
  disk.fail({.operation = Op::rename, .error = EACCES, .name_ending = ".tmp"});
  // The rule stops the move into place only, so the rename that puts the backup back can succeed.
  EXPECT_EQ(std::move(*restored).commit(disk), std::unexpected(core::os_error_text(EACCES)));
  EXPECT_EQ(read_file(cache_file), "old");
  EXPECT_FALSE(fs::exists(folder / "integrity-cache.json.bak"));
}

TEST(ReadIntegrityCache, ReadsRegularFilesOnly) {
  test::TempFolder folder;
  write_file(folder / "cache.json", integrity_cache_text(sample_cache()));
  EXPECT_EQ(read_integrity_cache(folder / "cache.json"), sample_cache());
  EXPECT_EQ(read_integrity_cache(folder / "missing.json").error(), "No such file or directory (os error 2)");
  // Opening a FIFO for reading normally blocks until something opens it for writing. The read must
  // refuse it and not hang.
  ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_integrity_cache(folder / "fifo.json").has_value());
}

// ---- create_integrity_cache_after_install ----------------------------------------------------------

fs::file_time_type file_time_at_milliseconds(std::int64_t milliseconds) {
  // Goes through from_sys because the file clock may count from another epoch than the system
  // clock. The added 456,789 ns show that stored times are cut to whole milliseconds.
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::milliseconds(milliseconds) + std::chrono::nanoseconds(456'789)));
}

std::vector<nlohmann::ordered_json> payloads(const core::RecordingEventSink& events, std::string_view name) {
  std::vector<nlohmann::ordered_json> out;
  // Keeps the order in which the events were sent. ordered_json also keeps the order of the
  // fields, so payloads can be compared as text.
  for (const auto& event : events.events_named(name)) out.push_back(event.payload);
  return out;
}

TEST(CreateIntegrityCache, BuildsEntriesFromTheListInBatches) {
  test::TempFolder top;
  fs::path folder = top / "game";
  std::vector<IntegrityFile> files;
  // These 40 files and the seven entries below make the 47 of the events. Each file holds one byte
  // while the list says 99, so the size in the cache must come from the disk.
  for (int i = 0; i < 40; ++i) {
    std::string path = "models/m" + std::to_string(i) + ".dff";
    write_file(folder / path, "x");
    files.push_back({path, "listed" + std::to_string(i), 99, std::nullopt});
  }
  write_file(folder / "altered.cs", "altered content");
  fs::last_write_time(folder / "altered.cs", file_time_at_milliseconds(1'609'459'200'123));
  // Not critical, so the listed hash is taken over although the contents differ. The size 15 and
  // the time, cut to 1609459200123, come from the file itself.
  files.push_back({"altered.cs", "LISTED", 1, false});
  write_file(folder / "critical.asi", "critical content");
  // A critical file is hashed from its contents, so "LISTED" must not appear in its entry.
  files.push_back({"critical.asi", "LISTED", 1, true});
  // A directory cannot be hashed as a file. In that case the listed hash is kept and the entry is
  // still written.
  fs::create_directory(folder / "unhashable.asi");
  files.push_back({"unhashable.asi", "kept", 0, true});
  files.push_back({"absent.lua", "h", 1, std::nullopt});
  write_file(folder / "old.txt", "before 1970");
  // Five seconds before 1970. The stored time is unsigned, so a negative value becomes 0.
  fs::last_write_time(folder / "old.txt", file_time_at_milliseconds(-5000));
  files.push_back({"old.txt", "earlier", 1, std::nullopt});
  write_file(top / "outside.lua", "outside");
  // The file exists, but its path leads out of the game folder, so it gets no entry.
  files.push_back({"../outside.lua", "h", 1, std::nullopt});
  // Repeats an earlier path: both count towards the 47, but the cache holds one entry with the
  // later hash.
  files.push_back({"old.txt", "later wins", 1, std::nullopt});

  core::RecordingEventSink events;
  auto created = create_integrity_cache_after_install({folder.string(), "1.2", files, "ultra"}, events,
                                                      {std::chrono::milliseconds(0)});
  ASSERT_TRUE(created.has_value()) << created.error();

  auto all = events.events();
  // One start event, three progress events and one completion event.
  ASSERT_EQ(all.size(), 5U);
  EXPECT_EQ(all.front().name, "cache-creation-start");
  EXPECT_EQ(core::to_text(all.front().payload),
            R"({"message":"Đang tạo file cache để tối ưu kiểm tra tính toàn vẹn...","total_files":47})");
  std::vector<std::string> progress;
  for (const auto& payload : payloads(events, "cache-creation-progress")) progress.push_back(core::to_text(payload));
  // Progress is sent after each 20 files and at the end. The percentage is cut down: 20 * 100 / 47
  // gives 42 and 40 * 100 / 47 gives 85.
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"~({"message":"Đã xử lý 20/47 file(s)","processed":20,"progress":42,"total":47})~",
                          R"~({"message":"Đã xử lý 40/47 file(s)","processed":40,"progress":85,"total":47})~",
                          R"~({"message":"Đã xử lý 47/47 file(s)","processed":47,"progress":100,"total":47})~"}));
  EXPECT_EQ(all.back().name, "cache-creation-complete");
  EXPECT_EQ(core::to_text(all.back().payload),
            R"({"message":"Tạo cache thành công!","success":true,"total_files":47})");

  auto cache = read_integrity_cache(folder / "integrity-cache.json");
  ASSERT_TRUE(cache.has_value()) << cache.error();
  EXPECT_EQ(cache->game_version, "1.2");
  EXPECT_EQ(cache->graphics_preset_id, "ultra");
  // Neither the absent file nor the one outside the folder has an entry.
  EXPECT_EQ(cache->files.size(), 44U);
  // 44 is the 47 listed files less the absent one, the one outside and the repeated path.
  EXPECT_EQ(cache->files.at("models/m7.dff").hash, "listed7");
  EXPECT_EQ(cache->files.at("models/m7.dff").size, 1U);
  EXPECT_EQ(cache->files.at("altered.cs"), (CachedFileMetadata{"LISTED", 15, 1'609'459'200'123}));
  EXPECT_EQ(cache->files.at("critical.asi").hash, core::sha256_hex("critical content"));
  EXPECT_EQ(cache->files.at("unhashable.asi").hash, "kept");
  EXPECT_EQ(cache->files.at("old.txt"), (CachedFileMetadata{"later wins", 11, 0}));
  EXPECT_FALSE(cache->files.contains("absent.lua"));
}

TEST(CreateIntegrityCache, ProgressOfFortyFiveFiles) {
  test::TempFolder folder;
  // All 45 entries name the same absent file. They still count as processed, although none of them
  // reaches the cache.
  std::vector<IntegrityFile> files(45, IntegrityFile{"none.dat", "h", 1, std::nullopt});
  core::RecordingEventSink events;
  ASSERT_TRUE(create_integrity_cache_after_install({folder.path().string(), "1", files, std::nullopt}, events,
                                                   {std::chrono::milliseconds(0)})
                  .has_value());
  std::vector<int> progress;
  for (const auto& payload : payloads(events, "cache-creation-progress")) progress.push_back(payload["progress"]);
  // 40 * 100 / 45 is 88.9 and is reported as 88, which shows that the value is cut and not
  // rounded.
  EXPECT_EQ(progress, (std::vector<int>{44, 88, 100}));
  EXPECT_EQ(read_file(folder / "integrity-cache.json"),
            "{\n  \"gameVersion\": \"1\",\n  \"graphicsPresetId\": null,\n  \"files\": {}\n}");
}

TEST(CreateIntegrityCache, EmptyListSavesAnEmptyCache) {
  test::TempFolder folder;
  // A valid cache from an earlier version. The new one replaces it whole, so entry "a" must not
  // survive.
  write_file(folder / "integrity-cache.json",
             R"({"gameVersion":"old","files":{"a":{"hash":"h","size":1,"modified":1}}})");
  core::RecordingEventSink events;
  ASSERT_TRUE(create_integrity_cache_after_install({folder.path().string(), "2", {}, "low"}, events).has_value());
  std::vector<std::string> names;
  for (const auto& event : events.events()) names.push_back(event.name);
  // With no files there is no batch and no progress event, so no percentage of a total of zero is
  // ever sent.
  EXPECT_EQ(names, (std::vector<std::string>{"cache-creation-start", "cache-creation-complete"}));
  EXPECT_EQ(events.events().front().payload["total_files"], 0);
  EXPECT_EQ(read_integrity_cache(folder / "integrity-cache.json"), (IntegrityCache{"2", "low", {}}));
}

TEST(CreateIntegrityCache, FailedRenameIsReportedAndTheOldCacheKept) {
  test::TempFolder folder;
  write_file(folder / "integrity-cache.json", "old cache");
  test::FakeDisk disk;
  // Fails the last move of the swap, after the old cache has gone to the backup, so the check
  // below also proves that it was restored.
  disk.fail({.operation = Op::rename, .error = EACCES, .name_ending = ".tmp"});
  core::RecordingEventSink events;
  auto created = create_integrity_cache_after_install(
      {folder.path().string(), "1", {{"a.dat", "h", 1, std::nullopt}}, std::nullopt}, events, {}, disk);
  EXPECT_EQ(created, std::unexpected(std::string("Permission denied (os error 13)")));
  EXPECT_EQ(read_file(folder / "integrity-cache.json"), "old cache");
  ASSERT_FALSE(events.events().empty());
  // A failed save still ends with the completion event, this time with success set to false, so a
  // listener is not left waiting. The system error itself is in the returned value and not in the
  // event.
  EXPECT_EQ(events.events().back().name, "cache-creation-complete");
  EXPECT_EQ(core::to_text(events.events().back().payload),
            R"({"message":"Có lỗi khi tạo cache","success":false,"total_files":1})");
}

}  // namespace
}  // namespace orlek::game
