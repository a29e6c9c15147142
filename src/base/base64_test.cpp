/*
 * Checks the encoder and decoder against fixed tables and by round trip, covering each tail
 * length, the input the decoder tolerates and the offsets it reports for what it refuses.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace kelvo {
namespace {

TEST(Base64, EncodeRfc4648Vectors) {
  // The explicit length keeps the embedded zero byte. 0xff 0xfe 0x00 splits into 63, 63, 56 and 0,
  // which reaches '/', the last character of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    Result<std::string> back = Base64Decode(encoded);
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, EncodeDecodeAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and so on cycle through tails of none,
  // one and two bytes.
  for (size_t n = 0; n <= all.size(); n += 37) {
    const std::string in = all.substr(0, n);
    Result<std::string> back = Base64Decode(Base64Encode(in));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, in);
  }
}

// In "Zh==" the 'h' is 33, or 100001 in binary; only its top two bits belong to the byte, so the
// result equals that of "Zg==".
TEST(Base64, DecodeLenientOnLineBreaksAndTrailingBits) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"Zg==\n", "f"},
      {"Z\ng=\r=", "f"},
      {"\n", ""},
      {"Zh==", "f"},  // non-zero unused bits are accepted
      {"Zm9=", "fo"},
  };
  for (const auto& [encoded, plain] : cases) {
    Result<std::string> got = Base64Decode(encoded);
    ASSERT_TRUE(got.has_value()) << Quote(encoded) << ": " << got.error().message();
    EXPECT_EQ(*got, plain) << Quote(encoded);
  }
}

// Input that stops inside a group is reported at the group's start, so "Zm9vY" gives 4. The space
// in "Zm9v YmFy" is reported at its own position, also 4.
TEST(Base64, DecodeRejectsWithOffset) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "illegal base64 data at input byte 0"},
      {"Zm9vY", "illegal base64 data at input byte 4"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Zg=x", "illegal base64 data at input byte 2"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"=", "illegal base64 data at input byte 0"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm9vYmFy=", "illegal base64 data at input byte 8"},
      {"Zm9v YmFy", "illegal base64 data at input byte 4"},
      {" Zm9v", "illegal base64 data at input byte 0"},
      {"Zm9v\t", "illegal base64 data at input byte 4"},
      {"-_8=", "illegal base64 data at input byte 0"},
      {"Zm9vYg==\nx", "illegal base64 data at input byte 9"},
  };
  for (const auto& [encoded, want] : cases) {
    Result<std::string> got = Base64Decode(encoded);
    ASSERT_FALSE(got.has_value()) << Quote(encoded);
    EXPECT_EQ(got.error().message(), want) << Quote(encoded);
  }
}

}  // namespace
}  // namespace kelvo
