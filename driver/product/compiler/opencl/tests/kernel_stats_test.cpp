/*
 * Measures functions given as IR text with kernel_stats and compares its counts and argument
 * classes with values worked out by hand. The test class supplies the loop and post-dominator
 * analyses that a run reads through pointers, and keeps the results in one stats object. The last
 * test looks up the registered pass instead.
 */
#include <gmock/gmock.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/Dominators.h>
#include <llvm/PassRegistry.h>

#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/kernel_stats.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

class KernelStatsTest : public BuiltinPassFixture {
 protected:
  // `stats` after measuring @`name` of `text`.
  void measure(const std::string& text, const char* name = "k") {
    run_on_module(text, [&](llvm::Module& parsed) {
      // The named function must exist in the text, as the result of the lookup is dereferenced
      // unchecked.
      llvm::Function& function = *parsed.getFunction(name);
      llvm::DominatorTree dominators(function);
      llvm::LoopInfo loops(dominators);
      llvm::PostDominatorTree post_dominators(function);
      stats.loop_info = &loops;
      stats.post_dominators = &post_dominators;
      stats.run(function);
      // The analyses are locals of this lambda, so the pointers are cleared before they dangle;
      // the counts stay in stats for the expectations.
      stats.loop_info = nullptr;
      stats.post_dominators = nullptr;
    });
  }

  // The map is keyed by the argument's address, so the function is looked up in the module
  // measured last. An argument without an entry gives 0, the same as no access.
  uint32_t access_of(const char* function, unsigned argument) {
    auto found = stats.argument_access.find(module->getFunction(function)->getArg(argument));
    return found == stats.argument_access.end() ? 0 : found->second;
  }

  kernel_stats stats;
};

// The values are used as bits, so one argument can have several, such as W | MR.
constexpr uint32_t W = static_cast<uint32_t>(ArgumentAccess::WrittenAlways);
constexpr uint32_t MW = static_cast<uint32_t>(ArgumentAccess::WrittenSometimes);
constexpr uint32_t R = static_cast<uint32_t>(ArgumentAccess::ReadAlways);
constexpr uint32_t MR = static_cast<uint32_t>(ArgumentAccess::ReadSometimes);

// A loop nested in a loop beside another top-level loop: three loops, two deep. Accesses count by their width.
TEST_F(KernelStatsTest, CountsLoopsOperationsAndAccessWidths) {
  measure(R"(
define void @k(<4 x float>* %v, i8** %p, i32 %n) {
entry:
  br label %outer
outer:
  %i = phi i32 [ 0, %entry ], [ %i1, %outer.end ]
  br label %inner
inner:
  %j = phi i32 [ 0, %outer ], [ %j1, %inner ]
  %j1 = add i32 %j, 1
  %more = icmp ult i32 %j1, %n
  br i1 %more, label %inner, label %outer.end
outer.end:
  %i1 = add i32 %i, 1
  %again = icmp ult i32 %i1, %n
  br i1 %again, label %outer, label %side
side:
  %k = phi i32 [ 0, %outer.end ], [ %k1, %side ]
  %x = load <4 x float>, <4 x float>* %v
  %y = fmul <4 x float> %x, %x
  store <4 x float> %y, <4 x float>* %v
  store i8* null, i8** %p
  %k1 = add i32 %k, 1
  %last = icmp ult i32 %k1, %n
  br i1 %last, label %side, label %done
done:
  ret void
}
)");
  EXPECT_EQ(stats.loops, 3u);
  EXPECT_EQ(stats.max_loop_depth, 2u);
  EXPECT_EQ(stats.basic_blocks, 6u);
  // The three scalar operations are the i32 additions; comparisons and phis are not counted there.
  // The fmul is the one vector operation.
  EXPECT_EQ(stats.scalar_ops, 3u);
  EXPECT_EQ(stats.vector_ops, 1u);
  EXPECT_EQ(stats.loads, (std::map<uint32_t, uint32_t>{{128, 1}}));
  // The key is the width in bits: 128 for <4 x float>, and 0 for the stored pointer, which has no
  // primitive size in LLVM.
  EXPECT_EQ(stats.stores, (std::map<uint32_t, uint32_t>{{0, 1}, {128, 1}}));
  EXPECT_EQ(stats.operation_types.at({llvm::Instruction::Ret, llvm::Type::getVoidTy(context)}), 1u);
  EXPECT_EQ(stats.arith_types.at(llvm::Type::getInt32Ty(context)), 3u);
  // A function without loops.
  measure("define void @k() {\n  ret void\n}\n");
  // The same stats object is used again, so the zeros also show that a run does not add to the
  // earlier counts.
  EXPECT_EQ(stats.loops, 0u);
  EXPECT_EQ(stats.max_loop_depth, 0u);
}

// How a function reaches each argument's memory: on every path or on some, read or written, directly or through a
// call; a kernel's value arguments mark what they address as read.
TEST_F(KernelStatsTest, ClassifiesArgumentAccesses) {
  measure(R"(
declare void @look(i32* readonly)
declare void @change(i32*)
declare float @_Z3sinf(float)
define void @k(i32* %looked, i32* %changed, i32* %sometimes, i32* %both, i32* %indexed, i64 %at, i32* %unused,
               i1 %c) {
entry:
  call void @look(i32* %looked)
  call void @change(i32* %changed)
  store i32 1, i32* %both
  %s = call float @_Z3sinf(float 1.0)
  br i1 %c, label %then, label %done
then:
  %a = load i32, i32* %sometimes
  %b = load i32, i32* %both
  br label %done
done:
  %address = getelementptr i32, i32* %indexed, i64 %at
  ret void
}
!opencl.kernels = !{!0}
!0 = !{void (i32*, i32*, i32*, i32*, i32*, i64, i32*, i1)* @k}
)");
  EXPECT_EQ(access_of("k", 0), R);
  // The callee's parameter has no readonly attribute, so it counts as written, where the argument
  // of look counts as read.
  EXPECT_EQ(access_of("k", 1), W);
  EXPECT_EQ(access_of("k", 2), MR);
  // The store is in the entry block and runs on every path, the load only in the branch taken when
  // %c is true.
  EXPECT_EQ(access_of("k", 3), W | MR);
  // No load follows the address computation; the kernel's value argument %at as its index is
  // enough.
  EXPECT_EQ(access_of("k", 4), R);
  EXPECT_EQ(access_of("k", 6), 0u);
  // The calls of look and change are counted here, the one of _Z3sinf under builtin_calls.
  EXPECT_EQ(stats.calls.size(), 2u);
  EXPECT_EQ(stats.builtin_calls.at(module->getFunction("_Z3sinf")), 1u);
  // An atomic reads its memory and writes it.
  measure(R"(
define void @a(i32* %counter, i32* %exchanged) {
entry:
  %old = atomicrmw add i32* %counter, i32 1 seq_cst
  %pair = cmpxchg i32* %exchanged, i32 0, i32 1 seq_cst seq_cst
  ret void
}
)",
          "a");
  EXPECT_EQ(access_of("a", 0), W | R);
  EXPECT_EQ(access_of("a", 1), W | R);
}

TEST_F(KernelStatsTest, RegisteredUnderItsName) {
  clcc_initialize_passes();
  // The explicit StringRef selects the lookup by name; a plain literal would convert to the const
  // void* overload, which looks up a pass ID.
  const llvm::PassInfo* info = llvm::PassRegistry::getPassRegistry()->getPassInfo(llvm::StringRef("kernelstats"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isAnalysis());
  EXPECT_EQ(info->getPassName(), "OpenCL kernel statistics");
}

}  // namespace
}  // namespace quor
