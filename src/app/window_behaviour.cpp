#include "app/window_behaviour.h"

#include <chrono>

#include "app/event_relay.h"
#include "app/signed_in_account.h"
#include "sync/engine.h"

namespace quelto::app {

namespace {

// How long the end of the process waits for the engine's file under way: well within the few
// seconds a desktop session gives a program that it asks to end.
constexpr std::chrono::milliseconds kEngineStopLimit{2000};

shell::Window* show_main(shell::App& app) {
  shell::Window* window = app.window(config::kMainWindow);
  if (window) {
    window->show();
    window->focus();
  }
  return window;
}

}  // namespace

Result<void> prepare_app(shell::App& app) {
  auto engine = sync::SyncEngine::create(app.paths().data_dir, std::make_shared<EventRelay>(app));
  if (!engine) return std::move(engine).take_error();
  auto shared = std::shared_ptr<sync::SyncEngine>(std::move(*engine));
  app.manage<sync::SyncEngine>(shared);
  // "Esci" and an ending signal alike: no push or download is cut short in the middle of its file.
  app.at_exit([shared] {
    if (!sync::stop_for_exit(*shared, kEngineStopLimit))
      g_message("ending while the engine still works on a file");
  });
  app.manage<SignInStore>(std::make_shared<SignInStore>(app.paths().data_dir / SignInStore::kFileName));

  const auto& icon = app.context().default_window_icon;
  if (!icon) return fail("tray icon: the context carries no default window icon");
  shell::TrayOptions tray;
  tray.id = "main";
  tray.tooltip = "Quelto Drive";
  tray.image = *icon;
  tray.menu = {{"open", "Apri Quelto Drive", true},
               {"upload", "Carica file\u2026", true},
               {"sep", "\u2014", false},
               {"quit", "Esci", true}};
  tray.on_menu = [&app](std::string_view id) { handle_tray_menu(app, id); };
  tray.on_click = [&app](const shell::TrayEvent& event) { handle_tray_click(app, event); };
  return app.add_tray(std::move(tray));
}

void handle_tray_menu(shell::App& app, std::string_view entry_id) {
  if (entry_id == "open") {
    show_main(app);
  } else if (entry_id == "upload") {
    if (show_main(app)) app.emit("tray:upload", "null");
  } else if (entry_id == "quit") {
    app.exit(0);
  }
}

void handle_second_start(shell::App& app) { show_main(app); }

void handle_tray_click(shell::App& app, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::kClick && event.button == shell::TrayEvent::Button::kLeft &&
      event.released)
    show_main(app);
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::kCloseRequested && window.label() == config::kMainWindow) {
    window.hide();
    event.prevent_close();
  }
}

}  // namespace quelto::app
