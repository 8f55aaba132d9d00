// The translators of the instructions that touch memory: loads, stores, copies, the length of a runtime array,
// atomics and the comparison and difference of pointers. Pointers are access records; the address is formed here
// only where an operation needs it.

#include <array>
#include <optional>
#include <vector>

#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/memory.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Turns SPIR-V memory instructions into LIR through one dispatch table, whose rows name the
// translator for each opcode. Loads, stores and array lengths first resolve their pointer with
// target_of, which finds the access record, the variable behind the chains and the type to use;
// copies, atomics and pointer comparisons take the access record more directly. Translators work
// on a copy of the record, because the helpers take it by reference and the original belongs to
// the pointer's id. A translator returns false on failure, and true also when an instruction
// rightly produces no code.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Positions in an instruction's operand words. Result type and result id count as operands where
// the instruction has them, so the pointer of a load is word 2 while that of a store is word 0.
// The mask words are optional and need a length check before use.
enum ResultWord : unsigned { kResultType = 0, kResult = 1, kPointer = 2, kLoadMask = 3 };
enum StoreWord : unsigned { kStorePointer = 0, kObject = 1, kStoreMask = 2 };
enum CopyWord : unsigned { kTarget = 0, kSource = 1, kSize = 2 };
enum ChainWord : unsigned { kChainBase = 2, kChainFirstIndex = 3 };
enum ConstantWord : unsigned { kConstantValue = 2 };
enum PointerTypeWord : unsigned { kStorageClass = 1 };
constexpr uint32_t kNontemporal = static_cast<uint32_t>(spv::MemoryAccessMask::Nontemporal);

bool is_access_chain(uint32_t opcode) {
  return opcode == op(Op::OpAccessChain) || opcode == op(Op::OpInBoundsAccessChain) ||
         opcode == op(Op::OpPtrAccessChain);
}

// Lets a translator end with one expression: true for a node that exists, otherwise the result of
// reporting exhausted memory.
bool made(spirv_translator& t, const void* pointer) { return pointer != nullptr || cmpbep_spirv_out_of_memory(t); }

// The value of a 32-bit OpConstant, which no specialisation changes.
std::optional<uint32_t> constant_word(const spirv_translator& t, uint32_t id) {
  // Specialisation constants and OpConstantNull have other opcodes and give nullopt, which
  // semantics_of answers with the widest barriers.
  if (!t.id_in_bounds(id) || t.id(id).opcode != op(Op::OpConstant) || t.id(id).operand_count <= kConstantValue)
    return std::nullopt;
  return t.id(id).operands[kConstantValue];
}

const spirv_type_record* pointee_of(const spirv_translator& t, uint32_t pointer) {
  // Operand 0 of an id with a result is its type. The returned record lies inside the pointer's
  // type record, so it is borrowed and not to be freed or kept beyond it.
  if (!t.id_in_bounds(pointer) || t.id(pointer).operand_count == 0) return nullptr;
  const spirv_type_record* type = cmpbep_spirv_type_record_of(t, t.id(pointer).operands[0]);
  return type && type->pointer ? &type->pointer->pointee : nullptr;
}

// What a pointer operand reaches: its access record, and for a pointer into a stage variable, the variable with the
// type that the chain's indices reach in its declared record.
struct Target {
  // Borrowed from the translator; copy it before handing it to a helper that takes a mutable
  // reference.
  spirv_access_record* access = nullptr;
  uint32_t variable = 0;  // The OpVariable behind the chains, 0 for none.
  const cmpbep_symbol* symbol = nullptr;
  // True when the variable's symbol is a stage input or output as cmpbep_spirv_is_interface_symbol
  // decides; load and store helpers are told so.
  bool interface = false;
  // Set only for stage variables, and preferred over laid_out_type and the type that the
  // instruction declares.
  std::optional<spirv_type_record> interface_type;
  // A matrix, or an array of them, that an access chain into memory of explicit layout reaches, with the stride and
  // majorness that its member declares: the result type of a load or the object type of a store has neither.
  std::optional<spirv_type_record> laid_out_type;
};

// In these classes SPIR-V puts offsets and strides on the types and members, so a matrix there
// cannot be read by its bare type.
bool has_explicit_layout(uint32_t storage) {
  using spv::StorageClass;
  return storage == static_cast<uint32_t>(StorageClass::Uniform) ||
         storage == static_cast<uint32_t>(StorageClass::StorageBuffer) ||
         storage == static_cast<uint32_t>(StorageClass::PushConstant) ||
         storage == static_cast<uint32_t>(StorageClass::PhysicalStorageBuffer);
}

// Peels arrays one at a time until it meets a matrix: a matrix[2][3] is found at the third step.
// Structures are not searched, and a null type gives false. The depth limit bounds the walk.
bool is_matrix_or_matrices(const spirv_type_record* type) {
  for (uint32_t depth = 0; type && depth < kSpirvMaxTypeDepth; ++depth) {
    if (type->matrix) return true;
    type = type->array ? &type->array->element : nullptr;
  }
  return false;
}

std::optional<spirv_type_record> laid_out_type_of(spirv_translator& t, uint32_t pointer) {
  const spirv_id_entry& chain = t.id(pointer);
  // OpPtrAccessChain is left out: its first index steps between elements of the pointer and not
  // into the pointee, so its indices do not line up with this walk.
  const bool walks_from_base = chain.opcode == op(Op::OpAccessChain) || chain.opcode == op(Op::OpInBoundsAccessChain);
  if (!walks_from_base || chain.operand_count == 0 || !t.id_in_bounds(chain.operands[0])) return std::nullopt;
  const spirv_id_entry& type = t.id(chain.operands[0]);
  // The storage class and the plain pointee are tested first, so the chain is walked, with an
  // arena record for its component, only when a matrix is at stake.
  if (type.operand_count <= kStorageClass || !has_explicit_layout(type.operands[kStorageClass]) ||
      !is_matrix_or_matrices(pointee_of(t, pointer)))
    return std::nullopt;
  std::optional<spirv_type_record> reached =
      cmpbep_spirv_access_chain_type(t, pointer, t.context.arena.make<spirv_scalar_description>());
  return reached && is_matrix_or_matrices(&*reached) ? reached : std::nullopt;
}

// Resolves a pointer in stages: access record, laid-out matrix type, variable behind the chains,
// and for a stage variable the type its indices reach. Each early return leaves the later fields
// at their defaults, so a pointer with no variable behind it still has a usable access. Nullopt
// means that translation must stop.
std::optional<Target> target_of(spirv_translator& t, uint32_t pointer) {
  Target target;
  target.access = cmpbep_spirv_variable_access(t, pointer);
  if (!target.access) return std::nullopt;
  if (target.access->handles != nullptr || target.access->member_handles != nullptr) {
    cmpbep_spirv_invalid(t, "Pointer %u reaches data and the handles kept apart from them at once\n", pointer);
    return std::nullopt;
  }
  if (t.id_in_bounds(pointer)) target.laid_out_type = laid_out_type_of(t, pointer);
  uint32_t id = pointer;
  std::vector<uint32_t> chains;
  // Walks from the pointer back to its base, so `chains` holds the outermost chain last. The
  // operand-count test also guarantees that taking the words from kChainFirstIndex on is in range,
  // even for a chain with no indices.
  for (uint32_t depth = 0; depth < kSpirvMaxTypeDepth && t.id_in_bounds(id) && is_access_chain(t.id(id).opcode) &&
                           t.id(id).operand_count > kChainBase;
       ++depth) {
    chains.push_back(id);
    id = t.id(id).operands[kChainBase];
  }
  if (!t.id_in_bounds(id) || t.value(id).kind != spirv_value_kind::Variable) return target;
  target.variable = id;
  target.symbol = t.value(id).variable.symbol;
  target.interface = target.symbol && cmpbep_spirv_is_interface_symbol(target.symbol);
  const spirv_type_record* declared = t.value(id).variable.type;
  if (!target.interface || !declared) return target;

  // The declared record has no array of vertices: the index that chose the vertex is not walked again.
  std::vector<uint32_t> indices;
  // Reverse order puts the indices of the chain nearest the variable first, giving one list as if
  // a single chain had been written.
  for (auto chain = chains.rbegin(); chain != chains.rend(); ++chain) {
    std::span<const uint32_t> words = t.id(*chain).operand_words().subspan(kChainFirstIndex);
    // The first index of OpPtrAccessChain moves the pointer by whole elements and selects nothing
    // inside the type, so it is not part of the descent.
    if (t.id(*chain).opcode == op(Op::OpPtrAccessChain) && !words.empty()) words = words.subspan(1);
    indices.insert(indices.end(), words.begin(), words.end());
  }
  const spirv_id_entry& type = t.id(t.id(id).operands[0]);
  // Without a storage class the fallback 0 is UniformConstant, which is neither Input nor Output,
  // so no index is taken for a vertex.
  const uint32_t storage = type.operand_count > kStorageClass ? type.operands[kStorageClass] : 0;
  const bool per_patch = cmpbep_metadata_get_bool(target.symbol->metadata, key::kPerPatch);
  const spirv_type_record* pointee = pointee_of(t, id);
  // This has to follow the flattening, since the vertex index may stand in a chain of its own. For
  // a geometry input indexed [2] and then member 1, the list {2, 1} becomes {1}, and only the
  // member is looked up in the declared record. With no indices there is nothing to drop.
  if (!indices.empty() && pointee && pointee->array &&
      cmpbep_spirv_is_per_vertex_array(t.shader_kind, storage, per_patch,
                                       static_cast<uint32_t>(target.symbol->builtin)))
    indices.erase(indices.begin());
  auto* component = t.context.arena.make<spirv_scalar_description>();
  // A non-null access->symbol is a component index known only at run time. The last argument tells
  // the descent about it, and translate_load and translate_store then treat the reached type as
  // the whole vector.
  target.interface_type = cmpbep_spirv_type_descend(t, *declared, component, indices, target.access->symbol != nullptr);
  if (!target.interface_type) return std::nullopt;
  return target;
}

// An absent mask word means no flags, so the result is 0.
uint8_t nontemporal_flag(std::span<const uint32_t> words, unsigned mask_word) {
  return words.size() > mask_word && (words[mask_word] & kNontemporal) != 0 ? 1 : 0;
}

// A chosen component of a stage variable: the index in the width of the vector.
Node* component_index(const Builder& b, const spirv_access_record& access, const Node* vector) {
  return b.resize(access.symbol, vector->type.size, false);
}

bool translate_load(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kPointer) return cmpbep_spirv_invalid(t, "OpLoad without its pointer\n");
  const spirv_type_record* declared = cmpbep_spirv_type_record_of(t, words[kResultType]);
  const std::optional<Target> target = target_of(t, words[kPointer]);
  if (!declared || !target) return false;
  // The type that carries the most layout wins: the declared stage record, then the matrix with
  // its stride, then the plain result type.
  const spirv_type_record& type = target->interface_type  ? *target->interface_type
                                  : target->laid_out_type ? *target->laid_out_type
                                                          : *declared;
  // The load may alter the record that it is given, and target->access is consulted again
  // afterwards for the built-in and the component index.
  spirv_access_record copy = *target->access;
  spirv_value_record& result = t.value(words[kResult]);
  if (!cmpbep_spirv_load_value(t, &result, type, target->interface, nontemporal_flag(words, kLoadMask), copy))
    return false;
  // Values of other kinds are complete as loaded; the adjustments below apply to a single node.
  if (result.kind != spirv_value_kind::Node) return true;
  const Builder b = cmpbep_spirv_builder(t);
  // A built-in may be held at another width than the shader declares. It is converted to the
  // declared one, extending the sign only for signed scalars, so that later users find the width
  // they expect.
  if (target->access->builtin != 0 && declared->scalar) {
    const Type wanted = cmpbep_spirv_numeric_lir_type(*declared->scalar);
    if (result.node->type.size != wanted.size)
      result.node =
          cmpbep_spirv_convert_size(result.node, wanted.size, declared->scalar->kind == spirv_scalar_kind::Signed);
  }
  // For an index chosen at run time the load fetched the whole vector, and one lane is taken out
  // here. A node with a single lane is already the component.
  if (target->access->symbol && result.node->type.lanes > 1) {
    Node* vector = result.node;
    result.node = b.node(CMPBE_OP_EXTRACT, cmpbep_type_with_lanes(vector->type, 1),
                         {vector, component_index(b, *target->access, vector)});
  }
  return made(t, result.node);
}

// Vertex and tessellation evaluation shaders do not choose the layer or the viewport.
bool is_dropped_store(const spirv_translator& t, const Target& target) {
  if (t.shader_kind != spirv_shader_kind::Vertex && t.shader_kind != spirv_shader_kind::TessEvaluation) return false;
  // Two numberings are in play: access->builtin holds a BuiltinId, while the decoration holds a
  // spv::BuiltIn. Each is compared only with constants of its own enumeration.
  if (target.access->builtin == static_cast<uint32_t>(BuiltinId::Layer)) return true;
  uint32_t builtin = 0;
  if (!target.variable || !spirv_decoration_set_find(t.id(target.variable).decorations,
                                                     static_cast<uint32_t>(spv::Decoration::BuiltIn), &builtin))
    return false;
  return builtin == static_cast<uint32_t>(spv::BuiltIn::Layer) ||
         builtin == static_cast<uint32_t>(spv::BuiltIn::ViewportIndex);
}

bool translate_store(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kObject) return cmpbep_spirv_invalid(t, "OpStore without its object\n");
  const std::optional<Target> target = target_of(t, words[kStorePointer]);
  if (!target) return false;
  // The store succeeds without emitting anything, and before its object is looked up, so even an
  // object without a value passes here.
  if (is_dropped_store(t, *target)) return true;
  const uint32_t object = words[kObject];
  const spirv_value_record* value = cmpbep_spirv_operand_record(t, object);
  const spirv_type_record* object_type = t.id_in_bounds(object) && t.id(object).operand_count > 0
                                             ? cmpbep_spirv_type_record_of(t, t.id(object).operands[0])
                                             : nullptr;
  if (!value || !object_type) return cmpbep_spirv_invalid(t, "Stored object %u has no value\n", object);
  // The object is stored as it was when it was made, even when it was loaded from a variable that has changed since.
  const spirv_type_record& type = target->interface_type  ? *target->interface_type
                                  : target->laid_out_type ? *target->laid_out_type
                                                          : *object_type;
  const uint8_t flag = nontemporal_flag(words, kStoreMask);
  spirv_access_record copy = *target->access;
  // Everything except a run-time component of a stage variable is a plain store of the whole
  // object.
  if (!target->access->symbol || !target->interface)
    return cmpbep_spirv_store_value(t, type, target->interface, flag, copy, *value);

  // One component of a stage variable: the vector is read, the component replaced, and the vector written back.
  if (value->kind != spirv_value_kind::Node || !type.scalar) return false;
  Node* component = value->node;
  // The read gets a record of its own, so nothing that it changes reaches `copy`, which the final
  // write uses.
  spirv_access_record reader = *target->access;
  // The scratch record belongs to the translator and is shared, so the loaded node is taken out of
  // it at once and the record is not used again here.
  spirv_value_record& whole = *t.scratch;
  // The helper read passes no nontemporal flag; the instruction's own flag goes to the write that
  // stands for it.
  if (!cmpbep_spirv_load_value(t, &whole, type, true, 0, reader) || whole.kind != spirv_value_kind::Node) return false;
  const Builder b = cmpbep_spirv_builder(t);
  Node* vector = whole.node;
  // CMPBE_OP_INSERT takes index, component, vector, whereas the extract in translate_load takes
  // the vector first. The component is brought to the lane width beforehand: a 32-bit value going
  // into a vector of 16-bit lanes is narrowed.
  Node* replaced = b.node(
      CMPBE_OP_INSERT, vector->type,
      {component_index(b, *target->access, vector),
       cmpbep_spirv_convert_size(component, vector->type.size, cmpbep_spirv_value_is_signed(t, object)), vector});
  if (!replaced) return cmpbep_spirv_out_of_memory(t);
  // A fresh record carries the vector, since `value` belongs to the stored object and has to keep
  // its single component for other users.
  spirv_value_record stored{};
  stored.kind = spirv_value_kind::Node;
  stored.node = replaced;
  return cmpbep_spirv_store_value(t, type, true, flag, copy, stored);
}

bool translate_copy_memory(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const bool sized = opcode == op(Op::OpCopyMemorySized);
  // Without a size word the first mask sits where the size would be: word 2 for OpCopyMemory, word
  // 3 for OpCopyMemorySized. The same number is the least count of operands that each form needs.
  const unsigned first_mask = sized ? kSize + 1 : kSize;
  if (words.size() < first_mask) return cmpbep_spirv_invalid(t, "Memory copy without its operands\n");
  spirv_access_record* target = cmpbep_spirv_variable_access(t, words[kTarget]);
  spirv_access_record* source = cmpbep_spirv_variable_access(t, words[kSource]);
  const spirv_type_record* pointee = pointee_of(t, words[kSource]);
  if (!target || !source || !pointee) return false;
  const Builder b = cmpbep_spirv_builder(t);
  // Forming an address takes the record by reference and builds in the current block; working on
  // copies keeps that out of the records that other blocks may use.
  spirv_access_record to = *target;
  spirv_access_record from = *source;
  Node* to_address = spirv_access_record_address(to, b.block());
  Node* from_address = spirv_access_record_address(from, b.block());
  if (!to_address || !from_address) return cmpbep_spirv_out_of_memory(t);
  // The byte count has the width of the address: the instruction's operand in the sized form,
  // otherwise the size of the source's pointee.
  Node* bytes = sized ? cmpbep_spirv_operand_at_size(t, words[kSize], to_address->type.size)
                      : cmpbep_const_int(b, cmpbep_spirv_type_size(t, *pointee, false), 1, to_address->type.size);
  if (!bytes) return cmpbep_spirv_invalid(t, "Memory copy without its size\n");
  // One mask applies to both sides; two are the target's and the source's.
  const uint8_t to_flag = nontemporal_flag(words, first_mask);
  const uint8_t from_flag = words.size() > first_mask + 1 ? nontemporal_flag(words, first_mask + 1) : to_flag;
  // The alignment comes from the source's pointee in both forms, including the one whose size is
  // an operand.
  Node* copy = cmpbe_build_op192(b, cmpbep_spirv_type_alignment(t, *pointee, false), to_address, from_address, bytes);
  if (!copy) return cmpbep_spirv_out_of_memory(t);
  // One flag covers the whole copy, so it is set only when both sides are nontemporal: a
  // nontemporal target with an ordinary source leaves it 0.
  cmpbep_node_set_imm2_byte(copy, to_flag && from_flag);
  return true;
}

bool translate_array_length(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kPointer) return cmpbep_spirv_invalid(t, "OpArrayLength without its structure\n");
  const std::optional<Target> target = target_of(t, words[kPointer]);
  const spirv_type_record* pointee = pointee_of(t, words[kPointer]);
  if (!target || !pointee) return false;
  const spirv_type_record& structure = *pointee;
  // The instruction's member number is not read: SPIR-V allows a runtime array only as the last
  // member of the structure, so the last one is taken.
  const uint32_t count = structure.block ? structure.block->member_count : 0;
  // The length depends on the size of the bound buffer, which is reached through its handle; an
  // access without one cannot answer.
  if (count == 0 || target->access->kind != spirv_access_kind::Robust || !target->access->handle)
    return cmpbep_spirv_invalid(t, "OpArrayLength of a pointer that is no storage buffer\n");
  const spirv_member_entry& last = structure.block->members[count - 1];
  if (!last.type.array) return cmpbep_spirv_invalid(t, "OpArrayLength of a structure that ends in no array\n");
  // The length follows from the buffer's size, the array's offset and its stride: 80 bytes bound,
  // with the array at offset 16 and a stride of 16, hold (80 - 16) / 16 = 4 elements.
  const uint32_t stride = cmpbep_spirv_type_stride(t, last.type.array->element, false);
  Node* length =
      cmpbep_ssbo_array_length(cmpbep_spirv_builder(t), target->access->handle, stride, last.offset, target->symbol);
  return cmpbep_spirv_set_node(t, words[kResult], length) || cmpbep_spirv_out_of_memory(t);
}

// The operands of an atomic instruction, by the words of each form.
struct AtomicWords {
  // Indices into the operand words, not ids. The memory scope, which stands just after the
  // pointer, has no field because it is not used.
  unsigned pointer, semantics;
  std::array<int, 2> values;  // -1 for none; a compare-exchange takes the comparator first.
};
// Forms with a result start with type and result id, which puts the pointer at 2 and the semantics
// at 4. OpAtomicStore has neither, so everything moves forward by two.
AtomicWords atomic_words(Op opcode) {
  switch (opcode) {
    case Op::OpAtomicLoad: return {2, 4, {-1, -1}};
    case Op::OpAtomicStore: return {0, 2, {3, -1}};
    case Op::OpAtomicCompareExchange:
    // The operands run pointer 2, scope 3, equal semantics 4, unequal semantics 5, value 6,
    // comparator 7. The pair {7, 6} swaps the last two into the order that
    // cmpbep_spirv_emit_atomic expects. The equal semantics are enough, since SPIR-V forbids
    // unequal ones that are stronger.
    case Op::OpAtomicCompareExchangeWeak: return {2, 4, {7, 6}};
    case Op::OpAtomicIIncrement:
    // No value words: cmpbep_spirv_emit_atomic makes the constant 1 from the adds_one row.
    case Op::OpAtomicIDecrement: return {2, 4, {-1, -1}};
    default: return {2, 4, {5, -1}};
  }
}

spirv_semantics_barriers semantics_of(spirv_translator& t, uint32_t semantics, uint32_t result) {
  const std::optional<uint32_t> constant = constant_word(t, semantics);
  // A word that is no constant is not an error. Translation goes on with barriers over every space
  // on both sides, and the warning appears only when there is a log.
  if (!constant && t.log)
    _essl_warning(t.log, ErrorCode::InvalidSpirv, static_cast<int32_t>(result),
                  "MemorySemantic/Scope (id:%d) are not constants. Including all barrier address spaces instead.\n",
                  static_cast<int>(semantics));
  return cmpbep_spirv_semantics_barriers(constant);
}

// Handles all atomic forms: check the words, find the scalar type and the access, bring the values
// to memory width, then either wrap a plain load or store in barriers or emit the row's operation.
bool cmpbep_spirv_atomic(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const Op form = static_cast<Op>(opcode);
  const AtomicWords at = atomic_words(form);
  // Every position that the form uses is checked before a word is read, so the code below can
  // index freely.
  for (int word : at.values) {
    if (word >= 0 && static_cast<size_t>(word) >= words.size())
      return cmpbep_spirv_invalid(t, "Atomic without its operands\n");
  }
  if (words.size() <= std::max(at.pointer, at.semantics))
    return cmpbep_spirv_invalid(t, "Atomic without its operands\n");
  const bool stores = form == Op::OpAtomicStore;
  // A store has no result id; 0 stands in for it and is used only for the warning. Its type has to
  // come from what the pointer reaches.
  const uint32_t result = stores ? 0 : words[kResult];
  const uint32_t pointer = words[at.pointer];
  const spirv_type_record* type = stores ? pointee_of(t, pointer) : cmpbep_spirv_type_record_of(t, words[kResultType]);
  if (!type || !type->scalar) return cmpbep_spirv_invalid(t, "Atomic on a value that is no scalar\n");

  spirv_access_record access{};
  // A pointer whose value is already a node is itself the address, so it is wrapped in a plain
  // access and the variable lookup is skipped.
  if (t.id_in_bounds(pointer) && t.value(pointer).kind == spirv_value_kind::Node) {
    spirv_access_record_init(access, t.value(pointer).node, spirv_access_kind::Plain);
  } else {
    const spirv_access_record* found = cmpbep_spirv_variable_access(t, pointer);
    if (!found) return false;
    access = *found;
  }
  const spirv_semantics_barriers barriers = semantics_of(t, words[at.semantics], result);
  const Builder b = cmpbep_spirv_builder(t);
  // The values take the width of the memory that they change.
  const Size size = cmpbep_spirv_numeric_lir_type(*type->scalar).size;
  std::vector<Node*> values;
  // Keeps the order of at.values, so a compare-exchange passes its comparator first. Increment and
  // decrement leave the vector empty.
  for (int word : at.values) {
    if (word < 0) continue;
    Node* value = cmpbep_spirv_operand_at_size(t, words[word], size);
    if (!value) return cmpbep_spirv_invalid(t, "Atomic operand %u has no value\n", words[word]);
    values.push_back(value);
  }

  // Load and store have no row in kAtomicRows. They go through the ordinary value helpers, without
  // the nontemporal flag, and get their ordering from the barriers on either side.
  if (form == Op::OpAtomicLoad || stores) {
    if (!cmpbep_spirv_emit_barrier_before(b, barriers)) return cmpbep_spirv_out_of_memory(t);
    spirv_value_record stored{};
    stored.kind = spirv_value_kind::Node;
    stored.node = stores ? values.front() : nullptr;
    const bool moved = stores ? cmpbep_spirv_store_value(t, *type, false, 0, access, stored)
                              : cmpbep_spirv_load_value(t, &t.value(result), *type, false, 0, access);
    // The acquire barrier is built only after the access succeeded; a failed access returns its
    // own failure without a second report.
    return moved && (cmpbep_spirv_emit_barrier_after(b, barriers) || cmpbep_spirv_out_of_memory(t));
  }
  const spirv_atomic_row* row = cmpbep_spirv_atomic_row(opcode);
  // Reached only if kRows sends an opcode here that kAtomicRows lacks.
  if (!row) return cmpbep_spirv_internal_error(t);
  const Type value_type = cmpbep_spirv_numeric_lir_type(*type->scalar);
  // The address is requested with the number of bytes that the atomic touches, 4 for a 32-bit
  // scalar. It is formed before the emitter runs, so it exists ahead of the release barrier.
  Node* address = spirv_access_record_checked_address(access, b.block(), cmpbep_type_size_bytes(value_type));
  if (!address) return cmpbep_spirv_out_of_memory(t);
  Node* atomic = cmpbep_spirv_emit_atomic(b, *row, value_type, address, values, barriers);
  return cmpbep_spirv_set_node(t, result, atomic) || cmpbep_spirv_out_of_memory(t);
}

bool translate_pointer_compare(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (words.size() <= kPointer + 1) return cmpbep_spirv_invalid(t, "Pointer comparison without its pointers\n");
  spirv_access_record* x = cmpbep_spirv_variable_access(t, words[kPointer]);
  spirv_access_record* y = cmpbep_spirv_variable_access(t, words[kPointer + 1]);
  if (!x || !y) return false;
  const Builder b = cmpbep_spirv_builder(t);
  // Copies again, which also keeps the two sides independent when both operands are the same
  // pointer.
  spirv_access_record left = *x;
  spirv_access_record right = *y;
  Node* x_address = spirv_access_record_address(left, b.block());
  Node* y_address = spirv_access_record_address(right, b.block());
  if (!x_address || !y_address) return cmpbep_spirv_out_of_memory(t);
  Node* result = nullptr;
  if (static_cast<Op>(opcode) == Op::OpPtrDiff) {
    const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
    const spirv_type_record* pointee = pointee_of(t, words[kPointer]);
    if (!scalar || !pointee) return cmpbep_spirv_invalid(t, "OpPtrDiff of pointers without a size\n");
    uint32_t stride = 0;
    // Indexing without a check is sound here, because pointee_of returned a record and so the id
    // is in bounds and has an operand.
    const uint32_t pointer_type = t.id(words[kPointer]).operands[0];
    // An ArrayStride on the pointer type overrides the pointee's size, since elements may be
    // padded. With a pointee of 12 bytes and a stride of 16, addresses 48 bytes apart are 3
    // elements; dividing by 12 would give 4.
    if (!spirv_decoration_set_find(t.id(pointer_type).decorations, static_cast<uint32_t>(spv::Decoration::ArrayStride),
                                   &stride))
      stride = cmpbep_spirv_type_size(t, *pointee, false);
    result = cmpbep_spirv_emit_pointer_difference(b, x_address, y_address, stride,
                                                  cmpbep_spirv_result_size_class(t, words[kResult], *scalar));
  } else {
    // kRows sends three opcodes here and OpPtrDiff is handled above, so anything but OpPtrEqual is
    // OpPtrNotEqual.
    result = cmpbep_spirv_emit_pointer_compare(b, static_cast<Op>(opcode) == Op::OpPtrEqual, x_address, y_address);
  }
  return cmpbep_spirv_set_node(t, words[kResult], result) || cmpbep_spirv_out_of_memory(t);
}

constexpr spirv_dispatch_row row(Op opcode, spirv_translate_function translate) {
  return {static_cast<uint32_t>(opcode), translate};
}

// Each atomic listed here, apart from load and store, needs a matching row in kAtomicRows. A new
// one also needs its word positions in atomic_words if they differ from the default form of
// pointer 2, semantics 4, value 5.
constexpr spirv_dispatch_row kRows[] = {
    row(Op::OpLoad, translate_load),
    row(Op::OpStore, translate_store),
    row(Op::OpCopyMemory, translate_copy_memory),
    row(Op::OpCopyMemorySized, translate_copy_memory),
    row(Op::OpArrayLength, translate_array_length),
    row(Op::OpAtomicLoad, cmpbep_spirv_atomic),
    row(Op::OpAtomicStore, cmpbep_spirv_atomic),
    row(Op::OpAtomicExchange, cmpbep_spirv_atomic),
    row(Op::OpAtomicCompareExchange, cmpbep_spirv_atomic),
    row(Op::OpAtomicCompareExchangeWeak, cmpbep_spirv_atomic),
    row(Op::OpAtomicIIncrement, cmpbep_spirv_atomic),
    row(Op::OpAtomicIDecrement, cmpbep_spirv_atomic),
    row(Op::OpAtomicIAdd, cmpbep_spirv_atomic),
    row(Op::OpAtomicISub, cmpbep_spirv_atomic),
    row(Op::OpAtomicSMin, cmpbep_spirv_atomic),
    row(Op::OpAtomicUMin, cmpbep_spirv_atomic),
    row(Op::OpAtomicSMax, cmpbep_spirv_atomic),
    row(Op::OpAtomicUMax, cmpbep_spirv_atomic),
    row(Op::OpAtomicAnd, cmpbep_spirv_atomic),
    row(Op::OpAtomicOr, cmpbep_spirv_atomic),
    row(Op::OpAtomicXor, cmpbep_spirv_atomic),
    row(Op::OpPtrEqual, translate_pointer_compare),
    row(Op::OpPtrNotEqual, translate_pointer_compare),
    row(Op::OpPtrDiff, translate_pointer_compare),
};

}  // namespace

// The table is a namespace-scope constant, so it outlives every translation that refers to it.
spirv_dispatch_rows cmpbep_spirv_memory_rows() { return kRows; }

}  // namespace quor
