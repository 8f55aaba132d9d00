// Builds addresses from access records: the kinds of records, their constant and dynamic parts, and the address that
// robust access gives an access outside its bounds.

#include "compiler/shader/spirv/access.h"

#include <algorithm>
#include <bit>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lowering/resources.h"

namespace quor {

using namespace lir;

namespace {

// The address that robust access gives an access outside its bounds: nothing is read there and writes go nowhere.
constexpr uint64_t kOutOfBoundsAddress = 0x8000000000000000;
// A robust pointer value holds its address in lane 0 and its bounds in lanes 1 and 2.
// spirv_access_record_robust_value packs them in this order and cmpbep_spirv_split_pointer_value
// takes them apart again, so the two must change together.
constexpr unsigned kRobustLanes = 3;

bool is_uniform(const spirv_access_record& record) { return record.kind == spirv_access_kind::Uniform; }

// Run-time offsets are summed at 32 bits inside a uniform buffer and at 64 bits for the other
// kinds. Every term scaled by spirv_access_record_add_index takes this type, so that it can be
// added to the sum before it.
Type offset_type(const spirv_access_record& record) { return is_uniform(record) ? kI32 : kI64; }

// The index chain that an indirect record's offsets and indices are appended to.
Node* index_chain(spirv_access_record& record, Block* block) {
  // A base that is already a chain is taken as it is. Any other base becomes the first operand of
  // a new chain, and the operands after it are the indices.
  if (record.base->op == CMPBE_OP_ELEMENT_ADDRESS) return record.base;
  const Builder b(block);
  record.base = b.node(CMPBE_OP_ELEMENT_ADDRESS, record.base->type, {record.base});
  return record.base;
}

}  // namespace

void cmpbep_index_chain_append(spirv_access_record& record, Block* block, Node* index) {
  Node* chain = index_chain(record, block);
  const Builder b(block);
  // The operands are copied into a new node and the old chain is left unchanged, because a copy of
  // this record may still have it as its base. Appending i and then j to a base p gives {p}, {p,
  // i} and {p, i, j} in turn.
  std::vector<Node*> operands(chain->operands.begin(), chain->operands.end());
  operands.push_back(b.resize(index, std::max(index->type.size, Size::B32)));
  record.base = b.node(CMPBE_OP_ELEMENT_ADDRESS, chain->type, operands);
  record.cached_address = nullptr;
}

void cmpbep_index_chain_append_constant(spirv_access_record& record, Block* block, uint64_t index) {
  cmpbep_index_chain_append(record, block, cmpbep_const_int(Builder(block), index));
}

namespace {

// The node that names a buffer: the handle itself or the symbol reference that it was made from.
Node* buffer_reference(Node* handle) {
  // Handle offsets are added as old handle plus offset, with the old handle as first operand, so
  // following the first operands leads back through them to the symbol. A walk that ends without a
  // symbol reference gives the handle itself, which the caller tells apart by its op.
  for (Node* node = handle; node != nullptr;) {
    if (node->op == CMPBE_OP_SYMBOL_REF) return node;
    if (node->operands.empty()) break;
    node = node->operands[0];
  }
  return handle;
}

}  // namespace

void spirv_access_record_init(spirv_access_record& record, Node* base, spirv_access_kind kind) {
  record = {};
  record.base = base;
  record.kind = kind;
}

void spirv_access_record_init_parts(spirv_access_record& record, Node* pointer, Node* second, Node* third) {
  record = {};
  record.base = pointer;
  // This test comes first, so the parts below can still replace the kind. A handle without further
  // parts leaves at the next line.
  if (pointer->type.size == Size::B16 && !pointer->type.is_pointer()) record.kind = spirv_access_kind::Opaque;
  if (second == nullptr && third == nullptr) return;
  // A 32-bit second part is the handle and `pointer` is then the byte offset, not an address. That
  // is why it goes into dynamic_offset and the base is left null.
  // spirv_access_record_uniform_value writes the same pair.
  if (second != nullptr && second->type == kI32) {
    record.kind = spirv_access_kind::Uniform;
    record.handle = second;
    record.base = nullptr;
    record.dynamic_offset = pointer;
    return;
  }
  if (second != nullptr && second->type == cmpbep_type_with_lanes(kI64, 2)) {
    record.bounds = second;
    record.kind = pointer->type.space == Space::Shared ? spirv_access_kind::RobustWorkgroup : spirv_access_kind::Robust;
    return;
  }
  record.extra_part = second;
  record.extra_part2 = third;
}

void spirv_access_record_init_handle(spirv_access_record& record, Node* handle, bool storage) {
  record = {};
  record.handle = handle;
  record.kind = storage ? spirv_access_kind::Robust : spirv_access_kind::Uniform;
}

// The inverse of spirv_access_record_pointer_value. The results fit the three parts of
// spirv_access_record_init_parts: `bounds` is its second part whatever that holds, so for a
// uniform pointer it returns the handle rather than any bounds.
Node* cmpbep_spirv_split_pointer_value(Node* value, Node** bounds, Node** extra, Block* block, bool workgroup) {
  *bounds = nullptr;
  *extra = nullptr;
  const Builder b(block);
  const Type type = value->type;
  if (type == cmpbep_type_with_lanes(kI64, kRobustLanes)) {
    const Type pointer = cmpbep_type_make_pointer(Size::B64, workgroup ? Space::Shared : Space::Global);
    *bounds = cmpbep_node_new_swizzle(b, value, {1, 2});
    return b.bitcast(pointer, b.lane(value, 0));
  }
  // Lane 0 is the handle and lane 1 the offset, and the offset is what is returned as the base.
  if (type == cmpbep_type_with_lanes(kI32, 2)) {
    *bounds = b.lane(value, 0);
    return b.lane(value, 1);
  }
  if (type.is_int() && type.size == Size::B16 && (type.lanes == 2 || type.lanes == 3)) {
    *bounds = cmpbep_node_new_swizzle(b, value, {1});
    if (type.lanes == 3) *extra = cmpbep_node_new_swizzle(b, value, {2});
    return b.lane(value, 0);
  }
  return value;
}

void spirv_access_record_set_symbol(spirv_access_record& record, Node* symbol) { record.symbol = symbol; }

void spirv_access_record_set_member_constant(spirv_access_record& record, Block* block, uint32_t value) {
  record.symbol = cmpbep_const_int(Builder(block), value);
}

void spirv_access_record_set_pending_stride(spirv_access_record& record, uint32_t bytes) {
  record.pending_stride = bytes;
  record.has_pending_stride = true;
}

// Moves the offset on by the recorded stride once. The flag is cleared, so a second call adds
// nothing until another stride is set.
void spirv_access_record_apply_stride(spirv_access_record& record) {
  if (!record.has_pending_stride) return;
  record.constant_offset += record.pending_stride;
  record.has_pending_stride = false;
  record.cached_address = nullptr;
}

void spirv_access_record_note_alignment(spirv_access_record& record, uint64_t bytes) {
  if (bytes == 0) return;
  // The lowest set bit is the largest power of two that divides `bytes`: 24 gives 8, and 64 gives
  // 64, which is cut to 16. The result can only shrink from call to call, so 24 followed by 4
  // leaves 4. Zero is left out above because adding it changes no alignment.
  const uint64_t lowest = std::min<uint64_t>(bytes & (~bytes + 1), spirv_access_record::kMaxAlignment);
  record.alignment = record.alignment == 0 ? static_cast<uint8_t>(lowest)
                                           : static_cast<uint8_t>(std::min<uint64_t>(record.alignment, lowest));
}

bool spirv_access_record_add_offset(spirv_access_record& record, Block* block, uint64_t bytes) {
  if (record.indirect) {
    // For an indirect record the number is an index for the chain and not a count of bytes, and
    // the constant offset stays untouched.
    cmpbep_index_chain_append_constant(record, block, bytes);
    return true;
  }
  // The sum is unsigned and may wrap, which is how negative offsets work: adding -4 as a 64-bit
  // value takes 4 away, and its lowest set bit is still 4.
  record.constant_offset += bytes;
  record.cached_address = nullptr;
  spirv_access_record_note_alignment(record, record.dynamic_offset != nullptr ? bytes : record.constant_offset);
  return true;
}

bool spirv_access_record_add_index(spirv_access_record& record, Node* index, Block* block, uint32_t stride,
                                   bool is_signed) {
  const Builder b(block);
  if (record.indirect) {
    // The chain takes the index unscaled, so the index must not be null here, while the branch
    // below accepts null as nothing to add.
    cmpbep_index_chain_append(record, block, index);
  } else {
    if (index == nullptr || stride == 0) return true;
    if (index->is_constant()) {
      const uint64_t value =
          is_signed ? static_cast<uint64_t>(cmpbep_const_get_lane_sint(index, 0)) : cmpbep_const_get_lane_int(index, 0);
      if (value == 0) return true;
      // A constant index is folded into the constant offset, where its product tells more about
      // alignment than the stride does: index 2 with stride 12 adds 24 and allows 8, while a
      // run-time index with stride 12 allows only 4.
      return spirv_access_record_add_offset(record, block, value * stride);
    }
  }
  spirv_access_record_note_alignment(record, stride);
  if (record.indirect) return true;
  const Type type = offset_type(record);
  // The index is widened before it is multiplied, so that the product is formed at the full width
  // of the offset.
  Node* scaled = b.resize(index, type.size, is_signed);
  if (stride > 1) scaled = b.imul(scaled, cmpbep_const_splat(b, type, stride));
  record.dynamic_offset = record.dynamic_offset != nullptr ? b.iadd(record.dynamic_offset, scaled) : scaled;
  record.cached_address = nullptr;
  return true;
}

bool spirv_access_record_add_handle_offset(spirv_access_record& record, Block* block, uint32_t value) {
  if (value == 0) return true;
  const Builder b(block);
  record.handle = b.iadd(record.handle, cmpbep_const_splat(b, record.handle->type, value));
  // Both caches go: the buffer address was loaded for the old handle, and the final address was
  // built on top of it.
  record.cached_buffer_address = nullptr;
  record.cached_address = nullptr;
  return true;
}

bool spirv_access_record_add_handle_index(spirv_access_record& record, Node* index, Block* block, uint32_t stride) {
  const Builder b(block);
  Node* scaled = b.resize(index, Size::B32);
  if (stride > 1) scaled = b.imul(scaled, cmpbep_const_int(b, stride));
  // A handle of several lanes needs an index of as many lanes for the add below.
  if (record.handle->type.lanes > 1) scaled = b.resize_lanes(scaled, record.handle->type.lanes);
  record.handle = b.iadd(record.handle, scaled);
  record.cached_buffer_address = nullptr;
  record.cached_address = nullptr;
  return true;
}

bool spirv_access_record_clamp_offset(spirv_access_record& record, Block* block, uint64_t limit) {
  if (record.dynamic_offset == nullptr) {
    record.constant_offset = std::min(record.constant_offset, limit);
    record.cached_address = nullptr;
    return true;
  }
  const Builder b(block);
  const Type type = record.dynamic_offset->type;
  Node* offset = record.dynamic_offset;
  // The limit holds for the whole offset, so the constant part is folded in before the clamp and
  // then zeroed. With a run-time offset of 100, a constant of 16 and a limit of 63 the result is
  // 63; adding the constant after the clamp would give 79.
  if (record.constant_offset != 0) offset = b.iadd(offset, cmpbep_const_splat(b, type, record.constant_offset));
  record.constant_offset = 0;
  record.dynamic_offset =
      b.node(CMPBE_OP_SCLAMP, type, {offset, cmpbep_const_zero(b, type), cmpbep_const_splat(b, type, limit)});
  record.cached_address = nullptr;
  return true;
}

Node* spirv_access_record_offset_node(spirv_access_record& record, Node* base, Block* block, Type type) {
  const Builder b(block);
  // Offsets are computed as integers of the pointer's width, and the last add alone has the
  // pointer's type.
  const Type arithmetic = type.is_pointer() ? cmpbep_type_make(Kind::Int, type.size) : type;
  Node* offset = nullptr;
  if (record.dynamic_offset != nullptr) offset = b.resize(record.dynamic_offset, arithmetic.size);
  if (record.constant_offset != 0) {
    Node* constant = cmpbep_const_splat(b, arithmetic, record.constant_offset);
    offset = offset != nullptr ? b.iadd(offset, constant) : constant;
  }
  // The result is never null: without a base and without offsets it is a zero, and with a base but
  // no offsets it is the base itself, with no add made.
  if (base == nullptr) return offset != nullptr ? offset : cmpbep_const_zero(b, arithmetic);
  if (offset == nullptr) return base;
  return b.node(CMPBE_OP_IADD, base->type, {base, offset});
}

Node* spirv_access_record_base_address(spirv_access_record& record, Block* block) {
  if (record.kind == spirv_access_kind::Uniform) return record.handle;
  if (record.kind == spirv_access_kind::Robust && record.handle != nullptr) {
    // A node made in another block need not have been computed on the way to this one, so the
    // cached load is reused in its own block only.
    if (record.cached_buffer_address != nullptr && record.cached_buffer_address->block == block)
      return record.cached_buffer_address;
    Node* reference = buffer_reference(record.handle);
    const Symbol* buffer = reference->op == CMPBE_OP_SYMBOL_REF ? reference->payload.symbol : nullptr;
    // The last argument picks what is loaded: true here for the buffer's start, false in
    // spirv_access_record_make_bounds for its size. The symbol is null when the handle leads back
    // to none.
    record.cached_buffer_address = cmpbep_ssbo_info_load_at(Builder(block), record.handle, buffer, true);
    return record.cached_buffer_address;
  }
  return record.base;
}

Node* spirv_access_record_address(spirv_access_record& record, Block* block) {
  if (record.indirect) return record.base;
  if (record.cached_address != nullptr && record.cached_address->block == block) return record.cached_address;
  if (record.kind == spirv_access_kind::Uniform) {
    // A uniform block is read as its buffer and a byte offset in it: the address is the offset.
    record.cached_address = spirv_access_record_offset_node(record, nullptr, block, kI32);
    return record.cached_address;
  }
  Node* start = spirv_access_record_base_address(record, block);
  record.cached_address = spirv_access_record_offset_node(record, start, block, start->type);
  return record.cached_address;
}

Node* spirv_access_record_checked_address(spirv_access_record& record, Block* block, uint32_t bytes) {
  Node* address = spirv_access_record_address(record, block);
  const bool robust = record.kind == spirv_access_kind::Robust || record.kind == spirv_access_kind::RobustWorkgroup;
  // Records without bounds pass unchecked even under robust access, so
  // spirv_access_record_make_bounds has to run before this.
  if (!block->context().options.enable_robustness || !robust || record.bounds == nullptr) return address;
  const Builder b(block);
  // An access that begins below the buffer is outside it as much as one that ends past it: neither reaches the first
  // element in its stead. The offset from the buffer's start is taken unsigned, so that one comparison finds both.
  Node* as_integer = b.bitcast(kI64, address);
  Node* lower = b.lane(record.bounds, 0);
  Node* size = b.lane(record.bounds, 1);
  Node* offset = b.op(CMPBE_OP_ISUB, as_integer, lower);
  Node* bytes_node = cmpbep_const_splat(b, kI64, bytes);
  // The largest offset at which the access still fits. Raising the size to at least `bytes` keeps
  // the subtraction from wrapping. With 64 bytes and an access of 16 the room is 48: offset 48
  // passes and 49 does not. With 8 bytes the room is 0, which would let offset 0 through, so
  // `too_small` catches that case.
  Node* room = b.op(CMPBE_OP_ISUB, b.op(CMPBE_OP_UMAX, size, bytes_node), bytes_node);
  Node* too_small = b.compare(Condition::UnsignedLt, size, bytes_node);
  Node* outside = b.bit_or(too_small, b.compare(Condition::UnsignedGt, offset, room));
  Node* checked = b.select(outside, cmpbep_const_splat(b, kI64, kOutOfBoundsAddress), as_integer);
  return b.bitcast(address->type, checked);
}

bool spirv_access_record_make_bounds(spirv_access_record& record, Block* block, const cmpbep_symbol* buffer,
                                     uint64_t variable_bytes) {
  // Bounds are made once and then kept. For workgroup memory the first caller must therefore know
  // the variable's size, as spirv_access_record_robust_value passes 0. Kinds without bounds also
  // return true and leave them null.
  if (record.bounds != nullptr) return true;
  const Builder b(block);
  Node* start = nullptr;
  Node* size = nullptr;
  if (record.kind == spirv_access_kind::Robust) {
    // The start is taken before any offset is added, so the bounds span the whole buffer and not
    // just the part behind the pointer.
    start = b.bitcast(kI64, spirv_access_record_base_address(record, block));
    size = b.resize(cmpbep_ssbo_info_load_at(b, record.handle, buffer, false), Size::B64);
  } else if (record.kind == spirv_access_kind::RobustWorkgroup) {
    start = b.bitcast(kI64, record.base);
    size = cmpbep_const_splat(b, kI64, variable_bytes);
  } else {
    return true;
  }
  record.bounds = b.vector({start, size});
  return true;
}

Node* spirv_access_record_robust_value(spirv_access_record& record, Block* block) {
  if (!spirv_access_record_make_bounds(record, block, nullptr, 0) || record.bounds == nullptr) return nullptr;
  const Builder b(block);
  return b.vector({b.bitcast(kI64, spirv_access_record_address(record, block)), record.bounds});
}

Node* spirv_access_record_uniform_value(spirv_access_record& record, Block* block) {
  const Builder b(block);
  Node* handle = b.resize(record.handle->type.is_pointer() ? b.bitcast(kI32, record.handle) : record.handle, Size::B32);
  return b.vector({handle, spirv_access_record_offset_node(record, nullptr, block, kI32)});
}

Node* spirv_access_record_handle_value(spirv_access_record& record, Block* block) {
  if (record.extra_part == nullptr && record.extra_part2 == nullptr) return record.base;
  std::vector<Node*> parts = {record.base};
  if (record.extra_part != nullptr) parts.push_back(record.extra_part);
  if (record.extra_part2 != nullptr) parts.push_back(record.extra_part2);
  return Builder(block).vector(parts);
}

Node* spirv_access_record_pointer_value(spirv_access_record& record, Block* block) {
  const bool robust = record.kind == spirv_access_kind::Robust || record.kind == spirv_access_kind::RobustWorkgroup;
  // With robust access turned off, a robust record falls through to its bare address, so the
  // number of lanes of a stored pointer depends on this option.
  if (robust && block->context().options.enable_robustness) return spirv_access_record_robust_value(record, block);
  if (record.kind == spirv_access_kind::Uniform) return spirv_access_record_uniform_value(record, block);
  if (record.kind == spirv_access_kind::Opaque) return spirv_access_record_handle_value(record, block);
  if (record.indirect) return record.base;
  return spirv_access_record_address(record, block);
}

bool spirv_access_record_in_function(const spirv_access_record& record, const Function* function) {
  // The first node that sits in a block decides. Nodes without a block say nothing about the
  // function, and a record with no other nodes belongs to none.
  for (const Node* node : {record.base, record.handle, record.symbol}) {
    if (node != nullptr && node->block != nullptr) return node->block->function == function;
  }
  return false;
}

bool spirv_access_record_is_handle(const spirv_access_record& record) {
  return record.kind == spirv_access_kind::Opaque;
}

}  // namespace quor
