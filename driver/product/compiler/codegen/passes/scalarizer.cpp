// Breaks vector operations into pieces that fit a 32-bit register, and memory accesses into pieces of 128 bits:
//
//   fadd <4 x float>   =>   four fadd float
//   fadd <3 x half>    =>   fadd <2 x half>, fadd half
//   load <8 x float>   =>   two load <4 x float>
//
// The users of a split instruction read its lanes from its pieces. The vector assembled from them is made only at the
// end, and only where a user needs it whole: the others would leave it dead for the next pass to delete.

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/MapVector.h>
#include <llvm/Transforms/Utils/Local.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

struct Piece {
  unsigned first;
  unsigned count;
};

// Full pieces of `lanesPerPiece`, then what remains.
SmallVector<Piece, 4> computePieceLayout(Type* type, unsigned lanesPerPiece) {
  SmallVector<Piece, 4> pieces;
  for (unsigned first = 0, lanes = getLaneCount(type); first < lanes; first += lanesPerPiece) {
    pieces.push_back({first, std::min(lanesPerPiece, lanes - first)});
  }
  return pieces;
}

Type* getPieceType(Type* type, Piece piece) { return withLanes(type->getScalarType(), piece.count); }

Value* assembleVector(IRBuilder<>& builder, LaneIndices& indices, Type* type, ArrayRef<Value*> pieces) {
  if (pieces.front()->getType() == type) return pieces.front();
  Value* vector = UndefValue::get(type);
  unsigned next = 0;
  for (Value* piece : pieces) {
    for (unsigned lane = 0; lane < getLaneCount(piece->getType()); ++lane) {
      vector = builder.CreateInsertElement(vector, extractVectorLane(builder, piece, lane, &indices),
                                           indices.get(builder, next++));
    }
  }
  return vector;
}

unsigned lanesInRegister(unsigned elementBits) {
  return elementBits == 8 || elementBits == 16 ? kRegisterBits / elementBits : 1;
}

// The GPU converts two elements at once when one side has 16 bits and the other 8 or 16.
bool isPairConversion(unsigned fromBits, unsigned toBits) {
  return std::max(fromBits, toBits) == 16 && std::min(fromBits, toBits) >= 8;
}

VestrelIntrinsic getPairConversion(unsigned opcode) {
  switch (opcode) {
    case Instruction::FPToUI: return VestrelIntrinsic::ToUnsignedTowardZero;
    case Instruction::FPToSI: return VestrelIntrinsic::ToSignedTowardZero;
    case Instruction::UIToFP: return VestrelIntrinsic::FromUnsignedNearest;
    case Instruction::SIToFP: return VestrelIntrinsic::FromSignedNearest;
    default: return VestrelIntrinsic::None;
  }
}

// Whether the GPU has the operation for a register full of narrow elements, not only for one element. `id` is the
// intrinsic that `call` calls, or None.
bool hasPackedForm(const CallInst& call, VestrelIntrinsic id) {
  using enum VestrelIntrinsic;
  static constexpr VestrelIntrinsic kPacked[] = {Abs,
                                                 AbsDiffSigned,
                                                 AbsDiffUnsigned,
                                                 BitExtractSigned,
                                                 BitExtractUnsigned,
                                                 BitInsert,
                                                 BitSelect,
                                                 Cbrt,
                                                 LaneShuffle,
                                                 LeadingZerosOrOnes,
                                                 DerivativeXCoarse,
                                                 DerivativeXFine,
                                                 DerivativeYCoarse,
                                                 DerivativeYFine,
                                                 AddTowardZero,
                                                 FlushDenormal,
                                                 FmaDown,
                                                 FmaNearest,
                                                 FmaTowardZero,
                                                 FmaUp,
                                                 MulZeroWins,
                                                 MulTowardZero,
                                                 FrexpExponent,
                                                 FrexpMantissa,
                                                 RoundEven,
                                                 HalvingAddSigned,
                                                 HalvingAddUnsigned,
                                                 Ldexp,
                                                 LdexpTowardZero,
                                                 LogPrecise,
                                                 Logb,
                                                 RoundingAddSigned,
                                                 RoundingAddUnsigned,
                                                 Sqrt};
  return id == None ? call.getIntrinsicID() != Intrinsic::ctpop : is_contained(kPacked, id);
}

bool isConversion(VestrelIntrinsic id) {
  using enum VestrelIntrinsic;
  return (id >= ToSignedDown && id <= ToUnsignedUpSat) || (id >= FromSignedDown && id <= FromSignedUp) ||
         (id >= FromUnsignedDown && id <= FromUnsignedUp) || id == Ilogb || id == IsNan;
}

class FunctionScalarizer {
 public:
  FunctionScalarizer(Function& function, bool packsHalves)
      : builder_(function.getContext()), packsHalves_(packsHalves) {}

  bool run(Function& function) {
    for (BasicBlock* block : getReversePostOrder(function)) {
      for (Instruction* instruction : SmallVector<Instruction*, 64>(make_pointer_range(*block))) {
        builder_.SetInsertPoint(instruction);
        current_ = instruction;
        Value* replacement = split(*instruction);
        if (!replacement) continue;
        if (replacement != instruction && !instruction->getType()->isVoidTy())
          instruction->replaceAllUsesWith(replacement);
        replaced_.push_back(instruction);
      }
    }
    for (const SplitPhi& phi : splitPhis_) fillPhi(phi);
    const bool folded = foldExtracts(function);
    // What is left of the uses of a split instruction, once the split ones are gone, needs its vector whole.
    for (Instruction* instruction : replaced_) instruction->dropAllReferences();
    for (auto& [instruction, lanes] : deferred_) {
      if (!instruction->use_empty()) instruction->replaceAllUsesWith(assembleDeferred(*instruction, lanes));
    }
    for (Instruction* instruction : replaced_) instruction->eraseFromParent();
    return folded || !replaced_.empty();
  }

 private:
  struct SplitPhi {
    PHINode* whole;
    PHINode* part;
    Piece piece;
  };

  // The lanes of a split instruction whose vector is not made yet, each with the extraction from a piece that its
  // assembly would have made for it, if any.
  struct DeferredLanes {
    SmallVector<Value*, 4> values;
    SmallVector<Instruction*, 4> extractions;
  };

  IRBuilder<> builder_;
  LaneIndices laneIndices_;
  bool packsHalves_;
  Instruction* current_ = nullptr;  // The instruction that is being split.
  SmallVector<Instruction*, 64> replaced_;
  MapVector<Instruction*, DeferredLanes> deferred_;
  // The extraction of each lane of a vector that is not split, made once in a block: the users of a lane in the
  // block, such as the four products of a matrix column by a lane of a vector, take the one value, which global
  // value numbering would otherwise have to find equal. No extraction that is made here is erased during the run.
  DenseMap<std::pair<Value*, unsigned>, ExtractElementInst*> extractions_;
  SmallVector<SplitPhi, 16> splitPhis_;
  DenseMap<const Value*, unsigned> boolWidths_;
  // The declaration that the pieces of a call of each callee call, by the type of the piece: its overloads follow from
  // the callee and that type alone. Found once for the run, rather than by its mangled name at each piece; a run erases
  // no declaration.
  DenseMap<std::pair<const Value*, Type*>, Function*> pieceCallees_;

  // The width of the elements whose comparison a boolean stems from; for any other value that of its own elements.
  unsigned getElementWidth(const Value* value) {
    unsigned bits = value->getType()->getScalarSizeInBits();
    if (bits != 1 || isa<Constant>(value)) return bits;
    if (auto known = boolWidths_.find(value); known != boolWidths_.end()) return known->second;
    unsigned width = kRegisterBits;
    if (isa<BinaryOperator, CmpInst, InsertElementInst, ShuffleVectorInst, SelectInst, CastInst, ExtractElementInst>(
            value)) {
      const auto& user = *cast<User>(value);
      unsigned first = isa<SelectInst>(user) ? 1 : 0;
      width = getElementWidth(user.getOperand(first));
      if (!isa<CastInst, ExtractElementInst>(user))
        width = std::max(width, getElementWidth(user.getOperand(first + 1)));
    }
    return boolWidths_[value] = width;
  }

  // The replacement of `instruction`, or null when it stays. The intrinsic of a call is read once for all the tests.
  Value* split(Instruction& instruction) {
    auto* call = dyn_cast<CallInst>(&instruction);
    VestrelIntrinsic id = call ? getVestrelIntrinsic(call) : VestrelIntrinsic::None;
    if (isa<LoadInst, StoreInst>(instruction) || is_contained(kUniformLoads, id)) return splitAccess(instruction);
    if (auto* cast = dyn_cast<CastInst>(&instruction)) return splitCast(*cast);
    if (!instruction.getType()->isVectorTy()) return nullptr;
    if (auto* phi = dyn_cast<PHINode>(&instruction)) return splitPhi(*phi);
    if (call && isLanewiseCall(*call, id)) return splitLanewise(instruction, getCallLanes(*call, id));
    if (instruction.isIntDivRem()) return splitLanewise(instruction, 1);
    if (!isa<BinaryOperator, UnaryOperator, CmpInst, SelectInst, FreezeInst>(instruction)) return nullptr;
    return splitLanewise(instruction, lanesInRegister(getElementWidth(&instruction)));
  }

  static unsigned getCallLanes(const CallInst& call, VestrelIntrinsic id) {
    unsigned resultBits = call.getType()->getScalarSizeInBits();
    if (hasPackedForm(call, id)) return lanesInRegister(resultBits);
    return isConversion(id) && isPairConversion(call.getArgOperand(0)->getType()->getScalarSizeInBits(), resultBits)
               ? 2
               : 1;
  }

  // The value of the instruction that is being split: the one piece where that covers it, or else the instruction
  // itself, whose lanes its users read from the pieces.
  Value* mapPieces(Type* type, unsigned lanesPerPiece, function_ref<Value*(Piece)> makePiece) {
    SmallVector<Value*, 4> parts;
    for (Piece piece : computePieceLayout(type, lanesPerPiece)) parts.push_back(makePiece(piece));
    if (parts.front()->getType() == type) return parts.front();
    DeferredLanes& lanes = deferred_[current_];
    for (Value* part : parts) {
      for (unsigned lane = 0; lane < getLaneCount(part->getType()); ++lane) {
        const BasicBlock::iterator point = builder_.GetInsertPoint();
        Instruction* before = point == builder_.GetInsertBlock()->begin() ? nullptr : &*std::prev(point);
        lanes.values.push_back(getLane(part, lane));
        Instruction* made = point == builder_.GetInsertBlock()->begin() ? nullptr : &*std::prev(point);
        lanes.extractions.push_back(made != before ? made : nullptr);
      }
    }
    return current_;
  }

  // The vector of a split instruction, assembled where its split would have made it: each insertion right after the
  // extraction of its lane, or after the insertion before it, or before the instruction.
  Value* assembleDeferred(Instruction& instruction, const DeferredLanes& lanes) {
    Value* vector = UndefValue::get(instruction.getType());
    Instruction* previous = nullptr;
    for (unsigned lane = 0; lane < lanes.values.size(); ++lane) {
      Instruction* after = lanes.extractions[lane] ? lanes.extractions[lane] : previous;
      builder_.SetInsertPoint(after ? after->getNextNode() : &instruction);
      vector = builder_.CreateInsertElement(vector, lanes.values[lane], laneIndices_.get(builder_, lane));
      if (auto* insertion = dyn_cast<Instruction>(vector)) previous = insertion;
    }
    return vector;
  }

  // The scalar in a lane of `vector`, as LLVM's findScalarElement finds it, with the lanes of the split instructions
  // known from their pieces; null where it is not known.
  Value* findLane(Value* vector, unsigned lane) {
    auto* type = dyn_cast<FixedVectorType>(vector->getType());
    if (!type) return nullptr;
    if (lane >= type->getNumElements()) return UndefValue::get(type->getElementType());
    if (auto* instruction = dyn_cast<Instruction>(vector)) {
      if (auto known = deferred_.find(instruction); known != deferred_.end()) return known->second.values[lane];
    }
    if (auto* constant = dyn_cast<Constant>(vector)) return constant->getAggregateElement(lane);
    if (auto* insertion = dyn_cast<InsertElementInst>(vector)) {
      auto* index = dyn_cast<ConstantInt>(insertion->getOperand(2));
      if (!index) return nullptr;
      if (index->getZExtValue() == lane) return insertion->getOperand(1);
      return insertion->getOperand(0) == insertion ? nullptr : findLane(insertion->getOperand(0), lane);
    }
    if (auto* shuffle = dyn_cast<ShuffleVectorInst>(vector)) {
      const int source = shuffle->getMaskValue(lane);
      if (source < 0) return UndefValue::get(type->getElementType());
      const unsigned width = getLaneCount(shuffle->getOperand(0)->getType());
      return static_cast<unsigned>(source) < width ? findLane(shuffle->getOperand(0), source)
                                                   : findLane(shuffle->getOperand(1), source - width);
    }
    Value* addend;
    Constant* constant;
    if (match(vector, m_Add(m_Value(addend), m_Constant(constant)))) {
      Constant* element = constant->getAggregateElement(lane);
      if (element && element->isNullValue()) return findLane(addend, lane);
    }
    return nullptr;
  }

  // A lane of `vector`, as extractVectorLane gives it, with the lanes of split instructions and the extractions made
  // before in the block.
  Value* getLane(Value* vector, unsigned lane) {
    if (!vector->getType()->isVectorTy()) return vector;
    if (Value* scalar = findLane(vector, lane)) return scalar;
    Value* base;
    uint64_t insertedLane;
    if (auto* shuffle = dyn_cast<ShuffleVectorInst>(vector)) {
      const unsigned source = shuffle->getMaskValue(lane);
      const unsigned count = getLaneCount(shuffle->getOperand(0)->getType());
      return getLane(shuffle->getOperand(source / count), source % count);
    }
    if (match(vector, m_InsertElt(m_Value(base), m_Value(), m_ConstantInt(insertedLane)))) return getLane(base, lane);
    ExtractElementInst*& known = extractions_[{vector, lane}];
    if (known && known->getParent() == builder_.GetInsertBlock()) return known;
    Value* extraction = builder_.CreateExtractElement(vector, laneIndices_.get(builder_, lane));
    known = dyn_cast<ExtractElementInst>(extraction);
    return extraction;
  }

  // A scalar stands for itself in every piece.
  Value* extractSubPiece(Value* value, Piece piece) {
    if (!value->getType()->isVectorTy()) return value;
    if (piece.count > 1 && piece.count == getLaneCount(value->getType())) return value;
    SmallVector<Value*, 4> lanes;
    for (unsigned lane = 0; lane < piece.count; ++lane) lanes.push_back(getLane(value, piece.first + lane));

    Value* source;
    bool isWholeSource = match(lanes[0], m_ExtractElt(m_Value(source), m_Zero())) &&
                         source->getType() == getPieceType(value->getType(), piece);
    for (unsigned lane = 1; isWholeSource && lane < piece.count; ++lane) {
      isWholeSource = match(lanes[lane], m_ExtractElt(m_Specific(source), m_SpecificInt(lane)));
    }
    return isWholeSource ? source : buildVector(builder_, lanes);
  }

  Value* splitLanewise(Instruction& instruction, unsigned lanesPerPiece) {
    Type* type = instruction.getType();
    if (!type->isVectorTy() || (lanesPerPiece > 1 && getLaneCount(type) <= lanesPerPiece && getLaneCount(type) > 1))
      return nullptr;
    auto* call = dyn_cast<CallInst>(&instruction);
    return mapPieces(type, lanesPerPiece, [&](Piece piece) {
      if (call) return createPieceCall(*call, getPieceType(type, piece), splitCallArguments(*call, piece));
      return createLike(builder_, instruction, getPieceType(type, piece), splitOperands(instruction, piece));
    });
  }

  Value* createPieceCall(CallInst& call, Type* type, ArrayRef<Value*> operands) {
    Function*& callee = pieceCallees_[{call.getCalledOperand(), type}];
    if (!callee) {
      auto* piece = cast<CallInst>(createLike(builder_, call, type, operands));
      callee = piece->getCalledFunction();
      return piece;
    }
    CallInst* piece = builder_.CreateCall(callee, operands);
    piece->copyIRFlags(&call, /*IncludeWrapFlags=*/false);
    return piece;
  }

  // The operands' parts for one piece. An operand that repeats an earlier one shares its part, as in x * x.
  SmallVector<Value*, 4> splitOperands(Instruction& instruction, Piece piece) {
    SmallVector<Value*, 4> parts;
    for (unsigned index = 0; index < instruction.getNumOperands(); ++index) {
      Value* operand = instruction.getOperand(index);
      unsigned earlier = 0;
      while (earlier < index && instruction.getOperand(earlier) != operand) ++earlier;
      parts.push_back(earlier < index ? parts[earlier] : extractSubPiece(operand, piece));
    }
    return parts;
  }

  SmallVector<Value*, 4> splitCallArguments(CallInst& call, Piece piece) {
    SmallVector<Value*, 4> parts;
    for (Value* argument : call.args()) parts.push_back(extractSubPiece(argument, piece));
    return parts;
  }

  Value* splitCast(CastInst& cast) {
    unsigned fromBits = cast.getSrcTy()->getScalarSizeInBits();
    unsigned toBits = cast.getDestTy()->getScalarSizeInBits();
    if (isa<BitCastInst>(cast)) return splitBitCast(cast, fromBits, toBits);
    if (isa<FPTruncInst>(cast) && packsHalves_ && fromBits == 32 && toBits == 16) return packHalves(cast);

    VestrelIntrinsic conversion = getPairConversion(cast.getOpcode());
    if (conversion != VestrelIntrinsic::None && isPairConversion(fromBits, toBits)) {
      return mapPieces(cast.getType(), 2, [&](Piece piece) {
        return createIntrinsic(builder_, conversion, extractSubPiece(cast.getOperand(0), piece),
                               getPieceType(cast.getType(), piece));
      });
    }
    bool widens = isa<ZExtInst, SExtInst, UIToFPInst, SIToFPInst>(cast);
    return splitLanewise(cast, widens && toBits == 16 && (fromBits == 1 || fromBits == 8) ? 2 : 1);
  }

  Value* packHalves(CastInst& narrowing) {
    if (!narrowing.getType()->isVectorTy()) return nullptr;
    return mapPieces(narrowing.getType(), 2, [&](Piece piece) -> Value* {
      Type* type = getPieceType(narrowing.getType(), piece);
      auto lane = [&](unsigned offset) { return getLane(narrowing.getOperand(0), piece.first + offset); };
      if (piece.count == 1) return builder_.CreateFPTrunc(lane(0), type);
      return createIntrinsic(builder_, VestrelIntrinsic::PackHalves, {lane(0), lane(1)}, type);
    });
  }

  Value* splitBitCast(CastInst& cast, unsigned fromBits, unsigned toBits) {
    unsigned pieceBits = std::max({fromBits, toBits, kRegisterBits});
    if (std::min(fromBits, toBits) < 8 || !isPowerOf2_32(fromBits) || !isPowerOf2_32(toBits) ||
        cast.getType()->getPrimitiveSizeInBits() <= pieceBits) {
      return nullptr;
    }
    return mapPieces(cast.getType(), pieceBits / toBits, [&](Piece piece) {
      Value* source =
          extractSubPiece(cast.getOperand(0), {piece.first * toBits / fromBits, piece.count * toBits / fromBits});
      return builder_.CreateBitCast(source, getPieceType(cast.getType(), piece));
    });
  }

  Value* splitAccess(Instruction& access) {
    auto* store = dyn_cast<StoreInst>(&access);
    Type* type = store ? store->getValueOperand()->getType() : access.getType();
    unsigned elementBits = type->getScalarSizeInBits();
    if (!type->isVectorTy() || type->getPrimitiveSizeInBits() <= kAccessBits || elementBits % 8 != 0) return nullptr;

    auto accessPiece = [&](Piece piece) -> Value* {
      int64_t offset = piece.first * elementBits / 8;
      Type* pieceType = getPieceType(type, piece);
      if (auto* call = dyn_cast<CallInst>(&access)) return createUniformLoadLike(builder_, *call, offset, pieceType);
      Value* pointer = createByteOffset(builder_, getLoadStorePointerOperand(&access), offset);
      return createAccessLike(builder_, access, pointer, offset, pieceType,
                              store ? extractSubPiece(store->getValueOperand(), piece) : nullptr);
    };
    unsigned lanesPerPiece = std::max(kAccessBits / elementBits, 1u);
    if (!store) return mapPieces(type, lanesPerPiece, accessPiece);
    Value* last = nullptr;
    for (Piece piece : computePieceLayout(type, lanesPerPiece)) last = accessPiece(piece);
    return last;
  }

  Value* splitPhi(PHINode& phi) {
    Type* type = phi.getType();
    unsigned lanesPerPiece = lanesInRegister(type->getScalarSizeInBits());
    if (getLaneCount(type) <= lanesPerPiece) return nullptr;
    SmallVector<Value*, 4> parts;
    for (Piece piece : computePieceLayout(type, lanesPerPiece)) {
      PHINode* part = builder_.CreatePHI(getPieceType(type, piece), phi.getNumIncomingValues(), phi.getName());
      splitPhis_.push_back({&phi, part, piece});
      parts.push_back(part);
    }
    builder_.SetInsertPoint(phi.getParent()->getFirstNonPHI());
    return assembleVector(builder_, laneIndices_, type, parts);
  }

  // The lanes of the split vectors are read from their pieces:
  //
  //   %v = insertelement <2 x float> %a, float %y, i32 1
  //   %e = extractelement <2 x float> %v, i32 1       =>   uses of %e read %y
  bool foldExtracts(Function& function) {
    SmallVector<ExtractElementInst*, 16> folded;
    for (BasicBlock* block : getReversePostOrder(function)) {
      for (Instruction& instruction : make_range(block->getFirstInsertionPt(), block->end())) {
        auto* extract = dyn_cast<ExtractElementInst>(&instruction);
        Value* lane = extract && !extract->use_empty() ? findLaneOfExtract(*extract) : nullptr;
        if (!lane) continue;
        extract->replaceAllUsesWith(lane);
        folded.push_back(extract);
      }
    }
    for (ExtractElementInst* extract : folded) extract->eraseFromParent();
    return !folded.empty();
  }

  Value* findLaneOfExtract(ExtractElementInst& extract) {
    uint64_t lane;
    if (!match(extract.getIndexOperand(), m_ConstantInt(lane)) || lane >= getLaneCount(extract.getVectorOperandType()))
      return nullptr;
    return findLane(extract.getVectorOperand(), lane);
  }

  // Runs last, when the values that come in over back edges have been split too. The entries of a block with several
  // edges to the phi's take the piece of its first; looking that up in the growing phi would cost a walk over it for
  // each of the thousands of entries that a large switch joins.
  void fillPhi(const SplitPhi& phi) {
    DenseMap<BasicBlock*, Value*> firstPieces;
    for (auto [value, block] : zip(phi.whole->incoming_values(), phi.whole->blocks())) {
      auto [first, isFirst] = firstPieces.try_emplace(block);
      if (isFirst) {
        builder_.SetInsertPoint(block->getTerminator());
        first->second = extractSubPiece(value, phi.piece);
      }
      phi.part->addIncoming(first->second, block);
    }
  }
};

struct Scalarizer : QuorPass<Scalarizer, FunctionPass> {
  StringRef getPassName() const override { return "Quor Scalarizer"; }

  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.setPreservesCFG();
    usage.addRequired<TargetPassConfig>();
  }

  bool runOnFunction(Function& function) override {
    return FunctionScalarizer(function, TargetGpu(*this).has(gpu::Feature::Family_vestrel)).run(function);
  }
};

}  // namespace

Pass* createQuorScalarizerPass() { return new Scalarizer; }

}  // namespace quor
