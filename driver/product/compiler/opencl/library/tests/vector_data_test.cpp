// The vector loads and stores: every width at unaligned element offsets, and halves stored from floats in each
// rounding, against the host.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

constexpr uint64_t kItems = 64;

// Each work-item loads the vector that starts at its own index, one element past the last, and stores it twice as
// far along: no access is aligned to its vector.
std::string loads_and_stores(const char* type) {
  std::string text;
  // vloadn and vstoren scale the offset by n, also for n = 3, so three-element vectors lie packed
  // here without a fourth element of padding.
  for (int width : {2, 3, 4, 8, 16}) {
    std::string n = std::to_string(width);
    text += std::string("kernel void move") + n + "(global " + type + "* out, global const " + type +
            "* in) {\n  size_t i = get_global_id(0);\n  vstore" + n + "(vload" + n + "(i, in + 1) + (" + type +
            ")1, 2 * i, out + 3);\n}\n";
  }
  return text;
}

class VectorDataTest : public LaunchFixture {
 protected:
  template <typename T>
  void expect_moves(const char* type) {
    // One program holds the kernels of all five widths, and the loop picks each by its name.
    build(loads_and_stores(type).c_str());
    for (uint64_t width : {2, 3, 4, 8, 16}) {
      // The last store ends at out[3 + 126 * width + width - 1], which is 127 * width + 2, so this
      // count leaves room past it.
      size_t count = (2 * kItems + 2) * width + 8;
      std::span<T> in = machine.allocate<T>(count), out = machine.allocate<T>(count);
      for (size_t i = 0; i < count; ++i) {
        // For char the pattern wraps, and in[42] is 127. Adding 1 gives -128 in the kernel, and
        // the host's cast back to T gives the same.
        in[i] = static_cast<T>(i * 3 + 1);
        out[i] = static_cast<T>(0);
      }
      std::string name = "move" + std::to_string(width);
      NdRange range{1, {kItems, 1, 1}, {kItems, 1, 1}, {0, 0, 0}};
      ASSERT_EQ(launch(name.c_str(), {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))}, range), "");
      for (uint64_t i = 0; i < kItems; ++i) {
        for (uint64_t lane = 0; lane < width; ++lane) {
          T expected = static_cast<T>(in[1 + i * width + lane] + static_cast<T>(1));
          // For width 4, work-item 2 and lane 1, the source is in[10] = 31 and the target is
          // out[20], which must be 32.
          ASSERT_EQ(out[3 + 2 * i * width + lane], expected) << type << width << " item " << i << " lane " << lane;
        }
      }
    }
  }
};

TEST_F(VectorDataTest, CharVectorsMoveAtEveryOffset) { expect_moves<int8_t>("char"); }
TEST_F(VectorDataTest, IntVectorsMoveAtEveryOffset) { expect_moves<int32_t>("int"); }
TEST_F(VectorDataTest, FloatVectorsMoveAtEveryOffset) { expect_moves<float>("float"); }

// The half that `value` rounds to in the mode of `suffix`.
uint16_t half_of(float value, const std::string& suffix) {
  // The conversion rounds to nearest, ties to even. That is already the answer for the plain form
  // and _rte, for NaN and for a value that a half holds exactly.
  _Float16 nearest = static_cast<_Float16>(value);
  if (suffix.empty() || suffix == "_rte" || std::isnan(value) || static_cast<float>(nearest) == value)
    return std::bit_cast<uint16_t>(nearest);
  uint16_t bits = std::bit_cast<uint16_t>(nearest);
  float back = static_cast<float>(nearest);
  // Halves are stored as sign and magnitude, so adding 1 to the bits moves to the next half away
  // from zero for either sign, even from the largest finite one to infinity.
  auto step = [&](bool away_from_zero) {
    if (away_from_zero) return uint16_t(bits + 1);
    return uint16_t((bits & 0x7fff) == 0 ? (bits ^ 0x8000) + 1 : bits - 1);
  };
  // Exact values have returned above, so the nearest half is strictly above or strictly below the
  // value. A directed mode moves it one step only if it lies on the wrong side.
  bool above = back > value;
  bool negative = std::signbit(value);
  // For 70000 the nearest half is infinity, 0x7c00, and one step towards zero gives 0x7bff, which
  // is 65504.
  if (suffix == "_rtz" && std::fabs(back) > std::fabs(value)) return step(false);
  if (suffix == "_rtp" && !above) return negative ? step(false) : step(true);
  // For -1e-9 the nearest half is -0, which is above the value, so _rtn steps away from zero to
  // 0x8001.
  if (suffix == "_rtn" && above) return negative ? step(true) : step(false);
  return bits;
}

TEST_F(LaunchFixture, HalvesAreStoredInEachRoundingAndLoadedBack) {
  const char* suffixes[] = {"", "_rte", "_rtz", "_rtp", "_rtn"};
  std::string source;
  for (const char* suffix : suffixes) {
    source += std::string("kernel void store") + suffix +
              "(global half* out, global const float* in, global float* back) {\n"
              "  size_t i = get_global_id(0);\n  vstore_half" +
              suffix + "(in[i], i, out);\n  vstore_half4" + suffix +
              "(vload4(i, in), i, out + 64);\n  back[i] = vload_half(i, (global const half*)out);\n}\n";
  }
  build(source.c_str());
  std::mt19937 random(23);
  std::span<float> in = machine.allocate<float>(kItems * 4 + 4);
  for (size_t i = 0; i < in.size(); ++i) {
    // The exponents run from -24 to 15, which covers the subnormal halves and stays below the
    // largest finite half.
    float value = std::ldexp(std::uniform_real_distribution<float>(-1, 1)(random), int(random() % 40) - 24);
    // 65520 lies midway between 65504 and 65536 and rounds to infinity under ties to even. The
    // tiny negative value and 70000 test rounding at zero and beyond the finite range.
    in[i] = i == 0 ? 65520.0f : i == 1 ? -1e-9f : i == 2 ? 70000.0f : value;
  }
  for (const char* suffix : suffixes) {
    // The first 64 halves come from vstore_half, and the kItems * 4 after them from vstore_half4.
    std::span<uint16_t> out = machine.allocate<uint16_t>(64 + kItems * 4);
    std::span<float> back = machine.allocate<float>(kItems);
    std::string name = std::string("store") + suffix;
    NdRange range{1, {kItems, 1, 1}, {kItems, 1, 1}, {0, 0, 0}};
    ASSERT_EQ(launch(name.c_str(),
                     {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in)),
                      bytes_of(machine.address_of(back))},
                     range),
              "");
    for (uint64_t i = 0; i < kItems; ++i) {
      EXPECT_EQ(out[i], half_of(in[i], suffix)) << "vstore_half" << suffix << " of " << in[i];
      // The load is compared with the half actually stored, so a wrong rounding does not also
      // count as a wrong load.
      EXPECT_EQ(back[i], static_cast<float>(std::bit_cast<_Float16>(out[i]))) << i;
    }
    for (uint64_t i = 0; i < kItems * 4; ++i)
      EXPECT_EQ(out[64 + i], half_of(in[i], suffix)) << "vstore_half4" << suffix << " of " << in[i];
  }
}

}  // namespace
}  // namespace quor
