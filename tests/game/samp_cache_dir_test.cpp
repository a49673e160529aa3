/*
 * Pins down how a server address and port become one cache folder, named "address.port" under a
 * root. The first test settles which root wins, the second which inputs give an error text instead
 * of a path. The variables come from the map given to environment_of, so the machine's own home
 * folder plays no part.
 */
#include "game/samp_cache_dir.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_environment.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

using test::environment_of;

TEST(SampCacheDir, TheServersFolderUnderTheRootElseUnderTheHomeFolder) {
  const fs::path documents_cache = "Documents/GTA San Andreas User Files/SAMP/cache";
  struct Case {
    std::optional<std::string> root;
    std::map<std::string, std::string> env;
    fs::path folder;
  };
  // A given root wins; otherwise USERPROFILE comes before HOME, and an empty value or one that is
  // not UTF-8 counts as unset.
  const std::vector<Case> cases = {
      {"/games/GTA/cache", {{"USERPROFILE", "/ignored"}}, "/games/GTA/cache/1.2.3.4.7777"},
      {std::nullopt, {{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u" / documents_cache / "1.2.3.4.7777"},
      {std::nullopt, {{"HOME", "/h"}}, "/h" / documents_cache / "1.2.3.4.7777"},
      {std::nullopt, {{"USERPROFILE", ""}, {"HOME", "/h"}}, "/h" / documents_cache / "1.2.3.4.7777"},
      {std::nullopt, {{"USERPROFILE", "/bad\xFF"}, {"HOME", "/h"}}, "/h" / documents_cache / "1.2.3.4.7777"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(samp_cache_dir("1.2.3.4", 7777, c.root, environment_of(c.env)), c.folder) << c.folder;
  }
  EXPECT_EQ(samp_cache_dir("play.example", 0, "/r", environment_of({})), fs::path("/r/play.example.0"));
}

TEST(SampCacheDir, RefusesWithoutAHomeFolderAndForAnAddressThatLeavesTheRoot) {
  EXPECT_EQ(samp_cache_dir("1.2.3.4", 7777, std::nullopt, environment_of({})).error(), "Không tìm thấy thư mục home");
  // The last entry needs its length of 3: a plain literal would end at the NUL and pass as the
  // valid name "a".
  const std::vector<std::string> addresses = {"", ".", "..", "../x", "a/b", "a\\b", std::string("a\0b", 3)};
  for (const std::string& address : addresses) {
    EXPECT_EQ(samp_cache_dir(address, 7777, "/r", environment_of({})).error(),
              "Địa chỉ server không hợp lệ: " + address);
  }
  EXPECT_EQ(samp_cache_dir("..5", 1, "/r", environment_of({})), fs::path("/r/..5.1"));  // a name, not a step up
}

}  // namespace
}  // namespace orlek::game
