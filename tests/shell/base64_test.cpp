#include "shell/base64.h"

#include <gtest/gtest.h>

namespace quelto::shell {
namespace {

TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (size_t length : {0u, 1u, 2u, 3u, 256u}) {
    auto decoded = base64_decode(base64_encode(bytes.substr(0, length)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes.substr(0, length));
  }
  EXPECT_EQ(base64_encode("hi!?"), "aGkhPw==");
}

TEST(Base64, RefusesTextOutsideTheAlphabet) {
  for (const char* text : {"abc", "ab c", "a===", "ab=c", "aGk-Pw==", "aGkhPw=\n"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

}  // namespace
}  // namespace quelto::shell
