// The fingerprint of a function changes with each kind of change that a pass can make to it, and with nothing else.

#include "compiler/codegen/passes/function_fingerprint.h"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include <cstdlib>
#include <functional>

using namespace llvm;

namespace quor {
namespace {

// The function under test, with an instruction for each property that a change alters. The changes
// find most of them by name, so a renamed value must be renamed there too. The fence yields no
// value and can have no name, so it is looked up by its class. Nothing uses %wide, and it reads
// only the argument %n, so it can be erased or moved to the top of the block and leave valid IR.
// @table and @helper lie outside the body and are reached only through its operands.
constexpr const char* kModule = R"(
@table = internal constant [2 x float] [float 1.0, float 2.0]
declare float @helper(float)

define float @subject(float %x, float %y, i32 %n, <2 x float> %v, i1 %c, float* %p, i32* %q) {
entry:
  %sum = fadd float %x, %y
  %wide = add i32 %n, 1
  %less = fcmp olt float %sum, %y
  %loaded = load float, float* %p, align 4
  %element = getelementptr [2 x float], [2 x float]* @table, i32 0, i32 1
  %constant = load float, float* %element, align 4
  %called = call float @helper(float %loaded)
  %shuffled = shufflevector <2 x float> %v, <2 x float> %v, <2 x i32> <i32 0, i32 1>
  fence syncscope("workgroup") acquire
  %counted = atomicrmw add i32* %q, i32 1 monotonic, align 4
  br i1 %c, label %left, label %right
left:
  br label %join
right:
  br label %join
join:
  %merged = phi float [ %sum, %left ], [ %constant, %right ]
  ret float %merged
}
)";

// Where no name matches, the test is marked as failed and the terminator of the entry block is
// returned, so that the caller still holds a reference to a real instruction.
Instruction& instructionNamed(Function& function, StringRef name) {
  for (Instruction& instruction : instructions(function)) {
    if (instruction.getName() == name) return instruction;
  }
  ADD_FAILURE() << "no instruction " << name.str();
  return *function.getEntryBlock().getTerminator();
}

// Finds the first instruction of a class, for those without a name. No other instruction could
// stand in for a missing one as a `Kind&`, so the process ends instead.
template <class Kind>
Kind& firstOf(Function& function) {
  for (Instruction& instruction : instructions(function)) {
    if (auto* found = dyn_cast<Kind>(&instruction)) return *found;
  }
  ADD_FAILURE() << "no such instruction";
  std::abort();
}

// One edit made in place on the parsed function, and the words that a failure prints for it.
struct Change {
  const char* what;
  std::function<void(Function&)> make;
};

// Each entry must leave a state that differs from the one in kModule, or the inequality checked
// below would fail: the alignment of %loaded goes from 4 to 16, for example.
const Change kChanges[] = {
    {"an operand", [](Function& f) { instructionNamed(f, "sum").setOperand(1, f.getArg(0)); }},
    {"fast-math flags", [](Function& f) { instructionNamed(f, "sum").setFast(true); }},
    {"wrap flags", [](Function& f) { instructionNamed(f, "wide").setHasNoSignedWrap(true); }},
    {"a predicate", [](Function& f) { cast<FCmpInst>(instructionNamed(f, "less")).setPredicate(CmpInst::FCMP_OGT); }},
    {"an alignment", [](Function& f) { cast<LoadInst>(instructionNamed(f, "loaded")).setAlignment(Align(16)); }},
    {"volatility", [](Function& f) { cast<LoadInst>(instructionNamed(f, "loaded")).setVolatile(true); }},
    {"metadata",
     [](Function& f) {
       Instruction& load = instructionNamed(f, "loaded");
       load.setMetadata(LLVMContext::MD_fpmath, MDBuilder(f.getContext()).createFPMath(2.5));
     }},
    {"a global's initialiser",
     [](Function& f) {
       // Only the contents of the global change, from {1.0, 2.0} to zeros; the instructions of the
       // function stay as they are.
       GlobalVariable* table = f.getParent()->getNamedGlobal("table");
       table->setInitializer(ConstantAggregateZero::get(table->getValueType()));
     }},
    {"a global's constness", [](Function& f) { f.getParent()->getNamedGlobal("table")->setConstant(false); }},
    {"a callee's attributes", [](Function& f) { f.getParent()->getFunction("helper")->setDoesNotAccessMemory(); }},
    {"a call's attributes",
     [](Function& f) { cast<CallInst>(instructionNamed(f, "called")).setDoesNotAccessMemory(); }},
    {"a fence's ordering",
     [](Function& f) { firstOf<FenceInst>(f).setOrdering(AtomicOrdering::SequentiallyConsistent); }},
    {"a fence's scope", [](Function& f) { firstOf<FenceInst>(f).setSyncScopeID(SyncScope::System); }},
    {"an atomic's scope",
     [](Function& f) { cast<AtomicRMWInst>(instructionNamed(f, "counted")).setSyncScopeID(SyncScope::SingleThread); }},
    {"an atomic's alignment",
     [](Function& f) { cast<AtomicRMWInst>(instructionNamed(f, "counted")).setAlignment(Align(8)); }},
    {"a shuffle's mask",
     [](Function& f) {
       // Swaps the two lanes: the mask in the module is {0, 1}.
       cast<ShuffleVectorInst>(instructionNamed(f, "shuffled")).setShuffleMask({1, 0});
     }},
    {"a phi's blocks",
     [](Function& f) {
       auto& phi = cast<PHINode>(instructionNamed(f, "merged"));
       // Kept aside because the next line overwrites it. The values stay in place while their
       // blocks swap, so %sum then comes from %right and %constant from %left.
       BasicBlock* left = phi.getIncomingBlock(0);
       phi.setIncomingBlock(0, phi.getIncomingBlock(1));
       phi.setIncomingBlock(1, left);
     }},
    {"the order of instructions",
     [](Function& f) { instructionNamed(f, "wide").moveBefore(&instructionNamed(f, "sum")); }},
    {"an instruction fewer", [](Function& f) { instructionNamed(f, "wide").eraseFromParent(); }},
    {"the function's attributes", [](Function& f) { f.addFnAttr(Attribute::NoUnwind); }},
};

class FunctionFingerprintTest : public testing::TestWithParam<Change> {
 protected:
  // Each case parses a module of its own, so no change carries over into the next. A failed parse
  // is fatal here, and the test body is then not run.
  void SetUp() override {
    SMDiagnostic error;
    module_ = parseAssemblyString(kModule, error, context_);
    ASSERT_TRUE(module_) << error.getMessage().str();
  }
  Function& subject() { return *module_->getFunction("subject"); }

  // Declared before the module so that it is destroyed after it: a module must not outlive its
  // context.
  LLVMContext context_;
  std::unique_ptr<Module> module_;
};

TEST_P(FunctionFingerprintTest, ChangesWithTheFunction) {
  const uint64_t before = fingerprintFunction(subject());
  GetParam().make(subject());
  EXPECT_NE(fingerprintFunction(subject()), before) << GetParam().what;
}

// Test names may hold only letters, digits and underscores, which the descriptions with their
// spaces and apostrophes break, so the index names the case.
INSTANTIATE_TEST_SUITE_P(Changes, FunctionFingerprintTest, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<Change>& info) { return std::to_string(info.index); });

TEST(FunctionFingerprint, StaysWhereNothingChanges) {
  LLVMContext context;
  SMDiagnostic error;
  std::unique_ptr<Module> module = parseAssemblyString(kModule, error, context);
  ASSERT_TRUE(module);
  Function& subject = *module->getFunction("subject");
  const uint64_t before = fingerprintFunction(subject);
  // Settings written with the values that they hold, and a declaration that the function does not call.
  cast<LoadInst>(instructionNamed(subject, "loaded")).setAlignment(Align(4));
  // Argument 1 is %y, which %sum already has as its second operand; the first entry of kChanges
  // puts argument 0 there instead.
  instructionNamed(subject, "sum").setOperand(1, subject.getArg(1));
  Function::Create(FunctionType::get(Type::getVoidTy(context), false), Function::ExternalLinkage, "unused", *module);
  EXPECT_EQ(fingerprintFunction(subject), before);
}

}  // namespace
}  // namespace quor
