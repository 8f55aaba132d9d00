// The state of one translation from LIR to LLVM, and what its visitors share.
#include "compiler/shader/to_llvm/translator.h"

#include <algorithm>

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/Transforms/InstCombine/InstCombiner.h>

#include "compiler/program/combined_forms.h"
#include "compiler/shader/lir/dominance.h"
#include "cutils/golden_ratio_mixer.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor::to_llvm {

unsigned getAddressSpace(lir::Space space) {
  switch (space) {
    case lir::Space::Attribute: return AddressSpace::Attribute;
    case lir::Space::Varying: return AddressSpace::Varying;
    case lir::Space::Image: return AddressSpace::Texture;
    case lir::Space::Sampler: return AddressSpace::Sampler;
    case lir::Space::Generic:
    case lir::Space::Private: return AddressSpace::Private;
    case lir::Space::Shared: return AddressSpace::Local;
    case lir::Space::Global: return AddressSpace::Global;
    case lir::Space::Constant: return AddressSpace::Constant;
    default: return AddressSpace::Uniform;
  }
}

namespace {

// The lane counts of registers, in the order of their places in each family of the type table.
constexpr uint8_t kTableLanes[] = {1, 2, 3, 4, 6, 8, 12, 16};
constexpr unsigned kLanePlaceShift = 2;  // Below it, the lane width.
constexpr uint8_t kMaxTableLanes = 16;
constexpr uint8_t kNoLanePlace = UINT8_MAX;

// The place of each lane count in `kTableLanes`, so that a type's index is computed without a search.
constexpr auto kLanePlaces = [] {
  std::array<uint8_t, kMaxTableLanes + 1> places;
  places.fill(kNoLanePlace);
  for (uint8_t place = 0; place < std::size(kTableLanes); ++place) places[kTableLanes[place]] = place;
  return places;
}();

// The type table holds a family of kTypesPerFamily entries for each of these, in this order.
enum class TypeFamily : uint8_t { Bool, Int, Float };

constexpr TypeFamily getTypeFamily(lir::Kind kind) {
  switch (kind) {
    case lir::Kind::Bool: return TypeFamily::Bool;
    case lir::Kind::Float: return TypeFamily::Float;
    default: return TypeFamily::Int;
  }
}

// The shapes of register that the GPU has, as a set of places in `kTableLanes` for each kind and width.
struct TypeTableRow {
  lir::Kind kind;
  lir::Size size;
  std::initializer_list<uint8_t> lanes;
};

constexpr TypeTableRow kTypeTableRows[] = {
    {lir::Kind::Int, lir::Size::B8, {1, 2, 3, 4, 6, 8, 12, 16}},
    {lir::Kind::Int, lir::Size::B16, {1, 2, 3, 4, 6, 8, 16}},
    {lir::Kind::Int, lir::Size::B32, {1, 2, 3, 4}},
    {lir::Kind::Int, lir::Size::B64, {1, 2, 3, 4}},
    {lir::Kind::Float, lir::Size::B16, {1, 2, 3, 4, 6, 8, 16}},
    {lir::Kind::Float, lir::Size::B32, {1, 2, 3, 4, 8}},
    {lir::Kind::Float, lir::Size::B64, {1, 2, 3, 4}},
    {lir::Kind::Bool, lir::Size::B8, {1, 2, 3, 4, 6, 8, 12, 16}},
    {lir::Kind::Bool, lir::Size::B16, {1, 2, 3, 4, 6, 8}},
    {lir::Kind::Bool, lir::Size::B32, {1, 2, 3, 4}},
    {lir::Kind::Bool, lir::Size::B64, {1, 2, 3, 4}},
};

// A boolean has one bit whatever its width in registers.
Type* getElementType(IRBuilderBase& builder, cmpbep_type type) {
  switch (type.kind) {
    case lir::Kind::Bool: return builder.getInt1Ty();
    case lir::Kind::Float:
      if (type.size == lir::Size::B16) return builder.getHalfTy();
      return type.size == lir::Size::B64 ? builder.getDoubleTy() : builder.getFloatTy();
    default: return builder.getIntNTy(type.lane_bits());
  }
}

}  // namespace

std::optional<unsigned> getTypeIndex(cmpbep_type type) {
  if (type.is_none()) return kVoidTypeIndex;
  if (type.is_pointer() || type.lanes > kMaxTableLanes || kLanePlaces[type.lanes] == kNoLanePlace) return std::nullopt;
  unsigned index = to_underlying(getTypeFamily(type.kind)) * kTypesPerFamily |
                   kLanePlaces[type.lanes] << kLanePlaceShift | to_underlying(type.size);
  // Void has the place of the 16 doubles, which no register holds.
  if (index == kVoidTypeIndex) return std::nullopt;
  return index;
}

void lir2llvm_init_type_table(Translator& translator) {
  // LLVM makes each type once in a context, and it lives as long as the context: a table that this thread made in the
  // same context is taken as it is. The module of a translation is of a QuorContext, whose end changes the generation,
  // so a table is not taken for a context made later at the same address.
  struct KeptTable {
    const LLVMContext* context = nullptr;
    uint64_t generation = 0;
    std::array<Type*, kTypeTableSize> types{};
  };
  thread_local KeptTable kept;
  const LLVMContext& context = translator.builder.getContext();
  const uint64_t generation = QuorContext::generation();
  if (kept.context != &context || kept.generation != generation) {
    kept.types.fill(nullptr);
    kept.types[kVoidTypeIndex] = translator.builder.getVoidTy();
    for (const TypeTableRow& row : kTypeTableRows) {
      for (uint8_t lanes : row.lanes) {
        cmpbep_type type = cmpbep_type_make(row.kind, row.size, lanes);
        kept.types[*getTypeIndex(type)] = withLanes(getElementType(translator.builder, type), lanes);
      }
    }
    kept.context = &context;
    kept.generation = generation;
  }
  translator.type_table = kept.types;
}

Type* lir2llvm_translator::typeOf(cmpbep_type type) {
  if (type.is_pointer()) {
    if (type.space == lir::Space::Image || type.space == lir::Space::Sampler) return builder.getInt16Ty();
    unsigned space = getAddressSpace(type.space);
    return space < AddressSpace::Uniform ? static_cast<Type*>(builder.getInt8PtrTy(space)) : builder.getInt32Ty();
  }
  if (std::optional<unsigned> index = getTypeIndex(type); index && type_table[*index]) return type_table[*index];
  // A shape that no register of the GPU has.
  return withLanes(getElementType(builder, type), type.lanes);
}

namespace {

bool haveSameFlags(FastMathFlags a, FastMathFlags b) {
  using FlagTest = bool (FastMathFlags::*)() const;
  constexpr FlagTest kFlags[] = {&FastMathFlags::allowReassoc,    &FastMathFlags::noNaNs,
                                 &FastMathFlags::noInfs,          &FastMathFlags::noSignedZeros,
                                 &FastMathFlags::allowReciprocal, &FastMathFlags::allowContract,
                                 &FastMathFlags::approxFunc};
  return all_of(kFlags, [&](FlagTest flag) { return (a.*flag)() == (b.*flag)(); });
}

// Whether a call of `info` is a query, which gives the value of an earlier call of the same operands wherever that call
// runs first.
bool isQuery(const IntrinsicInfo& info) {
  return (info.effect == IntrinsicEffect::Pure || info.effect == IntrinsicEffect::Fixed) && !info.readsActiveLanes &&
         !info.convergent;
}

}  // namespace

CallInst* lir2llvm_translator::call(Id id, ArrayRef<Value*> operands, Type* resultType) {
  constexpr size_t kMaxQueryOperands = std::tuple_size_v<Query> - 2;
  const IntrinsicInfo& info = getIntrinsicInfo(id);
  BasicBlock* block = builder.GetInsertBlock();
  const bool takes =
      isQuery(info) && operands.size() <= kMaxQueryOperands && block && builder.GetInsertPoint() == block->end();
  // The name of the declaration is made and looked up once for the module, not at each call.
  const auto create = [&] {
    const SmallVector<Type*, 2> overloads = deduceOverloads(info, operands, resultType);
    Function*& callee = declarations[{to_underlying(id), overloads.size() > 0 ? overloads[0] : nullptr,
                                      overloads.size() > 1 ? overloads[1] : nullptr}];
    if (!callee) callee = declareIntrinsic(module, id, overloads);
    return callIntrinsic(builder, callee, operands);
  };
  if (!takes) return create();
  auto operandAt = [&](size_t index) { return index < operands.size() ? operands[index] : nullptr; };
  const Query key{to_underlying(id), resultType, operandAt(0), operandAt(1), operandAt(2), operandAt(3)};
  const FastMathFlags flags = builder.getFastMathFlags();
  const bool isOfConstants = info.effect == IntrinsicEffect::Pure &&
                             all_of(operands, [](Value* operand) { return isa<Constant, MetadataAsValue>(operand); });
  // Value numbering would keep the first call with the flags that both calls have.
  auto fits = [&](const Instruction& known) {
    return (isOfConstants || known.getParent() == block) &&
           (!isa<FPMathOperator>(known) || haveSameFlags(known.getFastMathFlags(), flags));
  };
  return cast<CallInst>(takeOrMake(queries, key, create, fits));
}

unsigned lir2llvm_translator::QueryInfo::getHashValue(const Query& key) {
  const auto& [id, type, first, second, third, fourth] = key;
  GoldenRatioMixer mixer(id);
  for (const void* word :
       {static_cast<const void*>(type), static_cast<const void*>(first), static_cast<const void*>(second),
        static_cast<const void*>(third), static_cast<const void*>(fourth)})
    mixer.mix(reinterpret_cast<uintptr_t>(word));
  return static_cast<unsigned>(mixer.value());
}

template <typename Table>
Value* lir2llvm_translator::takeOrMake(Table& table, const typename Table::key_type& key, function_ref<Value*()> make,
                                       function_ref<bool(const Instruction&)> fits) {
  BasicBlock* block = builder.GetInsertBlock();
  if (!block || builder.GetInsertPoint() != block->end()) return make();
  auto& [known, home] = table[key];
  const bool dominates =
      known && (known->getParent() == block || (home && lir_block && cmpbep_block_dominates(home, lir_block)));
  if (dominates && (!fits || fits(*known))) return known;
  Value* made = make();
  known = dyn_cast<Instruction>(made);
  home = lir_block;
  return made;
}

Value* lir2llvm_translator::lane(Value* vector, unsigned index) {
  return extractVectorLane(vector, index, [&](Value* source, unsigned lane) {
    return takeOrMake(extractions, std::pair(source, lane),
                      [&] { return builder.CreateExtractElement(source, getLaneIndex(builder, lane)); });
  });
}

Value* lir2llvm_translator::square(Value* x) {
  const FastMathFlags flags = builder.getFastMathFlags();
  return takeOrMake(
      squares, x, [&] { return builder.CreateFMul(x, x); },
      [&](const Instruction& known) { return haveSameFlags(known.getFastMathFlags(), flags); });
}

CallInst* lir2llvm_translator::callLlvm(Intrinsic::ID id, Type* overload, ArrayRef<Value*> operands) {
  Function*& declaration = llvmIntrinsics[{id, overload}];
  if (!declaration) declaration = Intrinsic::getDeclaration(&module, id, {overload});
  return builder.CreateCall(declaration, operands, ArrayRef<OperandBundleDef>{});
}

namespace {

// Whether the combiner reaches a truncation of `wide` unchanged: it would first narrow the computation of a value that
// only the truncation uses, and it rewrites the truncations of some operations whatever their uses.
bool keepsTruncationOf(const Value* wide) {
  if (isa<Argument, LoadInst>(wide)) return true;
  const auto* call = dyn_cast<CallInst>(wide);
  return call && call->getIntrinsicID() != Intrinsic::ctlz && call->getIntrinsicID() != Intrinsic::cttz;
}

// Operations on halves, two to a register, keep the LIR's order of operands: for them that order reaches the machine
// code, where the combiner's order would change it.
bool keepsLirOrder(const Type* type) { return type->getScalarType()->isHalfTy(); }

// A vector operation is split into operations on lanes before the combiner sees it, and a lane of an operand is then
// what the operand's own operation makes, of the same complexity, unless the operand moves lanes of other values or
// comes from outside the function: then its complexity is another value's, or an extraction's.
bool movesLanes(const Value* value) {
  return value->getType()->isVectorTy() && isa<ShuffleVectorInst, InsertElementInst, Argument>(value);
}

}  // namespace

Value* lir2llvm_translator::zeroExtend(Value* value, Type* type) {
  return takeOrMake(extensions, std::pair(value, type), [&] { return makeZeroExtension(value, type); });
}

// zext(trunc(x)) becomes x & mask, or x itself where the bits that the mask clears are known to be zero. The combiner
// leaves a pair of vector casts as it is.
Value* lir2llvm_translator::makeZeroExtension(Value* value, Type* type) {
  auto* truncation = dyn_cast<TruncInst>(value);
  Value* wide = truncation ? truncation->getOperand(0) : nullptr;
  if (!wide || wide->getType() != type || type->isVectorTy() || !keepsTruncationOf(wide))
    return builder.CreateZExt(value, type);
  foldedAway.insert(truncation);
  const unsigned bits = type->getScalarSizeInBits();
  const unsigned kept = value->getType()->getScalarSizeInBits();
  if (MaskedValueIsZero(wide, APInt::getHighBitsSet(bits, bits - kept), module.getDataLayout())) return wide;
  return builder.CreateAnd(wide, ConstantInt::get(type, APInt::getLowBitsSet(bits, kept)));
}

// (-x) + y becomes y - x, and y + (-x) likewise, where the combiner would make the difference at once; a sum of
// halves, whose order of operands is kept, stays a sum.
Value* lir2llvm_translator::addFloats(Value* x, Value* y) {
  const std::optional<CombinedDifference> difference =
      keepsLirOrder(x->getType()) ? std::nullopt : findCombinedDifference(x, y, builder.getFastMathFlags());
  if (!difference) return commutative(Instruction::FAdd, x, y);
  foldedAway.insert(difference->negation);
  return builder.CreateFSub(difference->minuend, difference->subtrahend);
}

Value* lir2llvm_translator::addIntegers(Value* x, Value* y) {
  // Value numbering finds a sum equal to that of the addends swapped.
  const auto key = x < y ? std::pair(x, y) : std::pair(y, x);
  BasicBlock* block = builder.GetInsertBlock();
  return takeOrMake(
      sums, key, [&] { return builder.CreateAdd(x, y); },
      [&](const Instruction& known) { return known.getParent() == block; });
}

Value* lir2llvm_translator::commutative(Instruction::BinaryOps opcode, Value* x, Value* y) {
  if (!keepsLirOrder(x->getType()) && !movesLanes(x) && !movesLanes(y) &&
      InstCombiner::getComplexity(x) < InstCombiner::getComplexity(y))
    std::swap(x, y);
  return builder.CreateBinOp(opcode, x, y);
}

void lir2llvm_translator::eraseFoldedAway() {
  for (Instruction* instruction : foldedAway) {
    if (instruction->use_empty()) instruction->eraseFromParent();
  }
  foldedAway.clear();
}

void lir2llvm_translator::setValue(Node* node, Value* value) {
  if (node->number >= values.size()) values.resize(node->number + 1);
  values[node->number] = value;
  valued.push_back(node->number);
}

void lir2llvm_translator::clearValues() {
  for (uint32_t number : valued) values[number] = nullptr;
  valued.clear();
  values.resize(std::max<size_t>(values.size(), context.module->node_counter + 1));
}

Value* lir2llvm_translator::operand(Node* node, unsigned index) {
  Node* source = cmpbep_node_get_operand(node, index);
  if (Value* value = valueOf(source)) return value;
  return fail(source, "it is used before it is computed");
}

Value* lir2llvm_translator::conform(Value* value, Type* type) {
  if (value->getType() == type || type->isVoidTy()) return value;
  if (type->isPointerTy()) {
    return value->getType()->isPointerTy() ? builder.CreatePointerBitCastOrAddrSpaceCast(value, type)
                                           : builder.CreateIntToPtr(value, type);
  }
  unsigned lanes = getLaneCount(type);
  value = value->getType()->isVectorTy() || lanes == 1 ? extractLanes(builder, value, 0, lanes)
                                                       : builder.CreateVectorSplat(lanes, value);
  Type* from = value->getType();
  if (from == type) return value;
  if (from->isPointerTy()) return builder.CreatePtrToInt(value, type);
  if (type->isIntOrIntVectorTy(1)) return builder.CreateIsNotNull(value);
  if (from->isFPOrFPVectorTy() && type->isFPOrFPVectorTy()) return builder.CreateFPCast(value, type);
  if (from->isIntOrIntVectorTy() && type->isIntOrIntVectorTy()) {
    const bool isSigned = from->isIntOrIntVectorTy(1);
    if (!isSigned && from->getScalarSizeInBits() < type->getScalarSizeInBits()) return zeroExtend(value, type);
    return builder.CreateIntCast(value, type, isSigned);
  }
  return builder.CreateBitCast(value, type);
}

Constant* lir2llvm_translator::floatConstant(Type* type, uint64_t bits) {
  Constant*& known = floatConstants[{type, bits}];
  if (!known) {
    const unsigned width = type->getPrimitiveSizeInBits();
    known = ConstantFP::get(type->getContext(), APFloat(type->getFltSemantics(), APInt(width, bits)));
  }
  return known;
}

Value* lir2llvm_translator::fail(Node* node, const Twine& why) {
  if (error.empty()) error = ("Cannot translate '" + StringRef(lir::info(node->op).name) + "': " + why).str();
  return UndefValue::get(node->type.is_none() ? builder.getInt32Ty() : typeOf(node));
}

}  // namespace quor::to_llvm
