// A register holds 32 bits, and the arithmetic units work on one register at a time:
//
//   %s = fadd <3 x half> %a, %b    =>    %s.01 = fadd <2 x half> %a.01, %b.01
//                                        %s.2  = fadd half %a.2, %b.2
//
// Doing this on the IR gives every word a PHI of its own, so that no run of registers has to stay together across
// blocks, and spares the type legaliser the vectors of three booleans, for which it has no simple type.

#include "compiler/target/ir/word_splitting.h"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/VectorUtils.h>
#include <llvm/Transforms/Utils/Local.h>

#include "compiler/target/selection/patterns.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned LanesInPair = 2;

// Where a lane of a vector comes from: a scalar, or a lane of a vector that is not assembled from others.
struct LaneSource {
  Value* Source;
  // Left at WholeValue, Source is the scalar itself; otherwise this is the lane to extract from
  // Source.
  int Lane = WholeValue;

  static constexpr int WholeValue = -1;
};

unsigned laneCount(const Value* V) { return cast<FixedVectorType>(V->getType())->getNumElements(); }

// An index too large for unsigned saturates to UINT_MAX instead of wrapping, so it cannot pass for
// a small, valid lane.
std::optional<unsigned> constantIndex(const Value* Index) {
  const auto* Known = dyn_cast<ConstantInt>(Index);
  return Known ? std::optional<unsigned>(Known->getLimitedValue(UINT_MAX)) : std::nullopt;
}

// Walks back through shuffles, insertions and extractions with constant indices until it meets a
// scalar or a vector it cannot see through. The element type stays the same on the way but the
// lane count may not, so the range is tested again at each step, and a lane past the end yields
// undef.
LaneSource traceLane(Value* Vector, unsigned Lane) {
  LaneSource Undefined{UndefValue::get(Vector->getType()->getScalarType())};
  while (Lane < laneCount(Vector)) {
    // A constant expression may have no element to give; it then falls through and is returned as
    // an opaque vector.
    if (auto* Known = dyn_cast<Constant>(Vector); Known && Known->getAggregateElement(Lane))
      return {Known->getAggregateElement(Lane)};

    if (auto* Shuffle = dyn_cast<ShuffleVectorInst>(Vector)) {
      if (Shuffle->getMaskValue(Lane) < 0) return Undefined;
      // Mask values number the lanes of both operands in a row: with operands of four lanes, 5
      // picks operand 5 / 4 = 1, lane 5 % 4 = 1.
      unsigned Picked = Shuffle->getMaskValue(Lane);
      unsigned Width = laneCount(Shuffle->getOperand(0));
      Vector = Shuffle->getOperand(Picked / Width);
      Lane = Picked % Width;
      continue;
    }

    auto* Insert = dyn_cast<InsertElementInst>(Vector);
    std::optional<unsigned> Inserted = Insert ? constantIndex(Insert->getOperand(2)) : std::nullopt;
    // An insertion at a variable index may have written this very lane, so the search has to stop
    // at its result.
    if (!Inserted) return {Vector, int(Lane)};
    if (*Inserted != Lane) {
      Vector = Insert->getOperand(0);
      continue;
    }

    // The inserted scalar may itself be a lane of another vector. Following it is what leads from
    // a vector joined by writePiece back to the word behind it.
    auto* Extract = dyn_cast<ExtractElementInst>(Insert->getOperand(1));
    std::optional<unsigned> Extracted = Extract ? constantIndex(Extract->getIndexOperand()) : std::nullopt;
    if (!Extracted) return {Insert->getOperand(1)};
    Vector = Extract->getVectorOperand();
    Lane = *Extracted;
  }
  return Undefined;
}

Value* readLane(IRBuilder<>& Builder, LaneSource From) {
  return From.Lane == LaneSource::WholeValue ? From.Source : Builder.CreateExtractElement(From.Source, From.Lane);
}

// The lanes of a vector that one operation handles.
struct Piece {
  unsigned First;
  bool IsPair;

  Type* typeIn(Type* Whole) const {
    return IsPair ? FixedVectorType::get(Whole->getScalarType(), LanesInPair) : Whole->getScalarType();
  }
};

// Five lanes in pairs give pairs at 0 and 2 and a single lane at 4; without pairs, each lane is a
// piece. The step reads the piece that the body has just added, so the list is not empty there.
SmallVector<Piece, 4> piecesOf(const Value* Vector, bool InPairs) {
  SmallVector<Piece, 4> Pieces;
  for (unsigned Lane = 0, Count = laneCount(Vector); Lane < Count; Lane += Pieces.back().IsPair ? LanesInPair : 1)
    Pieces.push_back({Lane, InPairs && Lane + 1 < Count});
  return Pieces;
}

// A scalar operand serves every piece.
Value* readPiece(IRBuilder<>& Builder, Value* Whole, Piece Part) {
  // Examples are the i1 condition of a select between vectors, or the scalar base of a vector of
  // addresses.
  if (!Whole->getType()->isVectorTy()) return Whole;
  LaneSource Low = traceLane(Whole, Part.First);
  if (!Part.IsPair) return readLane(Builder, Low);

  LaneSource High = traceLane(Whole, Part.First + 1);
  Type* PairType = Part.typeIn(Whole->getType());
  // Both lanes lie in order in one vector of exactly this type, so it is used as it is. This is
  // the usual case for an operand that was split before; anything else is assembled from two
  // lanes.
  if (Low.Source == High.Source && Low.Source->getType() == PairType && Low.Lane == 0 && High.Lane == 1)
    return Low.Source;
  Value* Pair = Builder.CreateInsertElement(UndefValue::get(PairType), readLane(Builder, Low), uint64_t{0});
  return Builder.CreateInsertElement(Pair, readLane(Builder, High), 1);
}

// Takes a pair apart into single insertions, the form that traceLane can follow. The joined vector
// is dead once all its readers have found their pieces.
Value* writePiece(IRBuilder<>& Builder, Value* Whole, Piece Part, Value* Word) {
  if (!Part.IsPair) return Builder.CreateInsertElement(Whole, Word, Part.First);
  for (unsigned Lane = 0; Lane < LanesInPair; ++Lane)
    Whole = Builder.CreateInsertElement(Whole, Builder.CreateExtractElement(Word, Lane), Part.First + Lane);
  return Whole;
}

bool isLaneWiseIntrinsic(const CallInst& Call) {
  Intr Which = quor::getVestrelIntrinsic(&Call);
  return Which != Intr::None && quor::getIntrinsicInfo(Which).effect == quor::IntrinsicEffect::Lanewise;
}

// Expects a lane-wise intrinsic whose vectors have 16-bit lanes, as worksOnPairs makes sure; only
// then do the two pair types describe the call. The intrinsics named here and the convergent ones
// count as having a pair form without a look at the patterns.
bool hasPairForm(const CallInst& Call) {
  Intr Which = quor::getVestrelIntrinsic(&Call);
  auto PairOf = [](const Value* V) { return V->getType()->isFPOrFPVectorTy() ? MVT::v2f16 : MVT::v2i16; };
  return quor::getIntrinsicInfo(Which).convergent || Which == Intr::Abs || Which == Intr::BitSelect ||
         isSelectable(Which, PairOf(&Call), PairOf(Call.getArgOperand(0)));
}

bool isLaneWise(const Instruction& I) {
  if (!I.getType()->isVectorTy()) return false;
  // A cast from <2 x i32> to <4 x i16> spreads each lane over two others, so only casts that keep
  // the lane count qualify.
  if (isa<BitCastInst>(I))
    return I.getOperand(0)->getType()->isVectorTy() && laneCount(I.getOperand(0)) == laneCount(&I);
  if (const auto* Call = dyn_cast<CallInst>(&I))
    return isTriviallyVectorizable(Call->getIntrinsicID()) || isLaneWiseIntrinsic(*Call);
  return isa<BinaryOperator, UnaryOperator, CmpInst, SelectInst, CastInst, FreezeInst, PHINode, GetElementPtrInst>(I);
}

// Result and vector operands must all have 16-bit lanes. A comparison of <4 x half> yields <4 x
// i1> and is therefore split into four scalar ones. Scalar operands do not matter, since readPiece
// passes them on whole.
bool worksOnPairs(const Instruction& I) {
  auto HasOtherLanes = [](const Value* V) {
    return V->getType()->isVectorTy() && V->getType()->getScalarSizeInBits() != 16;
  };
  if (HasOtherLanes(&I) || any_of(I.operand_values(), HasOtherLanes) || I.isIntDivRem()) return false;
  const auto* Call = dyn_cast<CallInst>(&I);
  return !Call || !isLaneWiseIntrinsic(*Call) || hasPairForm(*Call);
}

// An overloaded intrinsic has a declaration for each set of types. Matching the narrowed signature
// against the intrinsic's type table recovers the overloads: for a pair of an fma on <3 x half>
// that is <2 x half> alone.
Function* declareForPiece(CallInst& Call, Type* Result, ArrayRef<Value*> Arguments) {
  SmallVector<Type*, 4> Parameters;
  for (Value* Argument : Arguments) Parameters.push_back(Argument->getType());
  FunctionType* Signature = FunctionType::get(Result, Parameters, /*isVarArg=*/false);

  Intrinsic::ID ID = Call.getIntrinsicID();
  SmallVector<Intrinsic::IITDescriptor, 8> Table;
  Intrinsic::getIntrinsicInfoTableEntries(ID, Table);
  ArrayRef<Intrinsic::IITDescriptor> Remaining = Table;
  SmallVector<Type*, 2> Overloads;
  Intrinsic::matchIntrinsicSignature(Signature, Remaining, Overloads);
  return Intrinsic::getDeclaration(Call.getModule(), ID, Overloads);
}

Value* buildPiece(IRBuilder<>& Builder, Instruction& I, Piece Part) {
  auto* Call = dyn_cast<CallInst>(&I);
  SmallVector<Value*, 4> Operands;
  // The operands of a call include the callee, which must not be read as a piece, hence args().
  for (Value* Operand : Call ? Call->args() : I.operands()) Operands.push_back(readPiece(Builder, Operand, Part));

  Type* Result = Part.typeIn(I.getType());
  if (Call) {
    CallInst* Narrow = isLaneWiseIntrinsic(*Call)
                           ? quor::createIntrinsic(Builder, quor::getVestrelIntrinsic(Call), Operands, Result)
                           : Builder.CreateCall(declareForPiece(*Call, Result, Operands), Operands);
    Narrow->copyIRFlags(Call);
    return Narrow;
  }
  // The clone keeps what is not an operand, such as a comparison's predicate or the fast-math
  // flags; only its type and operands have to be narrowed.
  Instruction* Narrow = I.clone();
  Narrow->mutateType(Result);
  for (auto Operand : enumerate(Operands)) Narrow->setOperand(Operand.index(), Operand.value());
  return Builder.Insert(Narrow);
}

class WordSplitter {
 public:
  bool run(Function& F) {
    // Operands come before their users, PHIs aside, so that a user finds the pieces behind its operands.
    for (BasicBlock* Block : ReversePostOrderTraversal<Function*>(&F)) {
      for (Instruction& I : make_early_inc_range(*Block)) visit(I);
    }
    // Only now have the values that arrive over back edges been split as well, so their pieces can
    // be found. All pieces must be read before the next loop, which overwrites the incoming values
    // that the pieces of one PHI share.
    for (const SplitPhi& Phi : Phis) addIncomingPieces(Phi);
    for (const SplitPhi& Phi : Phis) retireOperands(*Phi.Whole);

    // The deletion empties the list, so this is read first. Nothing is erased before it, which
    // keeps the PHI pointers in Phis valid until then.
    bool Changed = !Replaced.empty();
    RecursivelyDeleteTriviallyDeadInstructionsPermissive(Replaced);
    return Changed;
  }

 private:
  struct SplitPhi {
    PHINode* Whole;
    PHINode* Narrow;
    Piece Part;
  };

  void visit(Instruction& I) {
    if (auto* Extract = dyn_cast<ExtractElementInst>(&I)) return forwardLane(*Extract);
    if (!isLaneWise(I)) return;
    SmallVector<Piece, 4> Pieces = piecesOf(&I, worksOnPairs(I));
    // A vector of two 16-bit lanes already fits one register. This also leaves alone any pair
    // operation made here.
    if (Pieces.size() == 1 && Pieces.front().IsPair) return;

    auto* Phi = dyn_cast<PHINode>(&I);
    // The insertions that join the pieces of a PHI must come after all PHIs of the block.
    IRBuilder<> Builder(Phi ? I.getParent()->getFirstNonPHI() : &I);
    Value* Joined = UndefValue::get(I.getType());
    for (Piece Part : Pieces)
      Joined = writePiece(Builder, Joined, Part, Phi ? createPhi(*Phi, Part) : buildPiece(Builder, I, Part));
    replace(I, Joined);
    // Listed too, as it is often dead in the end; it stays if something still reads the whole
    // vector, such as an extraction at a variable index.
    Replaced.push_back(Joined);
  }

  void forwardLane(ExtractElementInst& Extract) {
    std::optional<unsigned> Lane = constantIndex(Extract.getIndexOperand());
    if (!Lane) return;
    LaneSource From = traceLane(Extract.getVectorOperand(), *Lane);
    // Nothing was traced, and a replacement would only be the same extraction again.
    if (From.Source == Extract.getVectorOperand()) return;
    IRBuilder<> Builder(&Extract);
    replace(Extract, readLane(Builder, From));
  }

  // The new PHI has no incoming values until addIncomingPieces runs after the walk.
  PHINode* createPhi(PHINode& Whole, Piece Part) {
    PHINode* Narrow = PHINode::Create(Part.typeIn(Whole.getType()), Whole.getNumIncomingValues(), "", &Whole);
    Phis.push_back({&Whole, Narrow, Part});
    return Narrow;
  }

  static void addIncomingPieces(const SplitPhi& Phi) {
    for (BasicBlock* From : Phi.Whole->blocks()) {
      // A predecessor that is listed twice must bring the same value both times.
      int Known = Phi.Narrow->getBasicBlockIndex(From);
      // A piece that has to be assembled is built at the end of the predecessor, where the
      // incoming value is available.
      IRBuilder<> Builder(From->getTerminator());
      Phi.Narrow->addIncoming(Known >= 0 ? Phi.Narrow->getIncomingValue(Known)
                                         : readPiece(Builder, Phi.Whole->getIncomingValueForBlock(From), Phi.Part),
                              From);
    }
  }

  // Releases the joined vectors that the old PHI still holds, so that the cleanup finds them
  // without readers. A PHI of several pieces comes here once for each; after the first time its
  // operands are undef and nothing more is listed.
  void retireOperands(PHINode& Whole) {
    for (Use& Incoming : Whole.incoming_values()) {
      if (isa<Instruction>(Incoming)) Replaced.push_back(Incoming.get());
      Incoming.set(UndefValue::get(Whole.getType()));
    }
  }

  void replace(Instruction& I, Value* With) {
    I.replaceAllUsesWith(With);
    // Must follow the replacement: a WeakTrackingVH moves along with replaceAllUsesWith, and one
    // taken earlier would point at the new value instead of the dead instruction.
    Replaced.push_back(&I);
  }

  SmallVector<SplitPhi, 16> Phis;
  SmallVector<WeakTrackingVH, 32> Replaced;
};

}  // namespace

bool splitIntoWords(Function& F) { return WordSplitter().run(F); }

}  // namespace llvm::Vestrel
