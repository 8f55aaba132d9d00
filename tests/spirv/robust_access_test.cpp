// Accesses of storage buffers past their ends, on a device that checks the bounds of buffer accesses: the dispatch
// completes, nothing is written outside the elements in range, and what an access out of range reads is zero or a
// value that the buffer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

constexpr uint32_t kDataWords = 16, kInvocations = 8, kMark = 0xABCD0000;
constexpr int32_t kIndices[kInvocations] = {0, 5, 15, 16, 17, -1, 1'000'000, INT_MIN};

// Each invocation reads data[index] and vectors[index / 4], then writes both; the guard buffer is never named.
constexpr char kShader[] = R"(#version 450
layout(local_size_x = 8) in;
layout(std430, binding = 0) buffer Data { uint data[]; };
layout(std430, binding = 1) buffer Control { int indices[8]; uint words[8]; uvec4 vectors_read[8]; };
layout(std430, binding = 2) buffer Guard { uint guard[]; };
layout(std430, binding = 3) buffer Vectors { uvec4 vectors[]; };
void main() {
  uint i = gl_LocalInvocationIndex;
  int at = indices[i];
  words[i] = data[at];
  vectors_read[i] = vectors[at / 4];
  barrier();
  data[at] = 0xABCD0000u + i;
  if (at % 4 == 0) vectors[at / 4] = uvec4(0xABCD0000u + i);
}
)";

bool in_range(int32_t index) { return index >= 0 && index < int32_t(kDataWords); }

// Whether `value` is zero or one of `words`.
bool zero_or_held(uint32_t value, const Words& words) {
  return value == 0 || std::ranges::find(words, value) != words.end();
}

TEST(RobustAccessTest, AccessesPastTheEndNeitherFaultNorWrite) {
  Tools tools;
  VulkanRunner vulkan(true);
  Words data(kDataWords), guard(kDataWords, 0x5A5A5A5A), vectors(kDataWords);
  for (uint32_t i = 0; i < kDataWords; ++i) data[i] = 100 + i, vectors[i] = 200 + i;
  Words control(kInvocations * 6);
  std::copy(std::begin(kIndices), std::end(kIndices), control.begin());
  const auto [plain, optimised] = tools.spirv(kShader);
  for (const Words* module : {&plain, &optimised}) {
    SCOPED_TRACE(module == &plain ? "plain" : "optimised");
    const std::vector<Words> after = vulkan.dispatch({*module}, {data, control, guard, vectors}, 1);
    Words expected_data = data, expected_vectors = vectors;
    for (uint32_t i = 0; i < kInvocations; ++i) {
      const int32_t at = kIndices[i];
      if (!in_range(at)) continue;
      expected_data[at] = kMark + i;
      if (at % 4 == 0) std::fill_n(expected_vectors.begin() + at, 4, kMark + i);
    }
    EXPECT_EQ(after[0], expected_data);
    EXPECT_EQ(after[2], guard);
    EXPECT_EQ(after[3], expected_vectors);
    for (uint32_t i = 0; i < kInvocations; ++i) {
      const int32_t at = kIndices[i];
      const uint32_t word = after[1][kInvocations + i];
      if (in_range(at)) {
        EXPECT_EQ(word, data[at]) << "invocation " << i;
      } else {
        EXPECT_TRUE(zero_or_held(word, data)) << "invocation " << i << " read " << word;
      }
      for (uint32_t lane = 0; lane < 4; ++lane) {
        const uint32_t read = after[1][2 * kInvocations + 4 * i + lane];
        if (in_range(at)) {
          EXPECT_EQ(read, vectors[at / 4 * 4 + lane]) << "invocation " << i;
        } else {
          EXPECT_TRUE(zero_or_held(read, vectors)) << "invocation " << i << " read " << read;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor::test
