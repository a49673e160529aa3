#include <gtest/gtest.h>

#include <filesystem>

#include "config/application.hpp"
#include "host/file_scope.hpp"
#include "host/http_scope.hpp"
#include "host/opener_rule.hpp"

namespace orlek::host {
namespace {

struct UrlCase {
  const char* url;
  bool allowed;
};

TEST(HttpScope, MatchesSchemeExactHostAndPortOfTheParsedAddress) {
  const HttpScope scope({{"http", "content.host", 8475}, {"https", "raw.githubusercontent.com", 443}});
  for (const UrlCase& c : {
           UrlCase{"http://content.host:8475/launcher-pc/launcher.json?t=1700000000000", true},
           UrlCase{"http://CONTENT.Host:8475/x", true},
           UrlCase{"HTTP://content.host:8475", true},
           UrlCase{"https://raw.githubusercontent.com/org/repo/main/integrity.json", true},
           UrlCase{"https://raw.githubusercontent.com:443/org/repo/main/x.json", true},
           UrlCase{"https://content.host:8475/launcher.json", false},  // https on the content host
           UrlCase{"http://content.host/launcher.json", false},        // another port
           UrlCase{"http://content.host:8476/launcher.json", false},
           UrlCase{"https://third.example.org/launcher.json", false},  // a third host
           UrlCase{"http://content.host.evil/", false},
           UrlCase{"http://content.host.evil:8475/", false},
           UrlCase{"http://evil.content.host:8475/", false},
           UrlCase{"http://user@evil/", false},
           UrlCase{"http://user@content.host:8475/", false},  // credentials in the address
           UrlCase{"http://content.host:8475@evil/", false},
           UrlCase{"http://raw.githubusercontent.com/org/repo/main/x.json", false},
           UrlCase{"content.host:8475/launcher.json", false},  // no scheme is guessed
           UrlCase{"//content.host:8475/launcher.json", false},
           UrlCase{"ftp://content.host:8475/", false},
           UrlCase{"file:///etc/passwd", false},
           UrlCase{"", false},
           UrlCase{"http://", false},
       }) {
    SCOPED_TRACE(c.url);
    auto checked = scope.check(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed);
    if (!checked) {
      EXPECT_EQ(checked.error(), std::string("url not allowed on the configured scope: ") + c.url);
    }
  }
}

TEST(HttpScope, TheBuildsScopeAdmitsItsContentServerAndRawFileHostOnly) {
  const auto scope = HttpScope::configured();
  EXPECT_TRUE(scope.check(std::string(config::content_server_url) + "/launcher-pc/launcher.json"));
  EXPECT_TRUE(scope.check("https://" + std::string(config::raw_file_host) + "/o/r/main/latest.json"));
  EXPECT_FALSE(scope.check("https://" + std::string(config::font_stylesheet_host) + "/css"));
  EXPECT_FALSE(scope.check("http://" + std::string(config::raw_file_host) + "/o/r/main/latest.json"));
}

TEST(OpenerRule, AdmitsMailTelephoneAndWebAddressesOnly) {
  for (const UrlCase& c : {
           UrlCase{"https://discord.gg/orlek", true},
           UrlCase{"http://example.org", true},
           UrlCase{"mailto:support@example.org", true},
           UrlCase{"tel:123456", true},
           UrlCase{"https://", false},
           UrlCase{"https:///etc/passwd", false},
           UrlCase{"file:///etc/passwd", false},
           UrlCase{"javascript:alert(1)", false},
           UrlCase{"/usr/bin/xterm", false},
           UrlCase{"ftp://example.org", false},
           UrlCase{" https://example.org", false},
           UrlCase{"HTTPS://example.org", false},
           UrlCase{"https://www.youtube.com/watch?v=abc&t=10s#x", true},
           UrlCase{"https://vi.wikipedia.org/wiki/Đường", true},
           UrlCase{"https://example.org/a%0Afile:///etc/passwd", true},  // encoded, one address
           // A control character or white space anywhere refuses the whole address: a handler may
           // split it into a second one.
           UrlCase{"https://a\nfile:///etc/passwd", false},
           UrlCase{"https://example.org/\r\n", false},
           UrlCase{"https://example.org/a b", false},
           UrlCase{"https://example.org/\t", false},
           UrlCase{"https://example.org/\x7f", false},
           UrlCase{"https://example.org/\u0085", false},
           UrlCase{"https://example.org/\u00a0x", false},
           UrlCase{"https://example.org/\u2028", false},
           UrlCase{"https://example.org/\u3000", false},
           UrlCase{"https://example.org/\xff", false},  // no UTF-8
           UrlCase{"mailto:a@example.org\nfile:///etc/passwd", false},
           UrlCase{"tel:1 2", false},
           // The scheme is read from the parsed address, not from a prefix.
           UrlCase{"http:example.org", false},
           UrlCase{"https:/example.org", false},
           UrlCase{"https://example.org:99999/", false},
           UrlCase{"https://exa[mple.org/", false},
           UrlCase{"mailtox:a@example.org", false},
           UrlCase{"telnet://example.org", false},
       }) {
    SCOPED_TRACE(c.url);
    auto checked = check_opener_rule(c.url);
    EXPECT_EQ(checked.has_value(), c.allowed);
    if (!checked) {
      EXPECT_EQ(checked.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(FileScope, TestsAndFolderCreationReachAnyAbsolutePath) {
  const FileScope scope("/home/u/.config/com.launcher.orlek");
  EXPECT_EQ(scope.anywhere("/media/u/DATA/Games/GTA San Andreas").value(), "/media/u/DATA/Games/GTA San Andreas");
  EXPECT_EQ(scope.anywhere("/").value(), "/");
  EXPECT_EQ(scope.anywhere("relative/folder").error(), "path must be absolute: relative/folder");
  EXPECT_EQ(scope.anywhere("").error(), "forbidden path: ");
  EXPECT_EQ(scope.anywhere(std::string_view("/a\0b", 4)).error(), std::string("forbidden path: /a\0b", 20));
}

TEST(FileScope, TextFilesOnlyInsideTheConfigurationFolder) {
  const FileScope scope("/home/u/.config/com.launcher.orlek/");
  struct Case {
    const char* path;
    const char* relative;  // empty: refused
  };
  for (const Case& c : {
           Case{"/home/u/.config/com.launcher.orlek/local-game-state.json", "local-game-state.json"},
           Case{"/home/u/.config/com.launcher.orlek/launcher-config.json", "launcher-config.json"},
           Case{"/home/u/.config/com.launcher.orlek/sub/notes.txt", "sub/notes.txt"},
           Case{"/home/u/.config/com.launcher.orlek", ""},
           Case{"/home/u/.config/com.launcher.orlek/", ""},
           Case{"/home/u/.config/com.launcher.orlek/../other/x.json", ""},
           Case{"/home/u/.config/com.launcher.orlek/sub/../../x.json", ""},
           Case{"/home/u/.config/com.launcher.orlek.evil/x.json", ""},
           Case{"/home/u/.config/x.json", ""},
           Case{"/etc/passwd", ""},
           Case{"/media/u/DATA/Games/GTA San Andreas/gta_sa.exe", ""},
           Case{"local-game-state.json", ""},
       }) {
    SCOPED_TRACE(c.path);
    auto checked = scope.config_file(c.path);
    if (*c.relative == '\0') {
      ASSERT_FALSE(checked);
      EXPECT_TRUE(checked.error() == "forbidden path: " + std::string(c.path) ||
                  checked.error() == "path must be absolute: " + std::string(c.path))
          << checked.error();
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, c.relative);
    }
  }
}

}  // namespace
}  // namespace orlek::host
