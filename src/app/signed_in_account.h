// Which account the page signed in with, as its store file keeps it: the engine binds its state's rows
// to it, so that the rows of one account never vouch for a file of another's drive.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace quelto::app {

// The page's store file in the per-user data directory, where it keeps its sign-in state; the set-up
// step registers it as shared state for the commands.
struct SignInStore {
  static constexpr const char* kFileName = "quelto-drive.json";
  std::filesystem::path file;
};

// The account of the user record under "auth.user" in the store file: its "uid" when that is a
// non-empty text, else "email:" and its "email" when that is one; empty when there is no file or it
// holds neither, as before any sign-in. Fails with "sign-in store: <cause>" when the file cannot be
// read or is no JSON object: an account not known is not "no account".
Result<std::string> signed_in_account(const std::filesystem::path& store_file);

}  // namespace quelto::app
