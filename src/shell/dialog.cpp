/*
 * Runs GTK's native file chooser for the page and answers once the user responds. The handler
 * allocates a Pending record with the reply, the directory choice and the grant callback.
 * on_response takes ownership of that record, grants every picked local path and answers.
 * Cancelling, or any response other than accept, answers null.
 */
#include "shell/dialog.h"

namespace quelto::shell {

namespace {

bool flag(const nlohmann::json& args, const char* key) {
  return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

struct Pending {
  Reply reply;
  bool directory;
  std::function<void(const std::filesystem::path&)> grant;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // This takes over the record allocated in dialog_facility, so it is freed when this call
  // returns.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      if (char* path = g_file_get_path(G_FILE(it->data))) {
        // Each path is granted before the page gets the answer, so the page can use the path as
        // soon as its call returns.
        pending->grant(path);
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    // A folder choice answers the first path, or null if none had a local path; a file choice
    // answers a list, which may be empty.
    if (pending->directory) {
      if (!paths.empty()) answer = paths.front();
    } else {
      answer = paths;
    }
  }
  pending->reply.resolve(answer);
  // This drops the reference created by gtk_file_chooser_native_new.
  g_object_unref(dialog);
}

}  // namespace

FacilityHandler dialog_facility(std::function<void(const std::filesystem::path&)> grant) {
  return [grant = std::move(grant)](Invocation& call) {
    // open is the only command provided; any other allowed command is rejected.
    if (call.command != "open")
      return call.reply.reject("Command plugin:dialog|" + call.command +
                               " is allowed but this program does not provide it");
    const auto& args = call.args;
    bool directory = flag(args, "directory");
    std::string title =
        args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "";
    // An empty or missing title passes null, which leaves the title to GTK.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), call.window.gtk_window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // multiple is ignored when a folder is picked.
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), !directory && flag(args, "multiple"));
    // The reply is copied into the record, so on_response can answer after this call has returned.
    auto* pending = new Pending{call.reply, directory, grant};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  };
}

}  // namespace quelto::shell
