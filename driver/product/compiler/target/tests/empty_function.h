// An empty machine function of the GPU target, for tests that build machine code or selection nodes by hand.

#pragma once

#include <gtest/gtest.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/Target/TargetMachine.h>

#include "compiler/codegen/passes.h"
#include "compiler/target/target.h"

namespace llvm::Vestrel {

class EmptyFunction : public testing::Test {
 protected:
  EmptyFunction() {
    quor::cmpbep_codegen_init();
    std::string Error;
    Machine = createVestrelTargetMachine({.Triple = "vestrel"}, Error);
    EXPECT_TRUE(Machine) << Error;
    M = std::make_unique<Module>("m", Context);
    M->setDataLayout(Machine->createDataLayout());
    F = Function::Create(FunctionType::get(Type::getVoidTy(Context), false), GlobalValue::ExternalLinkage, "f", *M);
    IRBuilder<>(BasicBlock::Create(Context, "entry", F)).CreateRetVoid();
    MMI = std::make_unique<MachineModuleInfo>(Machine.get());
    MF = std::make_unique<MachineFunction>(*F, *Machine, *Machine->getSubtargetImpl(*F), 0, *MMI);
  }

  LLVMContext Context;
  std::unique_ptr<LLVMTargetMachine> Machine;
  std::unique_ptr<Module> M;
  Function* F = nullptr;
  std::unique_ptr<MachineModuleInfo> MMI;
  std::unique_ptr<MachineFunction> MF;
};

}  // namespace llvm::Vestrel
