#include "compiler/target/emission/target_streamer.h"

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/CodeGen/MachineFrameInfo.h>

#include "compiler/target/emission/piece_writer.h"
#include "compiler/target/object/gather.h"
#include "gpu/isa/assembly.h"

namespace llvm::Vestrel {

void VestrelTargetQBS2Streamer::emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) {
  getBuilder().beginFunction(MF.getName());
  for (const Clause& Current : Code.Clauses) {
    for (ISA::SymbolId Label : Current.Labels) getBuilder().defineLabel(getBuilder().symbol(Code.Symbols[Label]));
    if (!Current.tuples.empty()) getBuilder().addClause(withModuleSymbols(Current, Code));
  }
  getBuilder().addZeros(PrefetchPaddingBytes);
}

// The clause names symbols by their numbers in the function; the object numbers them across the module.
ISA::VestrelClause VestrelTargetQBS2Streamer::withModuleSymbols(ISA::VestrelClause Result, const FunctionCode& Code) {
  for (ISA::VestrelTuple& Tuple : Result.tuples) {
    for (ISA::Instruction& Instruction : Tuple.slots) {
      for (ISA::Operand& Operand : Instruction.usedSources()) {
        if (Operand.is(ISA::OperandKind::Address) || Operand.is(ISA::OperandKind::External))
          Operand.index = getBuilder().symbol(Code.Symbols[Operand.index]);
      }
    }
  }
  return Result;
}

void VestrelTargetQBS2Streamer::emitDataSection(const GlobalVariable& Variable) {
  const DataLayout& Layout = Variable.getParent()->getDataLayout();
  getBuilder().beginData(Variable.getName(), Layout.getPreferredAlign(&Variable).value());
  emitConstant(*Variable.getInitializer(), Layout.getTypeAllocSize(Variable.getValueType()), Layout);
}

void VestrelTargetQBS2Streamer::emitConstant(const Constant& Value, uint64_t Size, const DataLayout& Layout) {
  Type* Ty = Value.getType();
  if (Value.isNullValue() || isa<UndefValue>(Value)) return getBuilder().addZeros(Size);
  if (Ty->isAggregateType() || Ty->isVectorTy()) return emitElements(Value, Size, Layout);

  unsigned Bytes = Layout.getTypeStoreSize(Ty);
  GlobalValue* Base = nullptr;
  APInt Offset;
  if (isa<ConstantInt, ConstantFP>(Value)) {
    SmallVector<uint8_t, 8> Data(Bytes);
    const auto* Real = dyn_cast<ConstantFP>(&Value);
    StoreIntToMemory(Real ? Real->getValueAPF().bitcastToAPInt() : cast<ConstantInt>(Value).getValue(), Data.data(),
                     Bytes);
    getBuilder().addBytes(Data);
  } else if (IsConstantOffsetFromGlobal(const_cast<Constant*>(&Value), Base, Offset, Layout)) {
    getBuilder().addAddress(getBuilder().symbol(Base->getName()), Offset.getSExtValue(), Bytes);
  } else {
    Value.getContext().emitError("Unsupported expression in static initializer");
  }
  getBuilder().addZeros(Size - Bytes);
}

void VestrelTargetQBS2Streamer::emitElements(const Constant& Value, uint64_t Size, const DataLayout& Layout) {
  auto* Record = dyn_cast<StructType>(Value.getType());
  uint64_t Offset = 0;
  for (unsigned Index = 0; const Constant* Element = Value.getAggregateElement(Index); ++Index) {
    uint64_t Start = Record ? Layout.getStructLayout(Record)->getElementOffset(Index) : Offset;
    uint64_t ElementSize = Layout.getTypeAllocSize(Element->getType());
    getBuilder().addZeros(Start - Offset);
    emitConstant(*Element, ElementSize, Layout);
    Offset = Start + ElementSize;
  }
  getBuilder().addZeros(Size - Offset);
}

Error VestrelTargetQBS2Streamer::emitProgramDescription(Module& M, raw_ostream& Out) {
  Error Result = getBuilder().finish(M, quor::gatherQBS2Root, Out);
  Builder.reset();
  return Result;
}

void VestrelTargetAsmStreamer::emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) {
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  OS << "\t.stack\t" << MF.getName() << ", " << Frame.getStackSize() << (Frame.hasCalls() ? ", unknown\n" : "\n");
  for (const Clause& Current : Code.Clauses) {
    for (ISA::SymbolId Label : Current.Labels) OS << Code.Symbols[Label] << ":\n";
    OS << ISA::toString(Current);
  }
}

}  // namespace llvm::Vestrel
