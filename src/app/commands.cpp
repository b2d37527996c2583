/*
 * Turns a call's name into one of four sync commands and answers it. handle_command returns false
 * only for names it does not know, and true once a matched call is resolved or rejected. Every
 * command but the default folder first fetches the engine from the call's state.
 */
#include "app/commands.h"

#include "app/signed_in_account.h"
#include "sync/engine.h"

namespace quelto::app {

std::optional<Command> match_command(std::string_view name) {
  // One length test rejects most names without reading their bytes.
  switch (name.size()) {
    // Each case holds the names of that length, so a new command goes under its name's length:
    // "sync_status" is 11 characters.
    case 9:
      if (name == "sync_stop") return Command::kStop;
      break;
    case 10:
      if (name == "sync_start") return Command::kStart;
      break;
    case 11:
      if (name == "sync_status") return Command::kStatus;
      break;
    case 19:
      if (name == "sync_default_folder") return Command::kDefaultFolder;
      break;
    default:
      break;
  }
  return std::nullopt;
}

bool handle_command(shell::CommandCall& call) {
  auto command = match_command(call.name());
  if (!command) return false;
  // The default folder is answered before the engine lookup, so it does not depend on the engine's
  // state.
  if (*command == Command::kDefaultFolder) {
    call.resolve(sync::sync_default_folder());
    return true;
  }
  auto engine = call.state<sync::SyncEngine>("state");
  if (!engine) {
    call.reject(engine.error());
    return true;
  }
  switch (*command) {
    case Command::kStatus:
      call.resolve_text(sync::to_json(sync::sync_status(**engine)));
      break;
    case Command::kStop:
      call.resolve_text(sync::to_json(sync::sync_stop(**engine)));
      break;
    case Command::kStart: {
      // Settings, store and account are checked in that order; the first failure rejects the call
      // and the engine is not started.
      auto settings = call.arg<sync::SyncSettings>("settings", sync::read_sync_settings);
      if (!settings) {
        call.reject(settings.error());
        break;
      }
      auto store = call.state<SignInStore>("state");
      if (!store) {
        call.reject(store.error());
        break;
      }
      // The page hands over the token alone; which account it belongs to, its store file tells.
      auto account = signed_in_account((*store)->file);
      if (!account) {
        call.reject(account.error());
        break;
      }
      auto status = sync::sync_start(**engine, std::move(*settings), *account);
      status ? call.resolve_text(sync::to_json(*status)) : call.reject(status.error());
      break;
    }
    // Already answered above; the case keeps the switch covering every command.
    case Command::kDefaultFolder:
      break;
  }
  return true;
}

}  // namespace quelto::app
