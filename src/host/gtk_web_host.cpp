/*
 * Runs the launcher's window on GTK and WebKitGTK: it serves the page from the asset table under a
 * custom scheme, takes in the page's calls, steers its navigation and delivers events to it.
 * create() starts GTK; run() builds the window, begins the load and blocks in the main loop until
 * the window is destroyed. GTK and WebKit callbacks receive the State as their user data and work
 * on the window's thread. Other threads reach the widgets through State::post, whose queue is
 * drained on that thread. A queued task must test the window or view pointer again, because the
 * window may have closed in the meantime.
 */
#include "host/gtk_web_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "host/address.hpp"
#include "host/navigation_policy.hpp"
#include "host/page_wire.hpp"
#include "host/web_process_recovery.hpp"
#include "platform/glib_ptr.hpp"

namespace orlek::host {
namespace {

// WebKit publishes the handler to scripts under this name, so it must agree with bridge_channel
// below and with the detail of the "script-message-with-reply-received::orlek" signal.
constexpr const char* message_handler_name = "orlek";

// The channel object the bridge script posts to: the script-message handler above, with reply, whose
// postMessage answers a promise of the reply's value.
constexpr const char* bridge_channel = "window.webkit.messageHandlers.orlek";

// Shown when the page's process ended again within a minute of the last reload.
constexpr const char* interface_stopped_text = "Giao diện của launcher đã dừng đột ngột.";
constexpr const char* interface_stopped_advice = "Vui lòng đóng và khởi động lại launcher.";
constexpr const char* interface_stopped_button = "Đóng launcher";

using platform::GObjectPtr;
using platform::GTextPtr;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Gives back the reference that on_script_message takes on the reply.
struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// The way back to one call of the page: WebKit's reply and the script context its answer is made in.
struct PendingReply {
  ScriptReplyPtr reply;
  // Kept referenced because the answer's value is created in it after the message handler has
  // returned.
  GObjectPtr<JSCContext> context;
};

// Opens the address with the system's default handler; GIO may be called from any thread.
std::expected<void, std::string> launch_default_handler(const char* uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(std::string(error ? error->message : "the address could not be opened"));
}

}  // namespace

// What the callbacks and queued tasks share. They hold its plain address, so it must stay in one
// place and outlive the main loop.
struct GtkWebHost::State {
  GtkHostOptions options;
  // Referred to, not copied: the table must outlive the host.
  const AssetTable& assets;
  std::function<void(PageCall)> call_handler;
  std::function<void()> page_load_handler;

  // GTK owns the widgets; both pointers are null before create_window and again after on_destroy.
  // Only the window's thread may use them.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Atomic, so that has_window can be asked from any thread, unlike the pointers above.
  std::atomic<bool> window_alive{false};
  WebProcessRecovery recovery;
  std::function<void()> on_ready;

  // Work carried over to the window's thread, run in the order it was posted.
  std::mutex posted_mutex;
  std::deque<Task> posted;
  // True from the moment a drain is queued until it takes the tasks; guarded by posted_mutex like
  // the queue.
  bool drain_scheduled = false;

  State(GtkHostOptions host_options, const AssetTable& table) : options(std::move(host_options)), assets(table) {}

  // Callable from any thread. At most one drain is waiting: with three posts before the loop
  // turns, the first schedules it, the other two only append, and the single drain runs all three
  // in order.
  void post(Task task) {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(task));
    if (drain_scheduled) return;
    drain_scheduled = true;
    // At the default priority rather than the lower one usual for idle work, so that redrawing
    // does not hold back answers and events.
    g_idle_add_full(G_PRIORITY_DEFAULT, &State::drain, this, nullptr);
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<State*>(data);
    std::deque<Task> tasks;
    {
      std::lock_guard lock(self->posted_mutex);
      // The tasks are taken out under the lock but run without it, so a task may itself post
      // without deadlock. Resetting the flag in the same locked step means such a post schedules a
      // new drain and is not left lying in the queue.
      tasks.swap(self->posted);
      self->drain_scheduled = false;
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
  }

  [[nodiscard]] bool is_window(std::string_view label) const { return label == options.window.label; }

  // --- the asset scheme --------------------------------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<State*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto fail = [&](const std::string& text) {
      GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
      webkit_uri_scheme_request_finish_error(request, error.get());
    };
    // WebKit sends every address under the scheme here, whatever its host part, so the whole
    // origin is compared before the table is asked.
    if (uri == nullptr || origin_of(uri) != self->options.origin) return fail("not the application's origin");
    auto served = self->assets.serve(path == nullptr ? "/" : path);
    if (!served) return fail(served.error());

    const auto size = served->bytes.size();
    // Copies the file's bytes, because WebKit may read the stream after this function has returned
    // and `served` is gone.
    auto* bytes = g_bytes_new(served->bytes.data(), size);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds a reference of its own by now.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    // Sent with each file served, since a policy applies to the document it arrives with.
    soup_message_headers_append(headers, "Content-Security-Policy", self->options.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // --- calls from the page -------------------------------------------------------------------------------
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* self = static_cast<State*>(data);
    // Takes references, so that the reply survives this handler. They sit behind a shared pointer
    // because PendingReply can only be moved, and a closure holding it directly could not be
    // copied.
    auto pending = std::make_shared<PendingReply>(PendingReply{ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                                                               platform::new_reference(jsc_value_get_context(value))});
    // The answer may come from any thread, once. The reply and its context move on with it to the
    // window's thread, where WebKit is given the answer and they are released.
    SendAnswer send_answer = [self, pending](std::string envelope) {
      // Moves both references out of the shared holder, which is empty afterwards; a second answer
      // would have nothing to reply with.
      self->post([way_back = std::move(*pending), text = std::move(envelope)] {
        GObjectPtr<JSCValue> reply_value(jsc_value_new_string(way_back.context.get(), text.c_str()));
        webkit_script_message_reply_return_value(way_back.reply.get(), reply_value.get());
      });
    };
    // Only text is a call message: any other value is handed on as the empty text, which is no call.
    std::string message;
    // GTextPtr frees WebKit's copy of the text at the end of the statement, once `message` has its
    // own.
    if (jsc_value_is_string(value)) message = GTextPtr(jsc_value_to_string(value)).get();
    // Messages reach this handler from the bridge script, which is injected into top frames of the
    // application's origin only, and only such a frame is given the key; a message from any other
    // frame carries no valid key.
    receive_call_message(message, CallSource{std::string(self->options.window.label)}, std::move(send_answer),
                         self->call_handler);
    // Tells WebKit that the message is handled; the page's promise stays pending until the reply
    // is given a value, which may be long after this return.
    return TRUE;
  }

  // --- navigation ------------------------------------------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<State*>(data);
    // Returning FALSE leaves the decision to WebKit. A response decision also carries no
    // navigation action, so it must not reach the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    // Owned by the request, and therefore usable only while the decision is alive.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const NavigationRequest request{
        .uri = uri == nullptr ? std::string_view() : std::string_view(uri),
        .inside_origin = uri != nullptr && origin_of(uri) == self->options.origin,
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
    };
    const auto verdict = decide_navigation(request);
    if (verdict == NavigationVerdict::load_in_window) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The navigation is cancelled in the window before the address is handed to the system, so the
    // launcher's page stays where it is.
    webkit_policy_decision_ignore(decision);
    // A failure to open it leaves the page as it was; there is no one to tell.
    if (verdict == NavigationVerdict::open_in_system_browser) (void)launch_default_handler(uri);
    return TRUE;
  }

  // --- the page's process -----------------------------------------------------------------------------
  // A page whose process ended shows a frozen picture for good; it is loaded again, and when that does
  // not hold, the user is told in a native message that needs no page.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<State*>(data);
    // The program itself asked for this ending, so there is nothing to recover from.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
    const auto step = self->recovery.on_process_ended();
    const char* next =
        step == RecoveryStep::reload_page ? "loading the page again" : "it ended again within a minute, giving up";
    std::fprintf(stderr, "the web process %s; %s\n", cause, next);
    std::fflush(stderr);
    if (step == RecoveryStep::reload_page) {
      // Loads the start page by its address, wherever the page had got to. This load passes
      // through on_load_changed like the first, so the page load handler runs again.
      webkit_web_view_load_uri(view, self->page_uri().c_str());
      return;
    }
    self->show_interface_stopped();
  }

  // The window stays until the user has read the message. It has no controls of its own (its title
  // bar and buttons were the page's), so answering the message closes it, which ends the launcher.
  void show_interface_stopped() {
    if (window == nullptr) return;
    // The texts go through "%s", so a percent sign in them would not be read as a format. The
    // dialog is not waited for: control returns to the main loop, and the "response" signal brings
    // the answer. Should the window close first, the dialog goes with it.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", interface_stopped_text);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", interface_stopped_advice);
    gtk_dialog_add_button(GTK_DIALOG(dialog), interface_stopped_button, GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(options.window.title).c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(&State::on_interface_stopped_answered), this);
    gtk_widget_show_all(dialog);
  }

  // The response code is ignored because dismissing the dialog through the window manager also
  // arrives here, and must end the same way as the button.
  static void on_interface_stopped_answered(GtkDialog* dialog, gint, gpointer data) {
    auto* self = static_cast<State*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (self->window != nullptr) gtk_window_close(GTK_WINDOW(self->window));
  }

  // Adds the slash itself: a page named "index.html" becomes the origin followed by "/index.html",
  // the form in which the asset table stores its paths.
  [[nodiscard]] std::string page_uri() const { return options.origin + "/" + std::string(options.window.page); }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Committed is the moment when a new document takes the old one's place, so per-page state can
    // be dropped here. It comes with each load, the recovery's included.
    if (event == WEBKIT_LOAD_COMMITTED && self->page_load_handler) self->page_load_handler();
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Cleared before the loop ends: tasks still in the queue find null and do nothing, and
    // has_window turns false.
    self->window_alive = false;
    self->view = nullptr;
    self->window = nullptr;
    // The only window has closed.
    gtk_main_quit();
  }

  // --- automation (only with the launcher's automation switch) ----------------------------------------
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<State*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    const std::string version(config::product_version);
    // A version such as "1.4.2-rc1" gives 1, 4 and 2; the suffix is not read, and a number that is
    // missing stays 0.
    std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&State::on_automation_web_view), self);
  }

  // The session drives the one window there is; it never gets a second one.
  static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
    // WebKit accepts only a view that was created as controlled by automation, which create_window
    // sets through the same switch.
    return static_cast<State*>(data)->view;
  }

  // The session's end closes its browsing context, which is the window.
  static void on_automation_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->window != nullptr) gtk_window_close(GTK_WINDOW(self->window));
  }

  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<State*>(data);
    // Emptied before it is called, so it runs once, and whatever it captured is released when the
    // call ends.
    if (self->on_ready) std::exchange(self->on_ready, nullptr)();
    return G_SOURCE_REMOVE;
  }

  // Builds everything in the order WebKit demands: context, scheme and script handler first, then
  // the view that is constructed from them, then signals, and the load last. An error return
  // leaves the loop unstarted.
  std::expected<void, std::string> create_window() {
    const auto& settings = options.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(settings.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.inner_width, settings.inner_height);
    if (settings.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), settings.decorations ? TRUE : FALSE);
    if (settings.transparent) {
      // The visual has to be chosen before the window is realised. Where the screen offers none
      // with an alpha channel, the window keeps its default one.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
        gtk_widget_set_visual(window, visual);
      }
      // Stops GTK from filling the window with the theme's background, which would cover the
      // transparency.
      gtk_widget_set_app_paintable(window, TRUE);
    }
    set_icon();

    // A failure to create the folder is not reported, and the window is built regardless.
    std::error_code ignored;
    std::filesystem::create_directories(options.data_folder, ignored);
    const auto data = (options.data_folder / "webview").string();
    const auto cache = (options.data_folder / "webview-cache").string();
    // Keeps the page's storage and cache under the launcher's own data folder instead of WebKit's
    // default places.
    GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    webkit_web_context_register_uri_scheme(context.get(), options.scheme.c_str(), &State::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    // Marked secure, the scheme is treated like https rather than as insecure content; marked for
    // CORS, it can answer requests made in that mode, as module scripts are.
    webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context.get(), TRUE);
      g_signal_connect(context.get(), "automation-started", G_CALLBACK(&State::on_automation_started), this);
    }

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The null world name means the page's main script world. Registration fails when the name is
    // already taken there.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler_name,
                                                                                nullptr)) {
      return std::unexpected(std::string("the page's call handler could not be registered"));
    }
    // No view uses this content manager yet, so no message can slip in between the registration
    // and this connection.
    g_signal_connect(content.get(), "script-message-with-reply-received::orlek", G_CALLBACK(&State::on_script_message),
                     this);
    const auto source = bridge_script(options.call_key, bridge_channel);
    const auto own_pages = options.origin + "/*";
    // WebKit reads the list up to the null entry. The one pattern covers every path under the
    // application's origin and nothing else.
    const gchar* allow_list[] = {own_pages.c_str(), nullptr};
    // Injected at the start of the document, so the bridge is in place before the page's own
    // scripts run.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    // Lets media with sound start without a click first.
    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    GObjectPtr<WebKitSettings> view_settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(view_settings.get(), settings.developer_tools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(view_settings.get(), FALSE);
    // The page is painted without compositing: only what changed is drawn again and handed to the
    // window. A composited page redraws the whole window for every frame of any animation, and where the
    // GL is software (no GPU, a virtual display) that keeps a core busy while the launcher sits idle.
    webkit_settings_set_hardware_acceleration_policy(view_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, content manager, policies and automation flag can be given only at
    // construction, which is why the view is made with g_object_new after all of them.
    auto* widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                content.get(), "website-policies", policies.get(), "settings", view_settings.get(),
                                "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    if (widget == nullptr) return std::unexpected(std::string("the web view could not be created"));
    view = WEBKIT_WEB_VIEW(widget);
    if (settings.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      // The view paints an opaque background of its own by default, so a transparent window alone
      // would not show through.
      webkit_web_view_set_background_color(view, &clear);
    }
    // Connected before the load begins, so the first navigation passes through the same handlers
    // as later ones.
    g_signal_connect(widget, "decide-policy", G_CALLBACK(&State::on_decide_policy), this);
    g_signal_connect(widget, "load-changed", G_CALLBACK(&State::on_load_changed), this);
    g_signal_connect(widget, "web-process-terminated", G_CALLBACK(&State::on_web_process_terminated), this);
    if (options.automation) g_signal_connect(widget, "close", G_CALLBACK(&State::on_automation_close), this);
    // The window takes over the new widget's floating reference and owns the view from here;
    // destroying the window ends both.
    gtk_container_add(GTK_CONTAINER(window), widget);
    g_signal_connect(window, "destroy", G_CALLBACK(&State::on_destroy), this);

    // Only starts the load; the scheme request is answered once the main loop runs.
    webkit_web_view_load_uri(view, page_uri().c_str());
    gtk_widget_show_all(window);
    window_alive = true;
    return {};
  }

  // Sets the window's icon from the PNG bytes in the options. The icon is optional: empty or
  // undecodable data leaves the window without one and does not stop the start.
  void set_icon() {
    if (options.icon_png.empty()) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(options.icon_png.data()),
                                                 options.icon_png.size(), nullptr);
    // A loader must be closed before it is released, even after a failed write, so both results
    // are collected before either is tested. Closing also completes the image.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return;
    // The image belongs to the loader, which goes away on return; the window keeps its own
    // reference.
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(GTK_WINDOW(window), icon);
  }
};

GtkWebHost::GtkWebHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because deleting the State needs its full type.
GtkWebHost::~GtkWebHost() = default;

std::expected<std::unique_ptr<GtkWebHost>, std::string> GtkWebHost::create(GtkHostOptions options,
                                                                           const AssetTable& assets) {
  // Unlike gtk_init, this returns when no display can be opened, so the caller gets an error text
  // and the process is not ended.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open display " + std::string(display == nullptr ? "(none)" : display));
  }
  return std::unique_ptr<GtkWebHost>(new GtkWebHost(std::make_unique<State>(std::move(options), assets)));
}

// Stored without a lock and read on the window's thread, so both handlers belong before run().
void GtkWebHost::set_call_handler(std::function<void(PageCall)> handler) { state_->call_handler = std::move(handler); }

void GtkWebHost::set_page_load_handler(std::function<void()> handler) {
  state_->page_load_handler = std::move(handler);
}

void GtkWebHost::dispatch(Task task) { state_->post(std::move(task)); }

// Blocks the calling thread, which becomes the window's thread, until on_destroy quits the loop.
// When the window cannot be created it returns the error at once, and on_ready is never called.
std::expected<void, std::string> GtkWebHost::run(std::function<void()> on_ready) {
  if (auto created = state_->create_window(); !created) return created;
  state_->on_ready = std::move(on_ready);
  // Queued ahead of gtk_main, so on_ready runs from inside the loop and not before it.
  g_idle_add(&State::on_loop_ready, state_.get());
  gtk_main();
  return {};
}

bool GtkWebHost::has_window(std::string_view label) const { return state_->is_window(label) && state_->window_alive; }

void GtkWebHost::minimize(std::string_view label) {
  if (!state_->is_window(label)) return;
  // The label is checked at once on the caller's thread; the window is checked when the task runs,
  // since it may have closed in between.
  dispatch([state = state_.get()] {
    if (state->window != nullptr) gtk_window_iconify(GTK_WINDOW(state->window));
  });
}

void GtkWebHost::close(std::string_view label) {
  if (!state_->is_window(label)) return;
  // Goes through the queue even on the window's thread, so work posted earlier, such as answers to
  // the page, is done before the window closes.
  dispatch([state = state_.get()] {
    if (state->window != nullptr) gtk_window_close(GTK_WINDOW(state->window));
  });
}

void GtkWebHost::start_dragging(std::string_view label) {
  if (!state_->is_window(label)) return;
  dispatch([state = state_.get()] {
    if (state->window == nullptr) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(state->window));
    GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
    if (pointer == nullptr) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The press happened inside the page and no GDK event for it is at hand, so the drag is
    // started as button 1 at the pointer's present position on the screen.
    gtk_window_begin_move_drag(GTK_WINDOW(state->window), 1, x, y, GDK_CURRENT_TIME);
  });
}

std::expected<void, std::string> GtkWebHost::open_external(std::string_view url) {
  // The copy supplies the terminating null that a string_view need not have. The launch happens on
  // the calling thread, without passing through the queue.
  return launch_default_handler(std::string(url).c_str());
}

void GtkWebHost::send_event(std::string_view label, std::string name, std::string payload_json) {
  if (!state_->is_window(label)) return;
  // The task owns both strings, because it runs after the caller has moved on. The queue keeps its
  // order, so events reach the page in the order they were sent.
  dispatch([state = state_.get(), name = std::move(name), payload = std::move(payload_json)] {
    if (state->view == nullptr) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // Passed as named arguments, the texts become the variables `name` and `payload` of the
    // function body. They are never pasted into script source, so quotes in a payload need no
    // escaping.
    g_variant_dict_insert(&arguments, "name", "s", name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    // Takes over the finished dictionary, runs in the page's main world, and has no callback: a
    // script error in delivery is not reported back.
    webkit_web_view_call_async_javascript_function(
        state->view, deliver_event_body.data(), static_cast<gssize>(deliver_event_body.size()),
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace orlek::host
