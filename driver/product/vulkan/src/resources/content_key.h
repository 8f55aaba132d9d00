// Content keys: the SHA-1 digest of what a cache holds, as 28 characters of standard base64 ("=" at the end).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "cutils/sha1.h"

namespace quor::vulkan {

struct content_key {
  static constexpr size_t kLength = 28;

  std::array<char, kLength + 1> text{};  // With its zero.

  std::string_view view() const { return {text.data(), kLength}; }
  bool operator==(const content_key&) const = default;
};

// The digest's 20 bytes in the standard order (each word most significant byte first).
content_key content_key_of(const cutils_sha1_digest& digest);
content_key content_key_of(std::span<const uint8_t> bytes);

}  // namespace quor::vulkan
