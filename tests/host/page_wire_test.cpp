/*
 * Checks the text that passes between the page and the host in both directions. A message is
 * decoded into a PageCall and given to a handler, and the call's reply comes back as a JSON
 * envelope holding either "ok" or "err". The receive helper runs one message and keeps both the
 * call and the envelopes, so a test can answer the call later and see what is sent. Further tests
 * put a real CallRouter behind the wire and look at the script that is installed in the page.
 */
#include "host/page_wire.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/call_router.hpp"

namespace orlek::host {
namespace {

// One message through the wire: the envelopes sent back, and the call the handler got, if any. The
// envelopes are shared with the call's reply, which answers when the call is dropped unanswered.
struct Received {
  // The send callback holds its own share, so a reply dropped while a Received is moved or
  // destroyed still writes to a living vector.
  std::shared_ptr<std::vector<std::string>> envelopes = std::make_shared<std::vector<std::string>>();
  std::optional<PageCall> call;
};

Received receive(std::string_view message, bool with_handler = true) {
  Received received;
  std::function<void(PageCall)> handler;
  // Captures a local by reference, so the handler has to run before receive returns. Without a
  // handler the function stays empty, which is a case of its own.
  if (with_handler) handler = [&received](PageCall call) { received.call = std::move(call); };
  receive_call_message(
      message, CallSource{"main"},
      [envelopes = received.envelopes](std::string envelope) { envelopes->push_back(std::move(envelope)); }, handler);
  return received;
}

// Cuts out the source text of a parsed value by its offsets, so the value must come from this same
// message. In the first case below the arguments begin at 34 and end at 47, which gives the 13
// characters {"path":"/x"}.
std::string text_of(std::string_view message, const core::json::Value& value) {
  return std::string(message.substr(value.begin, value.end - value.begin));
}

TEST(PageWire, DecodesTheBridgesCallMessage) {
  struct Case {
    const char* what;
    std::string_view message;
    const char* cmd;
    const char* key;
    // The arguments' text in the message; empty where the call gets an empty object.
    const char* args;
  };
  for (const Case& c : {
           Case{"a whole call", R"({"cmd":"check_file_exists","args":{"path":"/x"},"key":"k1"})", "check_file_exists",
                "k1", R"({"path":"/x"})"},
           Case{"members in any order, spaces", R"( { "key" : "k1", "args" : [1], "cmd" : "plugin:fs|exists" } )",
                "plugin:fs|exists", "k1", "[1]"},
           Case{"no arguments", R"({"cmd":"get_drives_info","key":"k1"})", "get_drives_info", "k1", ""},
           Case{"null arguments", R"({"cmd":"get_drives_info","args":null,"key":"k1"})", "get_drives_info", "k1", ""},
           Case{"no key", R"({"cmd":"get_drives_info","args":{}})", "get_drives_info", "", "{}"},
           Case{"a key that is no text", R"({"cmd":"get_drives_info","args":{},"key":7})", "get_drives_info", "", "{}"},
       }) {
    SCOPED_TRACE(c.what);
    auto received = receive(c.message);
    ASSERT_TRUE(received.call);
    EXPECT_EQ(received.call->source.window_label, "main");
    EXPECT_EQ(received.call->cmd, c.cmd);
    // A missing key and one that is a number both arrive as empty text; decoding does not refuse
    // them, the router does.
    EXPECT_EQ(received.call->key, c.key);
    // Here the empty object stands in for absent or null arguments and has no text in the message
    // to compare with, so its kind and size are checked instead.
    if (*c.args == '\0') {
      ASSERT_NE(received.call->args.object(), nullptr);
      EXPECT_TRUE(received.call->args.object()->empty());
    } else {
      EXPECT_EQ(text_of(c.message, received.call->args), c.args);
    }
    // The call is still held and unanswered at this point. Dropping it would send an envelope, so
    // this has to be checked while received is alive.
    EXPECT_TRUE(received.envelopes->empty());
  }
}

// Being valid JSON is not enough: the message must be an object whose cmd is text, with nothing
// after it. Otherwise the handler is not run and one error envelope goes back, so the page is not
// left waiting.
TEST(PageWire, AMessageThatIsNoCallIsAnsweredAtOnce) {
  // The backend hands an empty text for a message that was not text at all.
  for (std::string_view message : {"", "not json", R"("cmd")", "[]", R"({"args":{}})", R"({"cmd":5,"key":"k1"})",
                                   R"({"cmd":null})", R"({"cmd":"get_drives_info"} trailing)"}) {
    SCOPED_TRACE(message);
    auto received = receive(message);
    EXPECT_FALSE(received.call);
    EXPECT_EQ(*received.envelopes, std::vector<std::string>{R"({"err":"malformed call from the page"})"});
  }
}

TEST(PageWire, TheCallsReplySendsItsEnvelopeOnce) {
  struct Case {
    const char* what;
    main::Answer answer;
    const char* envelope;
  };
  for (const Case& c : {
           Case{"a value", std::string(R"([1,{"a":"b"}])"), R"({"ok":[1,{"a":"b"}]})"},
           Case{"no value", std::string("null"), R"({"ok":null})"},
           Case{"a failure", std::unexpected(std::string("Không tìm thấy \"gta_sa.exe\"")),
                R"({"err":"Không tìm thấy \"gta_sa.exe\""})"},
           // A failure text that carries bytes of a file name that is no UTF-8 still reaches the page.
           Case{"a failure with bytes that are no UTF-8", std::unexpected(std::string("bad \xff name")),
                "{\"err\":\"bad \xEF\xBF\xBD name\"}"},
       }) {
    SCOPED_TRACE(c.what);
    // A value is JSON already and goes in unquoted, while a failure is plain text that gets quoted
    // and escaped. The lone byte FF turns into EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD.
    EXPECT_EQ(answer_envelope(c.answer), c.envelope);
    auto received = receive(R"({"cmd":"get_drives_info","key":"k1"})");
    ASSERT_TRUE(received.call);
    received.call->reply.send(c.answer);
    // A second answer is dropped: the envelopes still hold just the first one.
    received.call->reply.send(std::string("true"));
    EXPECT_EQ(*received.envelopes, std::vector<std::string>{c.envelope});
  }
}

TEST(PageWire, ACallNoHandlerTakesIsAnsweredAllTheSame) {
  // The call is destroyed unanswered inside receive_call_message, and its reply then sends this
  // error itself.
  auto received = receive(R"({"cmd":"get_drives_info","key":"k1"})", /*with_handler=*/false);
  EXPECT_EQ(*received.envelopes, std::vector<std::string>{R"({"err":"command ended without an answer"})"});
}

TEST(PageWire, MessagesReachTheRouterAndItsAnswersComeBackAsText) {
  constexpr const char* key = "0123456789abcdef0123456789abcdef";
  std::vector<std::string> commands;
  // Neither plugins nor allowed operations are given, which shows that application commands need
  // only the right window and key.
  CallRouter router(key, Capability("main", {}),
                    [&commands](main::CommandCall call) {
                      commands.push_back(call.name);
                      call.reply.send(std::string("true"));
                    },
                    {});
  // The callback writes to a local vector, which works because the router and the command handler
  // answer before receive_call_message returns.
  const auto route = [&router](std::string_view message) {
    std::vector<std::string> envelopes;
    receive_call_message(
        message, CallSource{"main"}, [&envelopes](std::string envelope) { envelopes.push_back(envelope); },
        [&router](PageCall call) { router.route(std::move(call)); });
    return envelopes;
  };
  EXPECT_EQ(route(std::string(R"({"cmd":"check_file_exists","args":{},"key":")") + key + "\"}"),
            std::vector<std::string>{R"({"ok":true})"});
  EXPECT_EQ(route(R"({"cmd":"check_file_exists","args":{}})"),
            std::vector<std::string>{R"({"err":"call refused: the call does not carry this start's key"})"});
  // One entry for two messages: the call without a key was refused before the command handler ran.
  EXPECT_EQ(commands, std::vector<std::string>{"check_file_exists"});
}

TEST(PageWire, TheBridgeScriptCarriesTheKeyAndTheChannelAndDeliversEvents) {
  constexpr std::string_view key = "0123456789abcdef0123456789abcdef";
  const auto script = bridge_script(key, "window.channels.test");
  EXPECT_EQ(script.find('@'), std::string::npos);
  // This must stop the test on failure, because the next check adds one to the position found, and
  // npos + 1 wraps round to 0.
  ASSERT_NE(script.find(key), std::string::npos);
  EXPECT_EQ(script.find(key, script.find(key) + 1), std::string::npos) << "the key stands once, in the closure";
  EXPECT_NE(script.find("const channel = window.channels.test;"), std::string::npos);
  // The delivery function calls the object that the script installs, by its name.
  EXPECT_NE(script.find("Object.defineProperty(window, '__ORLEK_HOST__'"), std::string::npos);
  // The script and the delivery body are separate texts that must agree on the object's name, the
  // method's name and the order of its arguments; a change to one needs the same change in the
  // other.
  EXPECT_NE(deliver_event_body.find("window.__ORLEK_HOST__"), std::string::npos);
  EXPECT_NE(deliver_event_body.find("deliverEvent(name, payload)"), std::string::npos);
  EXPECT_NE(script.find("deliverEvent(name, payload) {"), std::string::npos);
}

}  // namespace
}  // namespace orlek::host
