// The table of the application's commands, in registration order: each row's name, road and body. A
// body decodes its declared arguments in order (the first refusal answers the call) and then runs the
// command.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/event_sink.hpp"
#include "core/http.hpp"
#include "core/settings.hpp"
#include "main/arguments.hpp"
#include "main/command_call.hpp"
#include "platform/folder_picker.hpp"

namespace orlek::main {

// What the commands may reach of the application: event emission to the page, the build settings and
// the HTTP client.
struct AppServices {
  core::EventSink& events;
  core::Settings settings;
  // The window's folder picker; none where there is no window (the folder dialog then fails).
  platform::FolderPicker* folder_picker = nullptr;
  // The one client of every command's transfers (one connection pool), or why it could not be made,
  // which each command words in its own text. Unless one is handed in, these services make their own.
  core::HttpClientResult http = core::HttpClient::create();
};

struct CommandContext {
  AppServices& app;
  const std::optional<CallerWindow>& window;
};

// Synchronous commands run one at a time on the command thread; asynchronous ones each as a task.
enum class Road { sync, async };

struct CommandRow {
  std::string_view name;
  Road road;
  std::function<Answer(const ArgumentReader&, CommandContext&)> run;
};

std::span<const CommandRow> command_table();

}  // namespace orlek::main
