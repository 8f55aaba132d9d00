#include <gmock/gmock.h>

#include <cstring>

#include "compiler/opencl/tests/job_fixture.h"
#include "qbs2/qbs2.h"
#include "simulator/core/tests/test_machine.h"

namespace quor {
namespace {

using testing::HasSubstr;

constexpr const char* kAdd = R"(
kernel void add(global float* out, global const float* a, global const float* b, int count) {
  for (int i = 0; i < count; ++i) out[i] = a[i] + b[i];
}
kernel void other(global int* out) { out[0] = 7; }
)";

class KernelCodegenTest : public JobFixture {
 protected:
  // The kernel's default code, read back as a container.
  const cmpbe_chunk_QBS2* compile(const char* name) {
    clcc_kernel* kernel = nullptr;
    EXPECT_EQ(clcc_create_kernel(job, name, &kernel), CLCC_SUCCESS) << log();
    if (!kernel) return nullptr;
    clcc_code_buffer code{};
    EXPECT_EQ(clcc_kernel_get_binary(kernel, &code), CLCC_SUCCESS);
    std::span bytes(static_cast<const u8*>(code.code), code.size);
    EXPECT_EQ(container.read(bytes), Result::Ok) << container.error();
    return container.root();
  }

  // Runs the first entry of `root` in one thread, with the bytes of each argument where the runtime would put them:
  // the fast-access uniforms that the entry's register locations name. The message of a fault, or nothing.
  std::string run(const cmpbe_chunk_QBS2& root, const std::vector<std::vector<u8>>& arguments) {
    const cmpbe_chunk_CMMN& stage = root.ccom->cmmn;
    const cmpbe_chunk_EBIN& entry = stage.ebin[0];
    std::vector<uint64_t> uniforms;
    for (const cmpbe_chunk_RLOC& location : entry.register_locations()) {
      std::string_view name = stage.suni.symb[location.sym_idx].name.view();
      size_t index = std::stoul(std::string(name.substr(name.rfind('_') + 1)));
      size_t words = (location.reg_offset + location.size + sizeof(uint64_t) - 1) / sizeof(uint64_t);
      if (uniforms.size() < words) uniforms.resize(words);
      std::memcpy(reinterpret_cast<u8*>(uniforms.data()) + location.reg_offset,
                  arguments.at(index).data() + location.uni_offset, location.size);
    }
    std::vector<u8> code(entry.code().begin(), entry.code().end());
    try {
      run_compute_job(machine.environment, machine.make_job(code, uniforms, 1, 1));
    } catch (const sim::GpuFault& fault) {
      return fault.message;
    }
    return "";
  }

  template <typename T>
  static std::vector<u8> bytes_of(const T& value) {
    std::vector<u8> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
  }

  Qbs2Container container;
  sim::TestMachine machine;
};

TEST_F(KernelCodegenTest, KernelBecomesAnObjectWithOneSymbolAnArgument) {
  ASSERT_EQ(clcc_build(job, kAdd, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("add");
  ASSERT_TRUE(root && root->ccom);
  const cmpbe_chunk_KERN& kernel = root->ccom->kern;
  EXPECT_EQ(kernel.name.view(), "add");
  ASSERT_EQ(kernel.nof_kpar, 4u);
  const char* declared[] = {"out", "a", "b", "count"};
  for (uint32_t index = 0; index < kernel.nof_kpar; ++index) {
    EXPECT_EQ(kernel.kpar[index].declared_name.view(), declared[index]);
    EXPECT_EQ(kernel.kpar[index].uniform_name.view(), "kernel_param_" + std::to_string(index));
  }
  EXPECT_GE(root->ccom->cmmn.nof_ebin, 1u);
}

TEST_F(KernelCodegenTest, GeneratedCodeAddsOnTheGpu) {
  ASSERT_EQ(clcc_build(job, kAdd, ""), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("add");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  constexpr int kCount = 5;
  std::span<float> out = machine.allocate<float>(kCount);
  std::span<float> a = machine.allocate<float>(kCount);
  std::span<float> b = machine.allocate<float>(kCount);
  for (int i = 0; i < kCount; ++i) {
    a[i] = 1.5f * i;
    b[i] = 100.0f - i;
  }
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)),
                        bytes_of(machine.address_of(b)), bytes_of(kCount)}),
            "");
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(out[i], a[i] + b[i]) << i;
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
  for (int i = 0; i < 4; ++i) expected[i] = out[i] * params.scale[i] + bias.values[i] + 13;
  ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(params), bytes_of(bias)}), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], expected[i]) << i;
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

TEST_F(KernelCodegenTest, SameNameGivesTheSameKernel) {
  ASSERT_EQ(clcc_build(job, kAdd, ""), CLCC_SUCCESS) << log();
  clcc_kernel* first = nullptr;
  clcc_kernel* second = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "other", &first), CLCC_SUCCESS) << log();
  ASSERT_EQ(clcc_create_kernel(job, "other", &second), CLCC_SUCCESS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(clcc_kernel_get_compiler(first), job);
}

TEST_F(KernelCodegenTest, UnknownNameIsNoKernel) {
  ASSERT_EQ(clcc_build(job, kAdd, ""), CLCC_SUCCESS) << log();
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "missing", &kernel), CLCC_INVALID_KERNEL_NAME);
  EXPECT_THAT(log(), HasSubstr("error: invalid kernel name 'missing'"));
  EXPECT_EQ(kernel, nullptr);
}

}  // namespace
}  // namespace quor
