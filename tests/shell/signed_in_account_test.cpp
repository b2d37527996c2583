// Which account the engine binds its rows to, read from the page's store file as the page writes it.
#include "app/signed_in_account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "temp_dir.h"

namespace quelto::app {
namespace {

TEST(SignedInAccount, IsTheStoredUsersIdentifierElseItsAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> store;  // none: no store file
    std::string account;
  };
  const Case cases[] = {
      {"signed in", R"({"auth.token":"t","auth.user":{"uid":"u-7","email":"a@b.it"}})", "u-7"},
      {"a record without an identifier", R"({"auth.user":{"email":"a@b.it"}})", "email:a@b.it"},
      {"an empty identifier", R"({"auth.user":{"uid":"","email":"a@b.it"}})", "email:a@b.it"},
      {"an identifier that is no text", R"({"auth.user":{"uid":7,"email":"a@b.it"}})", "email:a@b.it"},
      {"a record with neither", R"({"auth.user":{"name":"Anna"}})", ""},
      {"signed out", R"({})", ""},
      {"a user that is no record", R"({"auth.user":"u-7"})", ""},
      {"a damaged file", R"({"auth.user":{"uid":"u-7")", ""},
      {"no file", std::nullopt, ""},
  };
  shell::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / SignInStore::kFileName;
    std::filesystem::remove(file);
    if (c.store) std::ofstream(file) << *c.store;
    EXPECT_EQ(signed_in_account(file), c.account);
  }
}

}  // namespace
}  // namespace quelto::app
