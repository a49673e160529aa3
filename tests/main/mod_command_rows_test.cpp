// The eleven mod command rows through the dispatcher: their argument keys as the page sends them, the
// refusal of each required key that is missing, and the answer of each as the page receives it.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "core/sha256.hpp"
#include "main/dispatcher.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

namespace fs = std::filesystem;

// Gives each test its own peer, services and dispatcher. The dispatcher is declared last because
// it is built from the services, which are built from the event sink.
class ModCommandRows : public ::testing::Test {
 protected:
  // The catalog is fetched from this address, so the peer's canned answers below stand for the
  // content server.
  ModCommandRows() { services.settings.content_server_url = peer.url(""); }

  // Turns one call into one string: the answer as it is, or the error after "error:". The window
  // can be left out to act as a caller that has none.
  std::string answer_of(const std::string& name, const nlohmann::json& arguments,
                        std::optional<CallerWindow> window = CallerWindow{"main"}) {
    auto parsed = core::json::parse(arguments.dump());
    EXPECT_TRUE(parsed) << arguments.dump();
    // The reply may come later or from another thread; get() blocks until it does, and the shared
    // pointer keeps the promise alive until then.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(dispatcher, CommandCall{name, std::move(*parsed), std::move(window),
                                     Reply([promise](Answer answer) { promise->set_value(std::move(answer)); })});
    Answer answer = future.get();
    return answer ? *answer : "error:" + answer.error();
  }

  test::HttpPeer peer;
  core::RecordingEventSink events;
  AppServices services{events, core::Settings{}};
  Dispatcher dispatcher{services};
};

TEST_F(ModCommandRows, EveryRowDecodesItsKeysAndAnswersAsThePageReadsIt) {
  test::TempFolder scratch;
  const std::string body = "plugin bytes";
  // Upper case because the download's answer gives the hash that way; the same string serves as
  // the expected hash and as part of the expected answer.
  const std::string digest = core::to_upper_ascii(core::sha256_hex(body));
  // The catalog text is repeated unchanged in the load_server_catalog row, so that command must
  // hand the body on as it was served.
  peer.respond("/launcher-pc/mod.json", {.body = R"({"version":"1","base_url":")" + peer.url("/mods") +
                                                 R"(","mods":{"hud":{"name":"HUD","version":"1","files":[]}}})"});
  peer.respond("/launcher-pc/mods/hud.asi", {.body = body});

  struct Case {
    const char* command;
    nlohmann::json arguments;           // in the table's key order; {game} is the case's own folder
    std::vector<const char*> required;  // the keys whose absence refuses the call
    std::string answer;                 // with the folder written as {game}, and times as {time}
  };
  // Failures take two forms here. Some commands fail outright and give "error:", as uninstall_mod
  // does for an unknown mod; others answer normally with success false and an error field, as
  // force_uninstall_mod does when there is no mods folder. The expected text fixes which form each
  // uses, along with its key order.
  const std::vector<Case> cases{
      {"install_mod_from_server",
       {{"installPath", "{game}"}, {"modId", "hud"}, {"modUrl", peer.url("/hud.zip")}, {"modHash", "ABC"}},
       {"installPath", "modId", "modUrl", "modHash"},
       R"({"success":false,"mod_path":null,"message":"Mod hash không khớp - có thể bị hỏng hoặc bị thay đổi",)"
       R"("error":"Hash mismatch"})"},
      {"uninstall_mod",
       {{"installPath", "{game}"}, {"modId", "hud"}},
       {"installPath", "modId"},
       "error:Không tìm thấy mod 'hud' trong whitelist. Mod có thể chưa được cài đặt đúng cách hoặc đã bị xóa khỏi "
       "whitelist."},
      {"force_uninstall_mod",
       {{"installPath", "{game}"}, {"modId", "hud"}},
       {"installPath", "modId"},
       R"({"success":false,"message":"Thư mục mods không tồn tại","error":"Mods directory not found"})"},
      {"scan_and_clean_whitelist",
       {{"installPath", "{game}"}},
       {"installPath"},
       R"({"current_count":0,"message":"Whitelist scan complete. Removed 0 suspicious mods.","original_count":0,)"
       R"("removed_count":0,"success":true,"suspicious_mods":[]})"},
      {"verify_mod_integrity",
       {{"installPath", "{game}"}},
       {"installPath"},
       R"({"results":[],"summary":{"total":0,"valid":0,"missing":0,"corrupted":0}})"},
      {"backup_mods_before_operation", {{"installPath", "{game}"}}, {"installPath"}, R"("{game}/mods_backup/{stamp}")"},
      {"scan_local_mods",
       {{"gamePath", "{game}"}},
       {"gamePath"},
       R"({"version":"1.0.0","last_scan":"{time}","game_path":"{game}","installed_mods":[],"mod_whitelist":[],)"
       R"("scan_results":{"total_files":0,"mod_files":0,"unknown_files":0,"corrupted_files":0,"missing_files":0,)"
       R"("scan_duration":{ms},"scan_date":"{time}","details":[]}})"},
      {"update_mod_status",
       {{"installPath", "{game}"}, {"modId", "hud"}, {"status", "disabled"}},
       {"installPath", "modId", "status"},
       "error:Không tìm thấy mod với ID: hud"},
      {"load_server_catalog",
       nlohmann::json::object(),
       {},
       R"({"version":"1","base_url":")" + peer.url("/mods") +
           R"(","mods":{"hud":{"name":"HUD","version":"1","files":[]}}})"},
      {"download_mod_file",
       {{"downloadUrl", peer.url("/launcher-pc/mods/hud.asi")},
        {"targetPath", "{game}/mods/hud.asi"},
        {"expectedHash", digest},
        {"expectedSize", body.size()},
        {"modId", nullptr},
        {"modName", nullptr}},
       {"downloadUrl", "targetPath", "expectedHash", "expectedSize"},
       R"({"file_hash":")" + digest +
           R"(","file_path":"{game}/mods/hud.asi","file_size":12,"message":"File downloaded successfully","success":true})"},
      {"repair_mod_integrity", {{"installPath", "{game}"}}, {"installPath"}, R"({"errors":[],"repaired":[]})"},
  };

  // Values that differ from one run to the next: the folder, times and the scan's duration.
  const auto normalised = [](std::string text, const std::string& game) {
    // The search goes on from the spot just replaced. The placeholder does not contain the path,
    // so the loop cannot find its own output and ends.
    for (std::size_t at = text.find(game); at != std::string::npos; at = text.find(game, at)) {
      text.replace(at, game.size(), "{game}");
    }
    // This matches UTC times written with +00:00. A time in another form would stay in the text
    // and fail the comparison, so the format is checked as well.
    text = std::regex_replace(text, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+\+00:00)"), "{time}");
    // The backup folder's name is eight digits, an underscore and six digits, for example
    // mods_backup/20210101_000000.
    text = std::regex_replace(text, std::regex(R"(mods_backup/\d{8}_\d{6})"), "mods_backup/{stamp}");
    return std::regex_replace(text, std::regex(R"("scan_duration":\d+)"), R"("scan_duration":{ms})");
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A new folder for each case, game0, game1 and so on, keeps one command's files out of the
    // next one's counts; the scans expect zeros.
    const std::string game = (scratch / ("game" + std::to_string(index++))).string();
    fs::create_directories(game);
    // The table is const and holds the placeholder, so a copy is filled in.
    nlohmann::json arguments = c.arguments;
    for (auto& [key, value] : arguments.items()) {
      if (value.is_string()) {
        std::string text = value.get<std::string>();
        // The placeholder is six characters long, so "{game}/mods/hud.asi" becomes the folder
        // followed by "/mods/hud.asi". Text that does not begin with it, such as a URL, stays as
        // it is.
        if (text.starts_with("{game}")) value = game + text.substr(6);
      }
    }
    // One key is taken out at a time and the others stay valid, so the message has to name exactly
    // that key. The modId and modName of download_mod_file are not listed: they may be null.
    for (const char* key : c.required) {
      nlohmann::json without = arguments;
      without.erase(key);
      EXPECT_EQ(answer_of(c.command, without), "error:invalid args `" + std::string(key) + "` for command `" +
                                                   c.command + "`: command " + c.command + " missing required key " +
                                                   key);
    }
    // The full call comes after the refused ones in the same folder, so a refused call that had
    // already done some work could show up in this answer.
    EXPECT_EQ(normalised(answer_of(c.command, arguments), game), c.answer);
  }
  // The arguments are valid, so the missing window alone causes the refusal.
  EXPECT_EQ(answer_of("scan_and_clean_whitelist", {{"installPath", scratch.path().string()}}, std::nullopt),
            "error:current webview is not a WebviewWindow");
  EXPECT_TRUE(events.events().empty()) << "the mod commands send no events";
}

}  // namespace
}  // namespace orlek::main
