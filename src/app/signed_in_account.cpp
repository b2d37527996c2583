#include "app/signed_in_account.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace quelto::app {

std::string signed_in_account(const std::filesystem::path& store_file) {
  std::ifstream in(store_file, std::ios::binary);
  if (!in) return {};
  const auto store = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!store.is_object()) return {};
  const auto user = store.find("auth.user");
  if (user == store.end() || !user->is_object()) return {};
  const auto text = [&](const char* key) -> std::string {
    const auto found = user->find(key);
    return found != user->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // The mark keeps an address from ever reading as another account's identifier.
  if (auto uid = text("uid"); !uid.empty()) return uid;
  if (auto email = text("email"); !email.empty()) return "email:" + email;
  return {};
}

}  // namespace quelto::app
