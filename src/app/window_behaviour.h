// The set-up step and the handlers of the tray and the window.
#pragma once

#include <string_view>

#include "common/result.h"
#include "shell/app.h"

namespace quelto::app {

// Creates the engine on the per-user data directory, registers it for the native commands,
// then adds the program's tray icon with its menu.
Result<void> prepare_app(shell::App& app);

void handle_tray_menu(shell::App& app, std::string_view entry_id);
void handle_tray_click(shell::App& app, const shell::TrayEvent& event);
// Another start of the program on the same data directory handed over: the window comes back.
void handle_second_start(shell::App& app);
// A close request on the window `main` hides it instead.
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace quelto::app
