/*
 * Checks which relative paths count as the launcher's own files, whatever their letter case, slash
 * style or leading "./".
 */
#include "mods/launcher_files.hpp"

#include <gtest/gtest.h>

namespace orlek::mods {
namespace {

TEST(LauncherFiles, TheLaunchersOwnFilesAreNeverModFiles) {
  for (const char* own :
       {"mod-whitelist.json", "mod-inventory.json", "integrity-cache.json", "integrity-cache.json.tmp",
        "integrity-cache.json.bak", "./mod-whitelist.json", "MOD-WHITELIST.JSON", ".//mod-inventory.json",
        "mods/.hud.asi.part", "mods\\.hud.asi.part", ".mod-whitelist.json.1f3a9c07.part", "cleo/.x.cs.part"}) {
    EXPECT_TRUE(is_launcher_file(own)) << own;
  }
  // The fixed names count only at the folder's top, and a staging file needs both a leading dot
  // and a name before ".part".
  for (const char* mod : {"mods/mod-whitelist.json", "mods/hud.asi", "hud.asi", "integrity-cache.json.old", ".part",
                          "mods/hud.part", "", "/"}) {
    EXPECT_FALSE(is_launcher_file(mod)) << mod;
  }
}

}  // namespace
}  // namespace orlek::mods
