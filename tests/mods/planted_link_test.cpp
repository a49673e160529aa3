// A symbolic link planted inside the game folder that points elsewhere never lets a mod command
// delete, write or create anything outside the game folder: the command refuses that path with the
// system's text and what lies elsewhere stays as it was.
#include <gtest/gtest.h>

#include <functional>

#include "core/sha256.hpp"
#include "mod_test_support.hpp"
#include "mods/mod_backup.hpp"
#include "mods/mod_repair.hpp"
#include "mods/mod_uninstall.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using orlek::test::HttpPeer;

constexpr const char* link_error = "Too many levels of symbolic links (os error 40)";

// What a case sees: a game folder and, beside it, the folder that a planted link points to.
struct Folders {
  fs::path game;
  fs::path elsewhere;
  HttpPeer& peer;

  void write_whitelist(const std::vector<ModWhitelist>& entries) const {
    write_file(whitelist_file_path(game), mod_whitelist_text(entries));
  }
  // `game/{relative}` -> elsewhere.
  void plant_link(const std::string& relative) const { fs::create_directory_symlink(elsewhere, game / relative); }
};

ModWhitelist entry_at(std::string mod_id, std::string file_path) {
  ModWhitelist entry = whitelist_entry(std::move(mod_id), fs::path(file_path).filename().string());
  entry.file_path = std::move(file_path);
  return entry;
}

struct Case {
  const char* name;
  // Plants the link and runs the command; answers the text that shows the refusal.
  std::function<std::string(const Folders&)> run;
  std::string expected;
};

std::string failure_of(const std::expected<ModUninstallResult, std::string>& result) {
  return result ? result->message : result.error();
}

TEST(PlantedLink, NoCommandReachesOutsideTheGameFolder) {
  const std::string refused_deletion = std::string("Không thể xóa hud.asi: ") + link_error;
  const Case cases[] = {
      {"uninstall",
       [](const Folders& at) {
         at.plant_link("mods/link");
         at.write_whitelist({entry_at("hud", "mods/link/hud.asi")});
         return failure_of(uninstall_mod(at.game.string(), "hud"));
       },
       "Mod đã được gỡ bỏ khỏi whitelist nhưng có lỗi khi xóa một số file: " + refused_deletion},
      {"forced uninstall",
       [](const Folders& at) {
         at.plant_link("mods/link");
         at.write_whitelist({entry_at("hud", "mods/link/hud.asi")});
         return force_uninstall_mod(at.game.string(), "hud").message;
       },
       "Đã xóa 0 file, 1 lỗi: " + refused_deletion},
      {"forced uninstall by name, mods itself a link",
       [](const Folders& at) {
         fs::remove(at.game / "mods");
         at.plant_link("mods");
         write_file(whitelist_file_path(at.game), "unreadable");
         return force_uninstall_mod(at.game.string(), "hud").message;
       },
       "Đã xóa 0 file, 1 lỗi: " + refused_deletion},
      {"repair",
       [](const Folders& at) {
         at.plant_link("mods/link");
         ServerModCatalog catalog = catalog_of({{"hud", {{"mods/link/hud.asi", "AB", std::nullopt, std::nullopt}}}});
         catalog.base_url = at.peer.url("/files");
         ServerCatalogCache cache;
         cache.replace(catalog);
         ModWhitelist entry = entry_at("hud", "mods/link/hud.asi");
         entry.file_name = entry.file_path;  // repair fetches the catalog file named like the entry
         at.write_whitelist({entry});
         auto report = repair_mod_integrity(at.game.string(), core::Settings{}, core::HttpClient::create(), cache,
                                            {.download = {.connect_timeout = std::chrono::milliseconds(2'000)}});
         if (!report) return report.error();
         EXPECT_TRUE(report->repaired.empty());
         EXPECT_EQ(at.peer.request_count(), 0u);
         return report->errors.empty() ? std::string("no error") : report->errors.front();
       },
       "{game}/mods/link/hud.asi -> Không thể ghi file: " + std::string(link_error)},
      {"backup",
       [](const Folders& at) {
         at.plant_link("mods_backup");
         auto backup = backup_mods_before_operation(at.game.string());
         return backup ? "answered " + *backup : backup.error();
       },
       "Không thể tạo thư mục backup: " + std::string(link_error)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder scratch;
    HttpPeer peer;
    Folders at{scratch / "game", scratch / "elsewhere", peer};
    fs::create_directories(at.game / "mods");
    write_file(at.elsewhere / "hud.asi", "not the game's");

    std::string expected = c.expected;
    if (auto marker = expected.find("{game}"); marker != std::string::npos)
      expected.replace(marker, 6, at.game.string());
    EXPECT_EQ(c.run(at), expected);
    EXPECT_EQ(folder_listing(at.elsewhere), std::vector<std::string>{"hud.asi"});
    EXPECT_EQ(read_file(at.elsewhere / "hud.asi"), "not the game's");
  }
}

}  // namespace
}  // namespace orlek::mods
