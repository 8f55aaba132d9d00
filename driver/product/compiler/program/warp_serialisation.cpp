// Running an instruction lane after lane across a warp.
#include "compiler/program/warp_serialisation.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "compiler/program/intrinsics.h"
#include "compiler/program/vector_lanes.h"

using namespace llvm;

namespace quor {
namespace {

// Turns one instruction into a chain of guarded copies, one for each lane, and joins their results
// with phis. Each turn of the loop splits the block in front of the original instruction, which
// thus moves down to the end of the chain and is erased last. The lane number is read once, ahead
// of the first split, so it dominates every test.
Value* createLaneTest(IRBuilder<>& builder, Value* laneId, unsigned lane, bool masked) {
  // Keeps the lane's place in its quad. The other bits are 0 in any lane number; they differ from lane to lane so that
  // the tests are not merged again.
  constexpr uint32_t kQuadMask = 0x14003;
  constexpr uint32_t kMaskStep = 0x100;
  // Lane 2 is tested with mask 0x14203: lane number 6 gives 2 and matches. Only lanes 0 to 3 can
  // match this way.
  Value* key = masked ? builder.CreateAnd(laneId, kQuadMask + kMaskStep * lane) : laneId;
  return builder.CreateICmpEQ(key, builder.getInt32(lane));
}

}  // namespace

void serialiseOverLanes(Instruction& instruction, unsigned warpWidth, WarpRewriteMode mode, DominatorTree* dominators) {
  bool masked = mode == WarpRewriteMode::SideEffects;
  constexpr unsigned kRegisterBits = 32;
  IRBuilder<> builder(&instruction);
  Value* laneId = createIntrinsic(builder, VestrelIntrinsic::LaneId);

  // A compare-exchange yields a struct; copying its extraction along with it lets the phis carry
  // just the field that is used.
  auto* field = isa<AtomicCmpXchgInst>(instruction) && !instruction.use_empty()
                    ? cast<ExtractValueInst>(instruction.user_back())
                    : nullptr;
  Instruction& result = field ? *field : instruction;
  Type* type = result.getType();
  // A vector of four floats gets four scalar phis, while two halves fit in 32 bits and stay one
  // value.
  bool isSplit = type->isVectorTy() && type->getPrimitiveSizeInBits() > kRegisterBits;
  SmallVector<Value*, 4> merged;
  if (!result.use_empty()) {
    merged.assign(isSplit ? getLaneCount(type) : 1, Constant::getNullValue(isSplit ? type->getScalarType() : type));
  }

  for (unsigned lane = 0; lane < warpWidth; ++lane) {
    builder.SetInsertPoint(&instruction);
    // Taken before the split: this block ends in the branch around the copy, so it is the phi's
    // other predecessor.
    BasicBlock* skipping = instruction.getParent();
    Instruction* guarded = SplitBlockAndInsertIfThen(createLaneTest(builder, laneId, lane, masked), &instruction,
                                                     /*Unreachable=*/false, /*BranchWeights=*/nullptr, dominators);
    builder.SetInsertPoint(guarded);
    Value* copy = builder.Insert(instruction.clone());
    if (field) copy = builder.CreateExtractValue(copy, field->getIndices());
    for (unsigned element = 0; element < merged.size(); ++element) {
      PHINode* phi = PHINode::Create(merged[element]->getType(), 2, "", &instruction);
      phi->addIncoming(isSplit ? builder.CreateExtractElement(copy, element, ".elt") : copy, guarded->getParent());
      // A lane that skips this copy keeps what it had, so the result of lane 1 passes unchanged
      // through the phis of lanes 2 and 3.
      phi->addIncoming(merged[element], skipping);
      merged[element] = phi;
    }
  }

  builder.SetInsertPoint(&instruction);
  if (!merged.empty()) result.replaceAllUsesWith(buildVector(builder, merged, "assemble"));
  // The extraction uses the instruction, so it has to go first.
  if (field) field->eraseFromParent();
  instruction.eraseFromParent();
}

}  // namespace quor
