// Where a SPIR-V pointer points: the start of the address, what has been added to it so far, and how the address is
// formed at last. Constant parts stay apart until the address is needed, so that they fold into one offset and the
// known alignment travels with them. The address is made in the block that needs it and cached there.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/node.h"

namespace quor {

enum class spirv_access_kind : uint32_t {
  Plain = 0,
  RobustWorkgroup = 1,  // Address and bounds into workgroup memory.
  Robust = 2,           // Address and bounds into other memory, or a buffer reached through its handle.
  Uniform = 3,          // A handle pair and an offset.
  Opaque = 4,           // A 16-bit handle.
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
  bool indirect;  // The base is an index chain, which offsets and indices are appended to.
};

// Every field cleared, then the base and the kind set.
void spirv_access_record_init(spirv_access_record& record, lir::Node* base, spirv_access_kind kind);

// The single node that stands for the pointer when it is passed to or from a function, or through a phi: the address,
// the robust address with its bounds, or the handle pair with its offset. Made in `block`.
lir::Node* spirv_access_record_pointer_value(spirv_access_record& record, lir::Block* block);

}  // namespace quor
