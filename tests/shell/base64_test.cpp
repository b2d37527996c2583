#include "shell/base64.h"

#include <gtest/gtest.h>

#include "from_base64.h"

namespace quelto::shell {
namespace {

TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t length : {0u, 1u, 2u, 3u, 256u})
    EXPECT_EQ(testing::from_base64(base64_encode(bytes.substr(0, length))), bytes.substr(0, length));
  EXPECT_EQ(base64_encode("hi!?"), "aGkhPw==");
}

}  // namespace
}  // namespace quelto::shell
