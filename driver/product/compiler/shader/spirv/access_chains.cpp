// Translates the access chain instructions: the indices of each step added to the base's access record, by the kind
// of the composite that the step enters.

#include "compiler/shader/spirv/access_chains.h"

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/spirv/handle_parts.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/layout.h"
#include "compiler/shader/spirv/memory.h"
#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;
using spv::Op;
using spv::StorageClass;

namespace {

// Turns one access chain instruction into a new access record, copied from the record of its base.
// The walk keeps a type and a record in step: each index adds an offset, moves a buffer handle or
// picks a vertex or component, and the type becomes that of the part reached. Where handles are
// split from their data, a second record and type follow the same indices. After the last index
// the record for the result is chosen, in-bounds chains are clamped, and bounds are made under
// robust access. The result is stored as a pointer value, and no address is formed for it here
// unless the bounds need the buffer's start.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Positions among an instruction's operand words, where the result type and the result id come
// first. Everything from kFirstIndex on is an index.
enum ChainWord : unsigned { kResultType = 0, kResult = 1, kBase = 2, kFirstIndex = 3 };
// A constant wider than 32 bits has its low word at kValue and its high word at kHighValue.
enum ConstantWord : unsigned { kConstantType = 0, kValue = 2, kHighValue = 3 };
enum IntTypeWord : unsigned { kWidth = 1, kSignedness = 2 };
enum PointerTypeWord : unsigned { kStorageClass = 1, kPointee = 2 };
constexpr uint32_t kWideBits = 32;

bool is_access_chain(uint32_t opcode) {
  return opcode == op(Op::OpAccessChain) || opcode == op(Op::OpInBoundsAccessChain) ||
         opcode == op(Op::OpPtrAccessChain);
}

// In these two kinds a buffer is reached through a handle, so an index into an array of blocks
// selects another buffer and not a place in memory.
bool is_buffer_record(const spirv_access_record& record) {
  return record.kind == spirv_access_kind::Robust || record.kind == spirv_access_kind::Uniform;
}

const spirv_type_record& innermost(const spirv_type_record& record) {
  const spirv_type_record* inner = &record;
  for (uint32_t depth = 0; inner->array != nullptr && depth < kSpirvMaxTypeDepth; ++depth)
    inner = &inner->array->element;
  return *inner;
}

// The descriptors that one element of the array stands for: the product of the lengths of the arrays inside it.
uint32_t descriptors_per_element(const spirv_type_record& array) {
  uint32_t count = 1;
  const spirv_type_record* inner = &array.array->element;
  for (uint32_t depth = 0; inner->array != nullptr && depth < kSpirvMaxTypeDepth; ++depth) {
    // An array without a length counts as one. For an array of 4 by 3 by 2 blocks, one element of
    // the outermost array stands for 3 × 2 = 6 descriptors.
    count *= std::max<uint32_t>(inner->array->length, 1);
    inner = &inner->array->element;
  }
  return count;
}

// Serves a single instruction. The steps share `type_` and `record_`, which have to move together:
// a step that changes one without the other makes the next index apply to the wrong composite.
class AccessChain {
 public:
  AccessChain(spirv_translator& t, uint32_t result) : t_(t), result_(result), b_(t.current_block) {}

  bool translate() {
    const spirv_id_entry& chain = t_.id(result_);
    if (chain.operand_count <= kBase) return cmpbep_spirv_invalid(t_, "Access chain %u without a base\n", result_);
    words_ = chain.operand_words();
    opcode_ = chain.opcode;
    const uint32_t base = words_[kBase];
    const spirv_access_record* base_access = cmpbep_spirv_variable_access(t_, base);
    if (!base_access) return false;
    const spirv_type_record* pointer = pointer_type(base);
    if (!pointer) return cmpbep_spirv_invalid(t_, "Access chain %u of a base that is no pointer\n", result_);
    // The walk changes offsets, handles and caches, so it works on a copy in the arena. The base's
    // record stays as it is for other chains from the same base.
    record_ = t_.context.arena.make<spirv_access_record>(*base_access);
    // The order matters: the test for per-vertex arrays needs what find_variable learns, and
    // take_handles needs the type that the base points to.
    find_variable(base);
    type_ = pointer->pointer->pointee;
    take_handles();

    std::span<const uint32_t> indices = words_.subspan(kFirstIndex);
    if (opcode_ == op(Op::OpPtrAccessChain)) {
      if (indices.empty()) return cmpbep_spirv_invalid(t_, "OpPtrAccessChain %u without its element\n", result_);
      // The first index of OpPtrAccessChain steps over whole objects and leaves the type as it is.
      // The indices after it enter the object as in the other chains.
      if (!step_over_objects(indices.front())) return false;
      indices = indices.subspan(1);
    }
    // Only an array has an element for each vertex: a block whose members are per patch is none.
    if (!indices.empty() && type_.array &&
        cmpbep_spirv_is_per_vertex_array(t_.shader_kind, storage_, per_patch_, builtin_)) {
      if (!select_vertex(indices.front())) return false;
      indices = indices.subspan(1);
    }
    while (!indices.empty()) {
      // One round takes one index, or two for an element of a matrix. The handles are then led
      // through the same indices before the next round.
      const size_t used = apply(indices);
      if (used == 0 || !follow_handles(indices.first(used))) return false;
      indices = indices.subspan(used);
    }
    if (!choose_part()) return false;
    // When the walk has gone over from data to the uniform of the handles, the offsets count
    // handles from another start. The base's offset and size in bytes say nothing about them, so
    // such a chain is not clamped.
    const bool reached_handles = record_->kind == spirv_access_kind::Opaque && base_access->kind != record_->kind;
    if (opcode_ == op(Op::OpInBoundsAccessChain) && !reached_handles &&
        !keep_in_bounds(*base_access, pointer->pointer->pointee))
      return false;
    // The variable's size is known here, so the bounds are made now and not left to the moment
    // when the pointer value is needed.
    if (t_.context.options.enable_robustness &&
        !spirv_access_record_make_bounds(*record_, b_.block(), variable_, variable_ ? variable_->size : 0))
      return cmpbep_spirv_out_of_memory(t_);
    spirv_value_record value{};
    value.kind = spirv_value_kind::Pointer;
    value.access = record_;
    return cmpbep_spirv_set_record(t_, result_, value);
  }

 private:
  // Besides returning the type, this sets `pointer_type_id_` and `storage_`, which the later steps
  // read. It has to run before them.
  const spirv_type_record* pointer_type(uint32_t base) {
    if (!t_.id_in_bounds(base) || t_.id(base).operand_count == 0) return nullptr;
    pointer_type_id_ = t_.id(base).operands[0];
    const spirv_type_record* pointer = cmpbep_spirv_type_record_of(t_, pointer_type_id_);
    if (!pointer || !pointer->pointer) return nullptr;
    const spirv_id_entry& type = t_.id(pointer_type_id_);
    if (type.opcode == op(Op::OpTypePointer) && type.operand_count > kStorageClass)
      storage_ = type.operands[kStorageClass];
    return pointer;
  }

  // The variable behind nested chains gives what only stage variables have.
  void find_variable(uint32_t base) {
    // Only access chains are followed, and at most kSpirvMaxTypeDepth of them. A base that comes
    // from any other instruction leaves `variable_` null and the flags at their defaults.
    uint32_t id = base;
    for (uint32_t depth = 0; depth < kSpirvMaxTypeDepth && t_.id_in_bounds(id) && is_access_chain(t_.id(id).opcode) &&
                             t_.id(id).operand_count > kBase;
         ++depth)
      id = t_.id(id).operands[kBase];
    if (!t_.id_in_bounds(id) || t_.value(id).kind != spirv_value_kind::Variable) return;
    variable_ = t_.value(id).variable.symbol;
    if (!variable_) return;
    // Private copies of outputs are per patch, or built-in arrays, as their stage variables are.
    per_patch_ = cmpbep_metadata_get_bool(variable_->metadata, key::kPerPatch);
    builtin_ = static_cast<uint32_t>(variable_->builtin);
    interface_ = cmpbep_spirv_is_interface_symbol(variable_);
  }

  // Handles walk by their own layout, in which each counts one. Those split from data go along with the data, from
  // the member of the block that holds them on.
  void take_handles() {
    if (record_->kind == spirv_access_kind::Opaque && innermost(type_).plain_struct != nullptr)
      type_ = cmpbep_spirv_handle_layout(t_, type_);
    // Both fields are taken out of the copied record, so that the result does not inherit handles
    // that belong to the base's type. choose_part puts back what still holds for the type reached.
    member_handles_ = std::exchange(record_->member_handles, nullptr);
    if (record_->handles == nullptr) return;
    // The handles' record is copied as well, because the walk adds offsets to it.
    handles_ = t_.context.arena.make<spirv_access_record>(*std::exchange(record_->handles, nullptr));
    handles_type_ = cmpbep_spirv_handle_layout(t_, type_);
  }

  // Applies the indices that the data took to the handles beside them.
  bool follow_handles(std::span<const uint32_t> step) {
    if (member_handles_ != nullptr) {
      // The member is a constant that the data took; the pointer walked may be of another type than the block.
      const spirv_member_handles& members = *std::exchange(member_handles_, nullptr);
      const int64_t index = cmpbep_spirv_constant_index(t_, step.front());
      if (index < 0 || index >= members.count)
        return cmpbep_spirv_invalid(t_, "Access chain %u reaches member %lld of a block of %u\n", result_,
                                    static_cast<long long>(index), members.count);
      cmpbep_symbol* symbol = members.symbols[index];
      // This member has no handles, so the data go on alone.
      if (symbol == nullptr) return true;
      handles_ = t_.context.arena.make<spirv_access_record>(*cmpbep_spirv_member_handles_access(t_, *symbol));
      handles_type_ = cmpbep_spirv_handle_layout(t_, type_);
      return true;
    }
    if (handles_ == nullptr) return true;
    // apply works on `record_` and `type_`, so the handles take their place for one step and are
    // swapped back even when it fails. Data and handles must use the same number of indices, or
    // they would point to different elements afterwards.
    std::swap(record_, handles_);
    std::swap(type_, handles_type_);
    const size_t used = apply(step);
    std::swap(record_, handles_);
    std::swap(type_, handles_type_);
    if (used != step.size()) return false;
    // Once the part reached holds no handles, their record is dropped and later steps leave it
    // out.
    if ((cmpbep_spirv_parts_of(handles_type_) & static_cast<uint32_t>(spirv_part::Handles)) == 0) handles_ = nullptr;
    return true;
  }

  // A pointer to handles alone is one into the uniform of the handles; one to data that hold handles too keeps the
  // pointer to those beside it.
  bool choose_part() {
    // Still set only if no member was entered, so the result points to the whole block and passes
    // the table on to the chains built on it.
    if (member_handles_ != nullptr) {
      record_->member_handles = member_handles_;
      return true;
    }
    if (record_->kind == spirv_access_kind::Opaque) return true;
    const uint32_t parts = cmpbep_spirv_parts_of(type_);
    if (parts == static_cast<uint32_t>(spirv_part::Handles)) {
      if (handles_ == nullptr) return cmpbep_spirv_invalid(t_, "Access chain %u reaches handles among data\n", result_);
      record_ = handles_;
      return true;
    }
    if ((parts & static_cast<uint32_t>(spirv_part::Handles)) != 0) record_->handles = handles_;
    return true;
  }

  bool index_is_signed(uint32_t id) const { return cmpbep_spirv_value_is_signed(t_, id); }

  bool is_constant(uint32_t id) const {
    // A specialisation constant may be given another value: its node is read like any run-time index.
    return t_.id_in_bounds(id) && t_.id(id).opcode == op(Op::OpConstant);
  }

  // A run-time index; null after a logged failure.
  Node* dynamic(uint32_t id) {
    Node* node = cmpbep_spirv_operand_node(t_, id);
    if (!node) cmpbep_spirv_invalid(t_, "Index %u of access chain %u has no value\n", id, result_);
    return node;
  }

  // Under robust access a run-time index stays below `count`.
  Node* limited(Node* index, uint32_t count) {
    if (!t_.context.options.enable_robustness || count == 0) return index;
    // The comparison is unsigned, so a negative index also ends at the last element: with a count
    // of 4, both 7 and -1 become 3. A count of 0 means that the length is not known, and the index
    // is left alone.
    return b_.op(CMPBE_OP_UMIN, index, cmpbep_const_splat(b_, index->type, count - 1));
  }

  // A constant index goes in as a number and folds into the offset, without a limit. A run-time
  // index goes in as a node, and the -1 beside it is not used.
  bool add(uint32_t id, uint32_t stride, const spirv_type_record& indexed, uint32_t count = 0) {
    if (is_constant(id))
      return cmpbep_spirv_member_access(b_.block(), cmpbep_spirv_constant_index(t_, id), nullptr, false, stride,
                                        indexed, *record_);
    Node* node = dynamic(id);
    return node && cmpbep_spirv_member_access(b_.block(), -1, limited(node, count), index_is_signed(id), stride,
                                              indexed, *record_);
  }

  bool step_over_objects(uint32_t element) {
    uint32_t stride = 0;
    const bool explicit_layout = storage_ == static_cast<uint32_t>(StorageClass::Uniform) ||
                                 storage_ == static_cast<uint32_t>(StorageClass::StorageBuffer) ||
                                 storage_ == static_cast<uint32_t>(StorageClass::PushConstant);
    // Where the layout is explicit, the stride comes from the decoration on the pointer type;
    // without one, or in other storage, objects lie one type size apart. With a stride of 32,
    // element 2 adds 64 bytes.
    if (!explicit_layout || !spirv_decoration_set_find(t_.id(pointer_type_id_).decorations,
                                                       static_cast<uint32_t>(spv::Decoration::ArrayStride), &stride))
      stride = cmpbep_spirv_type_size(t_, type_, false);
    if (is_constant(element)) {
      const int64_t index = cmpbep_spirv_constant_index(t_, element);
      // A negative element works through unsigned wrap-around: -1 times 32 becomes the 64-bit form
      // of -32, and adding it moves the offset back.
      return spirv_access_record_add_offset(*record_, b_.block(), static_cast<uint64_t>(index) * stride);
    }
    Node* node = dynamic(element);
    return node && spirv_access_record_add_index(*record_, node, b_.block(), stride, index_is_signed(element));
  }

  bool select_vertex(uint32_t id) {
    Node* vertex = cmpbep_spirv_operand_node(t_, id);
    if (!vertex) return cmpbep_spirv_invalid(t_, "Vertex index %u has no value\n", id);
    // The vertex is kept in a field of its own and never added to the offset. The type then moves
    // from the array of vertices to what one vertex holds.
    record_->vertex_index =
        cmpbep_lower_tess_index_buffer(b_, vertex, storage_ == static_cast<uint32_t>(StorageClass::Input), per_patch_);
    if (!record_->vertex_index) return cmpbep_spirv_out_of_memory(t_);
    if (type_.array) type_ = spirv_type_record(type_.array->element);
    return true;
  }

  // A component of a stage variable is chosen apart from its address.
  bool select_component(uint32_t id) {
    // The component goes into the record's `symbol`, as a constant or as a run-time node, and the
    // offset stays that of the whole vector.
    if (is_constant(id)) {
      spirv_access_record_set_member_constant(*record_, b_.block(),
                                              static_cast<uint32_t>(cmpbep_spirv_constant_index(t_, id)));
      return record_->symbol != nullptr || cmpbep_spirv_out_of_memory(t_);
    }
    Node* node = dynamic(id);
    if (!node) return false;
    spirv_access_record_set_symbol(*record_, node);
    return true;
  }

  // Applies the first index, or the two of a matrix element, to the type walked; the number used, 0 after a failure.
  size_t apply(std::span<const uint32_t> indices) {
    const uint32_t id = indices.front();
    // Exactly one form of the type decides how the index is read. A vector component and a scalar
    // share the `scalar` form.
    if (type_.block || type_.plain_struct) return member(id) ? 1 : 0;
    if (type_.scalar) return vector_component(id) ? 1 : 0;
    if (type_.matrix) return matrix_element(indices);
    if (type_.array) return array_element(id) ? 1 : 0;
    cmpbep_spirv_invalid(t_, "Access chain %u indexes a type without parts\n", result_);
    return 0;
  }

  bool member(uint32_t id) {
    // Members differ in type and offset, so the index has to be known now to say which type the
    // walk continues with.
    if (!is_constant(id)) return cmpbep_spirv_invalid(t_, "Access chain %u indexes a structure at run time\n", result_);
    const int64_t index = cmpbep_spirv_constant_index(t_, id);
    const uint32_t count = type_.block ? type_.block->member_count : type_.plain_struct->member_count;
    if (index < 0 || index >= count)
      return cmpbep_spirv_invalid(t_, "Access chain %u reaches member %lld of %u\n", result_,
                                  static_cast<long long>(index), count);
    const spirv_member_entry& entry = (type_.block ? type_.block->members : type_.plain_struct->members)[index];
    const spirv_type_record structure = type_;
    if (!cmpbep_spirv_member_access(b_.block(), index, nullptr, false, entry.offset, structure, *record_))
      return cmpbep_spirv_out_of_memory(t_);
    // Members that are no built-in leave the number alone, so one set by an outer member or by the
    // base survives.
    if (entry.builtin != 0) record_->builtin = entry.builtin;
    type_ = entry.type;
    return true;
  }

  bool vector_component(uint32_t id) {
    const spirv_scalar_description& scalar = *type_.scalar;
    if (interface_) return select_component(id) && finish_in_component();
    // `width` is the base-two logarithm of the component's bytes, with 8 bytes as the most: 2
    // gives 4 bytes.
    const uint32_t element = 1u << std::min<uint32_t>(static_cast<uint32_t>(scalar.width), 3);
    if (!add(id, element, type_, scalar.lanes)) return false;
    return finish_in_component();
  }

  bool finish_in_component() {
    // The description is copied before `type_` is cleared, since `type_` holds the pointer to it.
    // The copy is a field because `type_.scalar` goes on pointing to it after this method returns.
    component_ = *type_.scalar;
    component_.lanes = 1;
    type_ = {};
    type_.scalar = &component_;
    return true;
  }

  size_t matrix_element(std::span<const uint32_t> indices) {
    const spirv_matrix_description& matrix = *type_.matrix;
    const spirv_type_record indexed = type_;
    const uint32_t element = 1u << std::min<uint32_t>(static_cast<uint32_t>(matrix.column.width), 3);
    const bool second = indices.size() > 1;
    if (interface_) {
      // A column of a stage variable's matrix counts as one step instead of a number of bytes, and
      // the row is chosen as a component.
      if (!add(indices[0], 1, indexed)) return 0;
      column_ = matrix.column;
      type_ = {};
      type_.scalar = &column_;
      return second ? (select_component(indices[1]) && finish_in_component() ? 2 : 0) : 1;
    }
    uint32_t column_stride = matrix.stride;
    uint32_t row_stride = element;
    // In a row-major matrix the neighbours in a row are one element apart and the rows are
    // `stride` apart, so the two strides change places. With 4-byte elements and a stride of 16,
    // column 1 and row 2 lie at 16 + 8 = 24 in column-major order and at 4 + 32 = 36 in row-major
    // order.
    if (matrix.row_major) {
      // The components of a column are not adjacent in this layout, which the offset alone does
      // not show, so the distance between them is recorded too.
      spirv_access_record_set_pending_stride(*record_, matrix.stride);
      std::swap(column_stride, row_stride);
    }
    if (!add(indices[0], column_stride, indexed, matrix.columns)) return 0;
    column_ = matrix.column;
    type_ = {};
    type_.scalar = &column_;
    if (!second) return 1;
    if (!add(indices[1], row_stride, type_, column_.lanes)) return 0;
    return finish_in_component() ? 2 : 0;
  }

  bool array_element(uint32_t id) {
    const spirv_type_record array = type_;
    // An array of blocks is an array of descriptors: the index moves the handle and the offset
    // inside the buffer stays. For an array of 4 by 3 blocks, index 2 moves it by 6 and a
    // following index 1 by one more, to descriptor 7.
    if (innermost(array).block && is_buffer_record(*record_)) {
      const uint32_t per_element = descriptors_per_element(array);
      if (is_constant(id)) {
        const auto index = static_cast<uint32_t>(cmpbep_spirv_constant_index(t_, id));
        if (!spirv_access_record_add_handle_offset(*record_, b_.block(), index * per_element))
          return cmpbep_spirv_out_of_memory(t_);
      } else {
        Node* node = dynamic(id);
        if (!node || !spirv_access_record_add_handle_index(*record_, node, b_.block(), per_element)) return false;
      }
    } else {
      // keep_in_bounds reads this flag later: past such an array the size of the base's type is no
      // limit.
      if (array.array->length == 0) passed_runtime_array_ = true;
      // Handles are counted, one each, not laid out in bytes.
      const bool handles = record_->kind == spirv_access_kind::Opaque;
      if (!add(id, cmpbep_spirv_type_stride(t_, array.array->element, handles), array, array.array->length))
        return false;
    }
    type_ = spirv_type_record(array.array->element);
    return true;
  }

  // An in-bounds chain stays inside its base object. Only what this chain adds is limited: the base's own offset is
  // kept, and a chain through an array without a size, whose recorded size is one element, is left as it is.
  bool keep_in_bounds(const spirv_access_record& base, const spirv_type_record& pointee) {
    // The clamp works on the sum of all offsets. If the base already had a run-time part, the part
    // added by this chain could no longer be told apart from it.
    if (record_->indirect || passed_runtime_array_ || base.dynamic_offset) return true;
    const uint32_t bytes = cmpbep_spirv_type_size(t_, pointee, false);
    if (bytes == 0) return true;
    // The limit is the last byte of the base object: a base at offset 32 that points to 16 bytes
    // gives 47.
    return spirv_access_record_clamp_offset(*record_, b_.block(), base.constant_offset + bytes - 1) ||
           cmpbep_spirv_out_of_memory(t_);
  }

  spirv_translator& t_;
  uint32_t result_;
  Builder b_;
  std::span<const uint32_t> words_;
  uint32_t opcode_ = 0;
  uint32_t pointer_type_id_ = 0;
  // UINT32_MAX matches no storage class, so the comparisons fail when the base's type gives none.
  uint32_t storage_ = UINT32_MAX;
  spirv_access_record* record_ = nullptr;
  spirv_type_record type_{};
  // The handles split from the data that `record_` reaches, and their type by their layout.
  spirv_access_record* handles_ = nullptr;
  spirv_type_record handles_type_{};
  const spirv_member_handles* member_handles_ = nullptr;
  // Storage for the descriptions that `type_.scalar` points to once the walk has entered a matrix
  // or a vector.
  spirv_scalar_description component_{};
  spirv_scalar_description column_{};
  cmpbep_symbol* variable_ = nullptr;
  bool interface_ = false;
  bool per_patch_ = false;
  uint32_t builtin_ = 0;
  bool passed_runtime_array_ = false;
};

}  // namespace

// `stride` has two meanings. For a structure it is the member's own byte offset and is added once,
// so member 2 at offset 16 adds 16 and not 32. For other types it is multiplied by the index. An
// indirect record takes the bare index in both cases.
bool cmpbep_spirv_member_access(Block* block, int64_t index, Node* dynamic, bool is_signed, uint32_t stride,
                                const spirv_type_record& indexed, spirv_access_record& record) {
  if (record.indirect) {
    if (dynamic) return spirv_access_record_add_index(record, dynamic, block, 1, is_signed);
    return spirv_access_record_add_offset(record, block, static_cast<uint64_t>(index));
  }
  if (indexed.block || indexed.plain_struct) return spirv_access_record_add_offset(record, block, stride);
  if (dynamic) return spirv_access_record_add_index(record, dynamic, block, stride, is_signed);
  return spirv_access_record_add_offset(record, block, static_cast<uint64_t>(index) * stride);
}

// Gives 0 for anything that is not an integer constant, which looks the same as a real index of 0.
// Callers that need the difference have to test the instruction first, as is_constant does.
int64_t cmpbep_spirv_constant_index(const spirv_translator& translator, uint32_t id) {
  if (!translator.id_in_bounds(id)) return 0;
  const spirv_id_entry& entry = translator.id(id);
  if ((entry.opcode != op(Op::OpConstant) && entry.opcode != op(Op::OpSpecConstant)) || entry.operand_count <= kValue)
    return 0;
  uint32_t width = kWideBits;
  const uint32_t type = entry.operands[kConstantType];
  if (cmpbep_spirv_id_is(translator, type, op(Op::OpTypeInt)) && translator.id(type).operand_count > kWidth)
    width = translator.id(type).operands[kWidth];
  if (width > kWideBits) {
    const uint64_t high = entry.operand_count > kHighValue ? entry.operands[kHighValue] : 0;
    return static_cast<int64_t>(high << kWideBits | entry.operands[kValue]);
  }
  const unsigned unused = 64 - std::clamp<uint32_t>(width, 8, kWideBits);
  // Shifting left and then back right as a signed number copies the top bit of the constant's
  // width upwards. At 16 bits the shift is 48, and 0xFFFF becomes -1. The clamp keeps the shift
  // between 32 and 56.
  return static_cast<int64_t>(static_cast<uint64_t>(entry.operands[kValue]) << unused) >> unused;
}

bool spirv_translator::cmpbep_spirv_access_chain(uint32_t result_id) {
  // The chain's nodes are made in the current block, so the instruction needs one.
  if (!id_in_bounds(result_id) || current_block == nullptr)
    return cmpbep_spirv_invalid(*this, "Access chain %u outside a function\n", result_id);
  return AccessChain(*this, result_id).translate();
}

}  // namespace quor
