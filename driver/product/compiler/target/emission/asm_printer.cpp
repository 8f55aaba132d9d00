// Hands the clauses of each function, and the module's variables, to the object builder.

#include <llvm/Analysis/ConstantFolding.h>
#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineFunctionPass.h>

#include "compiler/target/emission/piece_writer.h"
#include "compiler/target/emission/resource_figures.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/mc/qbs2_builder.h"
#include "gpu/isa/assembly.h"

namespace llvm::Vestrel {
namespace {

class VestrelAsmPrinter : public MachineFunctionPass {
 public:
  static inline char ID;

  VestrelAsmPrinter(const VestrelSubtarget& Subtarget, raw_ostream& Out)
      : MachineFunctionPass(ID), Subtarget(Subtarget), Out(Out) {}

  StringRef getPassName() const override { return "Vestrel Assembly Printer"; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    const FunctionCode& Code = getFunctionCode(MF);
    if (Options::DumpMachineCode) print(MF, Code, errs());

    getBuilder().beginFunction(MF.getName());
    for (const Clause& Current : Code.Clauses) {
      for (ISA::SymbolId Label : Current.Labels) getBuilder().defineLabel(getBuilder().symbol(Code.Symbols[Label]));
      if (!Current.tuples.empty()) getBuilder().addClause(withModuleSymbols(Current, Code));
    }
    getBuilder().addZeros(PrefetchPaddingBytes);
    Resources[&MF.getFunction()] = FunctionResourceInfo::of(MF);
    return false;
  }

  bool doFinalization(Module& M) override {
    for (const GlobalVariable& Variable : M.globals()) emitGlobalVariable(Variable);
    recordStaticCycleCounts(Resources, M, Subtarget.features().NumRegsVsNumThreads);
    if (Error Failure = getBuilder().finish(M, Out)) M.getContext().emitError(toString(std::move(Failure)));
    Builder.reset();
    Resources.clear();
    return true;
  }

 private:
  quor::QBS2Builder& getBuilder() { return Builder ? *Builder : Builder.emplace(Subtarget.getIsaFeatures()); }

  ISA::VestrelClause withModuleSymbols(ISA::VestrelClause Result, const FunctionCode& Code) {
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

  static void print(const MachineFunction& MF, const FunctionCode& Code, raw_ostream& OS) {
    const MachineFrameInfo& Frame = MF.getFrameInfo();
    OS << "\t.stack\t" << MF.getName() << ", " << Frame.getStackSize() << (Frame.hasCalls() ? ", unknown\n" : "\n");
    for (const Clause& Current : Code.Clauses) {
      for (ISA::SymbolId Label : Current.Labels) OS << Code.Symbols[Label] << ":\n";
      OS << ISA::toString(Current);
    }
  }

  void emitGlobalVariable(const GlobalVariable& Variable) {
    if (Variable.isDeclaration() || Variable.use_empty() || Variable.getAddressSpace() == quor::AddressSpace::Local)
      return;
    const DataLayout& Layout = Variable.getParent()->getDataLayout();
    getBuilder().beginData(Variable.getName(), Layout.getPreferredAlign(&Variable).value());
    emitConstant(*Variable.getInitializer(), Layout.getTypeAllocSize(Variable.getValueType()), Layout);
  }

  // Fills `Size` bytes.
  void emitConstant(Constant const& Value, uint64_t Size, const DataLayout& Layout) {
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

  void emitElements(const Constant& Value, uint64_t Size, const DataLayout& Layout) {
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

  const VestrelSubtarget& Subtarget;
  raw_ostream& Out;
  std::optional<quor::QBS2Builder> Builder;
  ResourceTable Resources;
};

}  // namespace

FunctionPass* createAssemblyPrinter(LLVMTargetMachine& TM, raw_pwrite_stream& Out, MCContext&) {
  return new VestrelAsmPrinter(VestrelTargetMachine::of(TM).getGpuSubtarget(), Out);
}

}  // namespace llvm::Vestrel
