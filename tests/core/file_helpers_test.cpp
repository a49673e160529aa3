/*
 * Pins the file digest, the streaming SHA-256, the ASCII case helpers, the relative path check,
 * the time formats and the OS error texts against expected values. The tests share no state, and
 * the ones that need files work in a TempFolder of their own. Errors are compared as full text, so
 * their wording and number are part of what is fixed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/time_text.hpp"
#include "files/file_sha256.hpp"
#include "support/temp_folder.hpp"

namespace orlek::core {
namespace {

namespace fs = std::filesystem;

using test::write_file;

TEST(ComputeFileSha256, DigestsInLowerCaseHex) {
  test::TempFolder folder;
  write_file(folder.path() / "empty", "");
  EXPECT_EQ(files::compute_file_sha256(folder.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Exactly one full block, then a read of zero bytes: the same digest as the content in one piece.
  std::string block(1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two buffer size, so lost
  // or swapped pieces change the digest.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
  write_file(folder.path() / "block", block);
  EXPECT_EQ(files::compute_file_sha256(folder.path() / "block"), sha256_hex(block));
  // The last byte falls outside the first full block and must still reach the digest.
  write_file(folder.path() / "block+1", block + "x");
  EXPECT_EQ(files::compute_file_sha256(folder.path() / "block+1"), sha256_hex(block + "x"));
}

TEST(ComputeFileSha256, RefusesWhatIsNotARegularFile) {
  test::TempFolder folder;
  EXPECT_EQ(files::compute_file_sha256(folder.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(files::compute_file_sha256(folder.path()).error(), "Is a directory (os error 21)");
  // A FIFO without a writer would block a plain read for ever.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(files::compute_file_sha256(folder.path() / "pipe").error(), "Invalid argument (os error 22)");
}

TEST(Sha256, StreamingEqualsOneShot) {
  Sha256 digest;
  digest.update(std::string_view("hello "));
  digest.update(std::string_view("world"));
  EXPECT_EQ(digest.finish_hex(), sha256_hex("hello world"));
  // Reset starts over, after a finished digest or in the middle of one.
  digest.reset();
  digest.update(std::string_view("discarded"));
  digest.reset();
  digest.update(std::string_view("hello world"));
  // A fixed digest, because comparing the two ways with each other would also pass if both were
  // wrong alike.
  EXPECT_EQ(digest.finish_hex(), "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
  EXPECT_TRUE(equals_ignoring_ascii_case("ABCdef", "abcDEF"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
  // Only A-Z and a-z pair up: the bytes 0x20 apart around them and outside ASCII stay distinct.
  EXPECT_FALSE(equals_ignoring_ascii_case("@[", "`{"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xc1", "\xe1"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_EQ(to_upper_ascii("a1f"), "A1F");
}

TEST(SafeRelativePath, AcceptsOnlyPathsThatStayInside) {
  // Two dots are refused only as a whole component: "notes..txt" and "..a/b" pass, "a/../b.txt"
  // does not, although it would resolve to a path inside. Backslashes count as separators and a
  // drive prefix is refused, though Linux takes both as plain characters.
  const std::pair<const char*, bool> cases[] = {
      {"data/gta3.img", true}, {"a/b/c.txt", true},   {"notes..txt", true}, {"..a/b", true},
      {"./x", true},           {"", false},           {"/abs.txt", false},  {"\\abs.txt", false},
      {"../evil.exe", false},  {"a/../b.txt", false}, {"a\\..\\b", false},  {"..", false},
      {"C:x.txt", false},      {"c:\\x.txt", false},  {"a/..", false},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_relative_path(path), safe) << path;
  // The explicit length keeps the NUL in the view; from the literal alone it would end at "a".
  EXPECT_FALSE(is_safe_relative_path(std::string_view("a\0b", 3)));
  EXPECT_EQ(join_inside("/game", "data/x"), fs::path("/game/data/x"));
  EXPECT_EQ(join_inside("/game", "../x"), std::nullopt);
}

TEST(TimeText, Rfc3339WithOffsetAndOptionalFraction) {
  using namespace std::chrono;
  const SystemTime base = sys_days{2026y / 12 / 16} + 8h + 40min + 35s;
  // The fraction has three, six or nine digits, the shortest that loses nothing, and is left out
  // when it is zero.
  const std::pair<SystemTime, const char*> cases[] = {
      {base, "2026-12-16T08:40:35+00:00"},
      {base + 120ms, "2026-12-16T08:40:35.120+00:00"},
      {base + 1us, "2026-12-16T08:40:35.000001+00:00"},
      {base + 123456789ns, "2026-12-16T08:40:35.123456789+00:00"},
  };
  for (const auto& [time, text] : cases) EXPECT_EQ(rfc3339_utc(time), text);
  // The stamp cuts the fraction instead of rounding: 35.999 seconds stay 35.
  EXPECT_EQ(folder_stamp_utc(base + 999ms), "20261216_084035");
}

TEST(OsErrorText, MessageAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace orlek::core
