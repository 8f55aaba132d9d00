/*
 * Feeds small IR functions to one cleanup pass at a time and matches substrings of the printed
 * result. The fixture's run takes a pass and the IR text, returns the transformed module as text,
 * and two of the tests also read the changed flag after it. Value names carry the proof: when a
 * load or a call has merged, its users name the surviving value, so an operand list such as "%a,
 * %a" shows the merge. The last two tests leave this pattern: one inspects the list of passes a
 * sequence prepares, the other builds a kernel with transformation options and checks its output.
 */
#include <gmock/gmock.h>

#include "compiler/codegen/passes.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

using CleanupPassTest = BuiltinPassFixture;

// The outer sum has two truncations, so the test shows that the pass rewrites each of them and not
// just the first. The wrap flags must go because a sum that fits 64 bits may still wrap in 32:
// 0x7fffffff + 1 is fine as i64 but overflows a signed i32.
TEST_F(CleanupPassTest, TruncationOfASumBecomesASumOfTruncations) {
  std::string result = run(createReorderTruncPass(), R"(
define i32 @f(i64 %x, i64 %y, i64 %z) {
  %inner = add i64 %x, %y
  %s = add nuw nsw i64 %inner, %z
  %t = trunc i64 %s to i32
  %u = trunc i64 %s to i32
  %d = sub i64 %x, %y
  %v = trunc i64 %d to i32
  %w = add i32 %t, %u
  %r = add i32 %w, %v
  ret i32 %r
}
)");
  // The flag belongs to the latest run, so it has to be read before another run.
  EXPECT_TRUE(changed);
  // Each truncation of the outer sum gets its own pair and sum, without wrap flags; the inner sum and the difference
  // stay wide.
  EXPECT_THAT(result, HasSubstr("%1 = trunc i64 %inner to i32\n  %2 = trunc i64 %z to i32\n  %3 = add i32 %1, %2"));
  // The unnamed entry block takes number 0, so new values count from %1, three for each rewritten
  // truncation. A change in the order in which the pass creates them would alter these numbers.
  EXPECT_THAT(result, HasSubstr("%4 = trunc i64 %inner to i32\n  %5 = trunc i64 %z to i32\n  %6 = add i32 %4, %5"));
  EXPECT_THAT(result, HasSubstr("%w = add i32 %3, %6"));
  EXPECT_THAT(result, HasSubstr("%v = trunc i64 %d to i32"));
  // %x feeds only the inner sum and the difference, so a truncation of it would mean the pass had
  // gone one level too deep or had split the subtraction.
  EXPECT_THAT(result, Not(HasSubstr("trunc i64 %x")));
}

struct LoadCase {
  const char* name;
  // Spliced into the function as one instruction, so it may refer to %p, %q and %local.
  const char* between;  // What lies between two loads of %p.
  // True when the second load has to disappear.
  bool merged;
};

// Loads of one address merge unless something between may write it; volatile and atomic loads never merge, and an
// atomic operation or a fence counts as a write.
TEST_F(CleanupPassTest, LoadsMergeWhenNothingBetweenWrites) {
  const LoadCase cases[] = {
      {"unrelated store", "store i32 0, i32* %local", true},
      {"store that may alias", "store i32 0, i32 addrspace(1)* %q", false},
      {"call that writes", "call void @writes()", false},
      {"call that reads", "call void @reads()", true},
      {"fence", "fence acquire", false},
      {"atomic add", "atomicrmw add i32 addrspace(1)* %q, i32 1 monotonic", false},
      {"compare-exchange", "cmpxchg i32 addrspace(1)* %q, i32 0, i32 1 monotonic monotonic", false},
  };
  for (const LoadCase& test : cases) {
    // %local comes from an alloca, so neither argument can point to it. %p and %q carry no
    // noalias, so a write through %q has to count as a write to %p.
    std::string text = std::string(R"(
declare void @writes()
declare void @reads() readonly
define i32 @f(i32 addrspace(1)* %p, i32 addrspace(1)* %q) {
  %local = alloca i32
  %a = load i32, i32 addrspace(1)* %p
  )") + test.between + R"(
  %b = load i32, i32 addrspace(1)* %p
  %r = add i32 %a, %b
  ret i32 %r
}
)";
    std::string result = run(createEliminateLoadsPass(), text);
    // Comparing both sides as booleans checks the two directions at once: a missed merge fails the
    // test just as a wrong one does.
    EXPECT_EQ(result.find("%b = load") == std::string::npos, test.merged) << test.name;
  }
}

TEST_F(CleanupPassTest, VolatileAndAtomicLoadsKeepTheirOwnValues) {
  for (const char* later :
       {"load volatile i32, i32 addrspace(1)* %p", "load atomic i32, i32 addrspace(1)* %p acquire, align 4"}) {
    // The later load is the special one here, and it follows a plain load of the same address with
    // nothing in between. Only its own kind can keep it from taking the value of %a.
    std::string result = run(createEliminateLoadsPass(), std::string(R"(
define i32 @f(i32 addrspace(1)* %p) {
  %a = load i32, i32 addrspace(1)* %p
  %b = )") + later + R"(
  %r = add i32 %a, %b
  ret i32 %r
}
)");
    EXPECT_THAT(result, HasSubstr("%r = add i32 %a, %b")) << later;
  }
  // A load after an atomic load may see what another thread published: the atomic load orders it.
  std::string result = run(createEliminateLoadsPass(), R"(
define i32 @f(i32 addrspace(1)* %p, i32 addrspace(1)* %flag) {
  %a = load i32, i32 addrspace(1)* %p
  %f = load atomic i32, i32 addrspace(1)* %flag acquire, align 4
  %b = load i32, i32 addrspace(1)* %p
  %s = add i32 %a, %b
  %r = add i32 %s, %f
  ret i32 %r
}
)");
  EXPECT_THAT(result, HasSubstr("%s = add i32 %a, %b"));
}

// %j and %k are both %i + 1 with the operands swapped, so %x and %y are different values that hold
// one address. Merging them needs a comparison of how the addresses are computed, not of their
// names. The load of %c has a constant expression as its address instead of an instruction, which
// the pass has to get through as well.
TEST_F(CleanupPassTest, LoadsThroughAddressesThatEvolveAlikeMerge) {
  std::string result = run(createEliminateLoadsPass(), R"(
define i32 @f(i32 addrspace(1)* %p, i64 %i) {
  %j = add i64 %i, 1
  %k = add i64 1, %i
  %x = getelementptr i32, i32 addrspace(1)* %p, i64 %j
  %y = getelementptr i32, i32 addrspace(1)* %p, i64 %k
  %a = load i32, i32 addrspace(1)* %x
  %b = load i32, i32 addrspace(1)* %y
  %c = load i16, i16 addrspace(1)* bitcast (i32 addrspace(1)* null to i16 addrspace(1)*)
  %r = add i32 %a, %b
  ret i32 %r
}
)");
  EXPECT_THAT(result, HasSubstr("%r = add i32 %a, %a"));
}

TEST_F(CleanupPassTest, IdenticalImageReadsMerge) {
  // SAMPLER1 and SAMPLER2 are placeholders, not IR; the text parses only after both are replaced.
  // The coordinates are built twice from the same %x and %y, so the pass also has to see that two
  // separate insertelement chains give equal vectors.
  std::string text = R"(
%opencl.image2d_ro_t = type opaque
%opencl.sampler_t = type opaque
declare <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)*, %opencl.sampler_t addrspace(2)*, <2 x float>)
declare %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32)
define <4 x float> @f(%opencl.image2d_ro_t addrspace(1)* %image, float %x, float %y, i32 %bits) {
  %s1 = call %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32 SAMPLER1)
  %s2 = call %opencl.sampler_t addrspace(2)* @__translate_sampler_initializer(i32 SAMPLER2)
  %c0 = insertelement <2 x float> undef, float %x, i32 0
  %c1 = insertelement <2 x float> %c0, float %y, i32 1
  %d0 = insertelement <2 x float> undef, float %x, i32 0
  %d1 = insertelement <2 x float> %d0, float %y, i32 1
  %a = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)* %image, %opencl.sampler_t addrspace(2)* %s1, <2 x float> %c1)
  %b = call <4 x float> @_Z11read_imagef14ocl_image2d_ro11ocl_samplerDv2_f(%opencl.image2d_ro_t addrspace(1)* %image, %opencl.sampler_t addrspace(2)* %s2, <2 x float> %d1)
  %r = fadd <4 x float> %a, %b
  ret <4 x float> %r
}
)";
  auto with = [&](const char* first, const char* second) {
    // Works on a copy, so the placeholders are still there for the next call. The 8 is the length
    // of each placeholder.
    std::string source = text;
    source.replace(source.find("SAMPLER1"), 8, first);
    source.replace(source.find("SAMPLER2"), 8, second);
    return run(createEliminateLoadsPass(), source);
  };
  // Two separate sampler calls with the same constant count as one sampler.
  EXPECT_THAT(with("18", "18"), HasSubstr("%r = fadd <4 x float> %a, %a"));
  EXPECT_THAT(with("18", "16"), HasSubstr("%r = fadd <4 x float> %a, %b"));
  // %bits is known only at run time, so it cannot be shown to equal 18 and both reads stay.
  EXPECT_THAT(with("18", "%bits"), HasSubstr("%r = fadd <4 x float> %a, %b"));
}

TEST_F(CleanupPassTest, KernelNameRequestsBecomeConstants) {
  // %a and %b reach @child through constant casts, which the pass has to look through to find the
  // function. The pointer in %c is an argument with no known function behind it.
  std::string result = run(createDseKernelNamesPass(), R"(
declare i8 addrspace(4)* @__clcc_dse_kernel_name(i8 addrspace(4)*)
define void @child() {
  ret void
}
define i8 addrspace(4)* @f(i8 addrspace(4)* %other) {
  %a = call i8 addrspace(4)* @__clcc_dse_kernel_name(i8 addrspace(4)* addrspacecast (i8* bitcast (void ()* @child to i8*) to i8 addrspace(4)*))
  %b = call i8 addrspace(4)* @__clcc_dse_kernel_name(i8 addrspace(4)* addrspacecast (i8* bitcast (void ()* @child to i8*) to i8 addrspace(4)*))
  %c = call i8 addrspace(4)* @__clcc_dse_kernel_name(i8 addrspace(4)* %other)
  %d = icmp eq i8 addrspace(4)* %a, %b
  %e = select i1 %d, i8 addrspace(4)* %a, i8 addrspace(4)* %c
  ret i8 addrspace(4)* %e
}
)");
  EXPECT_TRUE(changed);
  // The array holds the five letters of "child" and the terminating zero, hence six bytes.
  EXPECT_THAT(result,
              HasSubstr("@__dse_kernel_name = internal unnamed_addr addrspace(2) constant [6 x i8] c\"child\\00\""));
  // Each request gets a constant of its own, even for the same kernel; the suffix .1 keeps the
  // second name unique.
  EXPECT_THAT(result, HasSubstr("@__dse_kernel_name.1 = internal unnamed_addr addrspace(2) constant [6 x i8]"));
  EXPECT_THAT(result, HasSubstr("%c = call i8 addrspace(4)* @__clcc_dse_kernel_name(i8 addrspace(4)* %other)"));
  EXPECT_THAT(result, Not(HasSubstr("%a = call")));
}

// The code generator turns partial redundancy elimination off for the whole process; this GVN keeps it on.
TEST_F(CleanupPassTest, ValueNumberingRemovesPartialRedundancies) {
  // Both options are switched off first, so the result below can't come from the process-wide
  // defaults.
  for (const char* option : {"enable-pre", "enable-load-pre"}) ASSERT_TRUE(setCodeGenOption(option, "false"));
  // The sum and the load at %join are already computed on the left path only. Removing them means
  // computing them on the right path too and joining the values with a phi. The call to @use is
  // readnone, so %l still holds the memory's value at the end of %left.
  std::string result = run(createClccGvnPass(), R"(
declare void @use(i32) readnone
define i32 @f(i1 %c, i32 %a, i32 %b, i32 addrspace(1)* %p) {
entry:
  br i1 %c, label %left, label %right
left:
  %x = add i32 %a, %b
  %l = load i32, i32 addrspace(1)* %p
  call void @use(i32 %l)
  br label %join
right:
  br label %join
join:
  %y = add i32 %a, %b
  %m = load i32, i32 addrspace(1)* %p
  %r = add i32 %y, %m
  ret i32 %r
}
)");
  EXPECT_THAT(result, HasSubstr("[ %x, %left ]"));
  EXPECT_THAT(result, HasSubstr("[ %l, %left ]"));
  EXPECT_THAT(result, Not(HasSubstr("%m = load")));
  EXPECT_THAT(result, Not(HasSubstr("%y = add")));
}

// A sequence that names "gvn" gets the same numbering.
TEST_F(CleanupPassTest, SequenceNamesTheSameValueNumbering) {
  options->pass_sequence = "instcombine,gvn";
  clcc_pass_sequence sequence(*options);
  // Stops the test on failure, since the loop below relies on a prepared list.
  ASSERT_EQ(sequence.prepare(), CLCC_SUCCESS);
  std::vector<std::string> names;
  for (const auto& pass : sequence.passes()) names.push_back(pass->getPassName().str());
  EXPECT_THAT(names, testing::Contains("Global value numbering with partial redundancies"));
}

using TransformPathTest = KernelRunFixture;

// A kernel that asks for no work-item id gives the transformations no dimension to work along: it runs as written.
TEST_F(TransformPathTest, TransformationsLeaveAKernelWithoutWorkItemIds) {
  // Asks for all three transformations at once. The build has to succeed before the kernel can
  // run, and a failure prints the build log.
  ASSERT_EQ(clcc_build(job, kVectorAdd, "-fkernel-unroller=x4 -fkernel-vectorizer -fdim-interchange"), CLCC_SUCCESS)
      << log();
  expect_vector_add();
  // Leaving the kernel alone is silent: the options cause no warning.
  EXPECT_THAT(log(), Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace quor
