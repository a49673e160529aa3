/*
 * Sends page calls through a CallRouter and checks both the answers and what reached the window.
 * The fixture joins the router to three plugins, a capability for the window "main" and a
 * dispatcher for application commands; its send routes one call and waits for the reply. Side
 * effects are read from the recording web host afterwards, so a refusal is shown by an error and
 * by the lack of a recorded action. One test leaves the fixture aside and looks at generated call
 * keys.
 */
#include "host/call_router.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/event_sink.hpp"
#include "host/event_hub.hpp"
#include "host/updater_plugin.hpp"
#include "host/window_plugin.hpp"
#include "host_test_support.hpp"
#include "main/dispatcher.hpp"

namespace orlek::host {
namespace {

using test::AwaitedReply;
using test::json_value;

constexpr const char* key = "0123456789abcdef0123456789abcdef";

struct RouterFixture : ::testing::Test {
  RouterFixture() {
    std::vector<std::unique_ptr<PagePlugin>> plugins;
    plugins.push_back(std::make_unique<EventPlugin>(listeners));
    plugins.push_back(std::make_unique<WindowPlugin>(web_host));
    plugins.push_back(
        std::make_unique<UpdaterPlugin>(events, core::Settings{.updater_endpoint = ""}, core::HttpClient::create()));
    // Close is left out although the window plugin has it, which lets a test tell an operation
    // that is not allowed from a plugin that does not exist.
    Capability capability("main", {"event:listen", "event:unlisten", "window:minimize", "updater:check"});
    router = std::make_unique<CallRouter>(
        key, std::move(capability), [this](main::CommandCall call) { main::dispatch(dispatcher, std::move(call)); },
        std::move(plugins));
  }

  // The defaults make a call that passes the key and window checks, so a test overrides just the
  // part it wants refused. A reply that never comes ends as the error "no answer" instead of a
  // hang.
  main::Answer send(std::string cmd, std::string args = "{}", CallSource source = {"main"},
                    std::string call_key = key) {
    auto awaited = AwaitedReply::make();
    router->route(
        PageCall{std::move(source), std::move(call_key), std::move(cmd), json_value(args), std::move(awaited.reply)});
    return test::wait_for(awaited.answer);
  }

  // The order of these members matters: services is built from events and dispatcher from
  // services. The router comes last and so is destroyed first, while the dispatcher its callback
  // uses is still alive.
  core::RecordingEventSink events;
  main::AppServices services{events, core::Settings{}};
  main::Dispatcher dispatcher{services};
  test::RecordingWebHost web_host;
  EventListeners listeners;
  std::unique_ptr<CallRouter> router;
};

TEST_F(RouterFixture, RefusesCallsWithoutThisStartsKeyOrFromAnotherWindow) {
  struct Case {
    const char* what;
    CallSource source;
    std::string key;
    const char* error;
  };
  // Only the top frame of the application's own page is given the key; the key is the barrier.
  const std::vector<Case> cases{
      {"another window", {"popup"}, key, "call refused: window popup has no capability"},
      {"no key (a frame or page that was never given it)",
       {"main"},
       "",
       "call refused: the call does not carry this start's key"},
      {"a wrong key",
       {"main"},
       "0123456789abcdef0123456789abcdee",
       "call refused: the call does not carry this start's key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An application command and a permitted plugin operation are both tried, since the refusal
    // has to come before the two paths part.
    for (const char* cmd : {"check_file_exists", "plugin:window|minimize"}) {
      auto answer = send(cmd, R"({"path":"/"})", c.source, c.key);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // Minimize is allowed for main, so an empty record shows that the refused calls never got as far
  // as the plugin.
  EXPECT_TRUE(web_host.actions().empty());
}

TEST_F(RouterFixture, HandsApplicationCommandsToTheDispatcher) {
  // Names are matched exactly, by case and by trailing space; the error repeats the name as sent,
  // hence the two spaces in the second text.
  EXPECT_EQ(send("Check_file_exists").error(), "Command Check_file_exists not found");
  EXPECT_EQ(send("get_drives_info ").error(), "Command get_drives_info  not found");
  EXPECT_EQ(send("check_file_exists").error(),
            "invalid args `path` for command `check_file_exists`: command check_file_exists missing required key path");
}

TEST_F(RouterFixture, PluginOperationsNeedTheCapability) {
  EXPECT_EQ(send("plugin:window|minimize"), "null");
  EXPECT_EQ(web_host.actions(), std::vector<std::string>{"minimize main"});
  EXPECT_EQ(send("plugin:window|close").error(), "window.close not allowed");
  EXPECT_EQ(send("plugin:process|exit").error(), "plugin process not found");
  EXPECT_EQ(send("plugin:dialog|open").error(), "plugin dialog not found");
  EXPECT_EQ(send("plugin:log|log").error(), "plugin log not found");
  // Without the bar the text is not split into plugin and operation, and the whole of it is looked
  // up as a command name.
  EXPECT_EQ(send("plugin:windowminimize").error(), "Command plugin:windowminimize not found");
  EXPECT_EQ(send("plugin:updater|check"), "null");
  EXPECT_EQ(web_host.actions().size(), 1u);
}

TEST_F(RouterFixture, EventsReachThePageOnlyWhileItListensInEmissionOrder) {
  PageEventSink sink(listeners, web_host, "main");
  // Sent before anyone listens, so it must not be kept for later: it would make the delivered
  // count 401 instead of 400.
  sink.emit("download-progress", {{"percentage", 1}});
  auto id = send("plugin:event|listen", R"({"event":"download-progress"})");
  ASSERT_TRUE(id) << id.error();

  constexpr int per_thread = 200;
  std::vector<std::thread> emitters;
  for (int t = 0; t < 3; ++t) {
    emitters.emplace_back([&sink, t] {
      for (int i = 0; i < per_thread; ++i) {
        // Thread 0 emits a name nobody listens to, so 400 of the 600 events are delivered.
        sink.emit(t == 0 ? "extract-progress" : "download-progress", {{"thread", t}, {"i", i}, {"file", "gta_sa.exe"}});
      }
    });
  }
  // The joins come before unlisten, so that the listener is there for every event of the threads.
  for (auto& emitter : emitters) emitter.join();
  // The id is the JSON text of the answer to listen and goes into the arguments as it is, without
  // quotes.
  EXPECT_EQ(send("plugin:event|unlisten", R"({"event":"download-progress","id":)" + *id + "}"), "null");
  sink.emit("download-progress", {{"percentage", 100}});
  // A page that loads anew starts with no listeners.
  ASSERT_TRUE(send("plugin:event|listen", R"({"event":"download-progress"})"));
  listeners.clear();
  sink.emit("download-progress", {{"percentage", 100}});

  const auto delivered = web_host.events();
  ASSERT_EQ(delivered.size(), 2u * per_thread);
  // The threads may interleave in any way, so order is checked per thread: a new entry starts at 0
  // and each event must carry the next i, up to 199.
  std::map<int, int> next_of_thread;
  for (const auto& event : delivered) {
    EXPECT_EQ(event.label, "main");
    EXPECT_EQ(event.name, "download-progress");
    const auto payload = nlohmann::json::parse(event.payload);
    EXPECT_EQ(payload["file"], "gta_sa.exe");
    EXPECT_EQ(payload["i"], next_of_thread[payload["thread"]]++);
  }
  EXPECT_EQ(send("plugin:event|listen", R"({"name":"x"})").error(),
            "invalid args for event.listen: missing field `event`");
}

TEST(CallKey, IsFreshAtEveryStart) {
  const auto first = make_call_key();
  // 32 lower-case hex digits, the same form as the fixed key used above.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, make_call_key());
}

}  // namespace
}  // namespace orlek::host
