// A message names one resource for its whole warp. Where the index of a texture, buffer or attribute may differ between
// lanes, the lanes send the message in turn; a shuffle whose source lane differs is tried with every lane:
//
//   shuffle(x, i)   =>   i == 2 ? shuffle(x, 2) : i == 1 ? shuffle(x, 1) : shuffle(x, 0)

#include <llvm/Analysis/LegacyDivergenceAnalysis.h>
#include <llvm/IR/Dominators.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

void expandDivergentIndexCall(CallInst& shuffle, unsigned lanes) {
  constexpr unsigned kLaneOperand = 1;
  IRBuilder<> builder(&shuffle);
  Value* wanted = shuffle.getArgOperand(kLaneOperand);
  Value* result = nullptr;
  for (unsigned lane = 0; lane < lanes; ++lane) {
    Instruction* copy = builder.Insert(shuffle.clone());
    copy->setOperand(kLaneOperand, builder.getInt32(lane));
    result = result ? builder.CreateSelect(builder.CreateICmpEQ(wanted, builder.getInt32(lane)), copy, result) : copy;
  }
  replaceAndErase(shuffle, result);
}

bool hasDivergentResource(const CallInst& call, const LegacyDivergenceAnalysis& divergence) {
  VestrelIntrinsic id = getVestrelIntrinsic(&call);
  if (id == VestrelIntrinsic::None) return false;
  for (unsigned operand : set_bits(getIntrinsicInfo(id).resourceOperands)) {
    if (divergence.isDivergentUse(&call.getArgOperandUse(operand))) return true;
  }
  return false;
}

struct WarpVariant : QuorPass<WarpVariant, FunctionPass> {
  StringRef getPassName() const override { return "QuorHWIssuesWarpVariantPass"; }

  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<LegacyDivergenceAnalysis>();
    usage.addRequired<TargetPassConfig>();
    usage.addPreserved<DominatorTreeWrapperPass>();
  }

  bool runOnFunction(Function& function) override {
    SmallVector<CallInst*, 16> calls = collectInstructions<CallInst>(function);
    const auto& divergence = getAnalysis<LegacyDivergenceAnalysis>();
    erase_if(calls, [&](CallInst* call) { return !hasDivergentResource(*call, divergence); });
    if (calls.empty()) return false;

    unsigned laneGroupCount = TargetGpu(*this).warpWidth();
    auto* dominators = getAnalysisIfAvailable<DominatorTreeWrapperPass>();
    for (CallInst* call : calls) {
      if (getVestrelIntrinsic(call) == VestrelIntrinsic::LaneShuffle) {
        expandDivergentIndexCall(*call, laneGroupCount);
      } else {
        serialiseOverLanes(*call, laneGroupCount, WarpRewriteMode::Calls,
                           dominators ? &dominators->getDomTree() : nullptr);
      }
    }
    return true;
  }
};

}  // namespace

Pass* createQuorHWIssuesWarpVariantPass() { return new WarpVariant; }

}  // namespace quor
