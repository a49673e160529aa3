#include "platform/gtk_folder_picker.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <string>

#include "platform/glib_ptr.hpp"

namespace orlek::platform {
namespace {

using ChooserHandle = GObjectPtr<GtkFileChooserNative>;

// One picker from its request to its answer; lives until the chooser has responded.
struct PickRequest {
  std::string title;
  std::promise<std::optional<std::string>> answer;
  ChooserHandle chooser;
};

ChooserHandle new_chooser(const std::string& title) {
  return ChooserHandle(
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
}

std::optional<std::string> chosen_folder(GtkFileChooserNative* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GTextPtr folder(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
  if (!folder) return std::nullopt;
  return std::string(folder.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  request->answer.set_value(chosen_folder(GTK_FILE_CHOOSER_NATIVE(dialog), response));
  // The chooser is released when `request` goes, after its signal handler has returned to GTK's
  // emission, which holds a reference of its own meanwhile.
}

gboolean show_on_gtk_thread(gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  request->chooser = new_chooser(request->title);
  g_signal_connect(request->chooser.get(), "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->chooser.get()));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> GtkFolderPicker::pick_folder(std::string_view title) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    ChooserHandle chooser = new_chooser(std::string(title));
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get()));
    return chosen_folder(chooser.get(), response);
  }
  auto request = std::make_unique<PickRequest>();
  request->title = std::string(title);
  auto answer = request->answer.get_future();
  // From here the request belongs to the GTK thread, which frees it once the chooser has answered. An
  // idle source, unlike g_main_context_invoke, never runs on the calling thread, even when the loop does
  // not hold the context at this moment.
  g_idle_add(show_on_gtk_thread, request.release());
  return answer.get();
}

}  // namespace orlek::platform
