#include <gmock/gmock.h>

#include "compiler/opencl/kernel_transform_options.h"
#include "compiler/opencl/library/tests/launch_fixture.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/transform_legality.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kQueries = R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z15get_global_sizej(i32)
define void @k(i32 addrspace(1)* %out) {
  %i = call i64 @_Z13get_global_idj(i32 0)
  %j = call i64 @_Z13get_global_idj(i32 1)
  %n = call i64 @_Z15get_global_sizej(i32 0)
  %p = getelementptr i32, i32 addrspace(1)* %out, i64 %i
  %s = add i64 %n, %j
  %v = trunc i64 %s to i32
  store i32 %v, i32 addrspace(1)* %p, !tbaa !3
  ret void
}
!opencl.kernels = !{!0}
!transform = !{!0}
!0 = !{void (i32 addrspace(1)*)* @k}
!1 = !{!"int", !2}
!2 = !{!"front end"}
!3 = !{!1, !1, i64 0}
)";

class UnrollerPassTest : public BuiltinPassFixture {
 protected:
  std::string unroll(const std::string& text, const char* option, bool stride = false) {
    clcc_initialize_passes();
    settings = {};
    EXPECT_TRUE(request_unroller_with(settings, option, stride));
    return run(createKernelUnrollerPass(settings.unroller), text);
  }

  clcc_kernel_transform_options settings;
};

TEST_F(UnrollerPassTest, BlockedCopiesDoTheWorkOfNeighbouringWorkItems) {
  std::string result = unroll(kQueries, "x3");
  EXPECT_TRUE(changed);
  EXPECT_THAT(result, HasSubstr("define void @k.uf_3.ud_0.us_0("));
  // Copy 0 multiplies, copies 1 and 2 add their index; the size triples; dimension 1 is left alone.
  EXPECT_THAT(result, HasSubstr("mul nuw i64 3, %i"));
  EXPECT_THAT(result, HasSubstr("add nuw i64 2, %"));
  EXPECT_THAT(result, HasSubstr("mul nuw i64 3, %n"));
  EXPECT_THAT(result, Not(HasSubstr("mul nuw i64 3, %j")));
  EXPECT_THAT(result, HasSubstr("!{i32 3, i32 1, i32 1}"));
  EXPECT_THAT(result, HasSubstr("!{!\"work-item\", !"));
  EXPECT_THAT(result, HasSubstr("!{!\"2\", !"));
  // The old kernel stays as it was, tagged by its front end.
  EXPECT_THAT(result, HasSubstr("store i32 %v, i32 addrspace(1)* %p, align 4, !tbaa !"));
}

TEST_F(UnrollerPassTest, StridedCopiesDoTheWorkOfWorkItemsOneGroupApart) {
  std::string result = unroll(kQueries, "x2", true);
  EXPECT_THAT(result, HasSubstr("define void @k.uf_2.ud_0.us_1("));
  EXPECT_THAT(result, HasSubstr("call i64 @_Z14get_local_sizej(i32 0)"));
  EXPECT_THAT(result, HasSubstr("call i64 @_Z12get_group_idj(i32 0)"));
  EXPECT_THAT(result, HasSubstr("call i64 @_Z12get_local_idj(i32 0)"));
  EXPECT_THAT(result, HasSubstr("!relink_vesl = !{"));
}

// A required work-group size fits the factor; a kernel that a transformation cannot follow stays as it is.
TEST_F(UnrollerPassTest, FactorFitsTheWorkGroupAndIllegalKernelsStay) {
  std::string sized = kQueries;
  sized.replace(sized.find("define void @k(i32 addrspace(1)* %out) {"), 40,
                "define void @k(i32 addrspace(1)* %out) !reqd_work_group_size !9 {");
  sized += "!9 = !{i32 6, i32 1, i32 1}\n";
  EXPECT_THAT(unroll(sized, "x4"), HasSubstr("define void @k.uf_2.ud_0.us_0("));
  std::string variable = kQueries;
  variable.replace(variable.find("i32 1)\n"), 6, "i32 %d)");
  variable.replace(variable.find("(i32 addrspace(1)* %out) {"), 26, "(i32 addrspace(1)* %out, i32 %d) {");
  variable.replace(variable.find("void (i32 addrspace(1)*)*"), 26, "void (i32 addrspace(1)*, i32)*");
  std::string result = unroll(variable, "x4");
  EXPECT_FALSE(changed);
  EXPECT_THAT(result, Not(HasSubstr(".uf_")));
}

// A kernel that calls a collective, which the library keeps convergent through its body, is left as it is: its copies
// would meet the group's other work-items at the collective one at a time.
TEST_F(UnrollerPassTest, KernelsThatCallACollectiveStay) {
  std::string collective = kQueries;
  collective.replace(collective.find("  %s = add"), 0, "  %sum = call i32 @_Z21work_group_reduce_addi(i32 1)\n");
  collective += "declare i32 @_Z21work_group_reduce_addi(i32) convergent\n";
  std::string result = unroll(collective, "x3");
  EXPECT_FALSE(changed);
  EXPECT_THAT(result, Not(HasSubstr(".uf_")));
}

// Without a factor, a kernel with loops in loops is left as it is; one loop deep, it is unrolled.
TEST_F(UnrollerPassTest, HeuristicLeavesNestedLoops) {
  auto looping = [](bool nested) {
    std::string inner = nested ? R"(
  br label %inner
inner:
  %j = phi i32 [ 0, %outer ], [ %j1, %inner ]
  %j1 = add i32 %j, 1
  %more = icmp ult i32 %j1, %n
  br i1 %more, label %inner, label %latch
latch:)"
                               : R"(
  br label %latch
latch:)";
    return R"(
declare i64 @_Z13get_global_idj(i32)
define void @k(i32 addrspace(1)* %out, i32 %n) {
entry:
  %i = call i64 @_Z13get_global_idj(i32 0)
  br label %outer
outer:
  %c = phi i32 [ 0, %entry ], [ %c1, %latch ])" +
           inner + R"(
  %c1 = add i32 %c, 1
  %again = icmp ult i32 %c1, %n
  br i1 %again, label %outer, label %done
done:
  %p = getelementptr i32, i32 addrspace(1)* %out, i64 %i
  store i32 %c1, i32 addrspace(1)* %p
  ret void
}
!opencl.kernels = !{!0}
!transform = !{!0}
!0 = !{void (i32 addrspace(1)*, i32)* @k}
)";
  };
  EXPECT_THAT(unroll(looping(false), ""), HasSubstr("define void @k.uf_4.ud_0.us_0("));
  EXPECT_THAT(unroll(looping(true), ""), Not(HasSubstr(".uf_")));
}

using UnrollerRunTest = LaunchFixture;

// The unrolled variant that the launch picks, run over the range that it is given, writes what the kernel writes.
TEST_F(UnrollerRunTest, ChosenVariantEqualsThePlainKernel) {
  const char* source = R"(
kernel void scale(global float* out, global const float* in) {
  size_t i = get_global_id(0);
  out[i] = in[i] * 3.0f + get_local_id(0) + 100.0f * get_local_size(0) + 1000.0f * get_global_size(0);
}
)";
  constexpr int kCount = 16;
  constexpr int kLocal = 4;
  struct Case {
    const char* option;
    bool required;  // The kernel asks for its work-group size.
  };
  for (auto [option, required] : {Case{"-fkernel-unroller=x2", false}, Case{"-fkernel-unroller-stride=x4", false},
                                  Case{"-fkernel-unroller", false}, Case{"-fkernel-unroller=x2", true}}) {
    SCOPED_TRACE(option);
    recreate();
    std::string text = source;
    if (required)
      text.replace(text.find("kernel void"), 11, "kernel __attribute__((reqd_work_group_size(4, 1, 1))) void");
    build(text.c_str(), option);
    clcc_kernel* kernel = nullptr;
    ASSERT_EQ(clcc_create_kernel(job, "scale", &kernel), CLCC_SUCCESS) << log();
    clcc_ndrange range{1, {kCount, 1, 1}, {kLocal, 1, 1}, {0, 0, 0}};
    clcc_launch_record launch{};
    ASSERT_EQ(clcc_kernel_select_launch(kernel, nullptr, &range, &launch), CLCC_SUCCESS);
    EXPECT_LT(launch.ndrange.global_work_size[0], size_t{kCount});
    std::span bytes(static_cast<const u8*>(launch.code.code), launch.code.size);
    ASSERT_EQ(container.read(bytes), Result::Ok);
    // The variant's groups are as many times smaller as its work-items do more.
    if (required) {
      ASSERT_TRUE(container.root()->ccom->kern.workgroup_size);
      EXPECT_EQ(container.root()->ccom->kern.workgroup_size->x, launch.ndrange.local_work_size[0]);
    }
    std::span<float> out = machine.allocate<float>(kCount);
    std::span<float> in = machine.allocate<float>(kCount);
    for (int i = 0; i < kCount; ++i) in[i] = 0.5f * i;
    NdRange chosen{1, {launch.ndrange.global_work_size[0], 1, 1}, {launch.ndrange.local_work_size[0], 1, 1}, {0, 0, 0}};
    for (const RangePiece& piece : pieces_of(chosen))
      ASSERT_EQ(run(*container.root(), {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in))},
                    grid_of(chosen, piece)),
                "");
    for (int i = 0; i < kCount; ++i)
      EXPECT_EQ(out[i], in[i] * 3.0f + float(i % kLocal) + 100.0f * kLocal + 1000.0f * kCount) << i;
  }
}

}  // namespace
}  // namespace quor
