/*
 * Recognises and rewrites small patterns of LLVM IR: constant offsets on intrinsic calls, alias
 * metadata, lanes of vectors, and operations that the lanes of a warp must run in turn. The
 * functions keep no state of their own and work on the IR that the caller hands in. The vector
 * helpers build on one another: a one-lane request to extractLanes goes to extractVectorLane,
 * which first asks findInsertedLane for a scalar that already exists. The slot mark's writer and
 * reader agree through the name of an alias domain.
 */
#include "compiler/program/ir_utilities.h"

#include <llvm/Analysis/VectorUtils.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/PatternMatch.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

StringRef getOmitDomainName(bool forSlot7) { return forSlot7 ? "OmitDepSlot7" : "OmitDepSlot6"; }

Value* createLaneTest(IRBuilder<>& builder, Value* laneId, unsigned lane, bool masked) {
  // Keeps the lane's place in its quad. The other bits are 0 in any lane number; they differ from lane to lane so that
  // the tests are not merged again.
  constexpr uint32_t kQuadMask = 0x14003;
  // When masked, `lane` must be below 4, as the mask keeps two low bits of the number. Lane 2
  // compares `laneId & 0x14203` with 2, which lanes 2, 6 and 10 all pass.
  constexpr uint32_t kMaskStep = 0x100;
  Value* key = masked ? builder.CreateAnd(laneId, kQuadMask + kMaskStep * lane) : laneId;
  return builder.CreateICmpEQ(key, builder.getInt32(lane));
}

}  // namespace

// Peels from the outside in: the widening from 16 bits, then the addition, then the truncation. So
// `and (add (call), 12), 0xFFFF` gives the call and 12. The offset is filled in even where no call
// is found, so test the result first.
IntrinsicOffset matchIntrinsicOffset(const Value* value, ArrayRef<VestrelIntrinsic> ids) {
  constexpr uint64_t kHandleMask = 0xFFFF;
  const Value* inner;
  if (match(value, m_And(m_Value(inner), m_SpecificInt(kHandleMask))) || match(value, m_ZExt(m_Value(inner))))
    value = inner;
  uint64_t offset = 0;
  if (match(value, m_Add(m_Value(inner), m_ConstantInt(offset)))) value = inner;
  if (match(value, m_Trunc(m_Value(inner)))) value = inner;
  return {asIntrinsicCall(value, ids), static_cast<uint32_t>(offset)};
}

// The alias metadata of `destination` is overwritten, and cleared where `source` has none, but an
// invariant-load mark that it already has stays.
void copyAliasMetadata(Instruction& destination, const Instruction& source) {
  destination.setAAMetadata(source.getAAMetadata());
  if (MDNode* mark = source.getMetadata(LLVMContext::MD_invariant_load)) {
    destination.setMetadata(LLVMContext::MD_invariant_load, mark);
  }
}

// The offset is part of the base type node, so attributes at different offsets get unrelated base
// types, and type-based analysis can tell them apart.
MDNode* getAttributeAccessTag(LLVMContext& context, uint64_t offset, bool constant) {
  MDBuilder builder(context);
  MDNode* attribute = builder.createTBAANode("attr", builder.createTBAARoot("TBAA Attributes"));
  MDNode* base = builder.createTBAAStructTypeNode("attraccess", {{attribute, offset}});
  return builder.createTBAAStructTagNode(base, attribute, offset, constant);
}

void markOmitDependencySlot(Instruction& access, bool forSlot7) {
  MDBuilder builder(access.getContext());
  // The scope is new at each call, while the domain is uniqued by its name; that is why the reader
  // compares domain names and not scopes.
  MDNode* scope = builder.createAnonymousAliasScope(builder.createAliasScopeDomain(getOmitDomainName(forSlot7)));
  access.setMetadata(LLVMContext::MD_alias_scope, MDNode::concatenate(access.getMetadata(LLVMContext::MD_alias_scope),
                                                                      MDNode::get(access.getContext(), scope)));
}

bool hasOmitDependencySlotMark(const MDNode* scopes, bool forSlot7) {
  return scopes && any_of(scopes->operands(), [&](const MDOperand& scope) {
           const MDNode* domain = AliasScopeNode(cast<MDNode>(scope)).getDomain();
           // An anonymous domain has itself as operand 0 instead of a string, hence the dyn_cast.
           auto* name = domain ? dyn_cast<MDString>(domain->getOperand(0)) : nullptr;
           return name && name->getString() == getOmitDomainName(forSlot7);
         });
}

float toSingleFloat(APFloat value) {
  bool losesInfo;
  value.convert(APFloat::IEEEsingle(), APFloat::rmNearestTiesToEven, &losesInfo);
  return value.convertToFloat();
}

SmallBitVector markDemandedElements(const Value& vector) {
  int count = getLaneCount(vector.getType());
  SmallBitVector demanded(count);
  for (const Use& use : vector.uses()) {
    uint64_t lane;
    if (match(use.getUser(), m_ExtractElt(m_Value(), m_ConstantInt(lane)))) {
      if (lane < demanded.size()) demanded.set(lane);
    } else if (auto* shuffle = dyn_cast<ShuffleVectorInst>(use.getUser())) {
      // A shuffle numbers the lanes of its second operand after those of the first. For a 4-lane
      // vector as operand 1, `first` is 4 and mask entry 6 demands lane 2. Undefined entries are
      // -1 and demand nothing.
      int first = use.getOperandNo() * count;
      for (int source : shuffle->getShuffleMask()) {
        if (source >= first && source < first + count) demanded.set(source - first);
      }
    } else {
      // Any other user, an extract at a variable index included, may read the whole vector.
      return demanded.set();
    }
  }
  return demanded;
}

Value* findInsertedLane(Value* vector, unsigned lane) { return findScalarElement(vector, lane); }

Value* extractVectorLane(IRBuilderBase& builder, Value* vector, unsigned lane) {
  if (!vector->getType()->isVectorTy()) return vector;
  Value* base;
  uint64_t insertedLane;
  if (Value* scalar = findInsertedLane(vector, lane)) return scalar;
  if (auto* shuffle = dyn_cast<ShuffleVectorInst>(vector)) {
    // An undefined mask entry does not get here, since findInsertedLane has already answered it.
    // With 4-lane operands, entry 6 is lane 2 of operand 1.
    unsigned source = shuffle->getMaskValue(lane);
    unsigned count = getLaneCount(shuffle->getOperand(0)->getType());
    return extractVectorLane(builder, shuffle->getOperand(source / count), source % count);
  }
  // An insertion into `lane` itself was found above, so this one fills another lane and can be
  // passed over. One at a variable index does not match.
  if (match(vector, m_InsertElt(m_Value(base), m_Value(), m_ConstantInt(insertedLane)))) {
    return extractVectorLane(builder, base, lane);
  }
  return builder.CreateExtractElement(vector, builder.getInt32(lane));
}

Value* buildVector(IRBuilderBase& builder, ArrayRef<Value*> lanes, const Twine& name) {
  // `lanes` must not be empty.
  if (lanes.size() == 1) return lanes.front();
  Value* vector = UndefValue::get(withLanes(lanes.front()->getType(), lanes.size()));
  for (unsigned lane = 0; lane < lanes.size(); ++lane) {
    vector = builder.CreateInsertElement(vector, lanes[lane], builder.getInt32(lane), name);
  }
  return vector;
}

Value* extractLanes(IRBuilderBase& builder, Value* vector, unsigned first, unsigned count) {
  unsigned available = getLaneCount(vector->getType());
  if (count == 1) return extractVectorLane(builder, vector, first);
  if (first == 0 && count == available) return vector;
  if (!vector->getType()->isVectorTy()) {
    return builder.CreateInsertElement(UndefValue::get(withLanes(vector->getType(), count)), vector,
                                       builder.getInt32(0));
  }
  // `first` must not exceed `available`, or the subtraction wraps. Taking 4 lanes from lane 2 of a
  // 4-lane vector gives the mask 2, 3, undefined, undefined.
  unsigned defined = std::min(count, available - first);
  return builder.CreateShuffleVector(vector, UndefValue::get(vector->getType()),
                                     createSequentialMask(first, defined, count - defined));
}

void serialiseOverLanes(Instruction& instruction, unsigned lanes, bool masked, DominatorTree* dominators) {
  constexpr unsigned kRegisterBits = 32;
  IRBuilder<> builder(&instruction);
  Value* laneId = createIntrinsic(builder, VestrelIntrinsic::LaneId);

  // A compare-exchange yields a struct, so the phis carry the extracted field, and it is the
  // extract's uses that are replaced.
  auto* field = isa<AtomicCmpXchgInst>(instruction) && !instruction.use_empty()
                    ? cast<ExtractValueInst>(instruction.user_back())
                    : nullptr;
  Instruction& result = field ? *field : instruction;
  Type* type = result.getType();
  bool isSplit = type->isVectorTy() && type->getPrimitiveSizeInBits() > kRegisterBits;
  SmallVector<Value*, 4> merged;
  if (!result.use_empty()) {
    // Zero is what a thread gets if it passes none of the tests.
    merged.assign(isSplit ? getLaneCount(type) : 1, Constant::getNullValue(isSplit ? type->getScalarType() : type));
  }

  for (unsigned lane = 0; lane < lanes; ++lane) {
    builder.SetInsertPoint(&instruction);
    // Taken before the split, which moves `instruction` into the tail block; the next lane's test
    // then goes there too.
    BasicBlock* skipping = instruction.getParent();
    Instruction* guarded = SplitBlockAndInsertIfThen(createLaneTest(builder, laneId, lane, masked), &instruction,
                                                     /*Unreachable=*/false, /*BranchWeights=*/nullptr, dominators);
    builder.SetInsertPoint(guarded);
    Value* copy = builder.Insert(instruction.clone());
    if (field) copy = builder.CreateExtractValue(copy, field->getIndices());
    for (unsigned element = 0; element < merged.size(); ++element) {
      PHINode* phi = PHINode::Create(merged[element]->getType(), 2, "", &instruction);
      phi->addIncoming(isSplit ? builder.CreateExtractElement(copy, element, ".elt") : copy, guarded->getParent());
      // A skipped lane passes on what was merged so far: with four lanes, lane 1's result enters
      // at its own phi and goes through those of lanes 2 and 3 unchanged.
      phi->addIncoming(merged[element], skipping);
      merged[element] = phi;
    }
  }

  builder.SetInsertPoint(&instruction);
  if (!merged.empty()) result.replaceAllUsesWith(buildVector(builder, merged, "assemble"));
  // The extract uses `instruction`, so it has to go first.
  if (field) field->eraseFromParent();
  instruction.eraseFromParent();
}

}  // namespace quor
