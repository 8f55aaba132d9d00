// Removes vectors of three elements from memory accesses and intrinsic calls. Unless its elements are words, an
// access becomes one of two elements and one of the third; a call becomes its form on four elements:
//
//   load <3 x half> %p         =>   load <2 x half> %p,  load half (AddressAdd %p, 4)
//   <3 x float> LoadVarying    =>   shufflevector (<4 x float> LoadVarying3), <0, 1, 2>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

constexpr unsigned kLanes = 3;
constexpr unsigned kPairLanes = 2;
constexpr unsigned kWideLanes = 4;

bool hasThreeLanes(const Value* value) {
  unsigned bits = value->getType()->getScalarSizeInBits();
  return getLaneCount(value->getType()) == kLanes && (bits == 8 || bits == 16 || bits == 32);
}

// Hands the uses of `old` to `vector`; those that read one lane get it directly.
void replaceVector(Instruction& old, Value* vector) {
  for (User* user : make_early_inc_range(old.users())) {
    uint64_t lane;
    if (!PatternMatch::match(user,
                             PatternMatch::m_ExtractElt(PatternMatch::m_Value(), PatternMatch::m_ConstantInt(lane))) ||
        lane >= kLanes) {
      continue;
    }
    IRBuilder<> builder(cast<Instruction>(user));
    replaceAndErase(*cast<Instruction>(user), extractVectorLane(builder, vector, lane));
  }
  replaceAndErase(old, vector);
}

// The GPU loads and stores three words at once.
bool needsSplitAccess(const Value* value) {
  return hasThreeLanes(value) && value->getType()->getScalarSizeInBits() != kRegisterBits;
}

void splitAccess(Instruction& access, Value* stored) {
  IRBuilder<> builder(&access);
  const DataLayout& layout = access.getModule()->getDataLayout();
  Type* element = (stored ? stored : &access)->getType()->getScalarType();
  Type* pair = withLanes(element, kPairLanes);
  uint64_t pairBytes = layout.getTypeStoreSize(pair);

  Value* pointer = getLoadStorePointerOperand(&access);
  Value* address = builder.CreatePtrToInt(pointer, layout.getIntPtrType(pointer->getType()));
  Value* lastAddress = createIntrinsic(builder, VestrelIntrinsic::AddressAdd,
                                       {address, ConstantInt::get(address->getType(), pairBytes)});
  Value* lastPointer = builder.CreateIntToPtr(lastAddress, element->getPointerTo(getLoadStoreAddressSpace(&access)));

  if (stored) {
    Value* first = buildVector(builder, {extractVectorLane(builder, stored, 0), extractVectorLane(builder, stored, 1)});
    createAccessLike(builder, access, pointer, 0, pair, first);
    createAccessLike(builder, access, lastPointer, pairBytes, element, extractVectorLane(builder, stored, kPairLanes));
    access.eraseFromParent();
    return;
  }
  Value* first = createAccessLike(builder, access, pointer, 0, pair);
  Value* last = createAccessLike(builder, access, lastPointer, pairBytes, element);
  first->setName("base.load");
  last->setName("offset.load");
  replaceVector(
      access, buildVector(builder, {extractVectorLane(builder, first, 0), extractVectorLane(builder, first, 1), last}));
}

VestrelIntrinsic getWideIntrinsic(const CallInst& call) {
  using enum VestrelIntrinsic;
  VestrelIntrinsic id = getVestrelIntrinsic(&call);
  if (id == None) return None;
  if (id == StoreConverted && !hasThreeLanes(call.getArgOperand(0))) return StoreConvertedAddress3;
  if (id == StoreConvertedUnsigned && !hasThreeLanes(call.getArgOperand(0))) return StoreConvertedUnsignedAddress3;
  return getThreeLaneForm(id);
}

// Whether the call has three lanes somewhere, and a form on four lanes.
bool isRetypable(const CallInst& call) {
  if (!hasThreeLanes(&call) && none_of(call.args(), hasThreeLanes)) return false;
  return getWideIntrinsic(call) != VestrelIntrinsic::None || isLanewiseCall(&call);
}

// A three-lane operand in the four lanes that a wide call takes, whose last lane is undefined. An operand that is the
// first three lanes of a four-lane vector is that vector, as the lane past them is undefined to the call: widening
// such a narrowing again would leave a shuffle from three lanes to four, which selection makes as a vector of six
// lanes that its type legaliser must take apart, and then combines the whole block once more.
Value* widenOperand(IRBuilderBase& builder, Value* operand) {
  auto* narrowing = dyn_cast<ShuffleVectorInst>(operand);
  constexpr int kFirstLanes[] = {0, 1, 2};
  if (narrowing && getLaneCount(narrowing->getOperand(0)->getType()) == kWideLanes &&
      narrowing->getShuffleMask() == ArrayRef(kFirstLanes)) {
    return narrowing->getOperand(0);
  }
  return extractLanes(builder, operand, 0, kWideLanes);
}

void retypeCall(CallInst& call) {
  VestrelIntrinsic wideId = getWideIntrinsic(call);
  IRBuilder<> builder(&call);
  SmallVector<Value*, 4> operands;
  for (Value* operand : call.args()) {
    operands.push_back(getLaneCount(operand->getType()) == kLanes ? widenOperand(builder, operand) : operand);
  }
  bool widensResult = getLaneCount(call.getType()) == kLanes;
  Type* resultType = widensResult ? withLanes(call.getType()->getScalarType(), kWideLanes) : call.getType();
  Value* wide = wideId == VestrelIntrinsic::None ? createLike(builder, call, resultType, operands)
                                                 : createIntrinsic(builder, wideId, operands, resultType);
  copyAliasMetadata(*cast<Instruction>(wide), call);
  // The wide call may be moved and merged no more than the call it replaces.
  if (auto* wideCall = dyn_cast<CallInst>(wide)) {
    if (call.isConvergent()) wideCall->setConvergent();
    if (call.cannotMerge()) wideCall->setCannotMerge();
  }
  if (widensResult) {
    replaceVector(call, extractLanes(builder, wide, 0, kLanes));
  } else {
    replaceAndErase(call, wide);
  }
}

struct LegalizeV3 : QuorPass<LegalizeV3, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  // The calls that give three lanes are rebuilt before those that only take them, and the accesses last.
  bool runOnFunction(Function& function) override {
    SmallVector<CallInst*, 10> retypedCalls, retypedVoidCalls;
    SmallVector<LoadInst*, 10> vec3Loads;
    SmallVector<StoreInst*, 10> vec3Stores;
    for (Instruction& instruction : instructions(function)) {
      if (auto* call = dyn_cast<CallInst>(&instruction); call && isRetypable(*call)) {
        (hasThreeLanes(call) ? retypedCalls : retypedVoidCalls).push_back(call);
      } else if (auto* load = dyn_cast<LoadInst>(&instruction); load && needsSplitAccess(load)) {
        vec3Loads.push_back(load);
      } else if (auto* store = dyn_cast<StoreInst>(&instruction); store && needsSplitAccess(store->getValueOperand())) {
        vec3Stores.push_back(store);
      }
    }
    for (CallInst* call : retypedCalls) retypeCall(*call);
    for (CallInst* call : retypedVoidCalls) retypeCall(*call);
    for (LoadInst* load : vec3Loads) splitAccess(*load, nullptr);
    for (StoreInst* store : vec3Stores) splitAccess(*store, store->getValueOperand());
    return !retypedCalls.empty() || !retypedVoidCalls.empty() || !vec3Loads.empty() || !vec3Stores.empty();
  }
};

}  // namespace

Pass* createQuorLegalizeV3Pass() { return new LegalizeV3; }

}  // namespace quor
