// Lowers shuffle and shuffle2, whose masks are run-time values that shufflevector cannot take, into one extraction of
// the mask, one of the source and one insertion per lane:
//
//   %r = call <4 x float> @_Z7shuffleDv4_fDv4_j(<4 x float> %x, <4 x i32> %m)
//     =>   %k = and <4 x i32> %m, <3, 3, 3, 3>
//          lane i of %r = %x[%k[i]], for i = 0 to 3
//
// The same lowering serves GPUs that can permute bytes: their permute instructions pick from a pair of words, with no
// window over longer sources, so they would not save the extractions.
#include <llvm/IR/Instructions.h>

#include "compiler/opencl/options.h"
#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

struct IndexMask {
  unsigned lanes;
  uint32_t shuffle;
  uint32_t shuffle2;
};

// The bits of a mask lane that select among the inputs' lanes.
constexpr IndexMask kIndexMasks[] = {{2, 1, 3}, {3, 3, 7}, {4, 3, 7}, {8, 7, 15}, {16, 15, 31}};

uint32_t index_mask(unsigned lanes, bool twoInputs) {
  for (const IndexMask& row : kIndexMasks) {
    if (row.lanes == lanes) return twoInputs ? row.shuffle2 : row.shuffle;
  }
  return 0;
}

llvm::SmallVector<int, 32> sequence(unsigned count) {
  llvm::SmallVector<int, 32> lanes;
  for (unsigned lane = 0; lane < count; ++lane) lanes.push_back(static_cast<int>(lane));
  return lanes;
}

}  // namespace

bool lowerShuffle(llvm::CallInst& call, llvm::StringRef baseName, const clcc_options*) {
  bool twoInputs = baseName == "shuffle2";
  if (!twoInputs && baseName != "shuffle") return false;
  BuiltinBuilder builder(call);
  llvm::Value* x = call.getArgOperand(0);
  llvm::Value* mask = call.getArgOperand(twoInputs ? 2 : 1);
  unsigned lanes = laneCount(x->getType());
  unsigned resultLanes = laneCount(mask->getType());
  llvm::Value* source = twoInputs ? builder.CreateShuffleVector(x, call.getArgOperand(1), sequence(2 * lanes)) : x;
  llvm::Value* indices = builder.CreateAnd(mask, llvm::ConstantInt::get(mask->getType(), index_mask(lanes, twoInputs)));
  auto* result = llvm::FixedVectorType::get(scalarOf(x->getType()), resultLanes);
  llvm::Value* value = llvm::UndefValue::get(result);
  for (unsigned lane = 0; lane < resultLanes; ++lane) {
    llvm::Value* index = builder.CreateExtractElement(indices, builder.getInt32(lane));
    value = builder.CreateInsertElement(value, builder.CreateExtractElement(source, index), builder.getInt32(lane));
  }
  replaceCall(call, value);
  return true;
}

}  // namespace quor
