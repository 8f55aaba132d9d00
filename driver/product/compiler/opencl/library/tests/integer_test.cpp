// The integer functions on every integer type, over edge values and random ones, against the host's arithmetic.

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>
#include <type_traits>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// A multiple of the group size 64, so a launch is a single piece of 4 groups, and a power of two,
// so the odd strides 7 and 13 that pair the operands below visit each index once.
constexpr uint64_t kCount = 256;

template <typename T>
using Unsigned = std::make_unsigned_t<T>;
using Wide = __int128;

// The wide type is signed, so a difference below zero is caught for unsigned T too: for uint8_t, 3
// - 5 gives 0, and for int8_t, 100 + 100 gives 127.
template <typename T>
T saturate(Wide value) {
  return static_cast<T>(std::clamp<Wide>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <typename T>
constexpr int kBits = 8 * sizeof(T);

// One function under test: the OpenCL expression that goes into a kernel's source, and the host's
// result for the same operands. The result travels as uint64_t whatever T is, and the comparison
// casts it back, so a sign-extended -1 becomes -1 again.
template <typename T>
struct Reference {
  const char* call;
  uint64_t (*exact)(T a, T b, T c);
};

// The lambda captures nothing, so it converts to a plain function pointer. T comes from the
// template that uses the macro. A comma in `expression` must stand inside parentheses, or the
// preprocessor takes it for another argument.
#define REFERENCE(call, expression)                                                              \
  Reference<T> {                                                                                 \
    call, [](T a, [[maybe_unused]] T b, [[maybe_unused]] T c) -> uint64_t { return expression; } \
  }

// A row added here gets its kernel and its comparison for each tested type without further code.
template <typename T>
std::vector<Reference<T>> references() {
  using U = Unsigned<T>;
  // Edge cases, with chars: abs(-128) is 128, hence the unsigned type; hadd(-1, -2) shifts -3 down
  // to -2, while rhadd gives -1; a rotation by -1 counts as 255 % 8, so 7; clz(0) and ctz(0) are
  // 8. The bounds of clamp are put in order first, as a lower bound above the upper one has no
  // defined result.
  return {
      REFERENCE("abs(a)", U(a < 0 ? U(0) - U(a) : U(a))),
      REFERENCE("abs_diff(a, b)", U(a > b ? U(U(a) - U(b)) : U(U(b) - U(a)))),
      REFERENCE("add_sat(a, b)", saturate<T>(Wide(a) + Wide(b))),
      REFERENCE("sub_sat(a, b)", saturate<T>(Wide(a) - Wide(b))),
      REFERENCE("hadd(a, b)", T((Wide(a) + Wide(b)) >> 1)),
      REFERENCE("rhadd(a, b)", T((Wide(a) + Wide(b) + 1) >> 1)),
      REFERENCE("mul_hi(a, b)", T((Wide(a) * Wide(b)) >> kBits<T>)),
      REFERENCE("mad_hi(a, b, c)", T(U(T((Wide(a) * Wide(b)) >> kBits<T>)) + U(c))),
      REFERENCE("mad_sat(a, b, c)", saturate<T>(Wide(a) * Wide(b) + Wide(c))),
      REFERENCE("rotate(a, b)", T(std::rotl(U(a), int(U(b) % kBits<T>)))),
      REFERENCE("clz(a)", T(std::countl_zero(U(a)))),
      REFERENCE("ctz(a)", T(std::countr_zero(U(a)))),
      REFERENCE("popcount(a)", T(std::popcount(U(a)))),
      REFERENCE("max(a, b)", std::max(a, b)),
      REFERENCE("min(a, b)", std::min(a, b)),
      REFERENCE("clamp(a, min(b, c), max(b, c))", std::clamp(a, std::min(b, c), std::max(b, c))),
      REFERENCE("bitselect(a, b, c)", T((a & ~c) | (b & c))),
  };
}

// Starts with the edges of T, some of which coincide for unsigned types, and fills up to kCount
// with random values. The shift by 0 to 63 bits spreads their magnitudes: a shift of 60 leaves at
// most 15.
template <typename T>
std::vector<T> operands(std::mt19937_64& random) {
  std::vector<T> values = {0,
                           1,
                           2,
                           T(-1),
                           std::numeric_limits<T>::min(),
                           std::numeric_limits<T>::max(),
                           T(std::numeric_limits<T>::max() - 1),
                           T(std::numeric_limits<T>::min() + 1)};
  while (values.size() < kCount) values.push_back(static_cast<T>(random() >> (random() % 64)));
  return values;
}

class IntegerTest : public LaunchFixture {
 protected:
  // `type` must be the OpenCL name of T, since both describe the same memory. One program holds a
  // kernel per row, and the row number in its name pairs it with its host function.
  template <typename T>
  void expect_the_hosts_results(const char* type) {
    std::vector<Reference<T>> rows = references<T>();
    std::string source;
    for (size_t row = 0; row < rows.size(); ++row) {
      source += "kernel void k" + std::to_string(row) + "(global " + type + "* out, global const " + type +
                "* x, global const " + type + "* y, global const " + type +
                "* z) {\n  size_t i = get_global_id(0);\n  " + type +
                " a = x[i], b = y[i], c = z[i];\n  out[i] = " + rows[row].call + ";\n}\n";
    }
    build(source.c_str());
    // The seed is fixed, so a failure comes back with the same operands.
    std::mt19937_64 random(11);
    std::span<T> a = machine.allocate<T>(kCount), b = machine.allocate<T>(kCount), c = machine.allocate<T>(kCount);
    std::vector<T> values = operands<T>(random);
    for (size_t i = 0; i < kCount; ++i) {
      a[i] = values[i];
      // b and c hold the same values in other orders, so edges meet other values: item 0 gets
      // values[0], values[3] and values[5], which are 0, T(-1) and the maximum.
      b[i] = values[(i * 7 + 3) % kCount];
      c[i] = values[(i * 13 + 5) % kCount];
    }
    NdRange range{1, {kCount, 1, 1}, {64, 1, 1}, {0, 0, 0}};
    for (size_t row = 0; row < rows.size(); ++row) {
      std::span<T> out = machine.allocate<T>(kCount);
      std::string name = "k" + std::to_string(row);
      ASSERT_EQ(launch(name.c_str(),
                       {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)),
                        bytes_of(machine.address_of(b)), bytes_of(machine.address_of(c))},
                       range),
                "");
      for (size_t i = 0; i < kCount; ++i) {
        // The unary plus promotes the 8-bit types to int, as they would print as characters
        // otherwise.
        ASSERT_EQ(static_cast<T>(rows[row].exact(a[i], b[i], c[i])), out[i])
            << type << " " << rows[row].call << " of " << +a[i] << ", " << +b[i] << ", " << +c[i];
      }
    }
  }
};

// OpenCL fixes the widths of its types and makes char signed, so the host side uses fixed-width
// types, not its own char and long, which vary by platform.
TEST_F(IntegerTest, Char) { expect_the_hosts_results<int8_t>("char"); }
TEST_F(IntegerTest, Uchar) { expect_the_hosts_results<uint8_t>("uchar"); }
TEST_F(IntegerTest, Short) { expect_the_hosts_results<int16_t>("short"); }
TEST_F(IntegerTest, Ushort) { expect_the_hosts_results<uint16_t>("ushort"); }
TEST_F(IntegerTest, Int) { expect_the_hosts_results<int32_t>("int"); }
TEST_F(IntegerTest, Uint) { expect_the_hosts_results<uint32_t>("uint"); }
TEST_F(IntegerTest, Long) { expect_the_hosts_results<int64_t>("long"); }
TEST_F(IntegerTest, Ulong) { expect_the_hosts_results<uint64_t>("ulong"); }

// The 24-bit products and the joining of halves, and a vector form with scalar operands.
TEST_F(IntegerTest, NarrowProductsAndJoinedHalves) {
  // The shift by 8 leaves signed values of 24 bits, the range for which mul24 is defined, and
  // keeps -a and -b from overflowing. The fifth result packs four clamped lanes into one long;
  // weights that grow by 10000 keep lanes of -1000 to 1000 distinct.
  build(R"(
kernel void k(global long* out, global const int* x, global const int* y) {
  size_t i = get_global_id(0);
  int a = x[i] >> 8, b = y[i] >> 8;
  out[5 * i] = mul24(a, b);
  out[5 * i + 1] = mad24((uint)a & 0xffffff, (uint)b & 0xffffff, 7u);
  out[5 * i + 2] = upsample(a, (uint)b);
  out[5 * i + 3] = upsample((short)a, (ushort)b);
  int4 v = clamp((int4)(a, b, -a, -b), -1000, 1000);
  out[5 * i + 4] = v.x + 10000 * (long)v.y + 100000000 * (long)v.z + 1000000000000 * (long)v.w;
})");
  std::mt19937 random(5);
  std::span<int32_t> x = machine.allocate<int32_t>(kCount), y = machine.allocate<int32_t>(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    x[i] = static_cast<int32_t>(random());
    y[i] = static_cast<int32_t>(random());
  }
  std::span<int64_t> out = machine.allocate<int64_t>(5 * kCount);
  NdRange range{1, {kCount, 1, 1}, {64, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(
      launch("k", {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(x)), bytes_of(machine.address_of(y))},
             range),
      "");
  for (size_t i = 0; i < kCount; ++i) {
    int32_t a = x[i] >> 8, b = y[i] >> 8;
    // Widens to 64 bits, which the largest weight needs. With a = 5 and b = -2000 the lanes are 5,
    // -1000, -5 and 1000, and the packed value is 999999490000005.
    auto clamp = [](int32_t v) { return int64_t{std::clamp(v, -1000, 1000)}; };
    // The low 32 bits of the product, sign-extended as the kernel's int is when stored in a long.
    // The uint result of mad24 below is zero-extended instead.
    EXPECT_EQ(out[5 * i], int32_t(int64_t{a} * b)) << i;
    EXPECT_EQ(out[5 * i + 1], int64_t{uint32_t(a & 0xffffff) * uint32_t(b & 0xffffff) + 7}) << i;
    EXPECT_EQ(out[5 * i + 2], int64_t(uint64_t(uint32_t(a)) << 32 | uint32_t(b))) << i;
    EXPECT_EQ(out[5 * i + 3], int32_t(uint32_t(uint16_t(a)) << 16 | uint16_t(b))) << i;
    EXPECT_EQ(out[5 * i + 4], clamp(a) + 10000 * clamp(b) + 100000000 * clamp(-a) + 1000000000000 * clamp(-b)) << i;
  }
}

// The maker's dot products: those that the device does not declare are declared here, as a device that has their
// extension would.
TEST_F(IntegerTest, DotProductsEqualTheHosts) {
  build(R"(
#pragma OPENCL EXTENSION cl_oxu_integer_dot_product_int8 : enable
uint __attribute__((overloadable)) oxu_dot_acc(uchar4, uchar4, uint);
int __attribute__((overloadable)) oxu_dot_acc(char4, char4, int);
uint __attribute__((overloadable)) oxu_dot_acc(ushort2, ushort2, uint);
int __attribute__((overloadable)) oxu_dot_acc(short2, short2, int);
uint __attribute__((overloadable)) oxu_dot_acc_sat(uchar4, uchar4, uint);
int __attribute__((overloadable)) oxu_dot_acc_sat(char4, char4, int);
kernel void k(global uint* out, global const uint* x, global const uint* y, global const uint* z) {
  size_t i = get_global_id(0);
  uint a = x[i], b = y[i], c = z[i];
  global uint* o = out + 8 * i;
  o[0] = oxu_dot(as_uchar4(a), as_uchar4(b));
  o[1] = oxu_dot(as_char4(a), as_char4(b));
  o[2] = oxu_dot_acc(as_uchar4(a), as_uchar4(b), c);
  o[3] = oxu_dot_acc(as_char4(a), as_char4(b), (int)c);
  o[4] = oxu_dot_acc(as_ushort2(a), as_ushort2(b), c);
  o[5] = oxu_dot_acc(as_short2(a), as_short2(b), (int)c);
  o[6] = oxu_dot_acc_sat(as_uchar4(a), as_uchar4(b), c);
  o[7] = oxu_dot_acc_sat(as_char4(a), as_char4(b), (int)c);
})");
  std::mt19937_64 random(3);
  std::vector<uint32_t> values = operands<uint32_t>(random);
  // The extremes of every lane, and sums that overflow the result.
  constexpr uint32_t kEdges[] = {0x80808080u, 0x7f7f7f7fu, 0x80008000u, 0x7fff7fffu,
                                 0xffffffffu, 0x7ffffff0u, 0x80000010u};
  // Placed after the 8 edge values from operands(), so those stay and seven random ones give way.
  std::copy(std::begin(kEdges), std::end(kEdges), values.begin() + 8);
  std::span<uint32_t> x = machine.allocate<uint32_t>(kCount), y = machine.allocate<uint32_t>(kCount),
                      z = machine.allocate<uint32_t>(kCount), out = machine.allocate<uint32_t>(8 * kCount);
  for (size_t i = 0; i < kCount; ++i) {
    x[i] = values[i];
    y[i] = values[(i * 7 + 3) % kCount];
    z[i] = values[(i * 13 + 5) % kCount];
  }
  NdRange range{1, {kCount, 1, 1}, {64, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("k",
                   {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(x)), bytes_of(machine.address_of(y)),
                    bytes_of(machine.address_of(z))},
                   range),
            "");
  // The sum of the products of the lanes of `lanes` bits, signed or not.
  auto dot = [](uint32_t a, uint32_t b, int lanes_bits, bool is_signed) {
    // Two products of unsigned 16-bit lanes can reach 8589672450, more than 32 bits hold, so the
    // sum is kept in 64 bits and cut or clamped by the caller.
    int64_t sum = 0;
    for (int shift = 0; shift < 32; shift += lanes_bits) {
      auto lane = [&](uint32_t word) {
        int64_t value = (word >> shift) & ((1u << lanes_bits) - 1);
        // Sign-extends by hand: the 8-bit lane 0x80 reads as 128, its top bit is set, and 128 -
        // 256 gives -128.
        return is_signed && value >> (lanes_bits - 1) ? value - (int64_t{1} << lanes_bits) : value;
      };
      sum += lane(a) * lane(b);
    }
    return sum;
  };
  for (size_t i = 0; i < kCount; ++i) {
    const uint32_t a = x[i], b = y[i], c = z[i];
    // The saturating form needs the signed reading: 0xffffffff must count as -1. The wrapping
    // forms have the same low 32 bits either way.
    const int64_t signed_c = int32_t(c);
    // In the order of the kernel's o[0] to o[7]. The first six wrap modulo 2^32 in the cast; the
    // last two clamp before it.
    const uint32_t expected[] = {
        uint32_t(dot(a, b, 8, false)),
        uint32_t(dot(a, b, 8, true)),
        uint32_t(c + dot(a, b, 8, false)),
        uint32_t(signed_c + dot(a, b, 8, true)),
        uint32_t(c + dot(a, b, 16, false)),
        uint32_t(signed_c + dot(a, b, 16, true)),
        uint32_t(std::min<int64_t>(c + dot(a, b, 8, false), UINT32_MAX)),
        uint32_t(std::clamp<int64_t>(signed_c + dot(a, b, 8, true), INT32_MIN, INT32_MAX)),
    };
    for (size_t form = 0; form < std::size(expected); ++form)
      ASSERT_EQ(out[8 * i + form], expected[form]) << "form " << form << " of " << a << ", " << b << ", " << c;
  }
}

}  // namespace
}  // namespace quor
