// Integer and conversion kernels built by the host's stock front end, as SPIR-V, give the results of the same
// kernels built from source here, whose results the integer and conversion tests hold to the host's arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "compiler/opencl/library/tests/launch_fixture.h"
#include "compiler/opencl/tests/stock_spirv.h"

namespace quor {
namespace {

// Four groups of 64. The edge values take the first places and random ones the rest.
constexpr uint64_t kCount = 256;
// The kernels write this stride as a plain 32 in out + 32 * i, so the two must change together.
constexpr uint32_t kResults = 32;  // Of each work-item.

// Each work-item writes its own block of results, and vstore4 takes four places at once, so o + 22
// fills 22 to 25 and the next free one is 26. Some results join several built-ins with ^ to save
// room; a mismatch there names the place but not the built-in. The operands of mul24 and mad24 are
// shifted right by 8 because these are defined only for values of 24 bits. Floats are stored
// through as_int, so they are compared bit by bit.
constexpr const char* kKernels = R"(
kernel void integers(global int* out, global const int* x, global const int* y, global const int* z) {
  size_t i = get_global_id(0);
  int a = x[i], b = y[i], c = z[i];
  long l = ((long)a << 32) | (uint)b;
  int4 v = (int4)(a, b, c, a ^ b);
  uchar4 u = as_uchar4(b);
  short2 s = as_short2(c);
  global int* o = out + 32 * i;
  o[0] = abs(a);
  o[1] = abs_diff(a, b);
  o[2] = add_sat(a, b);
  o[3] = sub_sat(a, b);
  o[4] = hadd(a, b);
  o[5] = rhadd(a, b);
  o[6] = mul_hi(a, b);
  o[7] = mad_hi(a, b, c);
  o[8] = mad_sat(a, b, c);
  o[9] = rotate(a, b);
  o[10] = clz(a);
  o[11] = popcount(a);
  o[12] = max(a, b) ^ min(b, c);
  o[13] = clamp(a, min(b, c), max(b, c));
  o[14] = mul24(a >> 8, b >> 8);
  o[15] = mad24(a >> 8, b >> 8, c);
  o[16] = upsample(s.x, as_ushort2(a).y);
  o[17] = (int)mul_hi(l, (long)c * 7919);
  o[18] = (int)(rotate(l, (long)c) >> 17);
  o[19] = (int)clz(l) + 64 * (int)popcount(l);
  o[20] = (int)(mad_sat(l, (long)a, (long)c) >> 13);
  o[21] = (int)(add_sat((ulong)l, (ulong)c * 3) >> 7);
  int4 w = rotate(v, v.wzyx) ^ add_sat(v, v.yzwx) ^ as_int4(abs(v)) ^ hadd(v, v.zwxy) ^ mul_hi(v, v.yxwz);
  vstore4(w, 0, o + 22);
  uchar4 p = add_sat(u, u.wzyx) ^ sub_sat(u, u.yxwz) ^ rhadd(u, u.zwxy) ^ clz(u) ^ popcount(u) ^ rotate(u, u.yzwx);
  o[26] = as_int(p);
  short2 q = mad_sat(s, s.yx, as_short2(a)) ^ as_short2(abs_diff(s, s.yx)) ^ upsample(as_char2((short)b), as_uchar2((short)a));
  o[27] = as_int(q);
}

kernel void conversions(global int* out, global const float* f, global const int* x) {
  size_t i = get_global_id(0);
  float a = f[i];
  int b = x[i];
  float4 v = (float4)(a, -a, a * 0.5f, a * 1e6f);
  global int* o = out + 32 * i;
  o[0] = convert_int(a);
  o[1] = convert_int_sat(a);
  o[2] = convert_int_rte(a);
  o[3] = convert_int_sat_rtp(a);
  o[4] = convert_int_sat_rtn(a);
  o[5] = (int)convert_uint_sat_rtz(a);
  o[6] = convert_char_sat_rte(a);
  o[7] = convert_uchar_sat(b);
  o[8] = convert_short_sat(b);
  o[9] = as_int(convert_float_rtz(b));
  o[10] = as_int(convert_float_rtp(b));
  o[11] = as_int(convert_float_rtn((long)b * 1000003));
  vstore4(convert_int4_sat_rte(v), 0, o + 12);
  o[16] = as_int(convert_uchar4_sat_rtn(v));
  short4 s = convert_short4_sat(convert_int4(v));
  o[17] = as_int(s.xy);
  o[18] = as_int(s.zw);
  vstore4(convert_int4(convert_long4_sat_rtz(v * 1e12f) >> 20), 0, o + 19);
  o[23] = as_int(convert_float(convert_ulong_sat(a * 1e15f)));
  o[24] = as_int(convert_float_rte(convert_ulong4_sat_rtp(v).w));
  uint2 r = convert_uint2_sat(convert_float2_rtz((long2)((long)b << 20, -(long)b)));
  o[25] = (int)(r.x ^ r.y);
  o[26] = (int)convert_ushort_sat_rtz(a * 100.0f) | (int)convert_char_rtp(a) << 16;
}
)";

class StockBuildTest : public LaunchFixture {
 protected:
  // Runs before the base fixture's destructor, so the module lives through all launches of the
  // test.
  ~StockBuildTest() override { clcc_spirv_destroy(module); }

  // The results of each kernel of the job over `arguments`, by kernel.
  std::vector<std::vector<int32_t>> run_both(const std::vector<std::vector<u8>>& integer_arguments,
                                             const std::vector<std::vector<u8>>& conversion_arguments) {
    // Results stand in launch order, integers at 0 and conversions at 1. The failure message in
    // the test relies on this.
    std::vector<std::vector<int32_t>> results;
    // The pairs hold pointers, so the argument lists are not copied.
    for (auto [name, arguments] : {std::pair{"integers", &integer_arguments}, {"conversions", &conversion_arguments}}) {
      std::span<int32_t> out = machine.allocate<int32_t>(kCount * kResults);
      // The output comes first, as in both kernels' parameter lists, and the inputs follow.
      std::vector<std::vector<u8>> all = {bytes_of(machine.address_of(out))};
      all.insert(all.end(), arguments->begin(), arguments->end());
      // EXPECT and not ASSERT, since gtest's fatal assertions can be used only in functions that
      // return void.
      EXPECT_EQ(launch(name, all, {1, {kCount, 1, 1}, {64, 1, 1}, {0, 0, 0}}), "") << name;
      // Copied into host memory, so the results of the first build are kept apart from those of
      // the second.
      results.emplace_back(out.begin(), out.end());
    }
    return results;
  }

  // Filled by the test once it has SPIR-V, and owned by the fixture from then on.
  clcc_spirv_module* module = nullptr;
};

TEST_F(StockBuildTest, IntegerAndConversionKernelsGiveTheResultsOfTheirSource) {
  // A fixed seed, so that a work-item named in a failure has the same inputs in the next run.
  std::mt19937 random(17);
  std::span<int32_t> x = machine.allocate<int32_t>(kCount), y = machine.allocate<int32_t>(kCount),
                     z = machine.allocate<int32_t>(kCount);
  std::span<float> f = machine.allocate<float>(kCount);
  const int32_t integer_edges[] = {0, 1, -1, INT32_MIN, INT32_MAX, 255, -256, 0x10000};
  // Ties, zeros, the ends of the integer ranges, out of range, NaN and infinities.
  const float float_edges[] = {0.5f,          1.5f,     2.5f,    -0.5f,         -2.5f,         0.0f,
                               -0.0f,         127.5f,   -128.5f, 2147483520.0f, 2147483648.0f, -2147483904.0f,
                               4294967296.0f, 1e20f,    -1e20f,  NAN,           INFINITY,      -INFINITY,
                               0x1p-149f,     65535.5f, -1.0f,   3.75f};
  for (size_t i = 0; i < kCount; ++i) {
    // The shift by 0 to 31 varies the size of the numbers. Without it nearly all would be large,
    // and small counts and values would hardly occur.
    x[i] = i < std::size(integer_edges) ? integer_edges[i] : static_cast<int32_t>(random() >> (random() % 32));
    // A step of 3 visits all eight edges, as 3 and 8 share no factor, and pairs them differently
    // from x: at i = 3, x is INT32_MIN and y is -1, which overflows in several built-ins. Items 8
    // to 15 meet the edges again with a random x.
    y[i] = integer_edges[(i * 3 + 1) % std::size(integer_edges)];
    // From item 16 on y is random as well.
    if (i >= 2 * std::size(integer_edges)) y[i] = static_cast<int32_t>(random());
    z[i] = static_cast<int32_t>(random() >> (random() % 32));
    // After the 22 edges, a random int is scaled down by up to 2^39, which gives values from about
    // 2^31 to small fractions, many of them with a part to round.
    f[i] = i < std::size(float_edges)
               ? float_edges[i]
               : std::ldexp(static_cast<float>(static_cast<int32_t>(random())), -int(random() % 40));
  }
  // Generic, because the inputs are spans of both int and float.
  auto address = [&](auto memory) { return bytes_of(machine.address_of(memory)); };
  const std::vector<std::vector<u8>> integer_arguments = {address(x), address(y), address(z)};
  const std::vector<std::vector<u8>> conversion_arguments = {address(f), address(x)};

  build(kKernels, "");
  // The reference, taken before the job is made anew. Both runs read the same input spans, so a
  // difference can come only from the build.
  const std::vector<std::vector<int32_t>> own = run_both(integer_arguments, conversion_arguments);

  recreate();
  // The option switches off double support in the stock front end.
  const std::vector<uint8_t> spirv = spirv_of(kKernels, "-cl-ext=-cl_khr_fp64");
  ASSERT_FALSE(spirv.empty());
  ASSERT_EQ(clcc_spirv_create(&module, spirv.data(), spirv.size()), CLCC_SUCCESS);
  // The module must be created before it is loaded into the job, and loaded before the job is
  // built. Each step is asserted, since the next has nothing to work on otherwise.
  ASSERT_EQ(clcc_load_spirv(job, module), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_build_loaded(job, nullptr, 0, ""), CLCC_SUCCESS) << log();
  const std::vector<std::vector<int32_t>> stock = run_both(integer_arguments, conversion_arguments);

  for (size_t kernel = 0; kernel < own.size(); ++kernel) {
    for (size_t at = 0; at < own[kernel].size(); ++at) {
      // Stops at the first difference. The index gives both places: at = 70 is result 6 of
      // work-item 2, which in the integer kernel is mul_hi(a, b). The inputs are printed so the
      // case can be repeated by hand.
      ASSERT_EQ(stock[kernel][at], own[kernel][at])
          << (kernel ? "conversions" : "integers") << " result " << at % kResults << " of work-item " << at / kResults
          << " (" << x[at / kResults] << ", " << y[at / kResults] << ", " << f[at / kResults] << ")";
    }
  }
}

}  // namespace
}  // namespace quor
