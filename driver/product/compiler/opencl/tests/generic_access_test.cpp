/*
 * Checks how loads and stores through generic pointers, address space 4 in the IR, are turned into
 * accesses to a definite space. Where a cast shows the space, the access is rewritten directly;
 * otherwise the code branches on the space at run time. The pass tests compare IR text, and the
 * last test runs a compiled kernel whose pointer can lead to global, local or private memory.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/tests/builtin_pass_fixture.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class GenericAccessPassTest : public BuiltinPassFixture {
 protected:
  std::string rewrite_generic(const std::string& text) { return run(createGASLdStRewriterPass(), text); }
};

TEST_F(GenericAccessPassTest, CastsTellTheSpace) {
  std::string result = rewrite_generic(R"(
define i32 @f(i32 addrspace(1)* %g, i8 addrspace(3)* %l, i32 %v) {
  %p = addrspacecast i32 addrspace(1)* %g to i32 addrspace(4)*
  store volatile i32 %v, i32 addrspace(4)* %p, align 8
  %c = addrspacecast i8 addrspace(3)* %l to i8 addrspace(4)*
  %e = getelementptr i8, i8 addrspace(4)* %c, i32 4
  %t = bitcast i8 addrspace(4)* %e to i32 addrspace(4)*
  %r = load atomic i32, i32 addrspace(4)* %t syncscope("workgroup") acquire, align 4
  ret i32 %r
}
)");
  // %p is itself the cast, so the store can use %g directly, and the cast goes away with its last
  // user. The volatile flag and the alignment must survive.
  EXPECT_THAT(result, HasSubstr("store volatile i32 %v, i32 addrspace(1)* %g, align 8"));
  EXPECT_THAT(result, Not(HasSubstr("%p = addrspacecast")));
  // Here a getelementptr and a bitcast lie between the cast and the load, so the final address is
  // cast back to the local space just before the access. The cast %c stays, since that address is
  // still computed from it. The entry block has no label and takes the number 0, which makes this
  // value %1.
  EXPECT_THAT(result, HasSubstr("%1 = addrspacecast i32 addrspace(4)* %t to i32 addrspace(3)*"));
  EXPECT_THAT(result, HasSubstr("load atomic i32, i32 addrspace(3)* %1 syncscope(\"workgroup\") acquire, align 4"));
  EXPECT_THAT(result, HasSubstr("%c = addrspacecast"));
  // With both spaces known, no run-time test may appear.
  EXPECT_THAT(result, Not(HasSubstr("__to_")));
}

// A pointer of unknown space is asked at run time: global, then local, then private, and a load's three values meet
// in a phi. Two such accesses in one block are split one after the other.
TEST_F(GenericAccessPassTest, UnknownSpaceIsAskedAtRunTime) {
  std::string result = rewrite_generic(R"(
define i32 @f(i32 addrspace(4)* %p, i32 %v) {
entry:
  %x = load i32, i32 addrspace(4)* %p, align 4
  %s = add i32 %x, %v
  store atomic i32 %s, i32 addrspace(4)* %p seq_cst, align 4
  ret i32 %x
}
)");
  EXPECT_THAT(result, AllOf(HasSubstr("gas_rw__to_global_cond:"), HasSubstr("gas_rw__to_global_true:"),
                            HasSubstr("gas_rw__to_local_cond:"), HasSubstr("gas_rw__to_local_true:"),
                            HasSubstr("gas_rw_postls:"), HasSubstr("gas_rw_prels:")));
  EXPECT_THAT(result, HasSubstr("load i32, i32 addrspace(1)*"));
  EXPECT_THAT(result, HasSubstr("load i32, i32 addrspace(3)*"));
  // The private space is number 0, which IR prints without an addrspace qualifier.
  EXPECT_THAT(result, HasSubstr("load i32, i32* "));
  EXPECT_THAT(result, HasSubstr("= phi i32 ["));
  EXPECT_THAT(result, HasSubstr("store atomic i32 %s, i32 addrspace(1)*"));
  EXPECT_THAT(result, HasSubstr("store atomic i32 %s, i32 addrspace(3)*"));
  EXPECT_THAT(result, HasSubstr("store atomic i32 %s, i32* "));
  EXPECT_THAT(result, HasSubstr("declare i8 addrspace(1)* @__to_global(i8 addrspace(4)*)"));
  // The declaration of the test function remains, but calls to it must be gone from the result.
  EXPECT_THAT(result, Not(HasSubstr("call i8")));
  EXPECT_THAT(result, Not(HasSubstr("addrspace(4)* %p, align")));
  // The first access was first in the entry block, whose place the global test takes.
  EXPECT_THAT(result, HasSubstr("define i32 @f(i32 addrspace(4)* %p, i32 %v) {\ngas_rw__to_global_cond:"));
}

TEST_F(GenericAccessPassTest, ModuleWithoutGenericAccessesStays) {
  const char* text = R"(
define i32 @f(i32 addrspace(1)* %g) {
  %x = load i32, i32 addrspace(1)* %g
  ret i32 %x
}
)";
  std::string result = rewrite_generic(text);
  EXPECT_THAT(result, HasSubstr("%x = load i32, i32 addrspace(1)* %g"));
  EXPECT_THAT(result, Not(HasSubstr("gas_rw")));
}

using GenericAccessRunTest = KernelRunFixture;

// One pointer into each of the three spaces, chosen at run time, reads and writes where it points.
TEST_F(GenericAccessRunTest, PointerReachesEachSpace) {
  // The three arrays hold the same input at different scales, so the output shows which one was
  // changed. An int* without a qualifier is a generic pointer in OpenCL C 2.0, hence the language
  // option of the build.
  const char* source = R"(
kernel void pick(global int* out, global int* in, int which) {
  local int shared[4];
  int own[4];
  for (int i = 0; i < 4; ++i) {
    shared[i] = in[i] * 10;
    own[i] = in[i] * 100;
  }
  int* p = which == 0 ? (int*)in : which == 1 ? (int*)shared : (int*)own;
  p[1] += 1;
  out[0] = p[1];
  out[1] = in[1];
  out[2] = shared[1];
  out[3] = own[1];
}
)";
  ASSERT_EQ(clcc_build(job, source, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
  const cmpbe_chunk_QBS2* root = compile("pick");
  ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
  KernelGrid grid;
  // The kernel has both a local and a private array, so the run is given the sizes that the
  // compiler recorded for them.
  grid.values["__vesl_local_mem_size"] = bytes_of(root->ccom->kern.workgroup_local_size);
  grid.values["__vesl_private_mem_size"] = bytes_of(root->ccom->cmmn.ebin[0].fsha.tls_size);
  struct Case {
    int which;
    std::array<int, 4> expected;
  };
  // Before the increment, element 1 is 2 in the global array, 20 in the local one and 200 in the
  // private one. With which = 1 only the local value grows, giving 21, 2, 21, 200.
  for (const Case& test : {Case{0, {3, 3, 20, 200}}, Case{1, {21, 2, 21, 200}}, Case{2, {201, 2, 20, 201}}}) {
    std::span<int> out = machine.allocate<int>(4);
    std::span<int> in = machine.allocate<int>(4);
    // Filled again for each case, because the kernel writes to this buffer when which is 0.
    for (int i = 0; i < 4; ++i) in[i] = i + 1;
    ASSERT_EQ(
        run(*root, {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(in)), bytes_of(test.which)}, grid),
        "");
    EXPECT_THAT(std::vector<int>(out.begin(), out.end()), testing::ElementsAreArray(test.expected)) << test.which;
  }
}

}  // namespace
}  // namespace quor
