// Page operations of the self-updater:
//   "check" → null, or {version, date, body} of a strictly newer release;
//   "download_and_install" → downloads the release of the last check that found one, sending the
//   events "updater-download" {event: "Started", data: {contentLength}}, {event: "Progress", data:
//   {chunkLength}} for every chunk and {event: "Finished"}, verifies its signature, replaces the
//   running executable, starts it and ends this process, so the call never returns on success.
// Both run on a task of their own.
#pragma once

#include <memory>

#include "core/event_sink.hpp"
#include "core/settings.hpp"
#include "files/disk.hpp"
#include "host/page_plugin.hpp"
#include "update/executable_install.hpp"
#include "update/updater.hpp"

namespace orlek::host {

class UpdaterPlugin final : public PagePlugin {
 public:
  // The build's updater, fetching with the application's client and replacing this program's own
  // executable.
  UpdaterPlugin(core::EventSink& events, const core::Settings& settings, const core::HttpClientResult& client);
  // An updater of the caller's, installing through the given disk (which must outlive the plugin's
  // calls) and program; a failed updater answers every call with its failure.
  UpdaterPlugin(core::EventSink& events, std::expected<update::Updater, std::string> updater, files::Disk& disk,
                std::shared_ptr<update::RunningProgram> program);

  [[nodiscard]] std::string_view name() const override { return "updater"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

 private:
  struct State;
  // Shared with the tasks that answer the calls.
  std::shared_ptr<State> state_;
};

}  // namespace orlek::host
