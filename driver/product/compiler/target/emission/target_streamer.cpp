// The textual streamer, which prints the clauses of each function for a reader.

#include "compiler/target/emission/target_streamer.h"

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/Support/SwapByteOrder.h>

#include "compiler/target/mc/code_emitter.h"
#include "compiler/target/mc/qbs2_streamer.h"
#include "compiler/target/object/gather.h"
#include "gpu/isa/assembly.h"

namespace llvm::Vestrel {

// LLVM's base class registers the new object with the streamer, which then owns it; that is why
// the printer makes it with a bare new and keeps no pointer.
VestrelTargetQBS2Streamer::VestrelTargetQBS2Streamer(QBS2Streamer& Streamer) : VestrelTargetStreamer(Streamer) {}

// The cast holds because the constructor accepts no other kind of streamer.
QBS2Streamer& VestrelTargetQBS2Streamer::getQBS2Streamer() { return static_cast<QBS2Streamer&>(getStreamer()); }

void VestrelTargetQBS2Streamer::emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) {
  QBS2Streamer& Out = getQBS2Streamer();
  Out.beginFunction(*symbolOf(MF.getName()));
  for (const Clause& Current : Code.Clauses) {
    // Labels go out even for a clause without tuples, which emits no code, so they then name the
    // place where the next clause starts.
    for (ISA::SymbolId Label : Current.Labels) Out.emitLabel(symbolOf(Code.Symbols[Label]));
    if (!Current.tuples.empty())
      Out.emitInstruction(VestrelClauseInst(Current, Code.Symbols, &Code.Combinations), MF.getSubtarget());
  }
  // The zero bytes that end the program; VestrelPieceWriter::findLastClause steps back over such
  // quadwords as padding.
  Out.emitZeros(ISA::kPrefetchPaddingBytes);
}

// The variable must have an initializer; the printer's isEmitted leaves declarations out.
void VestrelTargetQBS2Streamer::emitDataSection(const GlobalVariable& Variable) {
  const DataLayout& Layout = Variable.getParent()->getDataLayout();
  getQBS2Streamer().beginData(*symbolOf(Variable.getName()), Layout.getPreferredAlign(&Variable).value());
  emitConstant(*Variable.getInitializer(), Layout.getTypeAllocSize(Variable.getValueType()), Layout);
}

// A table of thousands of numbers is written as one run of bytes, not a number at a time.
void VestrelTargetQBS2Streamer::emitConstant(const Constant& Value, uint64_t Size, const DataLayout& Layout) {
  Type* Ty = Value.getType();
  QBS2Streamer& Out = getQBS2Streamer();
  if (Value.isNullValue() || isa<UndefValue>(Value)) return emitPadding(Size);
  if (const auto* Data = dyn_cast<ConstantDataSequential>(&Value); Data && hasPackedElements(*Data, Layout)) {
    StringRef Bytes = Data->getRawDataValues();
    Out.emitBytes(Bytes);
    // A vector can be allotted more than its elements fill: three 32-bit numbers in 16 bytes leave
    // 4 to pad.
    return emitPadding(Size - Bytes.size());
  }
  if (Ty->isAggregateType() || Ty->isVectorTy()) return emitElements(Value, Size, Layout);

  unsigned Bytes = Layout.getTypeStoreSize(Ty);
  GlobalValue* Base = nullptr;
  APInt Offset;
  // Bytes is the store size, which may be below Size: a 24-bit integer allotted 4 bytes is written
  // as 3, and the last line pads 1.
  if (isa<ConstantInt, ConstantFP>(Value)) {
    SmallVector<uint8_t, 8> Data(Bytes);
    const auto* Real = dyn_cast<ConstantFP>(&Value);
    StoreIntToMemory(Real ? Real->getValueAPF().bitcastToAPInt() : cast<ConstantInt>(Value).getValue(), Data.data(),
                     Bytes);
    Out.emitBytes(toStringRef(Data));
  } else if (IsConstantOffsetFromGlobal(const_cast<Constant*>(&Value), Base, Offset, Layout)) {
    const MCExpr* Address = MCSymbolRefExpr::create(symbolOf(Base->getName()), getStreamer().getContext());
    if (!Offset.isZero())
      Address =
          MCBinaryExpr::createAdd(Address, MCConstantExpr::create(Offset.getSExtValue(), getStreamer().getContext()),
                                  getStreamer().getContext());
    Out.emitValue(Address, Bytes);
  } else {
    Value.getContext().emitError("Unsupported expression in static initializer");
  }
  emitPadding(Size - Bytes);
}

void VestrelTargetQBS2Streamer::emitElements(const Constant& Value, uint64_t Size, const DataLayout& Layout) {
  auto* Record = dyn_cast<StructType>(Value.getType());
  uint64_t Offset = 0;
  // Ends at the first index for which there is no element. Only a struct has gaps given by its
  // layout; other elements follow each other at their allotted size.
  for (unsigned Index = 0; const Constant* Element = Value.getAggregateElement(Index); ++Index) {
    uint64_t Start = Record ? Layout.getStructLayout(Record)->getElementOffset(Index) : Offset;
    uint64_t ElementSize = Layout.getTypeAllocSize(Element->getType());
    // In a struct of an 8-bit and a 32-bit integer aligned to 4, the second starts at 4 while
    // Offset is 1, so 3 zero bytes go between them.
    emitPadding(Start - Offset);
    emitConstant(*Element, ElementSize, Layout);
    Offset = Start + ElementSize;
  }
  emitPadding(Size - Offset);
}

// Each fill makes an expression in the context of the compile, so none is made for nothing.
void VestrelTargetQBS2Streamer::emitPadding(uint64_t Size) {
  if (Size) getQBS2Streamer().emitZeros(Size);
}

// Whether the elements lie one after the other in memory as they do in the constant's own storage, in the host's
// order of bytes, which the numbers of the object are written in too.
bool VestrelTargetQBS2Streamer::hasPackedElements(const ConstantDataSequential& Data, const DataLayout& Layout) {
  // An element whose allotted size exceeds its own, or a target of the other byte order, sends the
  // constant through emitElements one number at a time.
  Type* Element = Data.getElementType();
  return Layout.isLittleEndian() == sys::IsLittleEndianHost &&
         Layout.getTypeAllocSize(Element) == Data.getElementByteSize() &&
         Layout.getTypeStoreSize(Element) == Data.getElementByteSize();
}

Error VestrelTargetQBS2Streamer::emitProgramDescription(Module& M) {
  QBS2Streamer& Out = getQBS2Streamer();
  // Comes after all functions and data, and after the payloads have their stack and register
  // figures. On failure the streamer is not finished, and the printer reports the error.
  if (Error Failure = Out.getBuilder().createRoot(M, quor::gatherQBS2Root)) return Failure;
  Out.Finish();
  return Out.takeError();
}

void VestrelTargetAsmStreamer::emitEntryPoint(const MachineFunction& MF, const FunctionCode& Code) {
  const MachineFrameInfo& Frame = MF.getFrameInfo();
  // The size covers this function's own frame alone; the callees' share is added only at the end
  // of the module, so a function with calls is marked unknown.
  OS << "\t.stack\t" << MF.getName() << ", " << Frame.getStackSize() << (Frame.hasCalls() ? ", unknown\n" : "\n");
  for (const Clause& Current : Code.Clauses) {
    for (ISA::SymbolId Label : Current.Labels) OS << Code.Symbols[Label] << ":\n";
    OS << ISA::toString(Current);
  }
}

}  // namespace llvm::Vestrel
