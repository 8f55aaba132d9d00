// Where a SPIR-V pointer points: the start of the address, what has been added to it so far, and how the address is
// formed at last. Constant parts stay apart until the address is needed, so that they fold into one offset and the
// known alignment travels with them. The address is made in the block that needs it and cached there.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/node.h"
#include "compiler/shader/lir/type.h"

namespace quor {

enum class spirv_access_kind : uint32_t {
  Plain = 0,
  RobustWorkgroup = 1,  // Address and bounds into workgroup memory.
  Robust = 2,           // Address and bounds into other memory, or a buffer reached through its handle.
  Uniform = 3,          // A handle pair and an offset.
  Opaque = 4,           // A 16-bit handle.
};

// The uniforms that hold the handles of a split block's members, one for each member, null where it has none.
struct spirv_member_handles {
  cmpbep_symbol* const* symbols;
  uint32_t count;
};

struct spirv_access_record {
  static constexpr uint8_t kMaxAlignment = 16;

  lir::Node* base;
  lir::Node* handle;  // The two 32-bit lanes of a uniform pointer, or the node that names a buffer.
  lir::Node* symbol;  // The variable's symbol reference, or a member constant.
  lir::Node* vertex_index;
  lir::Node* cached_address;         // Valid only in its own block; cleared whenever an offset changes.
  lir::Node* cached_buffer_address;  // The same for the buffer named by `handle`.
  uint64_t constant_offset;
  uint32_t pending_stride;
  lir::Node* dynamic_offset;  // The sum of index × stride so far, or null.
  lir::Node* bounds;          // Two 64-bit lanes: the lowest address and the size.
  lir::Node* extra_part;      // Further parts of a split pointer value.
  lir::Node* extra_part2;
  uint8_t alignment;  // In bytes, a power of two; 0 while unknown.
  spirv_access_kind kind;
  bool has_pending_stride;
  bool indirect;     // The base is an index chain, which offsets and indices are appended to.
  uint32_t builtin;  // The built-in number of the variable behind the pointer.
  // Where a variable's handles are split from its data (see handle_parts.h): of a pointer to data that hold handles
  // too, the pointer to those handles; of the uniform block of the data, the uniform of each member's handles, or null.
  spirv_access_record* handles;
  const spirv_member_handles* member_handles;
};

// Every field cleared, then the base and the kind set.
void spirv_access_record_init(spirv_access_record& record, lir::Node* base, spirv_access_kind kind);
// From the parts of a pointer value: a 16-bit base is a handle; a 32-bit second part makes a uniform pointer of the
// handle and the offset; two 64-bit lanes are the bounds of a robust pointer; other parts are kept as they are.
void spirv_access_record_init_parts(spirv_access_record& record, lir::Node* pointer, lir::Node* second,
                                    lir::Node* third);
// A buffer named by `handle`: kind 2 for a storage buffer, else a uniform pointer.
void spirv_access_record_init_handle(spirv_access_record& record, lir::Node* handle, bool storage);

// Splits a pointer value by its type into a base and the parts that go with it, made in `block`: the three 64-bit
// lanes of a robust pointer (the base points into workgroup memory when `workgroup` is set), the two 32-bit lanes of a
// uniform pointer, or the lanes of a handle. Any other value is the base itself.
lir::Node* cmpbep_spirv_split_pointer_value(lir::Node* value, lir::Node** bounds, lir::Node** extra, lir::Block* block,
                                            bool workgroup);

void spirv_access_record_set_symbol(spirv_access_record& record, lir::Node* symbol);
void spirv_access_record_set_member_constant(spirv_access_record& record, lir::Block* block, uint32_t value);
void spirv_access_record_set_pending_stride(spirv_access_record& record, uint32_t bytes);
void spirv_access_record_apply_stride(spirv_access_record& record);
// Narrows the known alignment by what adding `bytes` allows.
void spirv_access_record_note_alignment(spirv_access_record& record, uint64_t bytes);

bool spirv_access_record_add_offset(spirv_access_record& record, lir::Block* block, uint64_t bytes);
// Adds index × stride; a signed index is sign-extended to the offset's width.
bool spirv_access_record_add_index(spirv_access_record& record, lir::Node* index, lir::Block* block, uint32_t stride,
                                   bool is_signed);
// The same on the handle, at 32 bits.
bool spirv_access_record_add_handle_offset(spirv_access_record& record, lir::Block* block, uint32_t value);
bool spirv_access_record_add_handle_index(spirv_access_record& record, lir::Node* index, lir::Block* block,
                                          uint32_t stride);
// Keeps the offset within [0, limit].
bool spirv_access_record_clamp_offset(spirv_access_record& record, lir::Block* block, uint64_t limit);

// The offset so far as a node of `type`, added to `base` when one is given.
lir::Node* spirv_access_record_offset_node(spirv_access_record& record, lir::Node* base, lir::Block* block,
                                           lir::Type type);
// The address, made in the block or taken from the cache when it was made there.
lir::Node* spirv_access_record_address(spirv_access_record& record, lir::Block* block);
// Where the address starts, before the offsets.
lir::Node* spirv_access_record_base_address(spirv_access_record& record, lir::Block* block);
// The address of an access of `bytes` bytes: with robust access, one outside the bounds becomes an address that reads
// nothing and writes nowhere.
lir::Node* spirv_access_record_checked_address(spirv_access_record& record, lir::Block* block, uint32_t bytes);
// The bounds of a robust pointer that has none yet. `variable_bytes` is the size behind a workgroup pointer.
bool spirv_access_record_make_bounds(spirv_access_record& record, lir::Block* block, const cmpbep_symbol* buffer,
                                     uint64_t variable_bytes);

// The single node that stands for the pointer when it is stored, passed to or from a function, or selected by a phi:
// the robust address with its bounds, the handle pair with its offset, the handle lanes, or the address. Made in
// `block`.
lir::Node* spirv_access_record_pointer_value(spirv_access_record& record, lir::Block* block);
// Its forms: the address with the bounds in three 64-bit lanes (null when no bounds can be made), the handle and the
// offset in two 32-bit lanes, and the lanes of an image or sampler handle.
lir::Node* spirv_access_record_robust_value(spirv_access_record& record, lir::Block* block);
lir::Node* spirv_access_record_uniform_value(spirv_access_record& record, lir::Block* block);
lir::Node* spirv_access_record_handle_value(spirv_access_record& record, lir::Block* block);

// Offsets and indices of an indirect record go onto the index chain over its base, which is made on first use.
void cmpbep_index_chain_append(spirv_access_record& record, lir::Block* block, lir::Node* index);
void cmpbep_index_chain_append_constant(spirv_access_record& record, lir::Block* block, uint64_t index);

// Whether the record's nodes belong to the function.
bool spirv_access_record_in_function(const spirv_access_record& record, const lir::Function* function);
bool spirv_access_record_is_handle(const spirv_access_record& record);

}  // namespace quor
