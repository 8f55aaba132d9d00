/*
 * Builds OpenCL C or loads LLVM IR into the fixture's job, then checks the kernel objects that
 * come out, either by reading the container or by running the code on the simulator. A job needs
 * its program before compile or clcc_create_kernel can find a kernel. Tests that run code take
 * buffers from machine, pass their addresses as argument bytes in declaration order, and expect an
 * empty string from run, which otherwise returns a message.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;

using KernelCodegenTest = KernelRunFixture;

TEST_F(KernelCodegenTest, KernelBecomesAnObjectWithOneSymbolAnArgument) {
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("add");
  ASSERT_TRUE(root && root->ccom);
  const cmpbe_chunk_KERN& kernel = root->ccom->kern;
  EXPECT_EQ(kernel.name.view(), "add");
  ASSERT_EQ(kernel.nof_kpar, 4u);
  const char* declared[] = {"out", "a", "b", "count"};
  for (uint32_t index = 0; index < kernel.nof_kpar; ++index) {
    EXPECT_EQ(kernel.kpar[index].declared_name.view(), declared[index]);
    // The fixture's run takes the argument's index from the digits after the last underscore, so
    // the generated names must end in it.
    EXPECT_EQ(kernel.kpar[index].uniform_name.view(), "kernel_param_" + std::to_string(index));
  }
  EXPECT_GE(root->ccom->cmmn.nof_ebin, 1u);
}

TEST_F(KernelCodegenTest, GeneratedCodeAddsOnTheGpu) {
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  expect_vector_add();
}

TEST_F(KernelCodegenTest, StructsAndVectorsArriveWhole) {
  const char* source = R"(
typedef struct { char tag; float4 scale; int offset; } params;
kernel void apply(global float4* out, params p, float4 bias) {
  out[0] = out[0] * p.scale + bias + (float)(p.offset + p.tag);
}
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("apply");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  // The host struct has to match the kernel's layout byte for byte: float4 is aligned to 16, so
  // scale lies at 16, offset at 32, and the whole takes 48 bytes, padding included.
  struct Params {
    char tag;
    alignas(16) float scale[4];
    int offset;
  };
  struct alignas(16) Float4 {
    float values[4];
  };
  Params params{3, {1, 2, 3, 4}, 10};
  Float4 bias{{0.5f, 0.25f, -1, 8}};
  std::span<float> out = machine.allocate<float>(4);
  for (int i = 0; i < 4; ++i) out[i] = 2.0f + i;
  float expected[4];
  // Computed before the run, because the kernel overwrites out, which is also its input. The 13 is
  // offset 10 plus tag 3; element 0 gives 2 * 1 + 0.5 + 13 = 15.5. The values are exact in float,
  // so they can be compared for equality.
  for (int i = 0; i < 4; ++i) expected[i] = out[i] * params.scale[i] + bias.values[i] + 13;
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(params), bytes_of(bias)}), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST_F(KernelCodegenTest, ConstantTablesTravelWithTheCode) {
  const char* source = R"(
constant float table[4] = {1.5f, 2.5f, 3.5f, 4.5f};
kernel void apply(global float* out, int index) { out[0] = table[index]; }
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("apply");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  std::span<float> out = machine.allocate<float>(1);
  // Only out and the index are passed, so the table's values have to come with the compiled
  // kernel.
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(2)}), "");
  EXPECT_EQ(out[0], 3.5f);
}

// A struct that is only read is read in place: at variable indices, through padding, and behind a pointer that steps
// backwards, whose negative index must be sign-extended.
TEST_F(KernelCodegenTest, ReadOnlyStructIsReadWhereItIsUsed) {
  const char* source = R"(
typedef struct { char tag; float3 points[3]; int count; } shape;
kernel void read(global float* out, shape s) {
  for (int i = 0; i < s.count; ++i) out[i] = s.points[i].y + s.tag;
  const float3* last = &s.points[2];
  int back = -2;
  out[3] = last[back].z;
}
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("read");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  // A float3 occupies 16 bytes like a float4, so the fourth value is padding. In Shape the points
  // start at 16 and count lies at 64.
  struct alignas(16) Float3 {
    float values[4];
  };
  struct Shape {
    char tag;
    Float3 points[3];
    int count;
  };
  Shape shape{2, {{{1, 10, 100, 0}}, {{2, 20, 200, 0}}, {{3, 30, 300, 0}}}, 3};
  std::span<float> out = machine.allocate<float>(4);
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(shape)}), "");
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[1], 22);
  EXPECT_EQ(out[2], 32);
  // Two steps back from points[2] is points[0], whose z is 100.
  EXPECT_EQ(out[3], 100);
}

TEST_F(KernelCodegenTest, RequiredWorkGroupSizeReachesTheObject) {
  const char* source = "kernel __attribute__((reqd_work_group_size(8, 4, 1))) void k(global int* a) { a[0] = 1; }";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("k");
  ASSERT_TRUE(root && root->ccom && root->ccom->kern.workgroup_size);
  const cmpbe_chunk_KWGS& size = *root->ccom->kern.workgroup_size;
  EXPECT_EQ(size.x, 8u);
  EXPECT_EQ(size.y, 4u);
  EXPECT_EQ(size.z, 1u);
}

// A program whose kernel "k" has a variant "k.wide", which comes first. One of them takes an array, which no symbol
// can carry.
std::string program_with_variant(bool variant_fails) {
  const std::string pointer = "i32 addrspace(1)*";
  const std::string array = "[2 x i32]";
  // Writes one function as IR text. The pointer version stores through its argument; the array
  // version has only a return, since an array value is no address to store to.
  auto function = [](const std::string& name, const std::string& type) {
    std::string body = type.starts_with("[") ? "" : "  store i32 1, " + type + " %a\n";
    return "define void @" + name + "(" + type + " %a) {\n" + body + "  ret void\n}\n";
  };
  const std::string& variant = variant_fails ? array : pointer;
  const std::string& kernel = variant_fails ? pointer : array;
  // Both functions are listed as kernels, but only k.wide is listed under transform, which marks
  // it as the variant. Its definition is written first, so with variant_fails the failure comes
  // before the code of k, and otherwise after the variant's.
  return "target datalayout = \"e-m:e-i64:64-i128:128-n8:16:32:64-p8:32:32\"\ntarget triple = \"vestrel\"\n" +
         function("k.wide", variant) + function("k", kernel) + "!opencl.kernels = !{!0, !1}\n!transform = !{!1}\n" +
         "!0 = !{void (" + kernel + ")* @k}\n" + "!1 = !{void (" + variant + ")* @k.wide}\n";
}

// The first failure stands, also when the kernel's own code follows it; a kernel whose own code fails fails too.
TEST_F(KernelCodegenTest, FailedVariantFailsTheKernel) {
  for (bool variant_fails : {true, false}) {
    SCOPED_TRACE(variant_fails);
    // A new job starts with an empty log, so the message found below belongs to this round.
    recreate();
    std::string text = program_with_variant(variant_fails);
    ASSERT_EQ(clcc_load_binary(job, text.data(), text.size(), nullptr), CLCC_SUCCESS) << log();
    clcc_kernel* kernel = nullptr;
    // The name exists, so the result is not CLCC_INVALID_KERNEL_NAME, and the failure of either
    // function leaves no kernel behind.
    EXPECT_EQ(clcc_create_kernel(job, "k", &kernel), CLCC_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(kernel, nullptr);
    EXPECT_THAT(log(), HasSubstr("has an argument that cannot be passed to it"));
  }
}

TEST_F(KernelCodegenTest, SameNameGivesTheSameKernel) {
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  clcc_kernel* first = nullptr;
  clcc_kernel* second = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "other", &first), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_create_kernel(job, "other", &second), CLCC_SUCCESS);
  // The handles are compared, so a second request must return the existing object and not an equal
  // new one.
  EXPECT_EQ(first, second);
  EXPECT_EQ(clcc_kernel_get_compiler(first), job);
}

TEST_F(KernelCodegenTest, UnknownNameIsNoKernel) {
  ASSERT_EQ(clcc_build(job, kVectorAdd, ""), CLCC_SUCCESS) << log();
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "missing", &kernel), CLCC_INVALID_KERNEL_NAME);
  EXPECT_THAT(log(), HasSubstr("error: invalid kernel name 'missing'"));
  EXPECT_EQ(kernel, nullptr);
}

}  // namespace
}  // namespace quor
