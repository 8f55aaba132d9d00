// A scalar half costs the GPU as much as a float, and each conversion costs extra. This pass loads varyings as floats
// when they are only used as such, and computes connected operations on halves in floats when that saves conversions:
//
//   fpext(fptrunc(x) + c)   =>   x + fpext(c)

#include "compiler/codegen/optimisers/conversions.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using Web = SmallSetVector<Instruction*, 8>;

bool callsOneOf(const Value* value, ArrayRef<Intrinsic::ID> ids) {
  auto* call = dyn_cast<IntrinsicInst>(value);
  return call && is_contained(ids, call->getIntrinsicID());
}

// Operations whose half result may be computed in float instead. The list tells
// acceptsPromotedOperand which users take a half cheaply, and runOnFunction and isAdmitted which
// instructions may start or join a web. FlushDenormal counts for the first only, as isAdmitted
// rules it out.
bool isPrecisionPromotable(const Instruction& instruction) {
  return is_contained<ArrayRef<unsigned>>({Instruction::FAdd, Instruction::FSub, Instruction::FMul, Instruction::FNeg},
                                          instruction.getOpcode()) ||
         callsOneOf(&instruction, {Intrinsic::ceil, Intrinsic::floor, Intrinsic::nearbyint, Intrinsic::rint,
                                   Intrinsic::round, Intrinsic::trunc}) ||
         asIntrinsicCall(&instruction, {Id::AddTowardZero, Id::MulTowardZero, Id::RoundEven, Id::FlushDenormal});
}

// Whether the instruction takes a half in that operand as cheaply as a float.
bool acceptsPromotedOperand(const Use& use) {
  constexpr unsigned kAddend = 2;
  auto& user = *cast<Instruction>(use.getUser());
  bool isFused = callsOneOf(&user, Intrinsic::fma) ||
                 asIntrinsicCall(&user, {Id::FmaDown, Id::FmaNearest, Id::FmaTowardZero, Id::FmaUp});
  // In a fused a * b + c, operands 0 and 1 qualify and operand 2 does not.
  return isFused ? use.getOperandNo() != kAddend : isPrecisionPromotable(user);
}

// Whether the lookup reads its coordinates from the two lanes of one varying, and so may be fused with its load.
bool readsVaryingPair(const CallInst& lookup) {
  // Peels an extension of the scalar, the extraction, then an extension of the vector. A failed
  // match leaves `value` as it was, so both extensions are optional, but the extraction must take
  // the lane with the operand's own number, or the result is null.
  auto traceLane = [&](unsigned lane) -> Value* {
    Value* value = lookup.getArgOperand(lane);
    match(value, m_FPExt(m_Value(value)));
    if (Value * vector;
        match(value, m_ExtractElt(m_CombineOr(m_FPExt(m_Value(vector)), m_Value(vector)), m_SpecificInt(lane))))
      return vector;
    return nullptr;
  };
  Value* varying = traceLane(TextureOperand::S);
  return asIntrinsicCall(varying, kInterpolatingLoads) && varying == traceLane(TextureOperand::T) &&
         isCombinableTexelAccess(lookup);
}

// How a value is used in the end, past the instructions that only move or convert it.
struct UseFlags {
  // A use in a type other than float, such as half arithmetic.
  bool halfUse = false;
  // A float use that would take a half as cheaply, such as an operand of a float fmul.
  bool promotableUse = false;
  // A float use that would not, such as the addend of an fma.
  bool preciseUse = false;

  explicit UseFlags(Value& start) {
    SmallSetVector<Value*, 8> carriers;
    carriers.insert(&start);
    // Carriers are appended during the walk, hence the index. The set keeps a value reached along
    // two paths from being walked twice.
    for (size_t i = 0; i < carriers.size(); ++i) {
      for (Use& use : carriers[i]->uses()) {
        User* user = use.getUser();
        if (isNarrowing(user) || isa<FPExtInst, ExtractElementInst, InsertElementInst, ShuffleVectorInst>(user)) {
          carriers.insert(user);
        } else if (CallInst* lookup = asIntrinsicCall(user, kTextureIntrinsics)) {
          // A lookup that may be fused with the load sets no flag, so it neither asks for floats
          // nor forbids them.
          preciseUse |= !readsVaryingPair(*lookup);
        } else {
          (!use->getType()->getScalarType()->isFloatTy() ? halfUse
           : acceptsPromotedOperand(use)                 ? promotableUse
                                                         : preciseUse) = true;
        }
      }
    }
  }
};

bool promoteVaryingLoad(CallInst& load) {
  if (!load.getType()->getScalarType()->isHalfTy()) return false;
  UseFlags uses(load);
  // A half use forbids promotion; without one, a precise use is enough for it. With neither, the
  // load is promoted only if no use would take a half as cheaply and its interpolation word is
  // zero, for example when it feeds nothing but fusible lookups.
  if (uses.halfUse || (!uses.preciseUse && (uses.promotableUse || getInterpolationWord(load).bits != 0))) return false;
  QuorIntrinsicBuilder builder(&load);
  builder.setFastMathFlags(load.getFastMathFlags());
  Type* floats = load.getType()->getWithNewType(builder.getFloatTy());
  gpu::InterpolationWord word = getInterpolationWord(load);
  Value* index = load.getArgOperand(load.arg_size() - 1);
  CallInst* promoted = word.get(gpu::InterpolationWord::kMode) == gpu::InterpolationMode::Center
                           ? builder.createLoad1522Call(floats, word, index)
                           : builder.createLoad1519Call(floats, word, load.getArgOperand(1), index);
  replaceAndErase(load, builder.CreateFPTrunc(promoted, load.getType()));
  return true;
}

User::op_range getInputs(Instruction& instruction) {
  // The callee is an operand of a call too, but args() leaves it out.
  return isa<CallInst>(instruction) ? cast<CallInst>(instruction).args() : instruction.operands();
}

bool narrowsFloat(const Instruction& instruction) {
  return isNarrowing(&instruction) && instruction.getType()->isHalfTy() &&
         instruction.getOperand(0)->getType()->isFloatTy();
}

bool isAdmitted(Instruction& instruction) {
  if (any_of(getInputs(instruction), [](Value* input) { return isa<ConstantExpr>(input); })) return false;
  if (narrowsFloat(instruction)) return true;
  bool isKnown = isa<FCmpInst>(instruction) || isPrecisionPromotable(instruction) ||
                 callsOneOf(&instruction, {Intrinsic::fabs, Intrinsic::maximum, Intrinsic::maxnum, Intrinsic::minimum,
                                           Intrinsic::minnum});
  // Operand 0 is tested, not the result: a comparison of halves yields i1 but can still be made on
  // floats.
  return isKnown && instruction.getOperand(0)->getType()->isHalfTy() &&
         !asIntrinsicCall(&instruction, Id::FlushDenormal);
}

// Collects what is connected to the seed through half values, in both directions. The links are
// symmetric, so any member would grow the same web. A seed that is not admitted gives an empty
// one.
Web growWeb(Instruction& seed) {
  Web web;
  auto admit = [&](Value* value) {
    if (auto* instruction = dyn_cast<Instruction>(value); instruction && isAdmitted(*instruction))
      web.insert(instruction);
  };
  admit(&seed);
  for (size_t i = 0; i < web.size(); ++i) {
    Instruction& member = *web[i];
    // A narrowing ends the web upwards, as its input is already a float; a comparison ends it
    // downwards, as its result is no half.
    if (!narrowsFloat(member)) for_each(getInputs(member), admit);
    if (member.getType()->isHalfTy()) for_each(member.users(), admit);
  }
  return web;
}

// For fpext(fptrunc(x) + c) with a precise use, the truncation and the extension make 2 saved. If
// the sum is also stored as a half, 1 is added, and 1 < 2 still promotes. If the extension feeds
// only a float fmul, it saves nothing, and the tie 1 < 1 leaves the web in halves.
bool savesConversions(const Web& web) {
  unsigned saved = 0, added = 0;
  for (Instruction* member : web) {
    if (narrowsFloat(*member)) {
      ++saved;
    } else if (member->getType()->isHalfTy()) {
      bool isNeededAsHalf = false;
      for (User* user : member->users()) {
        if (isa<FPExtInst>(user)) saved += UseFlags(*user).preciseUse;
        isNeededAsHalf |= !isa<FPExtInst>(user) && !web.count(cast<Instruction>(user));
      }
      // One truncation serves all outside users of a member, so it counts once.
      added += isNeededAsHalf;
    }
  }
  return added < saved;
}

// Computes the members in floats, and leaves the old instructions to the removal of dead code.
void rebuild(Function& function, const SmallPtrSetImpl<Instruction*>& promoted) {
  DenseMap<Value*, Value*> floats;
  IRBuilder<> builder(function.getContext());
  auto widen = [&](Value* half) {
    Value*& wide = floats[half];
    if (wide) return wide;
    auto* source = dyn_cast<Instruction>(half);
    BasicBlock* block = source ? source->getParent() : &function.getEntryBlock();
    // Placed right after its definition, one extension can serve all later users. After a phi it
    // has to follow the block's last phi; arguments and constants use the entry block.
    IRBuilder<> atSource(source && !isa<PHINode>(source) ? source->getNextNode() : &*block->getFirstInsertionPt());
    return wide = atSource.CreateFPExt(half, builder.getFloatTy());
  };

  // In this order an input that is a member has its float before its users ask for it. Otherwise
  // widen would extend the old half.
  for (BasicBlock* block : getReversePostOrder(function)) {
    for (Instruction& member : *block) {
      if (!promoted.contains(&member)) continue;
      if (narrowsFloat(member)) {
        // The float operand stands in directly, so the rounding to half is dropped.
        floats[&member] = member.getOperand(0);
        continue;
      }
      builder.SetInsertPoint(&member);
      SmallVector<Value*, 2> inputs;
      for (Value* input : getInputs(member)) inputs.push_back(widen(input));
      Value* wide =
          createLike(builder, member, isa<FCmpInst>(member) ? member.getType() : builder.getFloatTy(), inputs);
      floats[&member] = wide;

      for (User* user : member.users()) {
        // An extension to another type, such as double, stays and reads the truncation made below.
        if (isa<FPExtInst>(user) && user->getType() == wide->getType()) user->replaceAllUsesWith(wide);
      }
      // Members keep their old operands because widen looks floats up by them. For a comparison
      // both types are i1, so CreateFPTrunc returns the new comparison itself.
      member.replaceUsesWithIf(builder.CreateFPTrunc(wide, member.getType()),
                               [&](Use& use) { return !promoted.contains(cast<Instruction>(use.getUser())); });
    }
  }
}

struct PromotePrecision : QuorPass<PromotePrecision, FunctionPass> {
  StringRef getPassName() const override { return "Quor Promote Precision"; }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (CallInst* load : collectIntrinsicCalls(function, kInterpolatingLoads)) changed |= promoteVaryingLoad(*load);

    SmallPtrSet<Instruction*, 32> examined, promoted;
    for (Instruction& seed : instructions(function)) {
      if (!seed.getType()->isHalfTy() || examined.contains(&seed) ||
          (!narrowsFloat(seed) && !isPrecisionPromotable(seed)))
        continue;
      Web web = growWeb(seed);
      // Rejected webs are recorded too, so that their members do not grow them again.
      examined.insert(web.begin(), web.end());
      if (savesConversions(web)) promoted.insert(web.begin(), web.end());
    }
    // Rebuilding waits until all webs are chosen, so the scan above sees the function unchanged.
    if (!promoted.empty()) rebuild(function, promoted);
    return changed || !promoted.empty();
  }
};

}  // namespace

Pass* createQuorPromotePrecisionPass() { return new PromotePrecision; }

}  // namespace quor
