/*
 * Checks the digest of a single file and the verdicts that verify_mod_integrity gives for a whole
 * whitelist. Verification reads the whitelist from the game folder, gives each entry the status
 * valid, missing or corrupted, and adds up the counts in a summary. A file that cannot be hashed
 * affects only its own entry, while an unreadable whitelist fails the call. The tests build real
 * files, folders and FIFOs in a scratch folder, so the error texts come from the system.
 */
#include "mods/mod_verification.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/sha256.hpp"
#include "mod_test_support.hpp"
#include "mods/file_digest.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

// Hashes the bytes in memory, which gives an expected value that does not depend on how the file
// is read.
std::string upper_digest(const std::string& bytes) { return core::to_upper_ascii(core::sha256_hex(bytes)); }

void write_whitelist(const fs::path& folder, const std::vector<ModWhitelist>& entries) {
  write_file(whitelist_file_path(folder), mod_whitelist_text(entries));
}

TEST(ModFileDigest, UpperCaseDigestOfTheWholeFile) {
  TempFolder game;
  // Longer than one 8 KiB buffer, so that several fills make up the digest.
  std::string content(20'000, 'x');
  // The total is 20'004 bytes: two full buffers of 8'192 and a rest of 3'620 that holds "tail".
  // Losing or repeating a part would change the digest.
  content += "tail";
  write_file(game / "big.dat", content);
  auto digest = sha256_file_buffered(game / "big.dat");
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_EQ(*digest, upper_digest(content));
}

// The prefix tells the step: an absent file fails on opening, while a folder can be opened and
// fails on reading with EISDIR (21).
TEST(ModFileDigest, FailuresNameTheStepThatFailed) {
  TempFolder game;
  fs::create_directories(game / "folder");
  ASSERT_EQ(::mkfifo((game / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(sha256_file_buffered(game / "absent.asi").error(),
            "Không thể mở file: No such file or directory (os error 2)");
  EXPECT_EQ(sha256_file_buffered(game / "folder").error(), "Không thể đọc file: Is a directory (os error 21)");
  // A FIFO is refused at once instead of waiting for a writer.
  EXPECT_EQ(sha256_file_buffered(game / "pipe").error(), "Không thể đọc file: Invalid argument (os error 22)");
}

// A game folder without a whitelist is a normal state, answered with an empty list and zero
// counts.
TEST(ModVerification, NoWhitelistGivesEmptyResults) {
  TempFolder game;
  auto result = verify_mod_integrity(game.path().string());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(core::to_text(core::to_json(*result)),
            R"({"results":[],"summary":{"total":0,"valid":0,"missing":0,"corrupted":0}})");
}

TEST(ModVerification, OneVerdictPerEntryInWhitelistOrder) {
  TempFolder game;
  const std::string content = "plugin bytes";
  const std::string digest = upper_digest(content);
  write_file(game / "mods/hud.asi", content);
  write_file(game / "mods/lower.asi", content);
  write_file(game / "mods/changed.asi", "changed bytes");
  write_file(game / "outside.asi", content);  // reachable only through "..", so never opened
  fs::create_directories(game / "mods/folder.asi");
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
  // regression would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((game / "mods/pipe.asi").c_str(), 0600), 0);

  // One row gives the recorded path and hash with the verdict they must lead to. actual_hash stays
  // empty where no digest could be computed.
  struct Case {
    const char* name;
    std::string file_path;
    std::string file_hash;
    std::string status;
    std::optional<std::string> actual_hash;
  };
  // The recorded hash may be in any letter case, but the computed one is reported in upper case.
  // The row with an empty recorded hash guards against treating a failed read as an empty digest,
  // which would compare equal and pass as valid. The ".." and absolute paths lead to a file with
  // matching content inside the game folder, so opening them would give "valid"; they are refused
  // for their form and reported as missing.
  const Case cases[] = {
      {"valid, recorded in upper case", "mods/hud.asi", digest, "valid", digest},
      {"valid, recorded in lower case", "mods/lower.asi", core::to_lower_ascii(digest), "valid", digest},
      {"valid, recorded in mixed case", "mods/hud.asi", core::to_lower_ascii(digest.substr(0, 32)) + digest.substr(32),
       "valid", digest},
      {"missing", "mods/gone.asi", digest, "missing", std::nullopt},
      {"corrupted", "mods/changed.asi", digest, "corrupted", upper_digest("changed bytes")},
      {"a folder cannot be hashed", "mods/folder.asi", digest, "corrupted", std::nullopt},
      {"a FIFO is not opened for reading", "mods/pipe.asi", digest, "corrupted", std::nullopt},
      {"unreadable with an empty recorded hash", "mods/folder.asi", "", "corrupted", std::nullopt},
      {"a path outside the folder", "../" + game.path().filename().string() + "/outside.asi", digest, "missing",
       std::nullopt},
      {"an absolute path", (game / "outside.asi").string(), digest, "missing", std::nullopt},
  };
  std::vector<ModWhitelist> entries;
  for (const Case& c : cases) {
    // The recorded name and the size 77 differ from the real file, whose content "plugin bytes" is
    // 12 bytes long. The items must therefore repeat what the whitelist says, and a differing size
    // alone does not make a file corrupted.
    ModWhitelist entry = whitelist_entry(c.name, "name of " + std::string(c.name), 77, c.file_hash);
    entry.file_path = c.file_path;
    entries.push_back(entry);
  }
  write_whitelist(game.path(), entries);

  auto result = verify_mod_integrity(game.path().string());
  ASSERT_TRUE(result.has_value()) << result.error();
  // Has to be an ASSERT, since the loop below indexes results by the position of the case.
  ASSERT_EQ(result->results.size(), std::size(cases));
  const std::map<std::string, std::string> messages = {{"valid", "Mod hoạt động bình thường"},
                                                       {"missing", "File mod không tồn tại"},
                                                       {"corrupted", "File mod bị hỏng hoặc đã bị thay đổi"}};
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& c = cases[index];
    const ModVerificationItem& item = result->results[index];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item.mod_id, c.name);
    EXPECT_EQ(item.status, c.status);
    EXPECT_EQ(item.message, messages.at(c.status));
    EXPECT_EQ(item.details.expected_hash, c.file_hash);
    EXPECT_EQ(item.details.actual_hash, c.actual_hash);
    // The recorded size is reported for corrupted files too and left out only for missing ones.
    EXPECT_EQ(item.details.file_size, c.status == "missing" ? std::nullopt : std::optional<std::uint64_t>(77));
    EXPECT_EQ(item.details.file_name, "name of " + std::string(c.name));
  }
  // The ten rows give three valid, three missing (the gone file and the two refused paths) and
  // four corrupted (the changed file, the FIFO and the folder listed twice). A new row must be
  // counted here as well.
  EXPECT_EQ(core::to_text(core::to_json(result->summary)), R"({"total":10,"valid":3,"missing":3,"corrupted":4})");
}

// Values that do not apply are written as null instead of being left out, so the keys stay the
// same for every status. The recorded size 5 is not shown, as the file is missing.
TEST(ModVerification, MissingItemIsWrittenWithNulls) {
  TempFolder game;
  write_whitelist(game.path(), {whitelist_entry("hud", "hud.asi", 5, "AB")});
  auto result = verify_mod_integrity(game.path().string());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(core::to_text(core::to_json(result->results)),
            R"([{"mod_id":"hud","status":"missing","message":"File mod không tồn tại","details":)"
            R"({"expected_hash":"AB","actual_hash":null,"file_size":null,"file_name":"hud.asi"}}])");
}

TEST(ModVerification, UnreadableWhitelistFailsWithItsLoadError) {
  TempFolder game;
  // "{}" is well-formed JSON but not the list a whitelist has to be, and it is reported as a parse
  // failure like broken text.
  write_file(whitelist_file_path(game.path()), "{}");
  auto result = verify_mod_integrity(game.path().string());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Không thể parse mod whitelist: ")) << result.error();
}

}  // namespace
}  // namespace orlek::mods
