#include <gmock/gmock.h>
#include <llvm/IR/InstIterator.h>

#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/uniform_variables.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

class UniformVariablesTest : public BuiltinPassFixture {
 protected:
  // Runs the analysis over `text`, whose function @k is listed as a kernel, then `check` while its results live.
  void analyse(const std::string& text, const std::function<void(const UniformVariableInfo&, llvm::Function&)>& check) {
    clcc_initialize_passes();
    run_on_module(text + "!kernel = !{!0}\n!0 = !{void (i32 addrspace(1)*, i32)* @k}\n", [&](llvm::Module& parsed) {
      llvm::legacy::PassManager manager;
      auto* analysis = new UniformVariableAnalysisLegacy();
      manager.add(analysis);
      manager.run(parsed);
      check(*analysis, *parsed.getFunction("k"));
    });
  }

  static llvm::Value* named(llvm::Function& function, llvm::StringRef name) {
    for (llvm::Instruction& instruction : llvm::instructions(function)) {
      if (instruction.getName() == name) return &instruction;
    }
    ADD_FAILURE() << "no value %" << name.str();
    return nullptr;
  }

  static llvm::BasicBlock* block(llvm::Function& function, llvm::StringRef name) {
    for (llvm::BasicBlock& each : function) {
      if (each.getName() == name) return &each;
    }
    ADD_FAILURE() << "no block " << name.str();
    return nullptr;
  }

  // Which of the dimensions 0 to 2 find `value` varying, as a string of 0s and 1s.
  static std::string varying(const UniformVariableInfo& info, llvm::Value* value) {
    std::string dimensions;
    for (unsigned d = 0; d < 3; ++d) dimensions += info.isUniformValue(value, d) ? '0' : '1';
    return dimensions;
  }
};

TEST_F(UniformVariablesTest, WorkItemIdsVaryInTheirDimension) {
  analyse(R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z12get_local_idj(i32)
declare i64 @_Z14get_local_sizej(i32)
declare i32 @_Z10atomic_incPU3AS1Vi(i32 addrspace(1)*)
define i64 @helper() {
  %l = call i64 @_Z12get_local_idj(i32 0)
  ret i64 %l
}
define void @k(i32 addrspace(1)* %p, i32 %d) {
  %y = call i64 @_Z13get_global_idj(i32 1)
  %sum = add i64 %y, 3
  %size = call i64 @_Z14get_local_sizej(i32 0)
  %any = call i64 @_Z13get_global_idj(i32 %d)
  %count = call i32 @_Z10atomic_incPU3AS1Vi(i32 addrspace(1)* %p)
  %h = call i64 @helper()
  %slot = alloca i32
  %v = load i32, i32* %slot
  %u = load i32, i32 addrspace(1)* %p
  ret void
}
)",
          [&](const UniformVariableInfo& info, llvm::Function& k) {
            EXPECT_EQ(varying(info, named(k, "y")), "010");
            EXPECT_EQ(varying(info, named(k, "sum")), "010");
            EXPECT_EQ(varying(info, named(k, "size")), "000");
            // A dimension that the code computes may be any of them.
            EXPECT_EQ(varying(info, named(k, "any")), "111");
            EXPECT_EQ(varying(info, named(k, "count")), "111");
            EXPECT_EQ(varying(info, named(k, "h")), "100");
            EXPECT_EQ(varying(info, named(k, "slot")), "111");
            EXPECT_EQ(varying(info, named(k, "v")), "111");
            EXPECT_EQ(varying(info, named(k, "u")), "000");
            EXPECT_FALSE(info.isUniformValue(named(k, "y"), 3));
            EXPECT_TRUE(info.isUniformValue(named(k, "u"), 3));
          });
}

// A branch on a varying condition makes both sides divergent until its paths meet; a loop that work-items leave at
// different times is divergent, its exit is not; a block with a barrier never is.
TEST_F(UniformVariablesTest, VaryingBranchesMakeDivergentBlocks) {
  analyse(R"(
declare i64 @_Z13get_global_idj(i32)
declare void @_Z7barrierj(i32)
define void @k(i32 addrspace(1)* %p, i32 %n) {
entry:
  %i = call i64 @_Z13get_global_idj(i32 0)
  %c = icmp ult i64 %i, 4
  br i1 %c, label %then, label %else
then:
  %same = add i32 %n, 1
  br label %join
else:
  br label %join
join:
  %m = phi i32 [ %same, %then ], [ 0, %else ]
  %t = trunc i64 %i to i32
  br label %loop
loop:
  %j = phi i32 [ 0, %join ], [ %next, %loop ]
  %next = add i32 %j, 1
  %again = icmp ult i32 %next, %t
  br i1 %again, label %loop, label %exit
exit:
  call void @_Z7barrierj(i32 1)
  br i1 %c, label %last, label %done
last:
  br label %done
done:
  %w = phi i32 [ 1, %last ], [ 2, %exit ]
  ret void
}
)",
          [&](const UniformVariableInfo& info, llvm::Function& k) {
            for (const char* name : {"then", "else", "loop", "last"})
              EXPECT_TRUE(info.isDivergentBlock(block(k, name), 0)) << name;
            for (const char* name : {"entry", "join", "exit", "done"})
              EXPECT_FALSE(info.isDivergentBlock(block(k, name), 0)) << name;
            EXPECT_FALSE(info.isDivergentBlock(block(k, "then"), 1));
            EXPECT_EQ(varying(info, named(k, "same")), "000");
            EXPECT_EQ(varying(info, named(k, "m")), "100");
            EXPECT_EQ(varying(info, named(k, "j")), "100");
            EXPECT_EQ(varying(info, named(k, "w")), "100");
          });
}

// The query mask: a bit for each row and dimension of the launch queries; a computed dimension may be any.
TEST(WorkItemQueryMaskTest, RowsAndDimensions) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic problem;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z14get_local_sizej(i32)
declare i32 @_Z12get_work_dimv()
declare i64 @get_global_id(i32)
define void @k(i32 %d) {
  %a = call i64 @_Z13get_global_idj(i32 1)
  %b = call i64 @_Z14get_local_sizej(i32 %d)
  %c = call i64 @_Z13get_global_idj(i32 5)
  %w = call i32 @_Z12get_work_dimv()
  %p = call i64 @get_global_id(i32 0)
  ret void
}
)",
                                                                   problem, context);
  ASSERT_TRUE(module);
  struct Case {
    const char* value;
    std::vector<unsigned> bits;
    std::vector<unsigned> dimensions;
  };
  const Case cases[] = {
      {"a", {17}, {1}},                    // Global id, row 4.
      {"b", {20, 21, 22, 23}, {0, 1, 2}},  // Local size, row 5, of a computed dimension.
      {"c", {19}, {}},                     // No dimension of the three.
      {"w", {0}, {}},                      // The work dimension takes none.
      {"p", {}, {}},                       // Only the mangled names count.
  };
  llvm::Function& kernel = *module->getFunction("k");
  for (const Case& test : cases) {
    const llvm::CallBase* call = nullptr;
    for (llvm::Instruction& instruction : llvm::instructions(kernel)) {
      if (instruction.getName() == test.value) call = llvm::cast<llvm::CallBase>(&instruction);
    }
    ASSERT_TRUE(call) << test.value;
    clcc_query_mask mask = clcc_work_item_query_mask(*call->getCalledFunction(), call);
    clcc_query_mask expected;
    for (unsigned bit : test.bits) expected.set(bit);
    EXPECT_EQ(mask, expected) << test.value;
    for (unsigned dimension = 0; dimension < 3; ++dimension)
      EXPECT_EQ(clcc_query_mask_has_dimension(mask, dimension), llvm::is_contained(test.dimensions, dimension))
          << test.value << " " << dimension;
  }
}

}  // namespace
}  // namespace quor
