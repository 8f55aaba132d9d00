// A selection DAG of an empty machine function, for tests that build nodes by hand.

#pragma once

#include <llvm/Analysis/OptimizationRemarkEmitter.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/SelectionDAG.h>
#include <llvm/CodeGen/TargetLowering.h>

#include "compiler/target/tests/empty_function.h"

namespace llvm::Vestrel {

class SelectionDAGTest : public EmptyFunction {
 protected:
  SelectionDAGTest() {
    Remarks = std::make_unique<OptimizationRemarkEmitter>(F);
    DAG = std::make_unique<SelectionDAG>(*Machine, CodeGenOpt::Default);
    DAG->init(*MF, *Remarks, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // A value of which nothing is known.
  SDValue opaque(MVT VT) {
    const TargetRegisterClass* Class = MF->getSubtarget().getTargetLowering()->getRegClassFor(MVT::i32);
    return DAG->getCopyFromReg(DAG->getEntryNode(), DL, MF->getRegInfo().createVirtualRegister(Class), VT);
  }
  SDValue constant(uint64_t Value, MVT VT) { return DAG->getConstant(Value, DL, VT); }
  SDValue node(unsigned Opcode, EVT VT, ArrayRef<SDValue> Operands) { return DAG->getNode(Opcode, DL, VT, Operands); }

  std::unique_ptr<OptimizationRemarkEmitter> Remarks;
  std::unique_ptr<SelectionDAG> DAG;
  SDLoc DL;
};

}  // namespace llvm::Vestrel
