#include "host/page_wire.hpp"

#include <nlohmann/json.hpp>

#include "core/record.hpp"

namespace orlek::host {
namespace {

// It runs at document start, before any script of the page, and takes everything it uses from the
// page's globals then: a page script that later replaces JSON.stringify, the channel's postMessage, a
// prototype's method or Object.prototype.toJSON never sees the key. The key is never handed to any
// function at all: the message text is put together around it by concatenation of strings.
constexpr std::string_view bridge_script_template = R"js((() => {
  const key = '@KEY@';
  const channel = @CHANNEL@;
  const apply = Reflect.apply;
  const post = channel.postMessage;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const hasOwnProperty = Object.prototype.hasOwnProperty;
  const freeze = Object.freeze;
  let eventHandler = null;
  const host = {
    invoke(cmd, args) {
      const text = '{"cmd":' + stringify(cmd) + ',"args":' + (stringify(args ?? {}) ?? '{}') + ',"key":"' + key + '"}';
      return apply(then, apply(post, channel, [text]), [(answerText) => {
        const answer = parse(answerText);
        if (apply(hasOwnProperty, answer, ['err'])) throw answer.err;
        return answer.ok;
      }]);
    },
    onEvent(handler) { eventHandler = handler; },
    deliverEvent(name, payload) { if (eventHandler) eventHandler(name, parse(payload)); },
  };
  Object.defineProperty(window, '__ORLEK_HOST__', { value: freeze(host) });
})();)js";

void replace_marker(std::string& text, std::string_view marker, std::string_view value) {
  if (auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view call_key, std::string_view channel) {
  std::string script(bridge_script_template);
  replace_marker(script, "@CHANNEL@", channel);
  replace_marker(script, "@KEY@", call_key);
  return script;
}

std::string answer_envelope(const main::Answer& answer) {
  if (answer) return "{\"ok\":" + *answer + "}";
  return core::to_text(nlohmann::json{{"err", answer.error()}});
}

void receive_call_message(std::string_view message, CallSource source, SendAnswer send_answer,
                          const std::function<void(PageCall)>& handler) {
  main::Reply reply([send = std::move(send_answer)](main::Answer answer) { send(answer_envelope(answer)); });
  auto parsed = core::json::parse(message);
  const core::json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  if (cmd == nullptr || !std::holds_alternative<std::string>(cmd->data)) {
    return reply.send(std::unexpected(std::string("malformed call from the page")));
  }
  PageCall call;
  call.source = std::move(source);
  call.cmd = std::get<std::string>(cmd->data);
  const core::json::Value* key = parsed->find("key");
  if (key != nullptr && std::holds_alternative<std::string>(key->data)) call.key = std::get<std::string>(key->data);
  // The arguments are taken out of the parsed message rather than copied: an expected list of
  // thousands of files would otherwise be built twice.
  core::json::Value* args = parsed->find("args");
  call.args = (args == nullptr || args->is_null()) ? core::json::Value{core::json::Object{}} : std::move(*args);
  call.reply = std::move(reply);
  if (handler) handler(std::move(call));
}

}  // namespace orlek::host
