// Finds the values that are the same for all invocations of a draw, and what computing them costs.
#include "compiler/codegen/variants/pilot_candidates.h"

#include <llvm/ADT/PostOrderIterator.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Casts are peeled first, so an index that was truncated or extended still counts as the bare
// read. getUnitCost prices such a value at zero, and collectPilotCandidates drops a chain whose
// terms are nothing but these and constants.
bool isResourceReadCall(const Value* value) {
  while (auto* cast = dyn_cast<CastInst>(value)) value = cast->getOperand(0);
  return asIntrinsicCall(value, {Id::UniformBlockOf, Id::AttributeIndexOf, Id::UniformBlocksFor, Id::TextureIndexOf,
                                 Id::CombinedIndexOf, Id::SamplerIndexOf, Id::UniformOffsetOf});
}

bool isTextureLookupCall(const Value* value) { return asIntrinsicCall(value, kTextureIntrinsics); }

// A load of a uniform buffer, whether it may still become a read of the fast-access uniforms or not.
bool isBufferLoadCall(const Value* value) { return asIntrinsicCall(value, kUniformLoads); }

// Booleans pass although they cannot be stored as they are, since chooseExport widens them later.
// Pointers pass only in the global address space.
bool hasStorableType(const Instruction& instruction) {
  Type* type = instruction.getType();
  if (type->isPointerTy()) return type->getPointerAddressSpace() == AddressSpace::Global;
  // A void or struct type has zero scalar bits and fails here. Lanes of 1, 8, 16, 32 and 64 bits
  // pass, while i24, i128 and vectors of a single lane do not.
  unsigned bits = type->getScalarSizeInBits();
  return (bits == 1 || (isPowerOf2_32(bits) && bits >= 8 && bits <= 64)) &&
         (!type->isVectorTy() || getLaneCount(type) > 1);
}

// The parameters of an indirect draw or dispatch are written by the GPU, perhaps after the pilot has run.
bool readsDrawParameters(const CallInst& load) {
  constexpr cmpbe_chunk_SYMB_semantics kDrawParameters = 8;
  CallInst* buffer =
      asIntrinsicCall(load.getArgOperand(UniformOperand::Buffer), {Id::UniformBlocksFor, Id::UniformBlockOf});
  return buffer && getSymbolOperand(*buffer)->semantics == kDrawParameters;
}

// A pilot has no quad to take derivatives across. At coordinates that do not vary, the computed level is level 0.
bool worksWithoutQuad(gpu::TextureWord word) {
  using gpu::TextureWord;
  return !needsImplicitLod(word) || (word.get(TextureWord::kOperation) == gpu::TextureOperation::Sample &&
                                     word.get(TextureWord::kLodMode) == gpu::LodMode::Computed);
}

// Booleans stay out because widenBoolean would put a value in place of the head that has no entry
// in links_, and separate could then no longer split the chain. Subtraction fails on both paths:
// fsub is not commutative and sub is not associative.
bool isChainOperator(const Instruction& instruction) {
  if (!isa<BinaryOperator>(instruction) || instruction.getType()->isIntOrIntVectorTy(1)) return false;
  return isa<FPMathOperator>(instruction) ? instruction.isCommutative() && instruction.hasAllowContract()
                                          : instruction.isAssociative();
}

}  // namespace

// The callee of a direct call is a Constant and metadata arguments are listed too, so a call can
// pass the check over all its operands. A function argument is never computable, nor is a member
// of a chain.
bool QuorPilotValueMap::isComputable(const Value* value) const {
  return isa<Constant, MetadataAsValue>(value) || computable_.contains(value);
}

// Judges the instruction alone, without regard to its operands. What is refused here never enters
// computable_, so whatever uses it cannot be computed by the pilot either, except as the rest of a
// chain.
bool QuorPilotValueMap::isAdmissible(const Instruction& instruction) const {
  if (!hasStorableType(instruction) || isa<PHINode>(instruction) || instruction.mayReadOrWriteMemory()) return false;
  if (auto* element = dyn_cast<GetElementPtrInst>(&instruction)) return !element->hasAllConstantIndices();
  auto* call = dyn_cast<CallInst>(&instruction);
  if (!call) return true;
  if (isTextureLookupCall(call)) return !hasDescriptors_ && worksWithoutQuad(getTextureWord(*call));
  if (isBufferLoadCall(call)) return !readsDrawParameters(*call);
  Id id = getVestrelIntrinsic(call);
  if (id == Id::None) return !call->isConvergent();
  const IntrinsicInfo& info = getIntrinsicInfo(id);
  return !info.variesByLane && info.effect != IntrinsicEffect::Fixed && !is_contained(kVariantSelects, id) &&
         id != Id::CoreId && id != Id::SamplePositions && id != Id::LocalSegmentBase;
}

// Expects at least two operands, which isChainOperator ensures for the callers. Operand 0 wins if
// both would do.
std::optional<unsigned> QuorPilotValueMap::findComputableOperand(const Instruction& instruction) const {
  for (unsigned operand : {0, 1}) {
    if (isComputable(instruction.getOperand(operand))) return operand;
  }
  return std::nullopt;
}

// Links an operator to the one beneath it when each has a computable operand. In (x + u1) + u2 the
// outer sum arrives with u2 as its term and finds x + u1 below. The lower one must have no other
// use, because separate erases it.
bool QuorPilotValueMap::joinChain(Instruction& instruction) {
  std::optional<unsigned> term = isChainOperator(instruction) ? findComputableOperand(instruction) : std::nullopt;
  auto* below = term ? dyn_cast<Instruction>(instruction.getOperand(1 - *term)) : nullptr;
  if (!below || below->getOpcode() != instruction.getOpcode() || !isChainOperator(*below) || !below->hasOneUse() ||
      !findComputableOperand(*below)) {
    return false;
  }
  // try_emplace leaves an existing entry alone. In ((x + u1) + u2) + u3 the middle sum already
  // links to the lowest one, and overwriting that with null would cut the chain short.
  links_.try_emplace(below, nullptr);
  links_[&instruction] = below;
  return true;
}

// For (x + u1) + u2 the members are the outer and the inner sum, the terms are u2 and u1, and the
// rest is x. Each member in links_ has a computable operand, as joinChain checked, so the optional
// can be dereferenced.
QuorPilotValueMap::Chain QuorPilotValueMap::walkChain(Instruction& head) const {
  Chain chain;
  for (Instruction* member = &head; member; member = links_.lookup(member)) {
    unsigned term = *findComputableOperand(*member);
    chain.members.push_back(member);
    chain.terms.push_back(member->getOperand(term));
    chain.rest = member->getOperand(1 - term);
  }
  return chain;
}

// A value is a root when something outside the pilot's reach reads it. A term of a chain is no
// root by that use, since it goes into the chain's own sum. A chain head that feeds the lowest
// member of another chain is one, because there it is the rest. A value without users is not a
// root.
bool QuorPilotValueMap::isRoot(const Instruction& instruction) const {
  return any_of(instruction.users(), [&](const User* user) {
    auto link = links_.find(user);
    if (link == links_.end()) return !computable_.contains(user);
    return links_.count(&instruction) && !link->second;
  });
}

// A lone i1 has a store size of one byte, which collectPilotCandidates would refuse. The pilot
// provides the widened number instead, and the shader keeps only the comparison with zero.
Instruction* QuorPilotValueMap::widenBoolean(Instruction& boolean) {
  IRBuilder<> builder(boolean.getNextNode());
  bool isSelector = any_of(boolean.users(), [](User* user) { return isa<SelectInst>(user); });
  Value* wide = builder.CreateZExt(&boolean, boolean.getType()->getWithNewBitWidth(isSelector ? 32 : 16));
  Value* test = builder.CreateIsNotNull(wide);
  // The extension itself must go on reading the boolean, or it would depend on the test made from
  // it.
  boolean.replaceUsesWithIf(test, [&](Use& use) { return use.getUser() != wide; });
  // Both new values count as computable, so that isRoot does not take the boolean for a root again
  // on account of them.
  computable_.insert(wide);
  computable_.insert(test);
  return cast<Instruction>(wide);
}

// Stores only the lanes that are defined. If lane 0 and then lane 2 of four are inserted, the walk
// from the top gives gather = {2, 0} and spread = {1, undef, 0, undef}: two lanes are stored, and
// the second shuffle puts them back in place.
Instruction* QuorPilotValueMap::compactVector(InsertElementInst& top) {
  SmallVector<int, 4> gather, spread(getLaneCount(top.getType()), UndefMaskElem);
  Value* vector = &top;
  uint64_t lane;
  for (Value* below; match(vector, m_InsertElt(m_Value(below), m_Value(), m_ConstantInt(lane))) && lane < spread.size();
       vector = below) {
    // The walk starts at the last insertion, so a lane seen before was overwritten later and the
    // older value is dead.
    if (spread[lane] != UndefMaskElem) continue;
    spread[lane] = gather.size();
    gather.push_back(lane);
  }
  // Over a base that is not undefined the other lanes hold values too. A single lane would give a
  // one-lane vector, which cannot be stored, and with all lanes defined there is nothing to leave
  // out.
  if (!isa<UndefValue>(vector) || gather.size() < 2 || gather.size() == spread.size()) return &top;

  IRBuilder<> builder(top.getNextNode());
  Value* compact = builder.CreateShuffleVector(&top, gather);
  Value* restored = builder.CreateShuffleVector(compact, spread);
  top.replaceUsesWithIf(restored, [&](Use& use) { return use.getUser() != compact; });
  computable_.insert(compact);
  computable_.insert(restored);
  return cast<Instruction>(compact);
}

// Looks through a bitcast, or an insertion into an undefined vector, to the value inside; the
// shader repeats that step, which getUnitCost prices at zero. Several roots may lead to the same
// inner value, which is then exported once.
Instruction* QuorPilotValueMap::chooseExport(Instruction* root) {
  Instruction* inner;
  if (match(root, m_BitCast(m_Instruction(inner))) ||
      match(root, m_InsertElt(m_Undef(), m_Instruction(inner), m_Value())))
    root = inner;
  if (root->getType()->isIntOrIntVectorTy(1)) return widenBoolean(*root);
  auto* insertion = dyn_cast<InsertElementInst>(root);
  return insertion ? compactVector(*insertion) : root;
}

// The cost of one register's worth of lanes; measurePilotExpression multiplies it by the width.
// Texture lookups and uniform loads are zero here because they are weighed apart from the
// arithmetic.
uint32_t QuorPilotValueMap::getUnitCost(const Instruction& instruction) const {
  constexpr uint32_t kMultiplyCost = 2, kFastRootCost = 3, kSequenceCost = 5;
  constexpr Id kSequences[] = {
      Id::Acos,      Id::Asin, Id::Atan,        Id::Atan2,  Id::CosFast, Id::Cos,  Id::CubeCoordinates,
      Id::Exp,       Id::Exp2, Id::Exp2Precise, Id::Length, Id::Log,     Id::Log2, Id::NormalizeHalf,
      Id::Normalize, Id::Pow,  Id::SinFast,     Id::Sin,    Id::SinPi};
  Value* base;
  if (isResourceReadCall(&instruction) ||
      (match(&instruction, m_Add(m_Value(base), m_ConstantInt())) && isResourceReadCall(base)) ||
      isa<FPExtInst, BitCastInst, ExtractElementInst, InsertElementInst, ShuffleVectorInst, FreezeInst, UnaryOperator>(
          instruction) ||
      match(&instruction, m_FAbs(m_Value())) || match(&instruction, m_FSub(m_AnyZeroFP(), m_Value())) ||
      isBufferLoadCall(&instruction) || isTextureLookupCall(&instruction)) {
    return 0;
  }
  if (instruction.getOpcode() == Instruction::Mul || instruction.getOpcode() == Instruction::FMul ||
      match(&instruction, m_Intrinsic<Intrinsic::fma>())) {
    return kMultiplyCost;
  }
  bool isFast = hasFastReciprocals_ || instruction.getType()->getScalarType()->isHalfTy();
  if (asIntrinsicCall(&instruction, {Id::ReciprocalPrecise, Id::Reciprocal, Id::Rsqrt}))
    return isFast ? 1 : kSequenceCost;
  if (asIntrinsicCall(&instruction, Id::Sqrt)) return isFast ? kFastRootCost : kSequenceCost;
  return asIntrinsicCall(&instruction, kSequences) ? kSequenceCost : 1;
}

// The set serves as the worklist and grows while it is walked, hence the index. An instruction
// that is reached along several paths counts once. `stop` is the rest of a chain, which stays in
// the shader and must not be counted.
PilotSaving QuorPilotValueMap::measurePilotExpression(Instruction& root, const Value* stop) const {
  SmallSetVector<Instruction*, 16> expression;
  expression.insert(&root);
  PilotSaving saving;
  for (size_t i = 0; i < expression.size(); ++i) {
    const Instruction& instruction = *expression[i];
    for (Value* operand : instruction.operands()) {
      if (isa<Instruction>(operand) && operand != stop) expression.insert(cast<Instruction>(operand));
    }
    unsigned bits = instruction.getType()->getScalarSizeInBits();
    // Lanes of 8 or 16 bits share a register, others count one by one: an fmul of three 32-bit
    // lanes costs 2 * 3 = 6.
    unsigned lanesPerRegister = bits == 8 || bits == 16 ? kRegisterBits / bits : 1;
    saving.textureLookups += isTextureLookupCall(&instruction);
    saving.bufferLoads += asIntrinsicCall(&instruction, Id::LoadUniform) != nullptr;
    saving.aluCost += getUnitCost(instruction) * divideCeil(getLaneCount(instruction.getType()), lanesPerRegister);
  }
  saving.instructionCount = expression.size();
  return saving;
}

SmallVector<QuorPilotCandidate, 16> QuorPilotValueMap::collectPilotCandidates(Function& function) {
  SmallVector<Instruction*, 32> examined;
  // In this order a definition comes before its uses, save for those through phis, which are not
  // admissible. One pass therefore settles what is computable.
  for (BasicBlock* block : ReversePostOrderTraversal<Function*>(&function)) {
    for (Instruction& instruction : *block) {
      if (!isAdmissible(instruction)) continue;
      if (all_of(instruction.operand_values(), [&](const Value* operand) { return isComputable(operand); })) {
        computable_.insert(&instruction);
      } else if (!joinChain(instruction)) {
        continue;
      }
      examined.push_back(&instruction);
    }
  }

  // Roots can be told only now, since isRoot asks about users that the first loop may reach after
  // the value itself.
  SmallSetVector<Instruction*, 16> exports;
  for (Instruction* instruction : examined) {
    if (isRoot(*instruction)) exports.insert(chooseExport(instruction));
  }
  SmallVector<QuorPilotCandidate, 16> candidates;
  for (Instruction* value : exports) {
    // The uniforms are handed out in steps of at least two bytes, so a single i8 or a vector of
    // three is left to the shader.
    if (function.getParent()->getDataLayout().getTypeStoreSize(value->getType()) % sizeof(uint16_t)) continue;
    Chain chain = links_.count(value) ? walkChain(*value) : Chain();
    // In (x + 1) + 2 the terms hold nothing that the pilot would have to work out, so the chain is
    // left alone.
    if (chain.rest && all_of(chain.terms, [](Value* term) { return isa<Constant>(term) || isResourceReadCall(term); }))
      continue;
    candidates.push_back({value, measurePilotExpression(*value, chain.rest)});
  }
  return candidates;
}

// Erases the members of a chain, `value` among them, so the caller must go on with the result. The
// chain is walked afresh because separating another one may have replaced its rest.
Instruction* QuorPilotValueMap::separate(Instruction& value) {
  if (!links_.count(&value)) return &value;
  Chain chain = walkChain(value);
  auto combine = [&](Value* left, Value* right) {
    // The new operations stand right before the head, where all terms are already defined.
    // Creating them directly, without a folding builder, keeps the result an instruction, as the
    // cast at the end demands; a chain has two terms or more.
    auto* result = BinaryOperator::Create(cast<BinaryOperator>(value).getOpcode(), left, right, "", &value);
    // In another order the operations may wrap where they did not.
    result->copyIRFlags(&value, /*IncludeWrapFlags=*/false);
    return result;
  };
  Value* perDraw = chain.terms.front();
  for (Value* term : drop_begin(chain.terms)) perDraw = combine(perDraw, term);
  value.replaceAllUsesWith(combine(perDraw, chain.rest));
  // From the head down, each member has lost its last use by the time it is erased.
  for (Instruction* member : chain.members) {
    links_.erase(member);
    member->eraseFromParent();
  }
  return cast<Instruction>(perDraw);
}

}  // namespace quor
