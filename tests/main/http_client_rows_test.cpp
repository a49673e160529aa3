// The commands that fetch take the HTTP client the application hands them. Handed the reason why none
// could be made, each answers it in its own words, and nothing is sent or reported.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "main/dispatcher.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

// Handed to the services in place of a client and expected again at the end of each answer below,
// so the commands must pass it on unchanged.
constexpr const char* reason = "libcurl could not be initialised: Failed initialization";

class UnmadeHttpClient : public ::testing::Test {
 protected:
  // Points the catalog at the local peer as well, so a request sent by mistake would be counted
  // there.
  UnmadeHttpClient() { services.settings.content_server_url = peer.url(""); }

  // Sends one command as the page would and waits for its reply. The arguments go through text
  // because the dispatcher takes the core parser's own type. A failure is returned with "error:"
  // in front, so both outcomes compare as one string.
  std::string answer_of(const std::string& name, const nlohmann::json& arguments) {
    auto parsed = core::json::parse(arguments.dump());
    EXPECT_TRUE(parsed) << arguments.dump();
    // The shared pointer keeps the promise alive for as long as the reply is held. A second reply
    // would make set_value throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(dispatcher, CommandCall{name, std::move(*parsed), CallerWindow{"main"},
                                     Reply([promise](Answer answer) { promise->set_value(std::move(answer)); })});
    Answer answer = future.get();
    return answer ? *answer : "error:" + answer.error();
  }

  test::HttpPeer peer;
  test::TempFolder scratch;
  core::RecordingEventSink events;
  // The order of these members matters: services is built from events and dispatcher from
  // services, and they are destroyed in reverse.
  AppServices services{events, core::Settings{}, nullptr, std::unexpected(std::string(reason))};
  Dispatcher dispatcher{services};
};

TEST_F(UnmadeHttpClient, EveryFetchingCommandWordsTheReasonItsOwnWay) {
  const std::string game = (scratch / "game").string();
  const nlohmann::json file = {{"path", "a.bin"}, {"hash", std::string(64, 'a')}, {"size", 3}, {"critical", nullptr}};
  const nlohmann::json cache = {{"cacheUrl", peer.url("/cache.zip")},
                                {"serverIp", "127.0.0.1"},
                                {"serverPort", 7777},
                                {"customCacheRoot", (scratch / "cache").string()}};
  nlohmann::json smart_cache = cache;
  smart_cache["integrityCacheUrl"] = nullptr;

  struct Case {
    const char* command;
    nlohmann::json arguments;
    std::string answer;
  };
  // The arguments are complete, so no call is refused for a missing key before it gets to the
  // client. The two cache commands share one wording; the other three have their own.
  const Case cases[] = {
      {"download_game_files",
       {{"installPath", game}, {"baseUrl", peer.url("/files")}, {"filesToDownload", nlohmann::json::array({file})}},
       std::string("error:Không thể tạo HTTP client: ") + reason},
      {"smart_cache_download", smart_cache, std::string("error:Lỗi tạo HTTP client: ") + reason},
      {"download_and_extract_cache", cache, std::string("error:Lỗi tạo HTTP client: ") + reason},
      {"load_server_catalog", nlohmann::json::object(), std::string("error:Failed to fetch server catalog: ") + reason},
      {"download_mod_file",
       {{"downloadUrl", peer.url("/mods/a.asi")},
        {"targetPath", game + "/mods/a.asi"},
        {"expectedHash", std::string(64, 'A')},
        {"expectedSize", 3},
        {"modId", nullptr},
        {"modName", nullptr}},
       std::string("error:Lỗi khi tải file: ") + reason},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_of(c.command, c.arguments), c.answer) << c.command;
  // Checked after all the calls, so one stray request or event from any of the five fails the
  // test.
  EXPECT_EQ(peer.request_count(), 0u);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace orlek::main
