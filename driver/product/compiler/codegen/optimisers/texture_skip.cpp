// Helper invocations exist for their neighbours' derivatives. This pass marks the lookups that they can skip: those
// whose results go nowhere but into the fragment's own output.

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::TextureWord;

bool isSink(const Instruction& instruction) {
  return asIntrinsicCall(&instruction, {Id::AlphaTest, Id::Blend, Id::BlendUnsigned, Id::StoreBlended, Id::Discard,
                                        Id::EmitDepth, Id::EmitStencil, Id::EmitDepthStencil});
}

// The values that a helper invocation must have right, because they reach memory, a branch or another lane.
SmallSetVector<Value*, 32> findValuesNeededByHelpers(Function& function) {
  SmallSetVector<Value*, 32> needed;
  for (Instruction& instruction : instructions(function)) {
    auto* call = dyn_cast<CallInst>(&instruction);
    if (!isSink(instruction) &&
        (instruction.mayReadOrWriteMemory() || instruction.isTerminator() || (call && call->isConvergent()))) {
      needed.insert(instruction.op_begin(), instruction.op_end());
    }
  }
  for (size_t i = 0; i < needed.size(); ++i) {
    auto* instruction = dyn_cast<Instruction>(needed[i]);
    if (instruction && !isSink(*instruction)) needed.insert(instruction->op_begin(), instruction->op_end());
  }
  return needed;
}

struct TextureSkip : QuorPass<TextureSkip, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    if (getStageIndex(*function.getParent()) != Stage::Fragment || getFunctionMetadata(function).is_other_function)
      return false;
    SmallVector<CallInst*, 8> lookups = collectIntrinsicCalls(function, kTextureIntrinsics);
    if (lookups.empty()) return false;
    SmallSetVector<Value*, 32> needed = findValuesNeededByHelpers(function);
    erase_if(lookups, [&](CallInst* lookup) {
      return needed.count(lookup) ||
             getTextureWord(*lookup).get(TextureWord::kOperation) == gpu::TextureOperation::GradientsGiven;
    });
    for (CallInst* lookup : lookups) {
      TextureWord word = getTextureWord(*lookup).set(TextureWord::kSkipHelpers, true);
      lookup->setArgOperand(TextureOperand::Word, IRBuilder<>(lookup).getInt64(word.bits));
    }
    return !lookups.empty();
  }
};

}  // namespace

Pass* createQuorTextureSkipPass() { return new TextureSkip; }

}  // namespace quor
