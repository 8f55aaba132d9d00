// The addresses of symbols, uniform loads, and accesses through pointers.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

using lir::Space;

// One ordering for fences and atomic operations, and for both the success and the failure of a
// compare-exchange.
constexpr AtomicOrdering kOrdering = AtomicOrdering::SequentiallyConsistent;

// Calls `id` with the record of the node's symbol as its first operand.
Value* callWithSymbol(Translator& translator, Node* node, Id id, ArrayRef<Value*> further = {}) {
  // The record must have been made before this node is translated. A symbol without one is an
  // error that names the symbol, unlike in translateUniformLoad, which has a form that needs no
  // record.
  SymbolRef record = translator.records.lookup(node->payload.symbol);
  if (!record)
    return translator.fail(node, "'" + StringRef(node->payload.symbol->name) + "' is not part of the interface");
  SmallVector<Value*, 2> operands = {record.asValue()};
  append_range(operands, further);
  return translator.call(id, operands, translator.builder.getInt32Ty());
}

// A symbol whose innermost type has no tpib takes the plain UniformBlockOf. For the others the
// call also carries how many blocks the symbol spans.
Value* translateSymbolBase(Translator& translator, Node* node) {
  const cmpbe_chunk_TYPE* type = node->payload.symbol->type;
  if (!type || !type->innermost().tpib) return callWithSymbol(translator, node, Id::UniformBlockOf);
  uint32_t blocks = 1;
  // Nested arrays multiply: an array of 3 arrays of 2 blocks gives 1 * 3 * 2 = 6, and a symbol
  // that is no array keeps 1.
  for (; type->tpar; type = &type->tpar->element_type) blocks *= type->tpar->array_size;
  return callWithSymbol(translator, node, Id::UniformBlocksFor, translator.builder.getInt32(blocks));
}

// The tests run from the special cases to the general ones, and the first match decides. What
// comes back may be a pointer to a global variable, a constant number or the result of a call that
// is given the symbol's record.
Value* translateSymbolAddress(Translator& translator, Node* node) {
  constexpr uint32_t kEsslOnSpirvSampler = 4;
  const cmpbep_context& context = translator.context;
  const cmpbep_symbol& symbol = *node->payload.symbol;
  // There is no address to compute here. StageAccessVisitor recognises the built-ins that it
  // handles by the symbol of the node, not by this value.
  if (isSuppliedByGpu(symbol.builtin)) return UndefValue::get(translator.typeOf(node));
  // The sampler half of a combined image sampler has its own number in the metadata. It must be
  // caught before the switch below, which goes by the symbol's space and not by that of the node.
  if (context.is_spirv() && node->type.space == Space::Sampler &&
      cmpbep_metadata_get_bool(symbol.metadata, lir::key::kIsCombinedImageSampler)) {
    bool isFixed = translator.hasTables() && context.options.essl_on_spirv;
    return translator.builder.getInt32(isFixed ? kEsslOnSpirvSampler
                                               : cmpbep_metadata_get_int(symbol.metadata, lir::key::kSamplerAddress));
  }
  // A symbol that has a global variable is addressed through it, whatever its space.
  if (GlobalVariable* variable = translator.globals.lookup(&symbol)) return variable;
  if (node->type.space == Space::Buffer) return translator.builder.getInt32(symbol.address);
  switch (symbol.space) {
    case Space::Attribute:
    case Space::Varying: return callWithSymbol(translator, node, Id::AttributeIndexOf);
    case Space::Image: return callWithSymbol(translator, node, Id::TextureIndexOf);
    case Space::Sampler: return callWithSymbol(translator, node, Id::CombinedIndexOf);
    default: return translator.fail(node, "'" + StringRef(symbol.name) + "' has no address");
  }
}

// The index of an element of a stage variable or of an array of resources.
Value* translateElementAddress(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  // The declared type of the root symbol is walked in step with the operands, since each index
  // means something different for an array, a structure or what lies inside them.
  const cmpbep_symbol* symbol = cmpbep_node_root_symbol(node);
  if (!symbol || !symbol->type) return translator.fail(node, "its base is no symbol");
  const cmpbe_chunk_TYPE* type = symbol->type;
  // Operand 0 is the base, so the indices start at 1.
  unsigned first = 1;
  // Such a GPU selects the view itself.
  if (cmpbep_metadata_get_bool(symbol->metadata, lir::key::kIsViewDependent) &&
      cmpbep_target_has_multiview_idvs(translator.context.options.features)) {
    // The outermost array is the one over the views. Its index is passed over and the walk starts
    // at its element type.
    type = &type->tpar->element_type;
    ++first;
  }

  Value* address = translator.operand(node, 0);
  for (unsigned i = first; i < node->operands.size(); ++i) {
    // The steps are added to the address, so they need its type.
    Value* step = translator.conform(translator.operand(node, i), address->getType());
    if (type->tpar) {
      type = &type->tpar->element_type;
      // An array index advances by whole elements: with an element type that counts 4, index 2
      // adds 8.
      step = builder.CreateMul(step, ConstantInt::get(step->getType(), cmpbep_type_desc_count(*type)));
    } else if (!type->tpma) {
      // Members differ in size, so a structure needs an index known now. One that is not constant
      // is given the number of members, which the next check rejects along with indices out of
      // range.
      std::span<cmpbe_chunk_TPSE> members = cmpbep_type_desc_members(*type);
      uint64_t member = cmpbep_node_get_operand(node, i)->is_constant()
                            ? cmpbep_const_get_lane_int(cmpbep_node_get_operand(node, i))
                            : members.size();
      if (member >= members.size()) return translator.fail(node, "it names no member");
      // The step is the sum of the members in front: for members that count 1, 4 and 2, choosing
      // member 2 adds 5. The walk then goes on inside that member. Where the type has a tpma,
      // neither branch runs and the index is added unscaled.
      step = ConstantInt::get(step->getType(), cmpbep_type_desc_members_count(members.first(member)));
      type = &members[member].type;
    }
    address = builder.CreateAdd(address, step);
  }
  return address;
}

// The order matters: a GPU without tables has no table to name, and the descriptor table is known
// by its own operation. What remains is table 0 or the one that the symbol's metadata gives, with
// 0 as the fallback.
int32_t getUniformTable(const Translator& translator, Node* buffer) {
  if (!translator.hasTables()) return kNoTable;
  if (buffer->op == CMPBE_OP_TABLE_BASE) return kDescriptorTable;
  return translator.context.options.essl_on_spirv ? 0 : getSymbolTable(buffer, 0);
}

Value* translateUniformLoad(Translator& translator, Node* node) {
  Node* buffer = cmpbep_node_get_operand(node, 0);
  SmallVector<Value*, 4> operands = {translator.wordOperand(node, 0), translator.wordOperand(node, 1),
                                     translator.builder.getInt32(getUniformTable(translator, buffer))};
  Type* type = translator.memoryTypeOf(node->type);
  // Naming the symbol in the call requires that the buffer is a symbol's own base and that its
  // metadata does not forbid it. A computed buffer index takes the plain form.
  bool mayUseFau = buffer->op == CMPBE_OP_SYMBOL_BASE &&
                   !cmpbep_metadata_get_bool(buffer->payload.symbol->metadata, lir::key::kDisallowRmu);
  SymbolRef record = mayUseFau ? translator.records.lookup(buffer->payload.symbol) : SymbolRef();
  // The record is the fourth operand, which LoadUniformSymbol has and LoadUniform lacks. A failed
  // lookup is no error here: the load falls back to the plain form.
  if (record) operands.push_back(record.asValue());
  return translator.call(record ? Id::LoadUniformSymbol : Id::LoadUniform, operands, type);
}

Value* translateAlloca(Translator& translator, Node* node) {
  // Aligned for the widest access that fits, so that neighbouring accesses can be merged.
  constexpr uint64_t kWidestAccess = 16;
  auto [size, alignment] = node->payload.allocation;
  // A size of 12 gives 16, a size of 100 is capped at 16, and sizes up to 2 give 1. The larger of
  // this and the requested alignment is used, so a request of 0 still ends as at least 1.
  uint64_t natural = size > 2 ? std::min(PowerOf2Ceil(size), kWidestAccess) : 1;
  // An alloca in the entry block reserves its stack once, where one in a loop would grow the stack
  // with each pass. The separate builder leaves the translator's insertion point alone. It
  // appends, so the entry block must not have its terminator yet.
  IRBuilder<> builder(translator.entry_block);
  AllocaInst* bytes = builder.CreateAlloca(ArrayType::get(builder.getInt8Ty(), size));
  bytes->setAlignment(Align(std::max(natural, PowerOf2Ceil(alignment))));
  // Steps from the array to its first byte, so that users get a pointer to bytes and not to an
  // array.
  return builder.CreateConstInBoundsGEP2_32(bytes->getAllocatedType(), bytes, 0, 0);
}

// The storage buffer whose base address, read from the driver's table, an address is built on.
const cmpbep_symbol* findBuffer(Node* address) {
  while (address->op == CMPBE_OP_IADD) address = cmpbep_node_get_operand(address, 0);
  // Operand 0 of each addition is followed to the base, which must be a uniform load; an address
  // built in another way has no known buffer.
  if (address->op != CMPBE_OP_UNIFORM_LOAD) return nullptr;
  Node* slot = cmpbep_node_get_operand(address, 1);
  while (slot->op == CMPBE_OP_IADD || slot->op == CMPBE_OP_IMUL) {
    Node* left = cmpbep_node_get_operand(slot, 0);
    Node* right = cmpbep_node_get_operand(slot, 1);
    // Peels constants and symbol offsets off the slot until the part that names the buffer is
    // left. A constant is looked for on the right alone, while a symbol offset may be on either
    // side.
    if (right->is_constant() || right->op == CMPBE_OP_SYMBOL_OFFSET) {
      slot = left;
    } else if (left->op == CMPBE_OP_SYMBOL_OFFSET) {
      slot = right;
    } else {
      // With two variable parts it is not clear which one names the buffer. Giving up is the
      // cautious answer, because a wrong buffer would let LLVM reorder accesses that overlap.
      return nullptr;
    }
  }
  return slot->op == CMPBE_OP_BITCAST && cmpbep_node_get_operand(slot, 0)->op == CMPBE_OP_SYMBOL_REF
             ? cmpbep_node_get_operand(slot, 0)->payload.symbol
             : nullptr;
}

// Gives the scopes that an access belongs to and those that it cannot overlap. Spaces without a
// case get null lists, which leave the access without such metadata.
AliasTuples getAliasTuples(const Translator& translator, Node* address) {
  switch (address->type.space) {
    case Space::Shared: return {translator.scope_a_list, translator.scope_a_noalias};
    case Space::Private: return {translator.scope_b_list, translator.scope_b_noalias};
    case Space::Global: {
      const cmpbep_symbol* buffer = findBuffer(address);
      auto scope = translator.symbol_scope_map.find(buffer);
      // A null from findBuffer is not tested for: it is not found in the map and so takes the
      // general scopes, like a buffer that has no scope of its own.
      if (scope == translator.symbol_scope_map.end()) return {translator.restrict_scopes, translator.fixed_scopes};
      return {scope->second, translator.symbol_noalias_map.lookup(buffer)};
    }
    default: return {};
  }
}

// An alignment of 0 counts as 1, because Align does not accept zero.
Align getAlignment(Node* access) { return Align(PowerOf2Ceil(std::max(access->payload.access.alignment, 1u))); }

// LLVM expects this metadata to be a node that holds the i32 constant 1. The access is returned so
// that the callers can end with this call.
Instruction* markNonTemporal(Translator& translator, Node* node, Instruction* access) {
  if (node->payload.access.non_temporal) {
    access->setMetadata(LLVMContext::MD_nontemporal,
                        MDNode::get(access->getContext(), ConstantAsMetadata::get(translator.builder.getInt32(1))));
  }
  return access;
}

Value* getTypedAddress(Translator& translator, Node* node, Type* type, unsigned space) {
  return translator.conform(translator.operand(node, 0), type->getPointerTo(space));
}

Value* translateLoad(Translator& translator, Node* node) {
  Node* address = cmpbep_node_get_operand(node, 0);
  Type* type = translator.memoryTypeOf(node->type);
  LoadInst* load = translator.builder.CreateAlignedLoad(
      type, getTypedAddress(translator, node, type, getAddressSpace(address->type.space)), getAlignment(node),
      node->op == CMPBE_OP_VOLATILE_LOAD);
  // A load lists no noalias scopes. Alias analysis can still tell it from a store, since it
  // compares the load's scopes with the noalias list that translateStore attaches, and two loads
  // need no telling apart.
  load->setMetadata(LLVMContext::MD_alias_scope, getAliasTuples(translator, address).scope);
  // Constant memory does not change while the shader runs, so LLVM may merge or move these loads
  // freely.
  if (address->type.space == Space::Constant)
    load->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(load->getContext(), {}));
  return markNonTemporal(translator, node, load);
}

Value* translateStore(Translator& translator, Node* node) {
  Node* address = cmpbep_node_get_operand(node, 0);
  cmpbep_type stored = cmpbep_node_get_operand(node, 1)->type;
  Value* value = translator.operand(node, 1);
  // A boolean is an i1 in LLVM but wider in memory. Extending with zeros stores true as 1, and it
  // must come before the address is typed, which uses the type of the widened value.
  if (stored.is_bool()) value = translator.zeroExtend(value, translator.memoryTypeOf(stored));
  StoreInst* store = translator.builder.CreateAlignedStore(
      value, getTypedAddress(translator, node, value->getType(), getAddressSpace(address->type.space)),
      getAlignment(node), node->op == CMPBE_OP_VOLATILE_STORE);
  AliasTuples tuples = getAliasTuples(translator, address);
  store->setMetadata(LLVMContext::MD_alias_scope, tuples.scope);
  store->setMetadata(LLVMContext::MD_noalias, tuples.noalias);
  return markNonTemporal(translator, node, store);
}

Value* translateCopy(Translator& translator, Node* node) {
  enum CopyOperand { kTo, kFrom, kBytes, kVolatileTo, kVolatileFrom };
  // The copy has one volatile flag for both sides, so a volatile source or destination makes all
  // of it volatile.
  const bool isVolatile = !cmpbep_const_is_zero(cmpbep_node_get_operand(node, kVolatileTo)) ||
                          !cmpbep_const_is_zero(cmpbep_node_get_operand(node, kVolatileFrom));
  return markNonTemporal(translator, node,
                         translator.builder.CreateMemCpy(translator.operand(node, kTo), getAlignment(node),
                                                         translator.operand(node, kFrom), getAlignment(node),
                                                         translator.wordOperand(node, kBytes), isVolatile));
}

// Each operation works on one 32-bit word and yields the value that was in memory before.
// `operation` has no effect for a compare-exchange, which leaves before or after it by its own
// path.
Value* translateAtomic(Translator& translator, Node* node, AtomicRMWInst::BinOp operation) {
  QuorIntrinsicBuilder& builder = translator.builder;
  Type* word = builder.getInt32Ty();
  // Increment and decrement share the path of add and subtract: a node with no second operand
  // works with 1.
  Value* value =
      node->operands.size() > 1 ? translator.conform(translator.operand(node, 1), word) : builder.getInt32(1);
  Value* address = getTypedAddress(translator, node, word, AddressSpace::Global);
  Align alignment(sizeof(uint32_t));
  if (node->op != CMPBE_OP_ATOMIC_CMPXCHG)
    return builder.CreateAtomicRMW(operation, address, value, alignment, kOrdering);
  Value* desired = translator.conform(translator.operand(node, 2), word);
  // LLVM returns the old value together with a success flag; element 0 is the old value, as the
  // other atomics give. Operand 1 is the value expected in memory and operand 2 the one to write.
  return builder.CreateExtractValue(
      builder.CreateAtomicCmpXchg(address, value, desired, alignment, kOrdering, kOrdering), 0);
}

}  // namespace

// The fallback is returned when the handle leads to no symbol as well as when the symbol's
// metadata names no table. Uniform loads pass 0 for it and image accesses pass their own table.
int32_t getSymbolTable(Node* handle, int32_t fallback) {
  const cmpbep_symbol* symbol = cmpbep_node_root_symbol(handle);
  uint64_t table = symbol ? cmpbep_metadata_get_int(symbol->metadata, lir::key::kSrtIndex) : lir::key::kUnset;
  return table == lir::key::kUnset ? fallback : table;
}

Value* translateMemory(Translator& translator, Node* node) {
  switch (node->op) {
    case CMPBE_OP_SYMBOL_REF: return translateSymbolAddress(translator, node);
    case CMPBE_OP_SYMBOL_BASE: return translateSymbolBase(translator, node);
    case CMPBE_OP_SYMBOL_OFFSET:
      // The size is cut to the largest 32-bit value and not truncated, as a size of 0x100000000
      // would otherwise turn into 0.
      return callWithSymbol(translator, node, Id::UniformOffsetOf,
                            translator.builder.getInt32(std::min<uint64_t>(node->payload.symbol->size, UINT32_MAX)));
    case CMPBE_OP_ELEMENT_ADDRESS: return translateElementAddress(translator, node);
    case CMPBE_OP_UNIFORM_LOAD: return translateUniformLoad(translator, node);
    case CMPBE_OP_ALLOCA: return translateAlloca(translator, node);
    case CMPBE_OP_LOAD:
    case CMPBE_OP_VOLATILE_LOAD: return translateLoad(translator, node);
    case CMPBE_OP_STORE:
    case CMPBE_OP_VOLATILE_STORE: return translateStore(translator, node);
    case CMPBE_OP_MEMCPY: return translateCopy(translator, node);
    case CMPBE_OP_MEMORY_BARRIER: return translator.builder.CreateFence(kOrdering);
    case CMPBE_OP_CONTROL_BARRIER: return translator.call(Id::Barrier);
    case CMPBE_OP_ATOMIC_INC:
    case CMPBE_OP_ATOMIC_ADD: return translateAtomic(translator, node, AtomicRMWInst::Add);
    case CMPBE_OP_ATOMIC_DEC:
    case CMPBE_OP_ATOMIC_SUB: return translateAtomic(translator, node, AtomicRMWInst::Sub);
    case CMPBE_OP_ATOMIC_AND: return translateAtomic(translator, node, AtomicRMWInst::And);
    case CMPBE_OP_ATOMIC_OR: return translateAtomic(translator, node, AtomicRMWInst::Or);
    case CMPBE_OP_ATOMIC_XOR: return translateAtomic(translator, node, AtomicRMWInst::Xor);
    case CMPBE_OP_ATOMIC_SMAX: return translateAtomic(translator, node, AtomicRMWInst::Max);
    case CMPBE_OP_ATOMIC_SMIN: return translateAtomic(translator, node, AtomicRMWInst::Min);
    case CMPBE_OP_ATOMIC_UMAX: return translateAtomic(translator, node, AtomicRMWInst::UMax);
    case CMPBE_OP_ATOMIC_UMIN: return translateAtomic(translator, node, AtomicRMWInst::UMin);
    case CMPBE_OP_ATOMIC_XCHG:
    // The plain exchange uses this operation; for the compare-exchange it merely fills the
    // parameter.
    case CMPBE_OP_ATOMIC_CMPXCHG: return translateAtomic(translator, node, AtomicRMWInst::Xchg);
    default: return nullptr;
  }
}

}  // namespace quor::to_llvm
