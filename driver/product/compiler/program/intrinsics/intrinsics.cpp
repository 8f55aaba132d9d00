// The GPU's intrinsics from the table that is generated from intrinsics.txt: their signatures, mangled names and
// attributes, the declarations that stand for them in a module, and the overloads that a call's operands imply.

#include "compiler/program/intrinsics.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PatternMatch.h>
#include <llvm/Support/Endian.h>

#include <array>
#include <charconv>
#include <limits>

#include "compiler/program/address_spaces.h"
#include "compiler/program/payload.h"
#include "cutils/assert.h"
#include "cutils/bits.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using TypeCode = IntrinsicInfo::TypeCode;

constexpr IntrinsicInfo kIntrinsics[] = {
#include "compiler/program/intrinsic_table.inc"
};

constexpr StringLiteral kNamePrefix = "llvm.vestrel.";
constexpr unsigned kFirstNumber = to_underlying(std::begin(kIntrinsics)->id);
constexpr unsigned kNumberCount = to_underlying(std::rbegin(kIntrinsics)->id) - kFirstNumber + 1;

constexpr unsigned countDigits(unsigned number) {
  unsigned digits = 1;
  for (; number >= 10; number /= 10) ++digits;
  return digits;
}
// Every number has four digits, which a name gives as one word of characters.
static_assert(countDigits(kFirstNumber) == 4 && countDigits(kFirstNumber + kNumberCount - 1) == 4);
constexpr size_t kNumberDigits = 4;

// The bytes of a word of characters, each `byte` times one.
constexpr uint32_t everyByte(uint8_t byte) { return 0x01010101u * byte; }
constexpr uint32_t kHighNibbles = everyByte(0xF0);
constexpr uint32_t kDigitNibble = everyByte('0');
constexpr uint32_t kDigitToNibbleOverflow = everyByte(0x10 - 10);  // Carries a character past '9' out of its nibble.
constexpr uint32_t kOddBytes = 0x00FF00FF;
constexpr uint32_t kLowByte = 0xFF;
constexpr uint32_t kDecimal = 10;
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kBitsPerPair = 16;

// What readFourDigits gives for characters that are not all digits: no intrinsic has that number.
constexpr unsigned kNotDigits = std::numeric_limits<unsigned>::max();

// The number that four characters of `text` write, or kNotDigits: all four at once, as a word whose first byte is
// the first character.
unsigned readFourDigits(const char* text) {
  const uint32_t word = support::endian::read32le(text);
  if ((word & kHighNibbles) != kDigitNibble || ((word + kDigitToNibbleOverflow) & kHighNibbles) != kDigitNibble)
    return kNotDigits;
  const uint32_t digits = word - kDigitNibble;
  // Each pair of digits as one number in the lower byte of its half, the first pair in the lower half.
  const uint32_t pairs = (digits * kDecimal + (digits >> kBitsPerByte)) & kOddBytes;
  return (pairs & kLowByte) * kDecimal * kDecimal + (pairs >> kBitsPerPair);
}

constexpr auto kInfoByNumber = [] {
  std::array<const IntrinsicInfo*, kNumberCount> infos{};
  for (const IntrinsicInfo& info : kIntrinsics) infos[to_underlying(info.id) - kFirstNumber] = &info;
  return infos;
}();

Type* resolveType(TypeCode code, ArrayRef<Type*> overloads, LLVMContext& context) {
  switch (code) {
    case TypeCode::None: return Type::getVoidTy(context);
    case TypeCode::T: return overloads[0];
    case TypeCode::U: return overloads[1];
    case TypeCode::I1: return Type::getInt1Ty(context);
    case TypeCode::I8: return Type::getInt8Ty(context);
    case TypeCode::I32: return Type::getInt32Ty(context);
    case TypeCode::I64: return Type::getInt64Ty(context);
    case TypeCode::F32: return Type::getFloatTy(context);
    case TypeCode::V4i8: return FixedVectorType::get(Type::getInt8Ty(context), 4);
    case TypeCode::V2i16: return FixedVectorType::get(Type::getInt16Ty(context), 2);
    case TypeCode::V3i32: return FixedVectorType::get(Type::getInt32Ty(context), 3);
    case TypeCode::V4i32: return FixedVectorType::get(Type::getInt32Ty(context), 4);
    case TypeCode::V4f16: return FixedVectorType::get(Type::getHalfTy(context), 4);
    case TypeCode::V3f32: return FixedVectorType::get(Type::getFloatTy(context), 3);
    case TypeCode::V4f32: return FixedVectorType::get(Type::getFloatTy(context), 4);
    case TypeCode::Ptr1: return Type::getInt8PtrTy(context, AddressSpace::Global);
    case TypeCode::Md: return Type::getMetadataTy(context);
  }
  QUOR_UNREACHABLE("unknown type code");
}

FunctionType* getSignature(const IntrinsicInfo& info, ArrayRef<Type*> overloads, LLVMContext& context) {
  Type* result = resolveType(info.results[0], overloads, context);
  if (info.results[1] != TypeCode::None)
    result = StructType::get(result, resolveType(info.results[1], overloads, context));
  SmallVector<Type*, 5> operands;
  for (TypeCode code : info.operands) {
    if (code != TypeCode::None) operands.push_back(resolveType(code, overloads, context));
  }
  return FunctionType::get(result, operands, info.variadic);
}

// The name of a declaration is written without a stream: most declarations are only looked up by it, and the
// stream's numbers cost more than the lookup.
void appendDecimal(SmallVectorImpl<char>& name, uint64_t value) {
  std::array<char, std::numeric_limits<uint64_t>::digits10 + 1> digits;
  const std::to_chars_result written = std::to_chars(digits.begin(), digits.end(), value);
  name.append(digits.begin(), written.ptr);
}

void mangleType(SmallVectorImpl<char>& name, Type* type) {
  auto append = [&](char kind, uint64_t number) {
    name.push_back(kind);
    appendDecimal(name, number);
  };
  if (auto* vector = dyn_cast<FixedVectorType>(type)) {
    append('v', vector->getNumElements());
    mangleType(name, vector->getElementType());
  } else if (type->isPointerTy()) {
    append('p', type->getPointerAddressSpace());
    mangleType(name, type->getPointerElementType());
  } else if (type->isFloatingPointTy() || type->isIntegerTy()) {
    append(type->isIntegerTy() ? 'i' : 'f', type->getScalarSizeInBits());
  } else {
    raw_svector_ostream(name) << '"' << *type << '"';
  }
}

void addFunctionAttributes(AttrBuilder& attributes, const IntrinsicInfo& info) {
  attributes.addAttribute(Attribute::NoUnwind);
  // No intrinsic is a function of the C library. Without this LLVM's combiner, simplifier and value numbering would
  // compare the name of each call's callee with those of the library functions that they know, to fold or rewrite it.
  attributes.addAttribute(Attribute::NoBuiltin);
  if (info.convergent) attributes.addAttribute(Attribute::Convergent);
  if (info.effect == IntrinsicEffect::Write) return;

  attributes.addAttribute(Attribute::WillReturn);
  // Which lanes are active is state that the IR does not show: a call whose result depends on it is taken to touch
  // that state, so that no call is merged with another of equal operands under other control flow.
  if (info.readsActiveLanes) {
    attributes.addAttribute(Attribute::InaccessibleMemOnly);
    return;
  }
  attributes.addAttribute(info.effect == IntrinsicEffect::Read ? Attribute::ReadOnly : Attribute::ReadNone);
  bool isArithmetic = info.effect == IntrinsicEffect::Lanewise || info.effect == IntrinsicEffect::Pure;
  if (isArithmetic && !info.convergent) attributes.addAttribute(Attribute::Speculatable);
}

// All attributes of a declaration at once: each one added on its own would make and unique a new list.
AttributeList buildAttributes(LLVMContext& context, const IntrinsicInfo& info) {
  AttrBuilder attributes(context);
  addFunctionAttributes(attributes, info);
  SmallVector<AttributeSet, 5> parameters;
  for (unsigned operand : set_bits(info.constantOperands)) {
    parameters.resize(std::max<size_t>(parameters.size(), operand + 1));
    parameters[operand] = AttributeSet::get(context, {Attribute::get(context, Attribute::ImmArg)});
  }
  return AttributeList::get(context, AttributeSet::get(context, attributes), AttributeSet(), parameters);
}

// A module declares a few tens of intrinsics, each of which takes a list many times the cost of the declaration to
// build: a module with a payload belongs to a QuorContext, which keeps the list of each intrinsic once it is built.
// Other contexts, those of tests and of parsing alone, build it anew.
AttributeList getAttributes(const Module& module, const IntrinsicInfo& info) {
  LLVMContext& context = module.getContext();
  if (!getModulePayload(module)) return buildAttributes(context, info);
  // Every list holds at least nounwind, so an empty one was never built.
  AttributeList& known = QuorContext::of(context).intrinsicAttributes(&info - kIntrinsics);
  if (known.isEmpty()) known = buildAttributes(context, info);
  return known;
}

// Whether `declaration` is still as declareIntrinsic made it, with `attributes`, so that another module may take it for
// a new one: a pass may have given it other attributes, another linkage or metadata, or a use that outlives the code
// of its module.
bool isAsDeclared(const Function& declaration, AttributeList attributes) {
  return declaration.isDeclaration() && declaration.use_empty() && !declaration.isUsedByMetadata() &&
         !declaration.hasMetadata() && declaration.getAttributes() == attributes && declaration.hasExternalLinkage() &&
         declaration.getCallingConv() == CallingConv::C && declaration.hasDefaultVisibility() &&
         declaration.getDLLStorageClass() == GlobalValue::DefaultStorageClass &&
         declaration.getUnnamedAddr() == GlobalValue::UnnamedAddr::None && !declaration.isDSOLocal() &&
         !declaration.hasSection() && !declaration.hasComdat() && !declaration.getAlign() && !declaration.hasGC() &&
         !declaration.hasPersonalityFn() && !declaration.hasPrefixData() && !declaration.hasPrologueData();
}

}  // namespace

SmallVector<Type*, 2> deduceOverloads(const IntrinsicInfo& info, ArrayRef<Value*> operands, Type* resultType) {
  std::array<Type*, 2> types{};
  unsigned count = 0;
  auto note = [&](TypeCode code, Type* type) {
    if (code != TypeCode::T && code != TypeCode::U) return;
    unsigned position = code == TypeCode::U;
    count = std::max(count, position + 1);
    if (!types[position]) types[position] = type;
  };
  for (auto [code, operand] : zip(info.operands, operands)) note(code, operand->getType());
  if (info.results[1] == TypeCode::None) {
    note(info.results[0], resultType);
  } else {
    for (auto [code, element] : zip(info.results, resultType->subtypes())) note(code, element);
  }
  SmallVector<Type*, 2> overloads(types.begin(), types.begin() + count);
  QUOR_ASSERT(!is_contained(overloads, nullptr));
  return overloads;
}

std::span<const IntrinsicInfo> allIntrinsics() { return kIntrinsics; }

const IntrinsicInfo& getIntrinsicInfo(VestrelIntrinsic id) { return *kInfoByNumber[to_underlying(id) - kFirstNumber]; }

unsigned getIntrinsicIndex(VestrelIntrinsic id) { return &getIntrinsicInfo(id) - kIntrinsics; }

// Passes ask this of every function and call that they look at, so the name is read in one pass, without a callback
// per character, and its number in one step.
VestrelIntrinsic lookupIntrinsic(StringRef name) {
  if (name.size() < kNamePrefix.size() + kNumberDigits || !name.consume_front(kNamePrefix))
    return VestrelIntrinsic::None;
  // A longer number is none of ours.
  if (name.size() > kNumberDigits && isDigit(name[kNumberDigits])) return VestrelIntrinsic::None;
  const unsigned position = readFourDigits(name.data()) - kFirstNumber;
  return position < kNumberCount && kInfoByNumber[position] ? kInfoByNumber[position]->id : VestrelIntrinsic::None;
}

VestrelIntrinsic getVestrelIntrinsic(const Value* value) {
  if (auto* call = dyn_cast_or_null<CallInst>(value)) value = call->getCalledOperand();
  auto* function = dyn_cast_or_null<Function>(value);
  if (!function || !function->isIntrinsic() || function->getIntrinsicID()) return VestrelIntrinsic::None;
  return lookupIntrinsic(function->getName());
}

VestrelIntrinsic getBaseIntrinsic(const Value* value) {
  VestrelIntrinsic id = getVestrelIntrinsic(value);
  if (id == VestrelIntrinsic::None) return id;
  VestrelIntrinsic base = getIntrinsicInfo(id).threeLanesOf;
  return base == VestrelIntrinsic::None ? id : base;
}

VestrelIntrinsic getThreeLaneForm(VestrelIntrinsic id) {
  for (const IntrinsicInfo& info : reverse(kIntrinsics)) {
    if (info.threeLanesOf == id) return info.id;
  }
  return VestrelIntrinsic::None;
}

CallInst* asIntrinsicCall(const Value* value, ArrayRef<VestrelIntrinsic> ids) {
  auto* call = dyn_cast_or_null<CallInst>(value);
  return call && is_contained(ids, getVestrelIntrinsic(call)) ? const_cast<CallInst*>(call) : nullptr;
}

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

Function* declareIntrinsic(Module& module, VestrelIntrinsic id, ArrayRef<Type*> overloads) {
  SmallString<48> name(kNamePrefix);
  appendDecimal(name, to_underlying(id));
  for (Type* type : overloads) {
    name.push_back('.');
    mangleType(name, type);
  }
  if (Function* known = module.getFunction(name)) return known;

  QuorContext* context = getModulePayload(module) ? &QuorContext::of(module.getContext()) : nullptr;
  if (Function* kept = context ? context->takeDeclaration(name) : nullptr) {
    module.getFunctionList().push_back(kept);
    return kept;
  }
  const IntrinsicInfo& info = getIntrinsicInfo(id);
  Function* function =
      Function::Create(getSignature(info, overloads, module.getContext()), Function::ExternalLinkage, name, module);
  function->setAttributes(getAttributes(module, info));
  if (context) context->noteDeclaration(name);
  return function;
}

void keepIntrinsicDeclarations(Module& module) {
  if (!getModulePayload(module)) return;
  QuorContext& context = QuorContext::of(module.getContext());
  for (Function& function : make_early_inc_range(module.functions())) {
    const VestrelIntrinsic id = getVestrelIntrinsic(&function);
    if (id == VestrelIntrinsic::None) continue;
    // An empty list was never built, so the context made no declaration of the intrinsic.
    const AttributeList attributes = context.knownIntrinsicAttributes(getIntrinsicIndex(id));
    if (!attributes.isEmpty() && isAsDeclared(function, attributes)) context.keepDeclaration(function);
  }
}

CallInst* createIntrinsic(IRBuilderBase& builder, VestrelIntrinsic id, ArrayRef<Value*> operands, Type* resultType,
                          const Twine& name) {
  Module& module = *builder.GetInsertBlock()->getModule();
  Function* callee = declareIntrinsic(module, id, deduceOverloads(getIntrinsicInfo(id), operands, resultType));
  return callIntrinsic(builder, callee, operands, name);
}

CallInst* callIntrinsic(IRBuilderBase& builder, Function* callee, ArrayRef<Value*> operands, const Twine& name) {
  QUOR_ASSERT(operands.size() >= callee->arg_size());
  for (Argument& parameter : callee->args())
    QUOR_ASSERT(parameter.getType() == operands[parameter.getArgNo()]->getType());
  return builder.CreateCall(callee, operands, name);
}

// A function calls few intrinsics, most of them many times: the name of each callee is read once for the walk, which
// changes nothing that the memo holds.
SmallVector<CallInst*, 8> collectIntrinsicCalls(Function& function, ArrayRef<VestrelIntrinsic> ids) {
  SmallDenseMap<const Value*, bool, 16> isCollected;
  SmallVector<CallInst*, 8> calls;
  for (Instruction& instruction : instructions(function)) {
    auto* call = dyn_cast<CallInst>(&instruction);
    if (!call) continue;
    auto [callee, isNew] = isCollected.try_emplace(call->getCalledOperand());
    if (isNew) callee->second = is_contained(ids, getVestrelIntrinsic(call));
    if (callee->second) calls.push_back(call);
  }
  return calls;
}

namespace {

// Whether `function` declares one of the intrinsics `ids` and something uses it.
bool isUsedDeclarationOf(const Function& function, ArrayRef<VestrelIntrinsic> ids) {
  return !function.use_empty() && is_contained(ids, getVestrelIntrinsic(&function));
}

// Whether the call stands in a block of a function of `module`, not in a block or instruction on its own.
bool isInModule(const CallInst& call, const Module& module) {
  const Function* caller = call.getFunction();
  return caller && caller->getParent() == &module;
}

// Puts `calls` in the order of the module's functions, of their blocks and of the instructions in a block.
void sortInModuleOrder(Module& module, MutableArrayRef<CallInst*> calls) {
  const BasicBlock* first = calls.empty() ? nullptr : calls.front()->getParent();
  if (all_of(calls, [&](const CallInst* call) { return call->getParent() == first; })) {
    llvm::sort(calls, [](const CallInst* a, const CallInst* b) { return a->comesBefore(b); });
    return;
  }
  DenseMap<const BasicBlock*, unsigned> blockOrder;
  for (const Function& function : module) {
    for (const BasicBlock& block : function) blockOrder.try_emplace(&block, blockOrder.size());
  }
  llvm::sort(calls, [&](const CallInst* a, const CallInst* b) {
    if (a->getParent() != b->getParent()) return blockOrder.lookup(a->getParent()) < blockOrder.lookup(b->getParent());
    return a->comesBefore(b);
  });
}

}  // namespace

// The declarations of the module are found once, and the calls through their uses: reading an intrinsic from its name
// costs far more than looking at the few declarations, and a module holds many more instructions than calls of the
// intrinsics asked for.
SmallVector<CallInst*, 8> collectIntrinsicCalls(Module& module, ArrayRef<VestrelIntrinsic> ids) {
  SmallVector<CallInst*, 8> calls;
  for (Function& function : module) {
    if (!isUsedDeclarationOf(function, ids)) continue;
    for (User* user : function.users()) {
      auto* call = dyn_cast<CallInst>(user);
      if (call && call->getCalledOperand() == &function && isInModule(*call, module)) calls.push_back(call);
    }
  }
  sortInModuleOrder(module, calls);
  return calls;
}

SmallVector<IntrinsicDeclaration, 32> findCalledIntrinsics(Module& module) {
  SmallVector<IntrinsicDeclaration, 32> declarations;
  for (Function& function : module) {
    if (function.use_empty()) continue;
    if (VestrelIntrinsic base = getBaseIntrinsic(&function); base != VestrelIntrinsic::None)
      declarations.push_back({&function, base});
  }
  return declarations;
}

void forEachIntrinsicCall(ArrayRef<IntrinsicDeclaration> declarations, ArrayRef<VestrelIntrinsic> ids,
                          function_ref<void(CallInst&)> visit) {
  for (const IntrinsicDeclaration& declaration : declarations) {
    if (!is_contained(ids, declaration.base)) continue;
    for (User* user : declaration.function->users()) {
      if (auto* call = dyn_cast<CallInst>(user)) visit(*call);
    }
  }
}

bool moduleUsesIntrinsic(const Module& module, ArrayRef<VestrelIntrinsic> ids) {
  return any_of(module, [&](const Function& function) { return isUsedDeclarationOf(function, ids); });
}

}  // namespace quor
