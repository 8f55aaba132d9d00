#include "vulkan/src/resources/content_key.h"

namespace quor::vulkan {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr unsigned kDigestBytes = 20;
constexpr unsigned kGroupBytes = 3;
constexpr unsigned kSextetBits = 6;
constexpr unsigned kSextetMask = 0x3F;

}  // namespace

content_key content_key_of(const cutils_sha1_digest& digest) {
  std::array<uint8_t, kDigestBytes + 1> bytes{};  // One more, so that the last group reads a zero.
  for (unsigned word = 0; word < digest.size(); ++word) {
    for (unsigned byte = 0; byte < 4; ++byte) bytes[4 * word + byte] = digest[word] >> (24 - 8 * byte);
  }
  content_key key;
  unsigned out = 0;
  for (unsigned i = 0; i < kDigestBytes; i += kGroupBytes) {
    uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | (i + 2 < kDigestBytes ? bytes[i + 2] : 0);
    for (int sextet = 3; sextet >= 0; --sextet)
      key.text[out++] = kAlphabet[(group >> (kSextetBits * sextet)) & kSextetMask];
  }
  // 20 bytes are six groups and two bytes: the last character stands for nothing.
  key.text[content_key::kLength - 1] = kPadding;
  return key;
}

content_key content_key_of(std::span<const uint8_t> bytes) {
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  cutils_sha1_update(sha1, bytes.data(), bytes.size());
  return content_key_of(cutils_sha1_final(sha1));
}

}  // namespace quor::vulkan
