/*
 * Calls the page plugins directly, without the router, and compares their answers: JSON text on
 * success, plain text on failure. The file tests work in a temporary folder and look at the disk
 * beside the plugin's answer, to see what was really written. Window and opener calls land in a
 * recording host. The HTTP tests run against local peers, whose request counts show whether an
 * address was refused before anything was sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/fs_plugin.hpp"
#include "host/http_plugin.hpp"
#include "host/opener_plugin.hpp"
#include "host/path_plugin.hpp"
#include "host/window_plugin.hpp"
#include "host_test_support.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

namespace orlek::host {
namespace {

using test::AwaitedReply;
using test::json_value;

// Calls one operation of a plugin and waits for its answer.
main::Answer call(PagePlugin& plugin, std::string_view operation, std::string_view args, std::string label = "main") {
  // No capability is consulted on this path, so any operation name reaches the plugin. Arguments
  // that are not valid JSON throw in json_value and fail the test before the plugin is called.
  auto awaited = AwaitedReply::make();
  plugin.call(operation, json_value(args), CallSource{std::move(label)}, std::move(awaited.reply));
  return test::wait_for(awaited.answer);
}

// Gives the text as a quoted and escaped JSON string. It serves both to build arguments and to
// state expected answers: the two characters {} become "{}" with the quotes included.
std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

// Reads the bytes from disk without going through the plugin. A file that cannot be opened gives
// an empty string, not an error.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

class FilesFixture : public ::testing::Test {
 protected:
  // The folder is there before a test uses its plugin, so a "No such file" answer is about the
  // file and not about its parent.
  void SetUp() override { std::filesystem::create_directories(config); }

  // The extra text is raw JSON placed after the path and must bring its own leading comma:
  // ,"recursive":true gives {"path":"...","recursive":true}.
  std::string args_for(const std::filesystem::path& path, std::string extra = "") {
    return "{\"path\":" + json_text(path.string()) + extra + "}";
  }

  // Each of these is initialised from the one before, so they must stay in this order.
  orlek::test::TempFolder scratch;
  std::filesystem::path root = scratch.path();
  std::filesystem::path config = root / "config" / "com.launcher.orlek";
};

TEST_F(FilesFixture, ExistenceAndFolderCreationAnywhere) {
  FsPlugin fs{FileScope(config)};
  // Lies outside the configuration folder, and three levels of it are missing. Existence checks
  // and folder creation are not bound to the file scope, unlike reading and writing text.
  const auto game = root / "drive" / "Games" / "GTA San Andreas";
  EXPECT_EQ(call(fs, "exists", args_for(game)), "false");

  // Without recursive only the last level may be missing; here the parents are missing too, so the
  // system's error 2 comes back.
  const auto refused = call(fs, "mkdir", args_for(game));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(call(fs, "mkdir", args_for(game, ",\"recursive\":true")), "null");
  EXPECT_TRUE(std::filesystem::is_directory(game));
  // With recursive a folder that is already there counts as success; the same call without it,
  // next, fails with error 17.
  EXPECT_EQ(call(fs, "mkdir", args_for(game, ",\"recursive\":true")), "null");
  EXPECT_EQ(call(fs, "mkdir", args_for(game)).error(), "File exists (os error 17)");

  EXPECT_EQ(call(fs, "exists", args_for(game)), "true");
  std::ofstream(game / "gta_sa.exe") << "MZ";
  EXPECT_EQ(call(fs, "exists", args_for(game / "gta_sa.exe")), "true");
  // Looking below a regular file is answered with false, not with a failure.
  EXPECT_EQ(call(fs, "exists", args_for(game / "gta_sa.exe" / "below")), "false");
  EXPECT_EQ(call(fs, "exists", "{\"path\":\"relative\"}").error(), "path must be absolute: relative");
}

TEST_F(FilesFixture, StateFilesAreReadAndReplacedWholeInsideTheConfigurationFolder) {
  FsPlugin fs{FileScope(config)};
  const auto state = config / "local-game-state.json";
  EXPECT_EQ(call(fs, "read_text_file", args_for(state)).error(), "No such file or directory (os error 2)");

  const std::string first = "{\n  \"status\": \"installed\",\n  \"note\": \"Đang tải\"\n}";
  EXPECT_EQ(call(fs, "write_text_file", args_for(state, ",\"contents\":" + json_text(first))), "null");
  EXPECT_EQ(read(state), first);
  // The answer is the file's content as one JSON string, not the object that the content
  // describes.
  EXPECT_EQ(call(fs, "read_text_file", args_for(state)), json_text(first));

  // The new content is shorter than the old, so a write that did not replace the whole file would
  // leave a tail of the first text behind.
  EXPECT_EQ(call(fs, "write_text_file", args_for(state, ",\"contents\":\"{}\"")), "null");
  EXPECT_EQ(read(state), "{}");
  // Nothing of the staged write is left beside the file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(config)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"local-game-state.json"});

  // The configuration folder itself is refused by the scope, before its kind matters. A folder
  // below it passes the scope and is then refused by the system's error 21, although its name
  // looks like a state file's.
  EXPECT_EQ(call(fs, "read_text_file", args_for(config)).error(), "forbidden path: " + config.string());
  std::filesystem::create_directories(config / "folder.json");
  EXPECT_EQ(call(fs, "read_text_file", args_for(config / "folder.json")).error(), "Is a directory (os error 21)");
}

// A FIFO under a state file's name would hold a plain read for ever; it is refused at once.
TEST_F(FilesFixture, AStateFileThatIsNoRegularFileIsRefusedAtOnce) {
  FsPlugin fs{FileScope(config)};
  const auto state = config / "local-game-state.json";
  ASSERT_EQ(::mkfifo(state.c_str(), 0644), 0);
  EXPECT_EQ(call(fs, "read_text_file", args_for(state)).error(), "Invalid argument (os error 22)");
  // A write replaces it with the file.
  EXPECT_EQ(call(fs, "write_text_file", args_for(state, ",\"contents\":\"{}\"")), "null");
  // Reading now succeeds, which shows that the write put a regular file under the name and did not
  // write into the FIFO.
  EXPECT_EQ(call(fs, "read_text_file", args_for(state)), json_text("{}"));
}

TEST_F(FilesFixture, NothingOutsideTheScopeIsTouched) {
  FsPlugin fs{FileScope(config)};
  const auto outside = root / "outside.json";
  std::ofstream(outside) << "secret";
  // As text this begins with the configuration folder, but the .. leads to root / "config" /
  // "outside.json". A plain comparison of prefixes would let it through.
  const auto escaping = config / ".." / "outside.json";
  for (const auto& [operation, args] : std::vector<std::pair<std::string, std::string>>{
           {"read_text_file", args_for(outside)},
           {"read_text_file", args_for(escaping)},
           {"write_text_file", args_for(outside, ",\"contents\":\"x\"")},
           {"write_text_file", args_for(escaping, ",\"contents\":\"x\"")},
       }) {
    SCOPED_TRACE(operation + " " + args);
    auto answer = call(fs, operation, args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("forbidden path: ")) << answer.error();
  }
  // The refused writes must also have left the file as it was, since an error alone would not show
  // that.
  EXPECT_EQ(read(outside), "secret");
  EXPECT_EQ(call(fs, "remove", args_for(outside)).error(), "plugin fs has no operation remove");
  // The missing field is reported as such, not as a forbidden path.
  EXPECT_EQ(call(fs, "read_text_file", "{}").error(), "invalid args for fs.read_text_file: missing field `path`");
}

// The scope is judged on the path as written, and the file is then reached without following links:
// a link planted inside the configuration folder leads neither a read nor a write outside it.
TEST_F(FilesFixture, LinksInsideTheConfigurationFolderLeadNowhereElse) {
  FsPlugin fs{FileScope(config)};
  const auto outside = root / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "secret.txt") << "secret";
  // Two kinds of link are planted: one in the middle of a path and one as its last name. Both have
  // to be caught, as refusing to follow just the last name would still let linkdir through.
  std::filesystem::create_directory_symlink(outside, config / "linkdir");
  std::filesystem::create_symlink(outside / "secret.txt", config / "linked.json");
  const std::string looped = "Too many levels of symbolic links (os error 40)";

  for (const auto& through : {config / "linkdir" / "secret.txt", config / "linked.json"}) {
    SCOPED_TRACE(through);
    const auto answer = call(fs, "read_text_file", args_for(through));
    // The streamed text is evaluated only if the check fails, that is, when an answer exists and
    // can be dereferenced.
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), looped);
  }
  const auto refused = call(fs, "write_text_file", args_for(config / "linkdir" / "x.txt", ",\"contents\":\"x\""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), looped);
  // Looks at the link's target, because the error alone would not rule out a file created there
  // before the refusal.
  EXPECT_FALSE(std::filesystem::exists(outside / "x.txt"));

  // A write under a link's own name replaces the link with the file; what it pointed to stays.
  EXPECT_EQ(call(fs, "write_text_file", args_for(config / "linked.json", ",\"contents\":\"{}\"")), "null");
  // Needs its own check: reading the name gives the same content whether it is a link or a file.
  EXPECT_FALSE(std::filesystem::is_symlink(config / "linked.json"));
  EXPECT_EQ(read(config / "linked.json"), "{}");
  EXPECT_EQ(read(outside / "secret.txt"), "secret");

  // The configuration folder itself is the user's, links included.
  const auto moved = root / "moved-config";
  // Puts a link in the place of the configuration folder. Links are refused only below that
  // folder, so the write goes through and lands in the moved one.
  std::filesystem::rename(config, moved);
  std::filesystem::create_directory_symlink(moved, config);
  EXPECT_EQ(call(fs, "write_text_file", args_for(config / "state.json", ",\"contents\":\"[]\"")), "null");
  EXPECT_EQ(call(fs, "read_text_file", args_for(config / "state.json")), json_text("[]"));
  EXPECT_EQ(read(moved / "state.json"), "[]");
}

// The answers are worked out from the text of the paths, so these folders need not exist where the
// test runs.
TEST(PathPlugin, ResolvesTheConfigurationAndHomeFoldersAndJoinsPaths) {
  PathPlugin path("/home/u/.config/com.launcher.orlek", "/home/u");
  struct Case {
    const char* operation;
    const char* args;
    const char* answer;  // JSON text, or the failure text after "!"
  };
  // An absolute later part replaces what came before it, so /a and /b join to /b, while /a/b and
  // ../c give /a/c. In normalize the dot and the double slash go and c/.. cancels out, which
  // leaves /a/b/ with its closing slash.
  for (const Case& c : {
           Case{"resolve_directory", R"({"directory":"AppConfig"})", R"("/home/u/.config/com.launcher.orlek")"},
           Case{"resolve_directory", R"({"directory":"AppConfig","path":"a.json"})",
                R"("/home/u/.config/com.launcher.orlek/a.json")"},
           Case{"resolve_directory", R"({"directory":"Home"})", R"("/home/u")"},
           Case{"resolve_directory", R"({"directory":"Home","path":"Games"})", R"("/home/u/Games")"},
           Case{"resolve_directory", R"({"directory":"Desktop"})", "!unknown base folder Desktop"},
           Case{"join", R"({"paths":["/home/u/.config/com.launcher.orlek","local-game-state.json"]})",
                R"("/home/u/.config/com.launcher.orlek/local-game-state.json")"},
           Case{"join", R"({"paths":["/media/DATA/","Games","GTA San Andreas"]})",
                R"("/media/DATA/Games/GTA San Andreas")"},
           Case{"join", R"({"paths":["/a/b","../c"]})", R"("/a/c")"},
           Case{"join", R"({"paths":["/a","/b"]})", R"("/b")"},
           Case{"join", R"({"paths":[]})", R"(".")"},
           Case{"normalize", R"({"path":"/a/./b//c/.."})", R"("/a/b/")"},
           Case{"dirname", R"({"path":"/a/b/c.json"})", R"("/a/b")"},
           Case{"dirname", R"({"path":"c.json"})", "!path does not have a parent"},
           Case{"extname", R"({"path":"/a/b/c.json"})", R"("json")"},
           Case{"extname", R"({"path":"/a/b/c"})", "!path does not have an extension"},
           Case{"basename", R"({"path":"/a/b/c.json"})", R"("c.json")"},
           Case{"basename", R"({"path":"/a/b/c.json","ext":".json"})", R"("c")"},
           Case{"is_absolute", R"({"path":"/a"})", "true"},
           Case{"is_absolute", R"({"path":"a/b"})", "false"},
           Case{"join", R"({"paths":"/a"})",
                "!invalid args for path.join: invalid type: string \"/a\", expected a sequence"},
       }) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args);
    auto answer = call(path, c.operation, c.args);
    // JSON text cannot begin with "!", so the mark is unambiguous; the + 1 below skips it to reach
    // the failure text.
    if (c.answer[0] == '!') {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.answer + 1);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    }
  }
}

TEST(WindowAndOpenerPlugins, ActOnTheCallingWindowAndCheckTheRuleFirst) {
  test::RecordingWebHost host;
  WindowPlugin window(host);
  OpenerPlugin opener(host);
  EXPECT_EQ(call(window, "minimize", "{}"), "null");
  EXPECT_EQ(call(window, "start_dragging", "{}"), "null");
  EXPECT_EQ(call(window, "close", "{}"), "null");
  EXPECT_EQ(call(window, "maximize", "{}").error(), "plugin window has no operation maximize");
  EXPECT_EQ(call(opener, "open_url", R"({"url":"https://discord.gg/orlek"})"), "null");
  EXPECT_EQ(call(opener, "open_url", R"({"url":"file:///etc/passwd"})").error(),
            "Not allowed to open url file:///etc/passwd");
  // Four entries, in call order: neither the unknown operation nor the refused file address left
  // one. The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(host.actions(), (std::vector<std::string>{"minimize main", "start_dragging main", "close main",
                                                      "open https://discord.gg/orlek"}));
}

class HttpPluginTest : public ::testing::Test {
 protected:
  // The scope admits one scheme, host and port, the port being that of the given peer. Failure is
  // thrown because a helper that returns a value cannot use the ASSERT macros.
  HttpPlugin plugin_for(const orlek::test::HttpPeer& peer, PageHttpLimits limits = {}) {
    auto client = core::HttpClient::create();
    if (!client) throw std::runtime_error(client.error());
    return HttpPlugin(HttpScope({{"http", "127.0.0.1", peer.port()}}), std::move(*client), limits);
  }
  static std::string fetch_args(const std::string& url) { return "{\"url\":" + json_text(url) + "}"; }

  // GoogleTest builds a new fixture for each test, so the request count starts at zero every time.
  orlek::test::HttpPeer content;
};

TEST_F(HttpPluginTest, AnswersStatusHeadersAndBodyOfAnAddressInScope) {
  content.respond("/launcher-pc/launcher.json",
                  {.headers = {{"Content-Type", "application/json"}}, .body = R"({"gameData":{"name":"Orlek"}})"});
  auto plugin = plugin_for(content);
  // The peer's response is registered without the query, yet the query must arrive there in full,
  // as the check of the request's target shows.
  const auto url = content.url("/launcher-pc/launcher.json?t=1700000000000");
  auto answer = call(plugin, "fetch", fetch_args(url));
  ASSERT_TRUE(answer) << answer.error();
  const auto parsed = nlohmann::json::parse(*answer);
  EXPECT_EQ(parsed["status"], 200);
  EXPECT_EQ(parsed["status_text"], "OK");
  EXPECT_EQ(parsed["url"], url);
  EXPECT_EQ(parsed["body"], R"({"gameData":{"name":"Orlek"}})");
  const auto& headers = parsed["headers"];
  // Headers come as a list of name and value pairs, with the name in lower case although the peer
  // was given "Content-Type". The pair is searched for because the list may hold others.
  EXPECT_NE(std::find(headers.begin(), headers.end(), nlohmann::json::array({"content-type", "application/json"})),
            headers.end())
      << headers;
  ASSERT_EQ(content.request_count(), 1u);
  EXPECT_EQ(content.requests()[0].target, "/launcher-pc/launcher.json?t=1700000000000");

  // An HTTP error status is still an answer: the call succeeds and the page reads 404 from it.
  // Only a request that could not be carried out is a failure.
  auto missing = call(plugin, "fetch", fetch_args(content.url("/nothing")));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(nlohmann::json::parse(*missing)["status"], 404);
}

TEST_F(HttpPluginTest, RefusesAddressesOutsideTheScopeBeforeSending) {
  orlek::test::HttpPeer other;
  auto plugin = plugin_for(content);
  // Each address departs from the scope in one way: another port, another scheme, or a user name
  // before the host.
  for (const auto& url : {other.url("/x"), "https://127.0.0.1:" + std::to_string(content.port()) + "/x",
                          "http://user@127.0.0.1:" + std::to_string(content.port()) + "/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(call(plugin, "fetch", fetch_args(url)).error(), "url not allowed on the configured scope: " + url);
  }
  // The refusal must come before sending, so neither peer may have seen a request.
  EXPECT_EQ(content.request_count() + other.request_count(), 0u);
}

TEST_F(HttpPluginTest, RedirectsAreFollowedOnlyInsideTheScope) {
  orlek::test::HttpPeer other;
  other.respond("/stolen.json", {.body = "[]"});
  // The target is on the same host but on a port outside the scope; the second redirect stays on
  // this peer.
  content.respond("/launcher-pc/whitelist.json", orlek::test::PeerResponse::redirect(other.url("/stolen.json")));
  content.respond("/launcher-pc/old.json", orlek::test::PeerResponse::redirect("/launcher-pc/new.json"));
  content.respond("/launcher-pc/new.json", {.body = "{\"moved\":true}"});
  auto plugin = plugin_for(content);

  auto refused = call(plugin, "fetch", fetch_args(content.url("/launcher-pc/whitelist.json")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + content.url("/launcher-pc/whitelist.json") +
                                 "): redirect to " + other.url("/stolen.json") + " is not allowed");
  // The first address was allowed and was asked, but the redirect is judged before its target is
  // contacted.
  EXPECT_EQ(other.request_count(), 0u);

  auto followed = call(plugin, "fetch", fetch_args(content.url("/launcher-pc/old.json")));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(nlohmann::json::parse(*followed)["body"], "{\"moved\":true}");
  // The answer names the address finally reached, not the one that was asked for.
  EXPECT_EQ(nlohmann::json::parse(*followed)["url"], content.url("/launcher-pc/new.json"));
}

TEST_F(HttpPluginTest, CapsTheBodyAndLimitsTheTime) {
  // Both responses go well past their limits: 2048 bytes against a cap of 1024, and a delay of
  // 2000 ms against a total of 300 ms.
  content.respond("/big.json", {.body = std::string(2048, 'x')});
  content.respond("/slow.json", {.body = "{}", .head_delay = std::chrono::milliseconds(2000)});
  auto plugin = plugin_for(content, {.total_timeout = std::chrono::milliseconds(300), .body_cap = 1024});
  auto big = call(plugin, "fetch", fetch_args(content.url("/big.json")));
  // A body over the cap fails the whole call; the page does not get a shortened one.
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("response body exceeds 1024 bytes"), std::string::npos) << big.error();
  auto slow = call(plugin, "fetch", fetch_args(content.url("/slow.json")));
  ASSERT_FALSE(slow);
  // Only the start is compared, as the rest of the text is not fixed by this test.
  EXPECT_TRUE(slow.error().starts_with("error sending request for url (")) << slow.error();
}

}  // namespace
}  // namespace orlek::host
