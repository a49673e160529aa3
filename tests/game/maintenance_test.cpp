/*
 * Checks two functions that answer in JSON: one scans a game folder for a list of expected files,
 * the other compares a single file with an expected digest and size. The scan turns the number of
 * files present into a status and a percentage, while the file check reads the content. Several
 * tests compare the whole dumped text, in which nlohmann::json puts the keys in alphabetical
 * order, so a renamed or added key shows up at once.
 */
#include "game/maintenance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "support/temp_folder.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The records differ only in their paths, and the critical flag is left unset, so the result of a
// scan depends on the names and on which files exist.
std::vector<IntegrityFile> expected_files(const std::vector<std::string>& paths) {
  std::vector<IntegrityFile> files;
  for (const auto& path : paths) files.push_back({path, std::string(64, '0'), 1, std::nullopt});
  return files;
}

TEST(GameFolderScanTest, StatusFollowsTheShareOfFilesPresent) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("data/file" + std::to_string(i) + ".dat");
  struct Case {
    const char* label;
    std::vector<std::string> expected;
    std::vector<std::string> present;
    const char* status;
    std::uint32_t percentage;
  };
  // With ten files, 8 count as installed, 7 need repair and 4 are incomplete. Two of three is
  // installed although its rounded 67 per cent lies below the 70 that needs repair, so the rounded
  // figure does not decide the status. The same share with a critical file missing needs repair,
  // so that rule comes first. An empty list gives 0 per cent.
  const std::vector<Case> cases = {
      {"7 of 10", ten, {ten.begin(), ten.begin() + 7}, "repair_needed", 70},
      {"4 of 10", ten, {ten.begin(), ten.begin() + 4}, "incomplete_installation", 40},
      {"8 of 10", ten, {ten.begin(), ten.begin() + 8}, "installed", 80},
      {"3 of 3", {"a", "b", "c"}, {"a", "b", "c"}, "installed", 100},
      {"2 of 3", {"a", "b", "c"}, {"a", "b"}, "installed", 67},
      {"critical missing", {"gta_sa.exe", "data/gta3.img", "x"}, {"gta_sa.exe", "x"}, "repair_needed", 67},
      {"nothing expected", {}, {}, "not_installed", 0},
      {"nothing present", {"a"}, {}, "not_installed", 0},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps files of an earlier one from being counted.
    test::TempFolder folder;
    for (const auto& path : c.present) write_file(folder / path, "x");
    nlohmann::json scan = reset_game_state_and_scan_folder(folder.path().string(), expected_files(c.expected));
    EXPECT_EQ(scan["status"], c.status) << c.label;
    EXPECT_EQ(scan["completion_percentage"], c.percentage) << c.label;
    EXPECT_EQ(scan["files_found"], c.present.size()) << c.label;
  }
}

TEST(GameFolderScanTest, AnswerNamesTheMissingCriticalFiles) {
  test::TempFolder folder;
  write_file(folder / "gta_sa.exe", "x");
  write_file(folder / "models/gta3.dat", "x");
  // Two of the four files exist, which gives 50 per cent. The two missing ones are reported as
  // critical in the order of this list although no record sets its flag, so the scan must know
  // them by their paths.
  auto files = expected_files({"gta_sa.exe", "omp-launcher.exe", "data/gta3.img", "models/gta3.dat"});
  EXPECT_EQ(
      reset_game_state_and_scan_folder(folder.path().string(), files).dump(),
      R"({"completion_percentage":50,"files_exist":true,"files_found":2,)"
      R"("message":"Tìm thấy 2/4 files trong thư mục game","missing_critical":["omp-launcher.exe","data/gta3.img"],)"
      R"("status":"repair_needed","total_expected":4})");
}

TEST(GameFolderScanTest, MissingFolderAndAFileInItsPlace) {
  test::TempFolder folder;
  // An absent folder gets a shorter answer: no percentage, and an empty list of critical files
  // although nothing was looked up. The number of expected files is still reported.
  EXPECT_EQ(reset_game_state_and_scan_folder((folder / "none").string(), expected_files({"a", "b"})).dump(),
            R"({"files_exist":false,"files_found":0,"message":"Thư mục game không tồn tại","missing_critical":[],)"
            R"("status":"folder_not_exists","total_expected":2})");
  write_file(folder / "file", "x");
  // A plain file in the folder's place does exist, so the answer is not `folder_not_exists`;
  // nothing is found below it.
  EXPECT_EQ(reset_game_state_and_scan_folder((folder / "file").string(), expected_files({"a"}))["status"],
            "not_installed");
}

TEST(GameFolderScanTest, PathsThatCouldLeaveTheFolderCountAsAbsent) {
  test::TempFolder folder;
  write_file(folder / "outside.dat", "x");
  write_file(folder / "game/inside.dat", "x");
  // After the one good path come a step to the parent, an absolute path, an empty path and a drive
  // prefix. The file outside really exists, so following either path to it would raise the count
  // above 1. The refused paths still belong to the total of 5.
  auto files = expected_files({"inside.dat", "../outside.dat", (folder / "outside.dat").string(), "", "C:x"});
  nlohmann::json scan = reset_game_state_and_scan_folder((folder / "game").string(), files);
  EXPECT_EQ(scan["files_found"], 1u);
  EXPECT_EQ(scan["message"], "Tìm thấy 1/5 files trong thư mục game");
}

TEST(VerifyFileIntegrityTest, ComparesTheUpperCaseDigestExactlyAndTheSizeUnlessZero) {
  test::TempFolder folder;
  const std::string content = "samp.dll content";
  write_file(folder / "samp.dll", content);
  const std::string upper = core::to_upper_ascii(core::sha256_hex(content));
  const std::string path = (folder / "samp.dll").string();
  struct Case {
    std::string hash;
    std::uint64_t size;
    bool size_valid;
    bool hash_valid;
  };
  // The content has 16 bytes. An expected size of 0 switches the size check off, and 3 fails that
  // check alone. In the last row the digest is right but in lower case, which counts as a
  // mismatch: the expected digest must arrive in upper case.
  for (const Case& c : std::vector<Case>{{upper, content.size(), true, true},
                                         {upper, 0, true, true},
                                         {upper, 3, false, true},
                                         {core::sha256_hex(content), content.size(), true, false}}) {
    auto report = verify_file_integrity(path, c.hash, c.size);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ((*report)["isValid"], c.size_valid && c.hash_valid);
    EXPECT_EQ((*report)["size_valid"], c.size_valid);
    EXPECT_EQ((*report)["hash_valid"], c.hash_valid);
    EXPECT_EQ((*report)["actual_hash"], upper);
    EXPECT_EQ((*report)["actual_size"], content.size());
    EXPECT_EQ((*report)["expected_size"], c.size);
    EXPECT_EQ((*report)["details"].dump(),
              "{\"file_exists\":true,\"hash_match\":" + std::string(c.hash_valid ? "true" : "false") +
                  ",\"size_match\":" + std::string(c.size_valid ? "true" : "false") + "}");
  }
}

TEST(VerifyFileIntegrityTest, MissingFileAndFolder) {
  test::TempFolder folder;
  std::string missing = (folder / "none.dll").string();
  auto report = verify_file_integrity(missing, "AB", 0);
  ASSERT_TRUE(report.has_value());
  // A missing file is a normal answer with `isValid` false and its own set of details. Only a path
  // that exists but cannot be read as a file, such as the folder below, gives an error.
  EXPECT_EQ(report->dump(), R"({"details":{"exists":false,"file_path":")" + missing +
                                R"("},"error":"File does not exist","isValid":false})");
  auto on_folder = verify_file_integrity(folder.path().string(), "AB", 0);
  EXPECT_EQ(on_folder, std::unexpected(std::string("Không thể đọc file: Is a directory (os error 21)")));
}

}  // namespace
}  // namespace orlek::game
