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
    std::string account;               // with `failure`: the start of the error
    bool failure = false;
  };
  const Case cases[] = {
      {"signed in", R"({"auth.token":"t","auth.user":{"uid":"u-7","email":"a@b.it"}})", "u-7"},
      {"a record without an identifier", R"({"auth.user":{"email":"a@b.it"}})", "email:a@b.it"},
      {"an empty identifier", R"({"auth.user":{"uid":"","email":"a@b.it"}})", "email:a@b.it"},
      {"an identifier that is no text", R"({"auth.user":{"uid":7,"email":"a@b.it"}})", "email:a@b.it"},
      {"a record with neither", R"({"auth.user":{"name":"Anna"}})", ""},
      {"signed out", R"({})", ""},
      {"a user that is no record", R"({"auth.user":"u-7"})", ""},
      {"a damaged file", R"({"auth.user":{"uid":"u-7")", "sign-in store: ", true},
      {"a file that is no object", R"(["u-7"])", "sign-in store: ", true},
      {"no file", std::nullopt, ""},
  };
  shell::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / SignInStore::kFileName;
    std::filesystem::remove(file);
    if (c.store) std::ofstream(file) << *c.store;
    const auto account = signed_in_account(file);
    ASSERT_EQ(account.ok(), !c.failure);
    if (c.failure) {
      EXPECT_TRUE(account.error().starts_with(c.account)) << account.error();
    } else {
      EXPECT_EQ(*account, c.account);
    }
  }
}

}  // namespace
}  // namespace quelto::app
