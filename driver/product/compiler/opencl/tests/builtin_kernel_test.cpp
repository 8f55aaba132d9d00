/*
 * Compiles one kernel that calls many built-ins, runs it on the GPU machine of the fixture, and
 * compares each stored result with a value worked out on the host. Inputs and outputs are spans of
 * the machine's memory, and the kernel gets their addresses in the order of its parameters.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using BuiltinKernelTest = KernelRunFixture;

// Built-ins that the compiler turns into instructions itself, run on the GPU against the host's arithmetic.
TEST_F(BuiltinKernelTest, RewrittenBuiltinsComputeOnTheGpu) {
  const char* source = R"(
kernel void builtins(global int* out, global const float* in, global const int* n) {
  float3 v = vload3(0, in);
  out[0] = convert_uchar_sat(n[0]);
  out[1] = convert_char_sat(n[1]);
  out[2] = isless(in[0], in[1]);
  out[3] = select(n[0], n[1], n[2]);
  out[4] = clamp(n[0], -3, 3);
  out[5] = mul_hi((uint)n[0], (uint)n[1]);
  out[6] = upsample((short)n[2], (ushort)n[3]);
  out[7] = as_int(fmax(v.z, in[3]));
  out[8] = as_int(mix(in[0], in[1], 0.25f));
  out[9] = all((int2)(n[0], n[1]));
  out[10] = abs_diff(n[0], n[1]);
  vstore3((float3)(v.x + 1.0f, v.y, v.z), 1, (global float*)(out + 11));
}
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("builtins");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  // Eleven scalar results fill 0 to 10. vstore3 with index 1 skips three elements from out + 11,
  // so the vector lands in 14 to 16, and 11 to 13 are not checked.
  std::span<int32_t> out = machine.allocate<int32_t>(17);
  std::span<float> in = machine.allocate<float>(4);
  std::span<int32_t> n = machine.allocate<int32_t>(4);
  const float inputs[] = {1.5f, 2.5f, -7.0f, 3.0f};
  const int32_t numbers[] = {300, -200, 5, 0x1234};
  std::copy(std::begin(inputs), std::end(inputs), in.begin());
  std::copy(std::begin(numbers), std::end(numbers), n.begin());
  ASSERT_EQ(run(*root,
                {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in)), bytes_of(machine.address_of(n))}),
            "");
  // Floats are compared by their bits, since the kernel stores them in an int buffer.
  auto bits = [](float value) { return std::bit_cast<int32_t>(value); };
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], -128);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], -200);  // select(a, b, c) is c ? b : a
  EXPECT_EQ(out[4], 3);
  // As a uint, -200 is 2^32 - 200, so the product is 300 * 2^32 - 60000 and its upper half is 299.
  EXPECT_EQ(out[5], static_cast<int32_t>((uint64_t{300} * uint64_t{static_cast<uint32_t>(-200)}) >> 32));
  EXPECT_EQ(out[6], (5 << 16) | 0x1234);
  EXPECT_EQ(out[7], bits(3.0f));
  // The result is 1.5 + (2.5 - 1.5) * 0.25 = 1.75.
  EXPECT_EQ(out[8], bits(std::fma(2.5f - 1.5f, 0.25f, 1.5f)));
  // all() looks at the sign bit of each element, and 300 has none set, so the result is 0 although
  // both values are nonzero.
  EXPECT_EQ(out[9], 0);
  EXPECT_EQ(out[10], 500);
  EXPECT_EQ(out[14], bits(2.5f));
  EXPECT_EQ(out[15], bits(2.5f));
  EXPECT_EQ(out[16], bits(-7.0f));
}

}  // namespace
}  // namespace quor
