// Works out what each function needs of the GPU, its registers, stack and code, with what its callees need added,
// and writes the figures of each entry point into the module's metadata and the statistics.

#include "compiler/target/emission/resource_figures.h"

#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/IR/InstIterator.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned AllRegisters = 64;

// A function that calls itself counts once.
FunctionResourceInfo includeCallees(const ResourceTable& Table, const Function& F, ResourceTable& Totals) {
  // The empty entry goes in before the callees are visited, so a recursive call finds it and adds
  // zeros instead of descending for ever.
  auto [Known, IsNew] = Totals.try_emplace(&F);
  if (!IsNew) return Known->second;

  FunctionResourceInfo Total = Table.lookup(&F);
  uint64_t DeepestCallee = 0;
  for (const Instruction& I : instructions(F)) {
    const auto* Call = dyn_cast<CallInst>(&I);
    // An indirect call has no called function, and null is not in the table, so it adds nothing,
    // like a callee without figures of its own.
    if (!Call || !Table.count(Call->getCalledFunction())) continue;
    FunctionResourceInfo Callee = includeCallees(Table, *Call->getCalledFunction(), Totals);
    Total.usedWorkRegisters |= Callee.usedWorkRegisters;
    // The callees' frames are not live together, so only the largest counts: with 32 bytes of its
    // own and callees of 16 and 48, a function needs 80.
    DeepestCallee = std::max(DeepestCallee, Callee.stackSize);
  }
  Total.stackSize += DeepestCallee;
  // Looked up afresh, because the recursion may have grown the map and left Known dangling.
  return Totals[&F] = Total;
}

void updateStatistics(const Function& F, const FunctionResourceInfo& Info) {
  // Positions among the fields that makeCountsRecord writes; the two must change together.
  enum FigureOperand { RegistersUsed = 3, RegistersAvailable = 4 };
  const NamedMDNode* Statistics = F.getParent()->getNamedMetadata(StatisticsName);
  if (!Statistics) return;
  auto Number = [&](unsigned Value) {
    return ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(F.getContext()), Value));
  };
  for (const MDNode* Entry : Statistics->operands()) {
    if (mdconst::dyn_extract_or_null<Function>(Entry->getOperand(0)) != &F) continue;
    for (const MDOperand& Path : drop_begin(Entry->operands())) {
      auto* Figures = cast<MDNode>(Path);
      Figures->replaceOperandWith(RegistersUsed, Number(countPopulation(Info.usedWorkRegisters)));
      // Minus one is the placeholder of makeCountsRecord; a count already fixed there stays.
      if (mdconst::extract<ConstantInt>(Figures->getOperand(RegistersAvailable))->isMinusOne())
        Figures->replaceOperandWith(RegistersAvailable, Number(Info.workRegisterCount()));
    }
    return;
  }
}

}  // namespace

FunctionResourceInfo FunctionResourceInfo::of(const MachineFunction& MF) {
  return {MF.getFrameInfo().getStackSize(), getUsedGeneralRegsMask(MF), getShaderKind(MF) != ShaderKind::Callable};
}

unsigned FunctionResourceInfo::workRegisterCount() const {
  // A single register beyond the halved budget costs the full 64; otherwise the function gets 32.
  return usedWorkRegisters & RegsBeyondHalvedBudget ? AllRegisters : AllRegisters / 2;
}

void accumulateCallCosts(ResourceTable& Table, const Module& M) {
  // Gathered apart, because includeCallees reads Table as each function's own figures; sums
  // written there would be counted again.
  ResourceTable Totals;
  for (const Function& F : M) {
    if (Table.count(&F)) includeCallees(Table, F, Totals);
  }
  Table = std::move(Totals);
}

void recordStaticCycleCounts(const ResourceTable& Table, Module& M, bool TradesRegistersForThreads) {
  ResourceTable Totals = Table;
  accumulateCallCosts(Totals, M);
  for (Function& F : M) {
    // A function without figures looks up as a default entry, whose isEntry is false.
    if (!Totals.lookup(&F).isEntry) continue;
    FunctionResourceInfo Info = Totals.lookup(&F);
    quor::cmpbe_chunk_FSHA& Header = quor::getOrCreateFunctionPayload(F)->fsha;
    Header.tls_size = Info.stackSize;
    Header.nof_reg = TradesRegistersForThreads ? Info.workRegisterCount() : AllRegisters;
    updateStatistics(F, Info);
  }
}

}  // namespace llvm::Vestrel
