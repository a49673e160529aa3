#include "host/application.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "config/application.hpp"
#include "core/settings.hpp"
#include "host/asset_table.hpp"
#include "host/call_router.hpp"
#include "host/capability.hpp"
#include "host/embedded_assets.hpp"
#include "host/event_hub.hpp"
#include "host/file_scope.hpp"
#include "host/fs_plugin.hpp"
#include "host/gtk_web_host.hpp"
#include "host/http_plugin.hpp"
#include "host/http_scope.hpp"
#include "host/opener_plugin.hpp"
#include "host/path_plugin.hpp"
#include "host/updater_plugin.hpp"
#include "host/window_plugin.hpp"
#include "main/dispatcher.hpp"
#include "main/startup.hpp"
#include "platform/gtk_folder_picker.hpp"
#include "platform/user_folders.hpp"

namespace orlek::host {
namespace {

// The fixed configuration, checked once before anything is shown.
struct GeneratedContext {
  AssetTable assets;
  Capability capability;
  HttpScope http_scope;
  std::string call_key;
};

std::expected<GeneratedContext, std::string> generated_context() {
  AssetTable assets(embedded_asset_table());
  if (assets.find("/index.html") == nullptr) return std::unexpected(std::string("the asset table has no /index.html"));
  return GeneratedContext{std::move(assets), Capability::configured(), HttpScope::configured(), make_call_key()};
}

[[noreturn]] void stop(const char* what, const std::string& detail, int status) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace

LaunchOptions launch_options_from(std::span<const std::string_view> arguments) {
  LaunchOptions options;
  for (const auto argument : arguments) {
    if (argument == "--automation") options.automation = true;
  }
  return options;
}

void app_main(LaunchOptions launch) {
  auto context = generated_context();
  if (!context) stop("generated context failed during creation", context.error(), 101);

  const auto config_folder = platform::app_config_folder();
  GtkHostOptions options{
      .window = config::main_window,
      .scheme = std::string(config::app_scheme),
      .origin = std::string(config::app_origin),
      .content_security_policy = std::string(config::content_security_policy),
      .call_key = context->call_key,
      .data_folder = platform::local_app_data_folder() / std::string(config::identifier),
      .icon_png = embedded_window_icon(),
      .automation = launch.automation,
  };
  auto created = GtkWebHost::create(std::move(options), context->assets);
  if (!created) stop("Lỗi khi chạy ứng dụng", created.error(), 101);
  // The host is the start-up thread's handle on the application; the thread shares it, and the
  // process ends with _exit, so the host is never destroyed under the detached thread.
  const std::shared_ptr<WebHost> host = std::move(*created);

  EventListeners listeners;
  PageEventSink events(listeners, *host, std::string(config::main_window.label));
  // The folder dialog's picker runs on this thread's GTK main loop.
  platform::GtkFolderPicker folder_picker;
  // The commands, the page's HTTP plugin and the updater share one client: one connection pool.
  main::AppServices services{.events = events,
                             .settings = core::Settings{},
                             .folder_picker = &folder_picker,
                             .http = core::HttpClient::shared()};
  main::Dispatcher dispatcher(services);

  const core::HttpClientResult& page_client = services.http;
  if (!page_client) stop("Lỗi khi chạy ứng dụng", page_client.error(), 101);

  // The framework's own areas first, then the plugins in their registration order. Logging, process
  // control and dialogs have no page operations: the backend logs through its own facade, and the
  // folder dialog is an application command.
  std::vector<std::unique_ptr<PagePlugin>> plugins;
  plugins.push_back(std::make_unique<PathPlugin>(config_folder, platform::home_folder()));
  plugins.push_back(std::make_unique<EventPlugin>(listeners));
  plugins.push_back(std::make_unique<WindowPlugin>(*host));
  plugins.push_back(std::make_unique<FsPlugin>(FileScope(config_folder)));
  plugins.push_back(std::make_unique<HttpPlugin>(context->http_scope, *page_client));
  plugins.push_back(std::make_unique<OpenerPlugin>(*host));
  plugins.push_back(std::make_unique<UpdaterPlugin>(events, services.settings, services.http));

  CallRouter router(
      context->call_key, context->capability,
      [&dispatcher](main::CommandCall call) { main::dispatch(dispatcher, std::move(call)); }, std::move(plugins));
  host->set_call_handler([&router](PageCall call) { router.route(std::move(call)); });
  host->set_page_load_handler([&listeners] { listeners.clear(); });

  main::StartupScan startup_scan = main::startup_whitelist_scan;

  auto ran = host->run([host, startup_scan] { main::setup_hook(host, startup_scan); });
  if (!ran) stop("failed to setup app", ran.error(), 101);
  std::fflush(stdout);
  ::_exit(0);
}

}  // namespace orlek::host
