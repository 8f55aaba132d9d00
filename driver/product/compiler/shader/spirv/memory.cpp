// Translates atomics, barriers and pointer comparisons, with the barriers that each memory semantics asks for.

#include "compiler/shader/spirv/memory.h"

#include <algorithm>

#include "compiler/shader/lowering/side_effects.h"
#include "compiler/shader/spirv/arithmetic.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Supplies the LIR side of SPIR-V memory ordering. Constant tables map atomic opcodes to LIR
// operations and memory-semantics bits to barrier spaces, and the emit functions build nodes from
// them. For an atomic, the caller looks up its row, turns the semantics word into a
// spirv_semantics_barriers, and passes both to the emitter, which builds release barrier,
// operation and acquire barrier in that order. Failure is a null node or false, passed straight
// up.
constexpr uint32_t space_bit(Space space) { return 1u << static_cast<unsigned>(space); }

constexpr spirv_atomic_row kAtomicRows[] = {
    {Op::OpAtomicExchange, CMPBE_OP_ATOMIC_XCHG, false},
    {Op::OpAtomicCompareExchange, CMPBE_OP_ATOMIC_CMPXCHG, false},
    // A weak compare-exchange may fail spuriously; the strong one is a sound way to do it.
    {Op::OpAtomicCompareExchangeWeak, CMPBE_OP_ATOMIC_CMPXCHG, false},
    {Op::OpAtomicIIncrement, CMPBE_OP_ATOMIC_ADD, true},
    {Op::OpAtomicIDecrement, CMPBE_OP_ATOMIC_SUB, true},
    {Op::OpAtomicIAdd, CMPBE_OP_ATOMIC_ADD, false},
    {Op::OpAtomicISub, CMPBE_OP_ATOMIC_SUB, false},
    {Op::OpAtomicSMin, CMPBE_OP_ATOMIC_SMIN, false},
    {Op::OpAtomicUMin, CMPBE_OP_ATOMIC_UMIN, false},
    {Op::OpAtomicSMax, CMPBE_OP_ATOMIC_SMAX, false},
    {Op::OpAtomicUMax, CMPBE_OP_ATOMIC_UMAX, false},
    {Op::OpAtomicAnd, CMPBE_OP_ATOMIC_AND, false},
    {Op::OpAtomicOr, CMPBE_OP_ATOMIC_OR, false},
    {Op::OpAtomicXor, CMPBE_OP_ATOMIC_XOR, false},
};

// The storage classes of memory semantics, and the space whose barrier bit each sets.
struct SemanticsSpace {
  spv::MemorySemanticsMask storage;
  Space space;
};
// Several storage bits share one Space, so their barrier bits merge. A semantics word whose
// storage bits are all absent from this table yields an empty space mask.
constexpr SemanticsSpace kSemanticsSpaces[] = {
    {spv::MemorySemanticsMask::ImageMemory, Space::Image},
    {spv::MemorySemanticsMask::UniformMemory, Space::Global},
    {spv::MemorySemanticsMask::CrossWorkgroupMemory, Space::Global},
    {spv::MemorySemanticsMask::AtomicCounterMemory, Space::Global},
    {spv::MemorySemanticsMask::SubgroupMemory, Space::Shared},
    {spv::MemorySemanticsMask::WorkgroupMemory, Space::Shared},
};

constexpr bool has(uint32_t semantics, spv::MemorySemanticsMask bit) {
  return (semantics & static_cast<uint32_t>(bit)) != 0;
}

// An empty optional compares unequal to both scopes, so a scope that is no constant counts as
// wider than a subgroup.
constexpr bool within_subgroup(std::optional<uint32_t> scope) {
  return scope == static_cast<uint32_t>(spv::Scope::Subgroup) || scope == static_cast<uint32_t>(spv::Scope::Invocation);
}

// A barrier that is not wanted counts as success, so false means only that a node could not be
// built.
bool emit_barrier(const Builder& b, bool wanted, uint32_t spaces) {
  return !wanted || cmpbe_build_memory_barrier(b, BarrierScope::ReadsAndWrites, spaces) != nullptr;
}

// The address as one integer of its width.
Node* address_bits(const Builder& b, Node* address) {
  return b.bitcast(cmpbep_type_make(Kind::Int, address->type.size, address->type.lanes), address);
}

}  // namespace

const spirv_atomic_row* cmpbep_spirv_atomic_row(uint32_t opcode) {
  const auto found = std::ranges::find(kAtomicRows, static_cast<Op>(opcode), &spirv_atomic_row::opcode);
  return found == std::end(kAtomicRows) ? nullptr : found;
}

// AcquireRelease with WorkgroupMemory is 0x8 | 0x100 = 0x108: the table sets the Shared bit, and
// both sides get a barrier. A relaxed word of 0 gives no spaces and no barriers. An unknown word
// has to be taken as the strongest.
spirv_semantics_barriers cmpbep_spirv_semantics_barriers(std::optional<uint32_t> semantics) {
  if (!semantics) return {kSpirvAllBarrierSpaces, true, true};
  spirv_semantics_barriers barriers{};
  for (const SemanticsSpace& row : kSemanticsSpaces) {
    if (has(*semantics, row.storage)) barriers.spaces |= space_bit(row.space);
  }
  const bool both = has(*semantics, spv::MemorySemanticsMask::AcquireRelease) ||
                    has(*semantics, spv::MemorySemanticsMask::SequentiallyConsistent);
  barriers.before = both || has(*semantics, spv::MemorySemanticsMask::Release);
  barriers.after = both || has(*semantics, spv::MemorySemanticsMask::Acquire);
  return barriers;
}

bool cmpbep_spirv_emit_barrier_before(const Builder& b, const spirv_semantics_barriers& barriers) {
  return emit_barrier(b, barriers.before, barriers.spaces);
}

bool cmpbep_spirv_emit_barrier_after(const Builder& b, const spirv_semantics_barriers& barriers) {
  return emit_barrier(b, barriers.after, barriers.spaces);
}

Node* cmpbep_spirv_emit_atomic(const Builder& b, const spirv_atomic_row& row, Type type, Node* address,
                               std::span<Node* const> values, const spirv_semantics_barriers& barriers) {
  Node* one = nullptr;
  if (row.adds_one) {
    // The constant takes the width of the memory, because the atomic's result type is copied from
    // the first value. The span then points at the local `one`, which lives until the function
    // returns.
    one = cmpbep_const_int(b, 1, 1, type.size);
    if (!one) return nullptr;
    values = {&one, 1};
  }
  // The count is tested before the barrier is built, so a wrong number of values adds nothing to
  // the block.
  if (values.empty() || values.size() > 2 || !cmpbep_spirv_emit_barrier_before(b, barriers)) return nullptr;
  Node* atomic = values.size() == 1
                     ? cmpbep_build2_guarded(b, values[0]->type, row.operation, address, values[0])
                     : cmpbep_build3_guarded(b, values[0]->type, row.operation, address, values[0], values[1]);
  if (!atomic || !cmpbep_spirv_emit_barrier_after(b, barriers)) return nullptr;
  return atomic;
}

bool cmpbep_spirv_control_barrier_needed(std::optional<uint32_t> execution_scope,
                                         std::optional<uint32_t> memory_scope) {
  // Both scopes must be narrow to skip the barrier: execution scope Subgroup with memory scope
  // Workgroup still needs one.
  return !within_subgroup(execution_scope) || !within_subgroup(memory_scope);
}

Node* cmpbep_spirv_emit_control_barrier(const Builder& b) {
  return cmpbe_build_control_barrier(b, BarrierScope::ReadsAndWrites, kSpirvAllBarrierSpaces);
}

Node* cmpbep_spirv_emit_memory_barrier(const Builder& b) {
  return cmpbe_build_memory_barrier(b, BarrierScope::ReadsAndWrites, kSpirvAllBarrierSpaces);
}

Node* cmpbep_spirv_emit_pointer_compare(const Builder& b, bool equal, Node* x, Node* y) {
  return cmpbep_spirv_emit_compare(b, equal ? Condition::Equal : Condition::NotEqual, address_bits(b, x),
                                   address_bits(b, y), false);
}

Node* cmpbep_spirv_emit_pointer_difference(const Builder& b, Node* x, Node* y, uint32_t element_bytes, Size result) {
  // A zero element size would divide by zero below, so it ends in the same null as a failed build.
  if (element_bytes == 0) return nullptr;
  // Only lane 0 of each address takes part. The subtraction runs at the address width and the
  // division at 32 bits, signed: with elements of 16 bytes, x 32 bytes past y gives 2, and the
  // operands swapped give -2.
  Node* bytes = b.isub(b.lane(address_bits(b, x), 0), b.lane(address_bits(b, y), 0));
  Node* elements = b.op(CMPBE_OP_SDIV, b.resize(bytes, Size::B32, true), cmpbep_const_int(b, element_bytes));
  return b.resize(elements, result, true);
}

bool cmpbep_spirv_is_per_vertex_array(spirv_shader_kind shader, uint32_t storage_class, bool per_patch,
                                      uint32_t builtin) {
  // A per-patch variable has one value for the whole patch, so its first index already selects
  // inside the value.
  if (builtin != 0 || per_patch) return false;
  const bool input = storage_class == static_cast<uint32_t>(spv::StorageClass::Input);
  const bool output = storage_class == static_cast<uint32_t>(spv::StorageClass::Output);
  switch (shader) {
    case spirv_shader_kind::TessControl: return input || output;
    case spirv_shader_kind::TessEvaluation:
    // Outputs of these two stages belong to the single vertex being written and have no vertex
    // dimension; only their inputs do.
    case spirv_shader_kind::Geometry: return input;
    default: return false;
  }
}

}  // namespace quor
