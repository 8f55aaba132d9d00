// Turns accesses of six or twelve narrow elements into accesses of three wider ones, which later passes know:
//
//   load <6 x half>   =>   bitcast (load <3 x float>)

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

constexpr unsigned kReplacementLanes = 3;

// The element of the three-element vector that replaces one of six or twelve elements; null for a type that needs no
// change.
Type* getThreeElementScalar(Type* type) {
  unsigned lanes = getLaneCount(type);
  unsigned wideBits = type->getScalarSizeInBits() * lanes / kReplacementLanes;
  if ((lanes != 2 * kReplacementLanes && lanes != 4 * kReplacementLanes) || (wideBits != 16 && wideBits != 32))
    return nullptr;
  LLVMContext& context = type->getContext();
  return type->isFPOrFPVectorTy() ? Type::getFloatTy(context) : Type::getIntNTy(context, wideBits);
}

// The type is tested before the callee, whose name costs more to read and which few calls would pass.
bool rewrite(Instruction& access) {
  auto* store = dyn_cast<StoreInst>(&access);
  if (!store && !isa<LoadInst, CallInst>(access)) return false;
  Type* scalar = getThreeElementScalar(store ? store->getValueOperand()->getType() : access.getType());
  if (!scalar) return false;
  CallInst* uniformLoad = asIntrinsicCall(&access, kUniformLoads);
  if (!store && !uniformLoad && !isa<LoadInst>(access)) return false;
  Type* wide = withLanes(scalar, kReplacementLanes);

  IRBuilder<> builder(&access);
  Value* stored = store ? builder.CreateBitCast(store->getValueOperand(), wide) : nullptr;
  Value* result = uniformLoad ? createUniformLoadLike(builder, *uniformLoad, 0, wide)
                              : createAccessLike(builder, access, getLoadStorePointerOperand(&access), 0, wide, stored);
  replaceAndErase(access, builder.CreateBitCast(result, access.getType()));
  return true;
}

struct VectorTransform : QuorPass<VectorTransform, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (Instruction& instruction : make_early_inc_range(instructions(function))) changed |= rewrite(instruction);
    return changed;
  }
};

}  // namespace

Pass* createQuorVectorTransformPass() { return new VectorTransform; }

}  // namespace quor
