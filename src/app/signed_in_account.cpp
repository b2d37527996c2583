#include "app/signed_in_account.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quelto::app {

Result<std::string> signed_in_account(const std::filesystem::path& store_file) {
  std::ifstream in(store_file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::string();
    return fail("sign-in store: " + std::string(std::strerror(errno)));
  }
  const auto store = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  // A file the page did not write whole is no answer: rows bound to the empty account would be dropped.
  if (!store.is_object())
    return fail("sign-in store: " + store_file.filename().string() + " is not a JSON object");
  const auto user = store.find("auth.user");
  if (user == store.end() || !user->is_object()) return std::string();
  const auto text = [&](const char* key) -> std::string {
    const auto found = user->find(key);
    return found != user->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // The mark keeps an address from ever reading as another account's identifier.
  if (auto uid = text("uid"); !uid.empty()) return uid;
  if (auto email = text("email"); !email.empty()) return "email:" + email;
  return std::string();
}

}  // namespace quelto::app
