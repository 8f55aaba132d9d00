// Splits a vertex shader in two for index-driven vertex shading: the GPU runs `__position_shader` for every vertex, and
// `__attribute_shader` only for those of the primitives that survive culling. Each keeps the work that feeds its
// outputs.

#include "compiler/codegen/variants/variant_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::ShaderVariant;
using Instructions = SmallSetVector<Instruction*, 32>;

constexpr cmpbe_chunk_SYMB_semantics kPosition = 64;
constexpr cmpbe_chunk_SYMB_semantics kPointSize = 65;
// A function that already has one of these variants is not split again, and a selection that
// depends on no other variant can be decided here.
constexpr Flags<ShaderVariant> kIdvsVariants = ShaderVariant::PositionShader | ShaderVariant::AttributeShader;

std::span<cmpbe_chunk_TPSE> getMembers(SymbolRef symbol) {
  const cmpbe_chunk_TYPE& type = symbol->type.innermost();
  return type.tpib ? type.tpib->members() : std::span<cmpbe_chunk_TPSE>();
}

// A block is judged by its first member alone, so it goes to one shader as a whole, whatever its
// later members are.
bool isBuiltin(SymbolRef symbol) {
  return symbol->semantics || (!getMembers(symbol).empty() && getMembers(symbol).front().semantics);
}

// The index of the output that an instruction writes; null when it writes none.
Value* getOutputIndex(const Instruction& instruction) {
  // A position store carries the index as its last operand. A converting store carries an address
  // instead, and the index is the first operand of the call that made it.
  if (CallInst* store = asIntrinsicCall(&instruction, Id::StorePosition))
    return store->getArgOperand(store->arg_size() - 1);
  CallInst* store = asIntrinsicCall(&instruction, kConvertingStores);
  CallInst* address = store ? asIntrinsicCall(store->getArgOperand(1), kAttributeAddresses) : nullptr;
  return address ? address->getArgOperand(0) : nullptr;
}

bool writesBuiltin(const Instruction& instruction, cmpbe_chunk_SYMB_semantics builtin) {
  Value* index = getOutputIndex(instruction);
  IntrinsicOffset element = index ? matchIntrinsicOffset(index, Id::AttributeIndexOf) : IntrinsicOffset();
  if (!element) return false;
  SymbolRef symbol = getSymbolOperand(*element.call);
  std::span<cmpbe_chunk_TPSE> members = getMembers(symbol);
  // In a block the offset picks the member: with members of semantics 64 and 65, offset 1 is the
  // point size and offset 2 matches nothing. A symbol without members matches at offset 0 only.
  if (members.empty()) return symbol->semantics == builtin && element.offset == 0;
  return element.offset < members.size() && members[element.offset].semantics == builtin;
}

// Adds `start` and what is computed from it, as far as the reads.
void addForwardSlice(Instructions& slice, Instruction& start) {
  constexpr Id kReads[] = {Id::LoadImage,         Id::LoadImageUnsigned, Id::LoadUniform,
                           Id::LoadUniformSymbol, Id::Texture,           Id::TextureImplicitLod};
  // The walk needs a set of its own, because `slice` may already hold `start` or some of its
  // users, and stopping at those would miss what lies behind them. Duplicates are dropped, so a
  // cycle through a phi ends.
  Instructions reached;
  reached.insert(&start);
  for (size_t i = 0; i < reached.size(); ++i) {
    for (User* user : reached[i]->users()) {
      if (!isa<LoadInst>(user) && !asIntrinsicCall(user, kReads)) reached.insert(cast<Instruction>(user));
    }
  }
  slice.insert(reached.begin(), reached.end());
}

// Whether the instruction writes something other than an output or the invocation's own memory.
bool writesMemory(const Instruction& instruction) {
  if (auto* store = dyn_cast<StoreInst>(&instruction)) return store->getPointerAddressSpace() != AddressSpace::Private;
  if (auto* copy = dyn_cast<MemIntrinsic>(&instruction)) return copy->getDestAddressSpace() != AddressSpace::Private;
  return instruction.mayWriteToMemory() && !getOutputIndex(instruction);
}

// What one of the two shaders needs of `function`; empty when it has nothing to do.
Instructions findKeptInstructions(Function& function, ShaderVariant variant) {
  bool isPosition = variant == ShaderVariant::PositionShader;
  Instructions kept;
  for (Instruction& instruction : instructions(function)) {
    // Memory writes are roots for the position shader only. The attribute shader gets one only if
    // its outputs or its control flow depend on it, which is what splitShader looks for.
    if (isPosition && writesMemory(instruction)) kept.insert(&instruction);
    CallInst* index = asIntrinsicCall(&instruction, Id::AttributeIndexOf);
    SymbolRef symbol = index ? getSymbolOperand(*index) : SymbolRef();
    if (symbol && symbol.addressSpace() == AddressSpace::Varying && isBuiltin(symbol) == isPosition)
      addForwardSlice(kept, *index);
  }
  // This has to come before the terminators are added, since with them no function would look
  // empty.
  if (kept.empty()) return kept;

  for (BasicBlock& block : function) kept.insert(block.getTerminator());
  // The set grows while it is scanned, until it holds the operands of all its members. An alloca
  // also brings in whatever uses its address: a kept load from a local needs the stores into that
  // local, and then the values they store.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (isa<AllocaInst>(kept[i])) addForwardSlice(kept, *kept[i]);
    for (Value* operand : kept[i]->operands()) {
      if (auto* instruction = dyn_cast<Instruction>(operand)) kept.insert(instruction);
    }
  }
  return kept;
}

// Resolves the selections that `variant` decides, and leaves the calls to the removal of dead code.
bool resolveVariantSelects(Function& function, Flags<ShaderVariant> variant) {
  bool changed = false;
  for (CallInst* select : collectIntrinsicCalls(function, kVariantSelects)) {
    Flags<ShaderVariant> wanted(getConstantOperand(*select, 2));
    bool holds = getVestrelIntrinsic(select) == Id::SelectIfAnyVariant ? variant.has_any(wanted)
                                                                       : !wanted.without(variant).bits();
    // A selection that fails for want of another variant stays, as that variant may still be
    // added. One that wants only PositionShader is settled in the attribute shader and yields
    // operand 1.
    if (!holds && wanted.without(kIdvsVariants).bits()) continue;
    select->replaceAllUsesWith(select->getArgOperand(holds ? 0 : 1));
    changed = true;
  }
  return changed;
}

void reduceToVariant(Function& function, ShaderVariant variant, StringRef name) {
  // The set is computed afresh because `function` may be a clone, whose instructions are not those
  // that splitShader examined.
  Instructions kept = findKeptInstructions(function, variant);
  SmallVector<Instruction*, 16> others = collectInstructions<Instruction>(function);
  erase_if(others, [&](Instruction* instruction) { return kept.count(instruction); });
  // The doomed instructions may use each other, even in a cycle, so all references go before the
  // first erasure. No kept instruction uses them, because the kept set includes its own operands.
  for (Instruction* instruction : others) instruction->dropAllReferences();
  for (Instruction* instruction : others) instruction->eraseFromParent();
  function.setName(name);
  getOrCreateFunctionPayload(function).addVariant(variant);
  resolveVariantSelects(function, variant);
}

// A position shader is handed the address of its position.
void storePositionDirectly(Function& function) {
  addFunctionFeature(function, gpu::ShaderFeature::PositionAddressHigh | gpu::ShaderFeature::PositionAddressLow);
  for (CallInst* store : collectIntrinsicCalls(function, {Id::StorePosition, Id::StoreConverted})) {
    if (!writesBuiltin(*store, kPosition)) continue;
    IRBuilder<> builder(store);
    Id direct = getVestrelIntrinsic(store) == Id::StorePosition ? Id::StorePositionDirect : Id::StoreOutputDirect;
    replaceAndErase(*store, createIntrinsic(builder, direct, {store->getArgOperand(0), getOutputIndex(*store)}));
  }
}

bool splitShader(Function& function) {
  bool wantsPosition = false, wantsAttributes = false, wantsOthers = false;
  // Each word asks for one compiled variant. Words for position, for attributes and for neither
  // set all three flags, and the function then ends up as three.
  for (uint32_t word : targetVariantFlags(function)) {
    Flags<ShaderVariant> variant(word);
    (variant.has(ShaderVariant::PositionShader)    ? wantsPosition
     : variant.has(ShaderVariant::AttributeShader) ? wantsAttributes
                                                   : wantsOthers) = true;
  }
  // Both sets are taken from the whole function before anything is changed, so that a refusal
  // leaves it as it was.
  Instructions forPosition =
      wantsPosition ? findKeptInstructions(function, ShaderVariant::PositionShader) : Instructions();
  Instructions forAttributes =
      wantsAttributes ? findKeptInstructions(function, ShaderVariant::AttributeShader) : Instructions();
  // A position shader has nowhere to put a point size, and an atomic operation must not happen in both shaders.
  bool isSplittable = none_of(forPosition, [&](Instruction* instruction) {
    return writesBuiltin(*instruction, kPointSize) || (writesMemory(*instruction) && forAttributes.count(instruction));
  });
  if (!isSplittable) return false;

  if (!forPosition.empty()) {
    // The last taker gets the function itself and the earlier ones get clones. The position shader
    // therefore has to clone before the attribute shader cuts the original down, and with other
    // variants wanted both work on clones.
    Function& shader = wantsOthers || !forAttributes.empty() ? cloneWithPayload(function) : function;
    reduceToVariant(shader, ShaderVariant::PositionShader, "__position_shader");
    storePositionDirectly(shader);
  }
  if (!forAttributes.empty()) {
    reduceToVariant(wantsOthers ? cloneWithPayload(function) : function, ShaderVariant::AttributeShader,
                    "__attribute_shader");
  }
  return !forPosition.empty() || !forAttributes.empty();
}

struct IdvsVariants : QuorPass<IdvsVariants, ModulePass> {
  bool runOnModule(Module& module) override {
    bool changed = false;
    // The list is made first, so that clones added to the module during the loop are not visited.
    for (Function* function : to_vector<4>(make_pointer_range(module))) {
      if (function->isDeclaration() || !getFunctionPayload(*function) ||
          currentVariantFlags(*function).has_any(kIdvsVariants))
        continue;
      changed |= splitShader(*function);
      // This also serves a function that was not split or that remains for the other variants: its
      // selections on the two shaders alone fall to operand 1.
      changed |= resolveVariantSelects(*function, currentVariantFlags(*function));
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorIDVSVariantsPass() { return new IdvsVariants; }

}  // namespace quor
