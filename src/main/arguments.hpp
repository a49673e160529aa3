// Decoding a call's camelCase arguments, one key at a time, with the refusal texts the page sees.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "core/record.hpp"
#include "main/command_call.hpp"

namespace orlek::main {

// One declared argument. A std::optional type makes the key optional: absent or null means no value.
template <class T>
struct Arg {
  using type = T;
  std::string_view key;
  // A path handed to the operating system: a NUL in it would cut it short there, so it is refused.
  bool is_path = false;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return {key};
}

// A text argument that names a file or folder (absolute or not).
template <class T>
constexpr Arg<T> path_arg(std::string_view key) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>,
                "a path argument is a text");
  return {key, true};
}

class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const std::variant<core::json::Value, BytesPayload>& arguments)
      : command_(command), arguments_(arguments) {}

  template <class T>
  std::expected<T, std::string> take(std::string_view key, bool is_path = false) const {
    if (std::holds_alternative<BytesPayload>(arguments_)) {
      return std::unexpected(prefix(key) + "command " + std::string(command_) + " expected a value for key " +
                             std::string(key) + " but the IPC call used a bytes payload");
    }
    const core::json::Value* value = std::get<core::json::Value>(arguments_).find(key);
    if (value == nullptr) {
      if constexpr (core::detail::is_optional<T>::value) {
        return T{};
      } else {
        return std::unexpected(prefix(key) + "command " + std::string(command_) + " missing required key " +
                               std::string(key));
      }
    }
    auto decoded = core::decode_value<T>(*value);
    if (!decoded) return std::unexpected(prefix(key) + decoded.error());
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
      if (is_path && holds_nul(*decoded)) {
        return std::unexpected(prefix(key) + "a path must not contain a NUL character");
      }
    }
    return decoded;
  }

  // All declared arguments in order; the first refusal wins.
  template <class... Ts>
  std::expected<std::tuple<Ts...>, std::string> take_all(const Arg<Ts>&... declared) const {
    std::optional<std::string> refusal;
    [[maybe_unused]] auto take_one = [&]<class T>(const Arg<T>& argument) -> std::optional<T> {
      if (refusal) return std::nullopt;
      auto value = take<T>(argument.key, argument.is_path);
      if (!value) {
        refusal = std::move(value.error());
        return std::nullopt;
      }
      return std::move(*value);
    };
    // Braced initialisation evaluates the elements in order.
    std::tuple<std::optional<Ts>...> taken{take_one(declared)...};
    if (refusal) return std::unexpected(std::move(*refusal));
    return std::apply([](auto&... values) { return std::tuple<Ts...>(std::move(*values)...); }, taken);
  }

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  static bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }
  static bool holds_nul(const std::optional<std::string>& text) { return text && holds_nul(*text); }

  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  std::string_view command_;
  const std::variant<core::json::Value, BytesPayload>& arguments_;
};

}  // namespace orlek::main
