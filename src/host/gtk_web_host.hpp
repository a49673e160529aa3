// The GTK 3 / WebKitGTK 4.1 backend of the web-view host: one window with one web view that shows the
// embedded interface under the application's origin. Only this backend's source includes GTK and
// WebKit headers.
//
// Calls: the page's bridge script (host/page_wire.hpp; injected into the top frame of the application's
// own pages only, together with this start's key) posts each call's text to a script-message handler
// with reply; the backend hands the text to the wire and returns the answer's text as the reply.
// Events: delivered by calling the bridge's delivery function with the name and the payload text as
// function arguments, never pasted into script text.
// Navigation: decided by host/navigation_policy.hpp. The page's process: when it ends abnormally the
// page is loaded again, at most once a minute (host/web_process_recovery.hpp); a second end within the
// minute leaves the window with a native message that tells the user to restart the launcher; the
// message's button closes the window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/application.hpp"
#include "host/asset_table.hpp"
#include "host/web_host.hpp"

namespace orlek::host {

struct GtkHostOptions {
  config::WindowSettings window;
  std::string scheme;  // "orlek"
  std::string origin;  // "orlek://localhost"
  std::string content_security_policy;
  std::string call_key;
  // Where the web view keeps its data (local storage) between starts.
  std::filesystem::path data_folder;
  // The window icon, a PNG image.
  std::string_view icon_png;
  // WebDriver may drive the window: the web context allows automation and answers an automation
  // session with this window's web view (created as controlled by automation, on the same profile).
  bool automation = false;
};

class GtkWebHost final : public WebHost {
 public:
  // Initialises GTK on the calling thread, which becomes the window's thread; fails without a display.
  static std::expected<std::unique_ptr<GtkWebHost>, std::string> create(GtkHostOptions options,
                                                                        const AssetTable& assets);
  ~GtkWebHost() override;
  GtkWebHost(const GtkWebHost&) = delete;
  GtkWebHost& operator=(const GtkWebHost&) = delete;

  void set_call_handler(std::function<void(PageCall)> handler) override;
  void set_page_load_handler(std::function<void()> handler) override;
  std::expected<void, std::string> run(std::function<void()> on_ready) override;
  void dispatch(Task task) override;

  [[nodiscard]] bool has_window(std::string_view label) const override;
  void minimize(std::string_view label) override;
  void close(std::string_view label) override;
  void start_dragging(std::string_view label) override;
  std::expected<void, std::string> open_external(std::string_view url) override;
  void send_event(std::string_view label, std::string name, std::string payload_json) override;

  struct State;

 private:
  explicit GtkWebHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orlek::host
