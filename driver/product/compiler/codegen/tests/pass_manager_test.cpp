// How the pass manager groups the passes that it is given, and the order in which a run goes through them.

#include <gmock/gmock.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Pass.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/codegen/pass_manager.h"
#include "compiler/codegen/passes.h"

namespace quor {
namespace {

using namespace llvm;
using Log = std::vector<std::string>;

// Passes that only write down where they ran, each kind with an identity of its own.
template <char Tag>
struct LoggingFunctionPass : FunctionPass {
  static inline char ID = 0;
  explicit LoggingFunctionPass(Log& log) : FunctionPass(ID), log(log) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  bool runOnFunction(Function& function) override {
    log.push_back(std::string(1, Tag) + ":" + function.getName().str());
    return false;
  }
  Log& log;
};

template <char Tag>
struct LoggingModulePass : ModulePass {
  static inline char ID = 0;
  static constexpr char name[] = {Tag, 0};
  explicit LoggingModulePass(Log& log) : ModulePass(ID), log(log) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  StringRef getPassName() const override { return name; }
  bool runOnModule(Module&) override {
    log.push_back(std::string(1, Tag));
    return false;
  }
  Log& log;
};

std::string describe(const QuorPassManager& manager) {
  std::string text;
  raw_string_ostream out(text);
  manager.dumpPassStructure(out);
  return out.str();
}

std::unique_ptr<Module> parse(LLVMContext& context, StringRef text) {
  SMDiagnostic diagnostic;
  std::unique_ptr<Module> module = parseAssemblyString(text, diagnostic, context);
  EXPECT_TRUE(module) << diagnostic.getMessage().str();
  return module;
}

// Function passes in a row run one function after another; a module pass between them runs once, when the functions
// have been through the passes before it. Passes added after a run join the list where they would have from the start.
TEST(PassManager, RunsEachGroupOfFunctionPassesFunctionByFunction) {
  Log log;
  QuorPassManager manager;
  manager.add(new LoggingFunctionPass<'a'>(log));
  manager.add(new LoggingFunctionPass<'b'>(log));
  manager.add(new LoggingModulePass<'M'>(log));
  manager.add(new LoggingFunctionPass<'c'>(log));
  LLVMContext context;
  std::unique_ptr<Module> module = parse(context, R"(
    declare void @external()
    define void @f() {
      ret void
    }
    define void @g() {
      ret void
    })");
  ASSERT_TRUE(module);

  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("a:f", "b:f", "a:g", "b:g", "M", "c:f", "c:g"));

  log.clear();
  manager.add(new LoggingFunctionPass<'d'>(log));
  manager.add(new LoggingModulePass<'N'>(log));
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("a:f", "b:f", "a:g", "b:g", "M", "c:f", "d:f", "c:g", "d:g", "N"));
}

// Loop passes share a loop manager only while no other pass comes between them.
TEST(PassManager, GivesEachRunOfLoopPassesOneLoopManager) {
  cmpbep_codegen_init();
  Log log;
  QuorPassManager manager;
  for (StringRef argument : {"instcombine", "licm", "loop-rotate"}) ASSERT_TRUE(manager.add(argument));
  manager.add(new LoggingModulePass<'M'>(log));
  for (StringRef argument : {"licm", "simplifycfg", "loop-rotate"}) ASSERT_TRUE(manager.add(argument));
  EXPECT_EQ(describe(manager),
            "Quor ModulePass Manager\n"
            "  Quor FunctionPass Manager\n"
            "    instcombine\n"
            "    Quor Loop Pass Manager\n"
            "  M\n"
            "  Quor FunctionPass Manager\n"
            "    Quor Loop Pass Manager\n"
            "    simplifycfg\n"
            "    Quor Loop Pass Manager\n");

  LLVMContext context;
  std::unique_ptr<Module> module = parse(context, R"(
    define i32 @count(i32 %n, i32 %k) {
    entry:
      br label %loop
    loop:
      %i = phi i32 [ 0, %entry ], [ %next, %loop ]
      %sum = phi i32 [ 0, %entry ], [ %added, %loop ]
      %step = mul i32 %k, 3
      %added = add i32 %sum, %step
      %next = add i32 %i, 1
      %done = icmp sge i32 %next, %n
      br i1 %done, label %exit, label %loop
    exit:
      ret i32 %added
    })");
  ASSERT_TRUE(module);
  manager.run(*module);
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_FALSE(verifyModule(*module, &errs()));
  EXPECT_THAT(log, testing::ElementsAre("M"));
  // The loop managers ran: the product that does not change in the loop was taken out of it.
  for (const BasicBlock& block : *module->getFunction("count")) {
    if (block.getName() != "loop") continue;
    for (const Instruction& instruction : block) EXPECT_NE(instruction.getOpcode(), Instruction::Mul);
  }
}

}  // namespace
}  // namespace quor
