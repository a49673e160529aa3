/*
 * Answers the page's two update operations, each on its own task over one shared state. A check
 * stores what it found there, and an installation works on that release, so it needs an earlier
 * check that found one. While the download runs, its progress goes out as events; the call's own
 * answer comes separately through the reply.
 */
#include "host/updater_plugin.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "main/answers.hpp"

namespace orlek::host {
namespace {

constexpr std::string_view download_event = "updater-download";

// What the page learns of a release.
struct UpdateSummary {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};

constexpr auto describe(std::type_identity<UpdateSummary>) {
  return core::record("UpdateSummary", core::field("version", &UpdateSummary::version),
                      core::field("date", &UpdateSummary::date), core::field("body", &UpdateSummary::body));
}

}  // namespace

// The tasks share ownership, so a running call keeps this alive after the plugin is gone. The
// event sink and the disk are plain references and must outlive such a call.
struct UpdaterPlugin::State {
  core::EventSink& events;
  // A failure to set up the updater is kept here and returned by each operation.
  std::expected<update::Updater, std::string> updater;
  files::Disk& disk;
  std::shared_ptr<update::RunningProgram> program;

  // Guards `found`, which tasks on different threads read and write.
  std::mutex mutex;
  // The release found by the last check, which download_and_install installs.
  std::optional<update::AvailableUpdate> found;
  std::atomic<bool> installing = false;

  std::expected<std::optional<UpdateSummary>, std::string> check() {
    if (!updater) return std::unexpected(updater.error());
    auto checked = updater->check();
    if (!checked) return std::unexpected(checked.error());
    // Locked only after the check has returned, so a slow check holds up no other task.
    std::lock_guard lock(mutex);
    // A check that finds nothing clears an earlier release; a failed one has returned above and
    // leaves it in place.
    found = *checked;
    if (!found) return std::nullopt;
    return UpdateSummary{found->version, found->date, found->body};
  }

  std::expected<void, std::string> download_and_install() {
    if (!updater) return std::unexpected(updater.error());
    std::optional<update::AvailableUpdate> release;
    {
      // The copy lets the download run without the lock, and a check made meanwhile cannot change
      // the release being installed.
      std::lock_guard lock(mutex);
      release = found;
    }
    if (!release) return std::unexpected(std::string("there is no update to install: no check has found one"));
    // The exchange tests and sets in one step: of two calls at once, one reads false and goes on,
    // the other reads true and is refused.
    if (installing.exchange(true)) return std::unexpected(std::string("the update is already being installed"));
    // Clears the flag on every way out, so a failed download can be tried again. It is built after
    // the refusal above, so a refused call does not clear the flag of the running one.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{installing};

    update::DownloadObserver observer{
        .started =
            [this](std::optional<std::uint64_t> length) {
              // The length stays null when it is not known.
              nlohmann::ordered_json data{{"contentLength", nullptr}};
              if (length) data["contentLength"] = *length;
              events.emit(download_event, {{"data", std::move(data)}, {"event", "Started"}});
            },
        .progress =
            [this](std::size_t chunk) {
              events.emit(download_event, {{"data", {{"chunkLength", chunk}}}, {"event", "Progress"}});
            },
        .finished =
            [this] {
              events.emit(download_event, {{"event", "Finished"}});
            },
    };
    auto content = updater->download(*release, observer);
    if (!content) return std::unexpected(content.error());
    return update::install_executable(*content, *program, disk);
  }
};

UpdaterPlugin::UpdaterPlugin(core::EventSink& events, const core::Settings& settings,
                             const core::HttpClientResult& client)
    : UpdaterPlugin(events, update::Updater::create(settings, client), files::system_disk(),
                    std::make_shared<update::ThisProgram>()) {}

UpdaterPlugin::UpdaterPlugin(core::EventSink& events, std::expected<update::Updater, std::string> updater,
                             files::Disk& disk, std::shared_ptr<update::RunningProgram> program)
    : state_(std::make_shared<State>(events, std::move(updater), disk, std::move(program))) {}

void UpdaterPlugin::call(std::string_view operation, const core::json::Value&, const CallSource&, main::Reply reply) {
  if (operation == "check") {
    // The task captures the state, not the plugin itself.
    return answer_on_task(std::move(reply), [state = state_] { return main::to_answer(state->check()); });
  }
  if (operation == "download_and_install") {
    return answer_on_task(std::move(reply),
                          [state = state_] { return main::to_answer(state->download_and_install()); });
  }
  reply.send(std::unexpected(unknown_operation(name(), operation)));
}

}  // namespace orlek::host
