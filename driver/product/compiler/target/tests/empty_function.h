// An empty machine function of the GPU target, for tests that build machine code or selection nodes by hand.

#pragma once

#include <gtest/gtest.h>
#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/IR/DIBuilder.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Target/TargetMachine.h>

#include <functional>

#include "compiler/codegen/passes.h"
#include "compiler/program/payload.h"
#include "compiler/target/target.h"

namespace llvm::Vestrel {

class EmptyFunction : public testing::Test {
 protected:
  // `Features` as in "+name,-name", on the default GPU.
  explicit EmptyFunction(StringRef Features = {}, StringRef Triple = "vestrel") {
    quor::cmpbep_codegen_init();
    std::string Error;
    Machine = createVestrelTargetMachine({.Triple = Triple, .Features = Features}, Error);
    EXPECT_TRUE(Machine) << Error;
    M = std::make_unique<Module>("m", Context);
    M->setDataLayout(Machine->createDataLayout());
    MMI = std::make_unique<MachineModuleInfo>(Machine.get());
    MF = createMachineFunction("f");
    F = &MF->getFunction();
  }

  // Another empty function of the module, with its machine function.
  std::unique_ptr<MachineFunction> createMachineFunction(StringRef Name) {
    Function* Empty =
        Function::Create(FunctionType::get(Type::getVoidTy(Context), false), GlobalValue::ExternalLinkage, Name, *M);
    IRBuilder<>(BasicBlock::Create(Context, "entry", Empty)).CreateRetVoid();
    return std::make_unique<MachineFunction>(*Empty, *Machine, *Machine->getSubtargetImpl(*Empty), 0, *MMI);
  }

  // A variable of a function of the module's debug information, for the debug values that a test builds.
  struct DebugVariable {
    DISubprogram* Scope;
    DILocalVariable* Variable;
    DIExpression* Expression;
  };
  DebugVariable makeDebugVariable() {
    DIBuilder Info(*M);
    DIFile* File = Info.createFile("shader", "");
    Info.createCompileUnit(dwarf::DW_LANG_C, File, "", false, "", 0);
    DISubprogram* Scope =
        Info.createFunction(File, "f", "", File, 1, Info.createSubroutineType(Info.getOrCreateTypeArray({})), 1,
                            DINode::FlagZero, DISubprogram::SPFlagDefinition);
    const DebugVariable Made{Scope, Info.createAutoVariable(Scope, "v", File, 1, nullptr), Info.createExpression()};
    Info.finalize();
    return Made;
  }

  quor::QuorContext Context;
  std::unique_ptr<LLVMTargetMachine> Machine;
  std::unique_ptr<Module> M;
  Function* F = nullptr;
  std::unique_ptr<MachineModuleInfo> MMI;
  std::unique_ptr<MachineFunction> MF;
};

// An empty function with one block, to which a test appends its machine code.
class OneBlockFunction : public EmptyFunction {
 protected:
  explicit OneBlockFunction(StringRef Features = {}) : EmptyFunction(Features) {
    Block = MF->CreateMachineBasicBlock();
    MF->push_back(Block);
  }

  Register newRegister(const TargetRegisterClass& Class) { return MF->getRegInfo().createVirtualRegister(&Class); }

  MachineBasicBlock* Block = nullptr;
};

// A step of a test inside the pass manager, which gives the pass under test its analyses. `Order` tells the steps
// apart.
template <int Order>
struct TestStep : MachineFunctionPass {
  static char ID;
  std::function<void(MachineFunction&)> Body;
  explicit TestStep(std::function<void(MachineFunction&)> Body) : MachineFunctionPass(ID), Body(std::move(Body)) {}
  bool runOnMachineFunction(MachineFunction& MF) override {
    Body(MF);
    return true;
  }
};
template <int Order>
char TestStep<Order>::ID;

// As the pass manager runs it, through the hook that only passes reach.
inline bool runMachinePass(MachineFunctionPass& Pass, MachineFunction& MF) {
  struct Hook : MachineFunctionPass {
    static bool run(MachineFunctionPass& Pass, MachineFunction& MF) {
      return (Pass.*(&Hook::runOnMachineFunction))(MF);
    }
  };
  return Hook::run(Pass, MF);
}

}  // namespace llvm::Vestrel
