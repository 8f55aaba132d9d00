// Rewrites of the instructions that move lanes, which keep pairs of halves together, and the narrowing of loads.

#include "compiler/codegen/optimisers/node_rewrites.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using Pair = std::array<Value*, 2>;

// The vector of `width` lanes of which `value` is lane `lane`; or null.
Value* getVectorOf(Value* value, uint64_t lane, unsigned width = 2) {
  // A vector of another width is refused even if the lane matches, so callers can use the result
  // in place of all the lanes.
  Value* vector;
  return match(value, m_ExtractElt(m_Value(vector), m_SpecificInt(lane))) && getLaneCount(vector->getType()) == width
             ? vector
             : nullptr;
}

// The vector of which `lanes` are the two lanes, in the given order; or null.
Value* getCommonVector(Pair lanes, std::array<uint64_t, 2> order = {0, 1}) {
  Value* vector = getVectorOf(lanes[0], order[0]);
  // If neither lane comes from a suitable vector, both sides are null and the result is null too.
  return vector == getVectorOf(lanes[1], order[1]) ? vector : nullptr;
}

// Both values must already be known to be users with this operand, so callers test the instruction
// kind first.
Pair getOperands(Pair users, unsigned operand) {
  return {cast<User>(users[0])->getOperand(operand), cast<User>(users[1])->getOperand(operand)};
}

template <typename Kind>
bool areBoth(Pair values) {
  return isa<Kind>(values[0]) && isa<Kind>(values[1]);
}

Value* packPhis(Pair lanes, const LoopInfo& loops) {
  if (!areBoth<PHINode>(lanes)) return nullptr;
  auto &low = *cast<PHINode>(lanes[0]), &high = *cast<PHINode>(lanes[1]);
  auto incoming = [&](BasicBlock* from) {
    return Pair{low.getIncomingValueForBlock(from), high.getIncomingValueForBlock(from)};
  };
  // Phis of one block have the same predecessors, so the lanes can be looked up edge by edge.
  // Edges that are not frequent may lack a common vector and build one from the two scalars.
  if (low.getParent() != high.getParent() ||
      !holdsOnFrequentEdges(low, loops, [&](BasicBlock* from) { return getCommonVector(incoming(from)); })) {
    return nullptr;
  }
  return rebuildPhi(low, withLanes(low.getType(), 2), [&](IRBuilder<>& builder, BasicBlock* from) {
    Value* vector = getCommonVector(incoming(from));
    return vector ? vector : buildVector(builder, incoming(from));
  });
}

Value* packSelects(IRBuilder<>& builder, Pair lanes) {
  std::array<uint64_t, 2> order;
  for (unsigned i : {0, 1}) {
    // The lane of the condition fixes the order in which all three operands must take their lanes.
    if (!match(lanes[i], m_Select(m_ExtractElt(m_Value(), m_ConstantInt(order[i])), m_Value(), m_Value())) ||
        order[i] > 1)
      return nullptr;
  }
  std::array<Value*, 3> vectors;
  for (unsigned operand = 0; operand < vectors.size(); ++operand) {
    if (!(vectors[operand] = getCommonVector(getOperands(lanes, operand), order))) return nullptr;
  }
  Value* packed = builder.CreateSelect(vectors[0], vectors[1], vectors[2]);
  // The select works on the vectors as they are stored, so another order is restored afterwards.
  // With order {1, 0}, lane 0 of the result is lane 1 of `packed`. Order {0, 0} also comes here
  // and repeats lane 0.
  return order[0] < order[1]
             ? packed
             : builder.CreateShuffleVector(packed, {static_cast<int>(order[0]), static_cast<int>(order[1])});
}

// <a - b, b - a>   =>   <a, b> - <b, a>
Value* packDifferences(IRBuilder<>& builder, Pair lanes) {
  Value *left, *right;
  // The pattern alone would also accept constant expressions, which have no fast-math flags to
  // copy below.
  if (!areBoth<Instruction>(lanes) || !match(lanes[0], m_FSub(m_Value(left), m_Value(right))) ||
      !match(lanes[1], m_FSub(m_Specific(right), m_Specific(left)))) {
    return nullptr;
  }
  Value* both = buildVector(builder, {left, right});
  // For a = 5 and b = 3 this is <5, 3> - <3, 5> = <2, -2>: one vector operation, and the second
  // operand is a swap of the first.
  return builder.CreateFSubFMF(both, builder.CreateShuffleVector(both, {1, 0}), cast<Instruction>(lanes[0]));
}

// The scalar in both lanes of `splat`, as a lane of a vector.
Value* getSplatSource(Value* splat, unsigned lane) {
  if (auto* shuffle = dyn_cast<ShuffleVectorInst>(splat)) {
    bool isSplat = all_of(shuffle->getShuffleMask(), [&](int chosen) { return chosen == static_cast<int>(lane); });
    // The operand must have the type of the splat, so that `lane` indexes its first operand. An
    // undefined mask entry does not count as a match.
    return isSplat && shuffle->getOperand(0)->getType() == splat->getType() ? shuffle->getOperand(0) : nullptr;
  }
  Value* scalar = findInsertedLane(splat, 0);
  return scalar && scalar == findInsertedLane(splat, 1) ? getVectorOf(scalar, lane) : nullptr;
}

// Each lane i is  s[i] ? y0 : a[i], else s[i] ? y1 : b[i], else k,  where ? is one comparison with both of y0 and y1.
Value* packNestedSelects(IRBuilder<>& builder, Pair lanes) {
  if (!areBoth<SelectInst>(lanes) || !areBoth<SelectInst>(getOperands(lanes, 2))) return nullptr;
  Pair inner = getOperands(lanes, 2), fallback = getOperands(inner, 2), tests;
  // Lane 0 of each test must steer the outer select and lane 1 the inner one; this is what keeps
  // the first limit ahead of the second.
  for (unsigned i : {0, 1}) tests[i] = getCommonVector({getOperands(lanes, 0)[i], getOperands(inner, 0)[i]});
  Value *first = getCommonVector(getOperands(lanes, 1)), *second = getCommonVector(getOperands(inner, 1));
  if (!first || !second || !tests[0] || !tests[1] || !areBoth<FCmpInst>(tests) || !isa<Constant>(fallback[0]) ||
      fallback[0] != fallback[1]) {
    return nullptr;
  }
  CmpInst::Predicate predicate = cast<FCmpInst>(tests[0])->getPredicate();
  Pair splats = getOperands(tests, 0), limits = getOperands(tests, 1);
  Value* subject = getSplatSource(splats[0], 0);
  // Both tests must share limits and predicate, since a single pair of comparisons stands for both
  // lanes afterwards. A ConstantDataVector has a plain constant in each lane to splat.
  if (!subject || subject != getSplatSource(splats[1], 1) || !isa<ConstantDataVector>(limits[0]) ||
      limits[0] != limits[1] || predicate != cast<FCmpInst>(tests[1])->getPredicate()) {
    return nullptr;
  }
  auto test = [&](unsigned limit) {
    return builder.CreateFCmp(predicate, subject,
                              builder.CreateVectorSplat(2, cast<Constant>(limits[0])->getAggregateElement(limit)));
  };
  Value* otherwise = builder.CreateSelect(test(1), second, builder.CreateVectorSplat(2, fallback[0]));
  return builder.CreateSelect(test(0), first, otherwise);
}

Value* rewriteInsertion(NodeRewriter& rewriter, InsertElementInst& top) {
  unsigned width = getLaneCount(top.getType());
  SmallVector<Value*, 4> lanes;
  for (unsigned lane = 0; lane < width; ++lane) {
    // A lane whose scalar cannot be found ends the rewrite, as every step below needs all of them.
    if (!lanes.emplace_back(findInsertedLane(&top, lane))) return nullptr;
  }
  // Taking a vector apart and putting it together in the same order gives the vector itself,
  // whatever its width.
  Value* whole = getVectorOf(lanes.front(), 0, width);
  if (whole && all_of(seq(1u, width), [&](unsigned lane) { return getVectorOf(lanes[lane], lane, width) == whole; }))
    return whole;

  // Users that only move lanes can look through the insertions to the scalars, so packing for them
  // gains nothing. If the inner insertion has another use, it would have to stay beside the packed
  // form.
  auto movesLanes = [](User* user) { return isa<ExtractElementInst, InsertElementInst, ShuffleVectorInst>(user); };
  if (width != 2 || !top.getType()->getElementType()->isHalfTy() || all_of(top.users(), movesLanes) ||
      !top.getOperand(0)->hasOneUse()) {
    return nullptr;
  }
  Pair pair = {lanes[0], lanes[1]};
  // Two equal lanes that are no packable phi return null here, as the patterns below combine two
  // different scalars.
  if (Value* phi = packPhis(pair, rewriter.loops); phi || pair[0] == pair[1]) return phi;
  for (auto pack : {packSelects, packDifferences, packNestedSelects}) {
    if (Value* packed = pack(rewriter.builder, pair)) return packed;
  }
  return nullptr;
}

Value* getShuffledLane(IRBuilder<>& builder, ShuffleVectorInst& shuffle, unsigned lane) {
  int chosen = shuffle.getMaskValue(lane);
  if (chosen == UndefMaskElem) return UndefValue::get(shuffle.getType()->getElementType());
  // Mask values count through both operands, so the divisor is the width of an operand and not of
  // the result. With operands of 4 lanes, mask value 6 is lane 2 of the second operand.
  unsigned width = getLaneCount(shuffle.getOperand(0)->getType());
  Value* source = shuffle.getOperand(chosen / width);
  Value* inserted = findInsertedLane(source, chosen % width);
  return inserted ? inserted : builder.CreateExtractElement(source, chosen % width);
}

Value* expandShuffle(IRBuilder<>& builder, ShuffleVectorInst& shuffle) {
  Value* result = UndefValue::get(shuffle.getType());
  for (unsigned lane = 0; lane < getLaneCount(shuffle.getType()); ++lane) {
    Value* scalar = getShuffledLane(builder, shuffle, lane);
    // Undefined lanes are left out and stay undefined in the starting value.
    if (!isa<UndefValue>(scalar)) result = builder.CreateInsertElement(result, scalar, lane);
  }
  return result;
}

// The high half of a word, moved down by shifts and seen as a pair.
Value* extractHighHalf(IRBuilder<>& builder, Instruction& cast) {
  unsigned bits = cast.getType()->getScalarSizeInBits();
  Value *word, *half;
  // Either kind of right shift will do, because the truncation drops the bits in which they
  // differ.
  if (getLaneCount(cast.getType()) != 2 || !match(&cast, m_BitCast(m_ZExt(m_Value(half)))) ||
      !half->getType()->isIntegerTy(bits) || !match(half, m_Trunc(m_Shr(m_Value(word), m_SpecificInt(bits)))) ||
      !word->getType()->isIntegerTy(2 * bits)) {
    return nullptr;
  }
  // For the word 0xABCD1234 and 16-bit lanes, the old form gives 0xABCD in lane 0 and zero in lane
  // 1. Reading lane 1 of the word as a pair gives the same bits without a shift.
  Value* high = builder.CreateExtractElement(builder.CreateBitCast(word, cast.getType()), 1);
  return buildVector(builder, {high, Constant::getNullValue(high->getType())});
}

Value* selectByScalar(IRBuilder<>& builder, SelectInst& select) {
  Value* mask = select.getCondition();
  // The mask must have no other use, so that it disappears together with the vector select.
  Value* condition = isa<InsertElementInst>(mask) && mask->hasOneUse() ? findInsertedLane(mask, 0) : nullptr;
  if (!condition || any_of(seq(1u, getLaneCount(mask->getType())),
                           [&](unsigned lane) { return findInsertedLane(mask, lane) != condition; })) {
    return nullptr;
  }
  return builder.CreateSelect(condition, select.getTrueValue(), select.getFalseValue());
}

// The next lane count that a load can have.
unsigned roundUpLanes(unsigned count) {
  constexpr unsigned kLoadWidths[] = {1, 2, 3, 4, 6, 8, 12, 16};
  const unsigned* width = lower_bound(kLoadWidths, count);
  return width == std::end(kLoadWidths) ? count : *width;
}

// Loads the lanes `first` to `last` of `load` anew, and inserts them into `result`.
Value* loadLanes(IRBuilder<>& builder, Instruction& load, unsigned first, unsigned last, Value* result) {
  unsigned width = getLaneCount(load.getType()), count = std::min(roundUpLanes(last - first + 1), width);
  // Moves the window back when rounding up would carry it past the end. Lanes 3 to 7 of 8 need 5
  // lanes, rounded to 6, so the load starts at lane 2 and still ends at lane 7. Limiting `count`
  // to the width keeps the new load inside the old one.
  unsigned start = std::min(first, width - count);
  Type* type = withLanes(load.getType()->getScalarType(), count);
  int64_t offset = start * type->getScalarSizeInBits() / CHAR_BIT;
  Value* part;
  if (auto* access = dyn_cast<LoadInst>(&load)) {
    part =
        createAccessLike(builder, load, createByteOffset(builder, access->getPointerOperand(), offset), offset, type);
  } else if (CallInst* call = asIntrinsicCall(&load, kUniformLoads)) {
    part = createUniformLoadLike(builder, *call, offset, type);
  } else {
    // These loads take no offset, so `start` has to be 0; narrowToUsedLanes ensures this by
    // passing 0 as `first`.
    part = createLike(builder, load, type, SmallVector<Value*, 4>(cast<CallInst>(load).args()));
    copyAliasMetadata(*cast<Instruction>(part), load);
  }
  for (unsigned lane = first; lane <= last; ++lane) {
    result = builder.CreateInsertElement(result, extractVectorLane(builder, part, lane - start), lane);
  }
  return result;
}

// Whether the lanes of the load may end up in the fast-access uniforms, where unused ones waste room.
bool hasConstantPlace(const Instruction& load) {
  CallInst* call = asIntrinsicCall(&load, Id::LoadUniformSymbol);
  if (!call) return false;
  Value* offset = call->getArgOperand(UniformOperand::Offset);
  // Strips constant additions one by one, so a fixed distance from a symbol's offset still counts
  // as a constant place.
  for (Value* base; match(offset, m_Add(m_Value(base), m_ConstantInt()));) offset = base;
  return isa<ConstantInt>(offset) || asIntrinsicCall(offset, Id::UniformOffsetOf);
}

}  // namespace

Value* narrowToUsedLanes(NodeRewriter& rewriter, Instruction& load) {
  constexpr Id kLoadsFromFirstLane[] = {
      Id::LoadAttribute,   Id::LoadAttributeUnsigned,   Id::LoadConverted, Id::LoadVaryingAt,    Id::LoadVarying,
      Id::LoadVaryingFlat, Id::LoadVaryingFlatUnsigned, Id::LoadTile,      Id::LoadTileUnwritten};
  if (!load.getType()->isVectorTy()) return nullptr;
  // Volatile and atomic loads are not simple and are in neither list, so they are left as they
  // are.
  bool hasOffset =
      isa<LoadInst>(load) ? cast<LoadInst>(load).isSimple() : is_contained(kUniformLoads, rewriter.intrinsic);
  // Lanes smaller than a byte cannot be addressed by the byte offsets that loadLanes computes.
  if ((!hasOffset && !is_contained(kLoadsFromFirstLane, rewriter.intrinsic)) ||
      load.getType()->getScalarSizeInBits() < CHAR_BIT)
    return nullptr;
  SmallBitVector used = markDemandedElements(load);
  if (used.none()) return nullptr;
  unsigned first = hasOffset ? used.find_first() : 0, last = used.find_last();

  Value* result = UndefValue::get(load.getType());
  // One load serves a run without gaps, or a load whose gaps cost no uniform room. It is made only
  // if it has fewer lanes than the old one: lanes 1 and 2 of 4 give a load of two, whereas lanes
  // 0, 2 and 3 still need four and return null.
  if (used.count() == last - first + 1 || !hasConstantPlace(load)) {
    return roundUpLanes(last - first + 1) < used.size() ? loadLanes(rewriter.builder, load, first, last, result)
                                                        : nullptr;
  }
  // Loads each run of used lanes separately. For lanes 0, 1 and 4 of 8, this makes one load for 0
  // to 1 and one for 4. The search returns -1 when no further used lane follows, which ends the
  // loop.
  for (int start = first; start >= 0;) {
    int gap = used.find_next_unset(start);
    result = loadLanes(rewriter.builder, load, start, gap < 0 ? last : gap - 1, result);
    start = gap < 0 ? -1 : used.find_next(gap);
  }
  return result;
}

Value* rewriteLanes(NodeRewriter& rewriter, Instruction& instruction) {
  IRBuilder<>& builder = rewriter.builder;
  Value* vector;
  uint64_t lane;
  // An index that is variable or out of range is not matched here, and the instruction falls
  // through to a null result.
  if (match(&instruction, m_ExtractElt(m_Value(vector), m_ConstantInt(lane))) &&
      lane < getLaneCount(vector->getType())) {
    auto* shuffle = dyn_cast<ShuffleVectorInst>(vector);
    return shuffle ? getShuffledLane(builder, *shuffle, lane) : findInsertedLane(vector, lane);
  }
  if (auto* insertion = dyn_cast<InsertElementInst>(&instruction)) return rewriteInsertion(rewriter, *insertion);
  if (auto* shuffle = dyn_cast<ShuffleVectorInst>(&instruction)) return expandShuffle(builder, *shuffle);
  if (auto* select = dyn_cast<SelectInst>(&instruction)) return selectByScalar(builder, *select);
  return extractHighHalf(builder, instruction);
}

}  // namespace quor
