/*
 * Runs smart_verify_game_integrity on temporary game folders and tests the extension rule that it
 * depends on. A test fills a GameFolder, whose add returns a matching record for each file, then
 * alters records or the disk and calls verify. It judges the run by the lists in the result, the
 * progress events and the integrity-cache.json written into the folder. Listed files with a hashed
 * extension are compared by size and digest, other listed files by presence, and hashed files that
 * the list does not name are reported as forbidden.
 */
#include "game/verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/event_sink.hpp"
#include "core/sha256.hpp"
#include "game/integrity_cache.hpp"
#include "support/temp_folder.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A game folder and the expected list that describes what the test put into it.
class GameFolder {
 public:
  // The game folder is one level below the temporary folder, which leaves room for files outside
  // it that a test can still control.
  GameFolder() { fs::create_directory(folder_); }

  // Writes a file and answers its correct expected record.
  IntegrityFile add(const std::string& path, const std::string& content, std::optional<bool> critical = {}) {
    // The record is computed from the same content that is written, so it matches until a test
    // changes one of them. Altering the returned copy leaves the disk as it is.
    write_file(folder_ / path, content);
    return {path, core::sha256_hex(content), content.size(), critical};
  }

  // The default version equals the one stored in most of the prepared caches, so a previous cache
  // is not dropped for its version unless a test asks for that.
  VerificationResult verify(const std::vector<IntegrityFile>& expected, std::optional<std::string> preset = {},
                            std::string version = "1.0") {
    return smart_verify_game_integrity(
        {folder_.string(), std::move(version), expected, {"ignored.lua"}, false, std::move(preset)}, events_);
  }

  // Checks the name of each event on the way, so an event of another kind fails the calling test.
  // The events of several verify calls on one folder add up.
  std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& event : events_.events()) {
      EXPECT_EQ(event.name, "verification-progress");
      out.push_back(event.payload);
    }
    return out;
  }

  // ASSERT macros need a function that returns void, so a failed read is recorded with EXPECT and
  // an empty cache goes back to the caller.
  IntegrityCache written_cache() const {
    auto cache = read_integrity_cache(folder_ / "integrity-cache.json");
    EXPECT_TRUE(cache.has_value()) << (cache ? "" : cache.error());
    return cache.value_or(IntegrityCache{});
  }

  // An empty relative path gives the game folder itself, which is how a test lists its content.
  fs::path operator/(const std::string& relative) const { return folder_ / relative; }
  // A path beside the game folder.
  fs::path beside(const std::string& name) const { return top_ / name; }

 private:
  // Has to stay above folder_: members are initialised in the order of declaration, and folder_ is
  // built from this path.
  test::TempFolder top_;
  fs::path folder_ = top_ / "game";
  core::RecordingEventSink events_;
};

// Keeps the order of the records, so a caller can check order as well as content.
std::vector<std::string> paths_of(const std::vector<IntegrityFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.path);
  return out;
}

// The part after the last dot of the file name decides, whatever its case, and it must match a
// whole extension: "x.luac2" and "x.lu" are both refused.
TEST(HashedExtension, IsTheLastExtensionOfTheFinalComponent) {
  struct Case {
    const char* path;
    bool hashed;
  };
  // A dot at the very start of a name begins no extension, so ".lua" is not hashed. In "..lua" the
  // last dot has another character before it, so the extension is "lua". In "a.exe/b" the dot
  // belongs to a folder.
  const Case cases[] = {
      {"Data/Script.CS", true},
      {"scripts/x.LUA", true},
      {"readme..lua", true},
      {"x.tar.luac", true},
      {"a.exe", true},
      {"b.asi", true},
      {"c.sf", true},
      {".lua", false},
      {"dir/.lua", false},
      {"x.lua.txt", false},
      {"noext", false},
      {"a.exe/b", false},
      {"x.", false},
      {"x.luac2", false},
      {"x.lu", false},
      {"..lua", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_hashed_extension(c.path), c.hashed) << c.path;
}

// Uses one listed file of each kind, together with unlisted files that do and do not have a hashed
// extension.
TEST(SmartVerify, ClassifiesByExtensionAndReportsStrays) {
  GameFolder game;
  IntegrityFile script = game.add("Data/Script.CS", "script");
  // The size stays right, so the digest alone causes the mismatch.
  script.hash = core::sha256_hex("something else");
  IntegrityFile model = game.add("models/car.dff", "model");
  // Digest and size are both wrong for the five bytes on disk, yet a .dff file has only to exist.
  model.hash = "not checked";
  model.size = 1;
  for (const char* stray : {"scripts/x.LUA", "readme..lua", "deep/er/x.tar.luac"}) game.add(stray, "s");
  // Two of these names are nothing but a dot and letters, and the other two end in an extension
  // that is not hashed, so none of them is reported.
  for (const char* ignored : {".lua", "notes.txt", "scripts/.cs", "y.lua.bak"}) game.add(ignored, "s");

  VerificationResult result = game.verify({script, model});
  EXPECT_THAT(paths_of(result.mismatched), ElementsAre("Data/Script.CS"));
  EXPECT_THAT(result.missing, IsEmpty());
  EXPECT_THAT(result.forbidden, UnorderedElementsAre("scripts/x.LUA", "readme..lua", "deep/er/x.tar.luac"));
  // The two lists run in parallel, with entry i of one describing entry i of the other. The
  // assertion stops the test before the loop could index past a shorter list.
  ASSERT_EQ(result.unknown_details.size(), result.forbidden.size());
  for (std::size_t i = 0; i < result.forbidden.size(); ++i) {
    EXPECT_EQ(result.unknown_details[i], (UnknownFileDetail{result.forbidden[i], 1, "0.00 MB", core::sha256_hex("s")}));
  }
  EXPECT_FALSE(result.is_valid);
  // The presence-only file keeps the list's digest in the cache; the bad script has no entry.
  auto cache = game.written_cache();
  EXPECT_EQ(cache.files.at("models/car.dff").hash, "not checked");
  // The size recorded is the 5 bytes found on disk, not the listed 1, while the digest comes from
  // the list.
  EXPECT_EQ(cache.files.at("models/car.dff").size, 5U);
  EXPECT_FALSE(cache.files.contains("Data/Script.CS"));
}

// A leading dot together with a final ".part" marks a staging file, both in the game folder itself
// and in a subfolder. "notes.part" has no leading dot, so it stays. The leftovers do not make the
// folder invalid.
TEST(SmartVerify, StagingFilesThatNoWriterHoldsAreReclaimed) {
  GameFolder game;
  IntegrityFile plugin = game.add("plugins/big.asi", "plugin");
  game.add("plugins/.big.asi.63f4e311.part", std::string(100'000, 'k'));  // a writer's own name, abandoned
  game.add(".orlek-standard.zip.part", std::string(100'000, 'k'));        // an interrupted install
  game.add("notes.part", "the user's");
  VerificationResult result = game.verify({plugin});
  EXPECT_TRUE(result.is_valid);
  EXPECT_FALSE(fs::exists(game / "plugins/.big.asi.63f4e311.part"));
  EXPECT_FALSE(fs::exists(game / ".orlek-standard.zip.part"));
  EXPECT_EQ(read_file(game / "notes.part"), "the user's");
  EXPECT_EQ(read_file(game / "plugins/big.asi"), "plugin");
}

TEST(SmartVerify, StrayPathsAreReportedAsTextWithForwardSlashes) {
  GameFolder game;
  // Names that this system allows and the expected list cannot spell: a "\" inside a name, and bytes
  // that are not UTF-8. Each is reported with "/" and U+FFFD, and read by its own name.
  game.add("plugins\\x.asi", "backslash");
  // The byte 0xFF cannot occur in UTF-8, so this name has no exact spelling as text.
  game.add("bad\xff.lua", "not utf-8");
  // A "\" name that the list spells with "/" is the listed file, not a stray.
  IntegrityFile listed = game.add("cleo\\listed.cs", "listed");
  listed.path = "cleo/listed.cs";
  VerificationResult result = game.verify({});
  // EF BF BD is U+FFFD written in UTF-8: the one bad byte becomes one replacement character.
  EXPECT_THAT(result.forbidden, UnorderedElementsAre("plugins/x.asi", "bad\xEF\xBF\xBD.lua", "cleo/listed.cs"));
  EXPECT_THAT(
      result.unknown_details,
      UnorderedElementsAre(UnknownFileDetail{"plugins/x.asi", 9, "0.00 MB", core::sha256_hex("backslash")},
                           UnknownFileDetail{"bad\xEF\xBF\xBD.lua", 9, "0.00 MB", core::sha256_hex("not utf-8")},
                           UnknownFileDetail{"cleo/listed.cs", 6, "0.00 MB", core::sha256_hex("listed")}));
}

// A link to a regular file counts under the link's own name, with the size and digest of its
// target. It does not matter that the target lies outside the game folder.
TEST(SmartVerify, ALinkToAFileIsAStrayFileOfItsName) {
  GameFolder game;
  write_file(game.beside("elsewhere/x.asi"), "loaded like a file");
  fs::create_directories(game / "plugins");
  fs::create_symlink(game.beside("elsewhere/x.asi"), game / "plugins/x.asi");
  // Links that the game cannot load as a file, and one that the list names.
  fs::create_directory_symlink(game.beside("elsewhere"), game / "plugins/folder.asi");
  // With no target there is no file to hash, so the name is not reported despite its extension.
  // The link to a folder above is passed over too.
  fs::create_symlink(game.beside("nowhere.asi"), game / "plugins/dangling.asi");
  fs::create_symlink(game.beside("elsewhere/x.asi"), game / "plugins/listed.asi");
  // The text is 18 bytes long. The record describes the link's target, so this link has to pass
  // like an ordinary file.
  IntegrityFile listed{"plugins/listed.asi", core::sha256_hex("loaded like a file"), 18, std::nullopt};

  VerificationResult result = game.verify({listed});
  EXPECT_THAT(result.mismatched, IsEmpty());
  EXPECT_THAT(result.forbidden, ElementsAre("plugins/x.asi"));
  EXPECT_THAT(result.unknown_details,
              ElementsAre(UnknownFileDetail{"plugins/x.asi", 18, "0.00 MB", core::sha256_hex("loaded like a file")}));
  EXPECT_FALSE(result.is_valid);
}

// The name is taken out of the expected list, in either case, before anything is compared. The
// file on disk is then unlisted, and its extension makes it a stray.
TEST(SmartVerify, GameExecutableIsLeftOutAndReportedStray) {
  GameFolder game;
  game.add("gta_sa.exe", std::string(1'572'864, 'g'));
  // If they were checked, this record would be a mismatch and the upper-case one would be missing.
  // Both lists stay empty.
  IntegrityFile wrong{"gta_sa.exe", "00", 1, true};
  IntegrityFile upper{"GTA_SA.EXE", "00", 1, true};
  VerificationResult result = game.verify({wrong, upper});
  EXPECT_THAT(result.mismatched, IsEmpty());
  EXPECT_THAT(result.missing, IsEmpty());
  EXPECT_THAT(result.forbidden, ElementsAre("gta_sa.exe"));
  // 1,572,864 is 1.5 times 1,048,576, which shows that a megabyte is counted as 1024 times 1024
  // bytes.
  EXPECT_THAT(result.unknown_details, ElementsAre(UnknownFileDetail{"gta_sa.exe", 1'572'864, "1.50 MB",
                                                                    core::sha256_hex(std::string(1'572'864, 'g'))}));
  // No listed file is left to hash, so there is no progress to report.
  EXPECT_THAT(game.progress(), IsEmpty());
}

// Eight records: two pass, three are mismatched and three are missing. Something of the wrong kind
// at the listed path is a mismatch, while nothing usable at that path is missing.
TEST(SmartVerify, HashedChecksAndTheirOutcomes) {
  GameFolder game;
  IntegrityFile good = game.add("cleo/good.cs", "good", true);
  IntegrityFile upper_hash = game.add("cleo/upper.asi", "upper");
  // Digests are compared without regard to case, so this record still matches.
  upper_hash.hash = core::to_upper_ascii(upper_hash.hash);
  IntegrityFile longer = game.add("cleo/longer.lua", "one byte more");
  // The digest stays right and the size is off by one, which is enough for a mismatch.
  longer.size -= 1;
  IntegrityFile absent{"cleo/absent.luac", "00", 3, std::nullopt};
  IntegrityFile outside{"../outside.lua", "00", 3, std::nullopt};
  // The file exists, so the record is reported missing because its path leaves the game folder,
  // not because nothing is there.
  write_file(game.beside("outside.lua"), "outside the folder");
  IntegrityFile folder_named{"cleo/folder.sf", "00", 0, std::nullopt};
  fs::create_directories(game / "cleo/folder.sf");
  // Opening a pipe to read normally waits for a writer, and there is none here, so reading it
  // would hang the run. The record below fits empty content, which leaves the file type as the
  // reason for the mismatch.
  ASSERT_EQ(::mkfifo((game / "cleo/pipe.lua").c_str(), 0600), 0);
  IntegrityFile pipe{"cleo/pipe.lua", core::sha256_hex(""), 0, std::nullopt};
  // Linux names are exact-case: the listed entry of another case is missing, the file on disk stray.
  IntegrityFile other_case = game.add("Data/a.cs", "a");
  other_case.path = "data/a.cs";

  VerificationResult result = game.verify({good, upper_hash, longer, absent, outside, folder_named, pipe, other_case});
  EXPECT_THAT(paths_of(result.mismatched), UnorderedElementsAre("cleo/longer.lua", "cleo/folder.sf", "cleo/pipe.lua"));
  EXPECT_THAT(paths_of(result.missing), UnorderedElementsAre("cleo/absent.luac", "../outside.lua", "data/a.cs"));
  EXPECT_THAT(result.forbidden, ElementsAre("Data/a.cs"));
  EXPECT_FALSE(result.is_valid);

  auto cache = game.written_cache();
  // Just the two files that passed are recorded; mismatched and missing ones get no entry.
  EXPECT_EQ(cache.files.size(), 2U);
  EXPECT_EQ(cache.files.at("cleo/good.cs").hash, good.hash);
  // The digest recorded is the computed one, in lower case.
  EXPECT_EQ(cache.files.at("cleo/upper.asi").hash, core::sha256_hex("upper"));
  EXPECT_EQ(cache.files.at("cleo/upper.asi").size, 5U);
  // The clock of the file system library may count from another epoch, so the time is converted to
  // the system clock first. The cache holds whole milliseconds since the Unix epoch.
  EXPECT_EQ(cache.files.at("cleo/upper.asi").modified,
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::file_clock::to_sys(fs::last_write_time(game / "cleo/upper.asi")).time_since_epoch())
                    .count()));
}

// As in the critical-files pass: most hashed files of the folder are stray, and each keeps its own size
// and digest in walk order (a folder's files by name, then its subfolders by name, depth first).
TEST(SmartVerify, ManyStraysComeInWalkOrderWithTheirOwnDetails) {
  // 32 strays in four folders stand against a single listed file.
  GameFolder game;
  IntegrityFile listed = game.add("m/listed.cs", "listed");
  std::vector<std::string> walk_order;
  std::vector<UnknownFileDetail> expected_details;
  // Written in the expected walk order: the top folder, then "m/" with its subfolder "m/n/" before
  // the sibling "z/".
  for (std::string folder : {"", "m/", "m/n/", "z/"}) {
    for (int i = 0; i < 8; ++i) {
      std::string path = folder + "f" + std::to_string(i) + (i % 2 ? ".lua" : ".asi");
      // Length and letter both change with i, so a detail attached to the neighbouring file would
      // show. For example, "m/n/f3.lua" holds 300 + 4 + 1 = 305 bytes of 'd'.
      std::string content(100 * i + folder.size() + 1, static_cast<char>('a' + i));
      game.add(path, content);
      walk_order.push_back(path);
      expected_details.push_back({path, content.size(), "0.00 MB", core::sha256_hex(content)});
    }
  }
  VerificationResult result = game.verify({listed});
  EXPECT_THAT(result.mismatched, IsEmpty());
  // Compared as an exact sequence, since the order itself is under test.
  EXPECT_EQ(result.forbidden, walk_order);
  EXPECT_EQ(result.unknown_details, expected_details);
  // Hashing the strays sends no progress; the one listed file accounts for the single event.
  EXPECT_THAT(game.progress(), ElementsAre(100));
}

// Ten of 30 is 33.3 and becomes 33; twenty of 30 is 66.7 and becomes 67, so the value is rounded,
// not cut off.
TEST(SmartVerify, ProgressIsABareRoundedPercentEveryTenFiles) {
  GameFolder game;
  std::vector<IntegrityFile> expected;
  for (int i = 0; i < 30; ++i) expected.push_back(game.add("s/" + std::to_string(i) + ".lua", std::to_string(i)));
  // Files checked by presence do not count towards the total. With 31 files the first two values
  // would be 32 and 65.
  expected.push_back(game.add("big.img", "presence only"));
  VerificationResult result = game.verify(expected);
  EXPECT_TRUE(result.is_valid);
  EXPECT_THAT(game.progress(), ElementsAre(33, 67, 100));

  GameFolder small;
  std::vector<IntegrityFile> three;
  for (int i = 0; i < 3; ++i) three.push_back(small.add(std::to_string(i) + ".exe", "x"));
  // Three files do not reach a step of ten, so the closing event is the only one.
  small.verify(three);
  EXPECT_THAT(small.progress(), ElementsAre(100));
}

// An empty list does not make every folder valid: files without a hashed extension are ignored,
// but one script is enough to fail it.
TEST(SmartVerify, EmptyListReportsEveryHashedFileAsStray) {
  GameFolder clean;
  clean.add("models/a.dff", "a");
  VerificationResult valid = clean.verify({});
  EXPECT_TRUE(valid.is_valid);
  EXPECT_THAT(clean.progress(), IsEmpty());
  EXPECT_EQ(core::to_text(core::to_json(valid)),
            R"({"mismatched":[],"missing":[],"forbidden":[],"unknown_details":[],"is_valid":true})");

  GameFolder dirty;
  dirty.add("cleo/x.cs", "x");
  // A link to a folder is not walked, and only regular files (and links to them) count.
  fs::create_directory_symlink(dirty / "cleo", dirty / "linked");
  // This link leads to a regular file and is reported under its own name, next to the file it
  // points to.
  fs::create_symlink(dirty / "cleo/x.cs", dirty / "link.cs");
  // The extension would make it a hashed file, but a pipe is not a regular file and so is not a
  // stray.
  ASSERT_EQ(::mkfifo((dirty / "pipe.lua").c_str(), 0600), 0);
  VerificationResult stray = dirty.verify({});
  EXPECT_THAT(stray.forbidden, UnorderedElementsAre("cleo/x.cs", "link.cs"));
  EXPECT_FALSE(stray.is_valid);
}

// The listed digest and size both disagree with the disk, and the result still shows no mismatch.
TEST(SmartVerify, PresenceOnlyFilesAreNeverRead) {
  GameFolder game;
  IntegrityFile present = game.add("models/a.dff", "a");
  present.hash = "listed digest";
  present.size = 12345;
  IntegrityFile absent{"models/b.dff", "h", 1, false};
  VerificationResult result = game.verify({present, absent});
  EXPECT_THAT(result.mismatched, IsEmpty());
  // A missing file comes back as its whole record, including the critical flag, which then appears
  // in the JSON text.
  EXPECT_THAT(result.missing, ElementsAre(absent));
  EXPECT_THAT(game.progress(), IsEmpty());
  EXPECT_EQ(game.written_cache().files.at("models/a.dff").hash, "listed digest");
  EXPECT_EQ(core::to_text(core::to_json(result)),
            R"({"mismatched":[],"missing":[{"path":"models/b.dff","hash":"h","size":1,"critical":false}],)"
            R"("forbidden":[],"unknown_details":[],"is_valid":false})");
}

// The previous cache is carried over only when it fits; a sentinel entry for an unlisted file shows
// whether it was.
TEST(SmartVerify, PreviousCacheIsKeptOrDroppedByPresetVersionAndCoverage) {
  // Each case prepares a cache file, runs one verification and looks at what the new cache holds.
  struct Case {
    const char* name;
    std::optional<std::string> cached_preset;
    std::optional<std::string> call_preset;
    std::string cached_version;
    int cached_entries;  // of 100 listed files, the sentinel included
    bool listed_executable;
    bool kept;
    std::optional<std::string> written_preset;
  };
  // Presets conflict only when both sides name one. A call without a preset takes over the cached
  // one, but only if that cache is kept: "dropped without preset" writes none. In the last case 80
  // entries against 101 records would be 79.2 percent, so the executable must be left out for the
  // cache to reach 80.
  const Case cases[] = {
      {"fits", "low", "low", "1.0", 100, false, true, "low"},
      {"other preset", "low", "high", "1.0", 100, false, false, "high"},
      {"call without preset", "low", std::nullopt, "1.0", 100, false, true, "low"},
      {"cache without preset", std::nullopt, "high", "1.0", 100, false, true, "high"},
      {"neither has a preset", std::nullopt, std::nullopt, "1.0", 100, false, true, std::nullopt},
      {"other version", "low", "low", "0.9", 100, false, false, "low"},
      {"dropped without preset", "low", std::nullopt, "0.9", 100, false, false, std::nullopt},
      {"79 percent", "low", "low", "1.0", 79, false, false, "low"},
      {"80 percent", "low", "low", "1.0", 80, false, true, "low"},
      {"executable not counted", "low", "low", "1.0", 80, true, true, "low"},
  };
  for (const Case& c : cases) {
    GameFolder game;
    std::vector<IntegrityFile> expected;
    // The sentinel is itself the first entry, so the loop adds one path fewer than cached_entries.
    // At 80 that means 79 listed paths and the sentinel, which shows that the number of entries
    // decides, not how many of them are listed.
    IntegrityCache previous{c.cached_version, c.cached_preset, {{"sentinel.dat", {"s", 1, 2}}}};
    for (int i = 0; i < 100; ++i) {
      std::string path = "m/" + std::to_string(i) + ".dff";
      expected.push_back({path, "h", 1, std::nullopt});
      if (static_cast<int>(previous.files.size()) < c.cached_entries) previous.files[path] = {"old", 1, 2};
    }
    if (c.listed_executable) expected.push_back({"gta_sa.exe", "h", 1, std::nullopt});
    // Without a saved cache, each case would look as if the cache had been dropped, so the test
    // stops here if saving fails.
    ASSERT_TRUE(save_integrity_cache(game / "integrity-cache.json", previous).has_value());

    // The listed files do not exist on disk. The result is not looked at, because the cache is
    // written even when files are missing.
    game.verify(expected, c.call_preset);
    IntegrityCache written = game.written_cache();
    EXPECT_EQ(written.files.contains("sentinel.dat"), c.kept) << c.name;
    EXPECT_EQ(written.graphics_preset_id, c.written_preset) << c.name;
    EXPECT_EQ(written.game_version, "1.0") << c.name;
  }
}

// The new cache is written while the files are checked; every path still has one entry in its text:
// the last found for a path listed twice, the new one for a path the previous cache had.
TEST(SmartVerify, EachPathIsWrittenOnceWhateverCameBefore) {
  // The list names cleo/a.cs twice, first with a wrong digest and then with the right one, and
  // models/m.dff twice with different digests. The previous cache has old entries for two of the
  // listed paths and two for files that no longer exist.
  GameFolder game;
  IntegrityFile script = game.add("cleo/a.cs", "script");
  IntegrityFile wrong_script = script;
  wrong_script.hash = core::sha256_hex("other");
  IntegrityFile model = game.add("models/m.dff", "model");
  IntegrityFile model_again = model;
  model_again.hash = "listed later";
  IntegrityFile lua = game.add("b.lua", "lua");
  // Version and presets agree, and four entries reach 80 percent even against all five records, so
  // this cache is carried over.
  IntegrityCache previous{"1.0",
                          std::nullopt,
                          {{"cleo/a.cs", {"old", 1, 2}},
                           {"b.lua", {"old", 1, 2}},
                           {"gone/1.dat", {"kept", 1, 2}},
                           {"gone/2.dat", {"kept", 3, 4}}}};
  ASSERT_TRUE(save_integrity_cache(game / "integrity-cache.json", previous).has_value());

  VerificationResult result = game.verify({wrong_script, model, script, lua, model_again});
  // The first record failed and stays reported, although the later record for the same path
  // matches.
  EXPECT_THAT(paths_of(result.mismatched), ElementsAre("cleo/a.cs"));

  // The raw text is searched because reading it into a map would merge duplicate keys and hide
  // them.
  const std::string text = read_file(game / "integrity-cache.json");
  for (const char* path : {"cleo/a.cs", "models/m.dff", "b.lua", "gone/1.dat", "gone/2.dat"}) {
    std::string key = "\"" + std::string(path) + "\": {";
    // The first and the last occurrence being equal means at most one. Both are npos when the key
    // is absent, so the next check is needed too.
    EXPECT_EQ(text.find(key), text.rfind(key)) << path;
    EXPECT_NE(text.find(key), std::string::npos) << path;
  }
  IntegrityCache written = game.written_cache();
  // Three paths from this run and two carried over from the previous cache.
  EXPECT_EQ(written.files.size(), 5U);
  EXPECT_EQ(written.files.at("cleo/a.cs").hash, script.hash);
  EXPECT_EQ(written.files.at("models/m.dff").hash, "listed later");
  EXPECT_EQ(written.files.at("b.lua").hash, lua.hash);
  // An entry carried over keeps its digest, size and time unchanged.
  EXPECT_EQ(written.files.at("gone/2.dat"), (CachedFileMetadata{"kept", 3, 4}));
  // No staging file is left in the game folder.
  for (const auto& entry : fs::directory_iterator(game / "")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// The sentinel shows whether the backup was used. One cached entry for one listed file is full
// coverage, so a backup that is read is also kept.
TEST(SmartVerify, BackupStandsInOnlyForAnUnreadableMainCache) {
  IntegrityCache backup{"1.0", std::nullopt, {{"sentinel.dat", {"s", 1, 2}}}};
  IntegrityFile listed{"a.dat", "h", 1, std::nullopt};

  // With no main cache the backup is ignored and the run starts from nothing.
  GameFolder without_main;
  write_file(without_main / "integrity-cache.json.bak", integrity_cache_text(backup));
  without_main.verify({listed});
  EXPECT_FALSE(without_main.written_cache().files.contains("sentinel.dat"));

  // Here the main cache exists but is not JSON, so the entries come from the backup. The save that
  // follows leaves a readable main file and no backup.
  GameFolder broken_main;
  write_file(broken_main / "integrity-cache.json", "{ not json");
  write_file(broken_main / "integrity-cache.json.bak", integrity_cache_text(backup));
  broken_main.verify({listed});
  EXPECT_TRUE(broken_main.written_cache().files.contains("sentinel.dat"));
  EXPECT_FALSE(fs::exists(broken_main / "integrity-cache.json.bak"));
}

// The cache is an aid to later runs, so failing to save it must not change the result of this one.
TEST(SmartVerify, FailedCacheSaveLeavesTheAnswer) {
  GameFolder game;
  IntegrityFile good = game.add("good.cs", "good");
  // A folder occupies the temporary name that the save writes to, which makes the save fail
  // without relying on file permissions.
  fs::create_directory(game / "integrity-cache.json.tmp");
  VerificationResult result = game.verify({good});
  EXPECT_TRUE(result.is_valid);
  EXPECT_FALSE(fs::exists(game / "integrity-cache.json"));
}

}  // namespace
}  // namespace orlek::game
