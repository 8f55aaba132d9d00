// The SPIR-V instructions that order and share memory, on LIR values: atomics between the barriers that their memory
// semantics ask for, control and memory barriers, and the comparison and difference of pointers. The functions build
// in the builder's block and return the node to use, or null when the arena is exhausted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/translator.h"

namespace quor {

// The spaces that a barrier orders when nothing narrower is known: inputs, outputs, images, workgroup memory and
// buffers.
inline constexpr uint32_t kSpirvAllBarrierSpaces =
    1u << static_cast<unsigned>(lir::Space::Attribute) | 1u << static_cast<unsigned>(lir::Space::Varying) |
    1u << static_cast<unsigned>(lir::Space::Image) | 1u << static_cast<unsigned>(lir::Space::Shared) |
    1u << static_cast<unsigned>(lir::Space::Global);

// A read-modify-write atomic instruction and the LIR operation that does it.
struct spirv_atomic_row {
  spv::Op opcode;
  lir::Opcode operation;
  bool adds_one;  // OpAtomicIIncrement and OpAtomicIDecrement: the value is a constant 1.
};
// Null for an opcode that is no read-modify-write atomic; OpAtomicLoad and OpAtomicStore have no row.
const spirv_atomic_row* cmpbep_spirv_atomic_row(uint32_t opcode);

// The barriers around an atomic access: one before it for release, one after it for acquire, both over `spaces`.
struct spirv_semantics_barriers {
  uint32_t spaces;  // A bit for each Space.
  bool before;
  bool after;
};
// The barriers of a constant memory-semantics word; without one (nullopt), barriers over every space on both sides.
// Sequential consistency orders as much as acquire and release together.
spirv_semantics_barriers cmpbep_spirv_semantics_barriers(std::optional<uint32_t> semantics);

// A memory barrier for each side that asks for one; false when one could not be made.
bool cmpbep_spirv_emit_barrier_before(const lir::Builder& b, const spirv_semantics_barriers& barriers);
bool cmpbep_spirv_emit_barrier_after(const lir::Builder& b, const spirv_semantics_barriers& barriers);

// The atomic of the row at `address`, between its barriers. `values` are the operands after the address, at their
// width: one, or the comparator and then the value of a compare-exchange; none for a row that adds one, whose
// constant takes `type`. The result has the type of the first value.
lir::Node* cmpbep_spirv_emit_atomic(const lir::Builder& b, const spirv_atomic_row& row, lir::Type type,
                                    lir::Node* address, std::span<lir::Node* const> values,
                                    const spirv_semantics_barriers& barriers);

// Whether OpControlBarrier with these scopes (nullopt where a scope is no constant) needs a barrier: none is made when
// both execution and memory stay within one subgroup.
bool cmpbep_spirv_control_barrier_needed(std::optional<uint32_t> execution_scope, std::optional<uint32_t> memory_scope);
// The barriers of OpControlBarrier and OpMemoryBarrier: over every space, ordering reads and writes.
lir::Node* cmpbep_spirv_emit_control_barrier(const lir::Builder& b);
lir::Node* cmpbep_spirv_emit_memory_barrier(const lir::Builder& b);

// OpPtrEqual and OpPtrNotEqual: the addresses compared as integers, as a 32-bit boolean.
lir::Node* cmpbep_spirv_emit_pointer_compare(const lir::Builder& b, bool equal, lir::Node* x, lir::Node* y);
// OpPtrDiff: the elements of `element_bytes` between two addresses, signed, at the result's width.
lir::Node* cmpbep_spirv_emit_pointer_difference(const lir::Builder& b, lir::Node* x, lir::Node* y,
                                                uint32_t element_bytes, lir::Size result);

// Whether a variable of the storage class is an array with an element for each vertex, whose first index an access
// chain spends on the vertex: the inputs and outputs of a tessellation control shader and the inputs of tessellation
// evaluation and geometry shaders, when they are neither per patch nor built-in.
bool cmpbep_spirv_is_per_vertex_array(spirv_shader_kind shader, uint32_t storage_class, bool per_patch,
                                      uint32_t builtin);

}  // namespace quor
