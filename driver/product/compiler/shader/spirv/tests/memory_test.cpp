/*
 * Checks how SPIR-V memory semantics, atomics, barriers and pointer operations are turned into
 * LIR. Semantics first become a set of spaces plus two flags, for a barrier before and one after,
 * and the atomic emitter takes that result to place its barriers. The ordering tests reduce a
 * function to its list of side effects and compare that list, while the pointer test simulates the
 * emitted code. The remaining tests call the deciding functions directly with tables of cases.
 */
#include "compiler/shader/spirv/memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

using spv::Op;

// Each space is one bit, numbered by its `Space` value, so masks can be joined and compared with
// the `spaces` field of a barrier.
constexpr uint32_t kImage = 1u << static_cast<unsigned>(Space::Image);
constexpr uint32_t kShared = 1u << static_cast<unsigned>(Space::Shared);
constexpr uint32_t kGlobal = 1u << static_cast<unsigned>(Space::Global);

// The nodes of a function with a side effect, in order, as (opcode, barrier spaces).
struct Effect {
  Opcode op;
  // Stays 0 for an atomic, which has no barrier payload.
  uint32_t spaces;
  bool operator==(const Effect&) const = default;
};

std::vector<Effect> effects(Function* function) {
  std::vector<Effect> found;
  for (const Node* node : cmpbep_function_node_array(function)) {
    const bool barrier = node->op == CMPBE_OP_MEMORY_BARRIER || node->op == CMPBE_OP_CONTROL_BARRIER;
    // Atomics are recognised by their place in the opcode enumeration, so this relies on ADD and
    // XOR bounding the group. An atomic opcode outside those bounds would go unreported, and the
    // barrier payload is read only from barrier nodes.
    if (barrier || (node->op >= CMPBE_OP_ATOMIC_ADD && node->op <= CMPBE_OP_ATOMIC_XOR))
      found.push_back({node->op, barrier ? node->payload.barrier.spaces : 0});
  }
  return found;
}

class SpirvMemory : public LirTest {};

TEST_F(SpirvMemory, SemanticsChooseTheBarriersAndTheirSpaces) {
  struct Case {
    const char* name;
    // Empty when the semantics are not a known constant; the expected answer is then the strongest
    // one.
    std::optional<uint32_t> semantics;
    spirv_semantics_barriers expected;
  };
  // The masks join an ordering bit with storage bits. 0x108 is AcquireRelease (0x8) with
  // WorkgroupMemory (0x100), and 0x602 is Acquire (0x2) with CrossWorkgroupMemory (0x200) and
  // AtomicCounterMemory (0x400). Release asks for a barrier before the operation, acquire for one
  // after it, and 0 for neither.
  const Case cases[] = {
      {"relaxed", 0, {0, false, false}},
      {"acquire-release of workgroup memory", 0x108, {kShared, true, true}},
      {"acquire of uniform memory", 0x42, {kGlobal, false, true}},
      {"release of images", 0x804, {kImage, true, false}},
      {"cross-workgroup and atomic-counter memory are buffers", 0x602, {kGlobal, false, true}},
      {"subgroup memory is workgroup memory", 0x88, {kShared, true, true}},
      {"sequential consistency orders both ways", 0x50, {kGlobal, true, true}},
      {"no constant orders everything both ways", std::nullopt, {kSpirvAllBarrierSpaces, true, true}},
  };
  for (const Case& c : cases) {
    const spirv_semantics_barriers barriers = cmpbep_spirv_semantics_barriers(c.semantics);
    EXPECT_EQ(barriers.spaces, c.expected.spaces) << c.name;
    EXPECT_EQ(barriers.before, c.expected.before) << c.name;
    EXPECT_EQ(barriers.after, c.expected.after) << c.name;
  }
  // Pins the mask as a number, 0xCB, which has five spaces set. The control barrier test below
  // expects the same literal.
  EXPECT_EQ(kSpirvAllBarrierSpaces, 203u);
}

TEST_F(SpirvMemory, AtomicsStandBetweenTheirBarriers) {
  Function* function = new_function();
  const Builder b(function->entry);
  // A null address will do, because the function is only inspected and never simulated.
  Node* address = cmpbep_const_zero(b, kGlobalPointer);
  Node* value = cmpbep_const_int(b, 5);
  Node* atomic = cmpbep_spirv_emit_atomic(b, *cmpbep_spirv_atomic_row(static_cast<uint32_t>(Op::OpAtomicIAdd)), kI32,
                                          address, {&value, 1}, cmpbep_spirv_semantics_barriers(0x108));
  ASSERT_NE(atomic, nullptr);
  EXPECT_EQ(atomic->type, kI32);
  // The order matters as much as the contents: 0x108 both releases and acquires, so the atomic has
  // to sit between two barriers on shared memory.
  const std::vector<Effect> expected = {
      {CMPBE_OP_MEMORY_BARRIER, kShared}, {CMPBE_OP_ATOMIC_ADD, 0}, {CMPBE_OP_MEMORY_BARRIER, kShared}};
  EXPECT_EQ(effects(function), expected);

  Function* relaxed = new_function();
  const Builder r(relaxed->entry);
  ASSERT_NE(
      cmpbep_spirv_emit_atomic(r, *cmpbep_spirv_atomic_row(static_cast<uint32_t>(Op::OpAtomicIAdd)), kI32,
                               cmpbep_const_zero(r, kGlobalPointer), {&value, 1}, cmpbep_spirv_semantics_barriers(0)),
      nullptr);
  // Semantics of 0 must add no barrier at all, leaving the atomic as the only effect.
  const std::vector<Effect> only_the_atomic = {{CMPBE_OP_ATOMIC_ADD, 0}};
  EXPECT_EQ(effects(relaxed), only_the_atomic);
}

TEST_F(SpirvMemory, AtomicOperandsFollowTheInstruction) {
  struct Case {
    Op opcode;
    Opcode operation;
    std::vector<uint64_t> values;  // Constants of the operands after the address, in order.
  };
  // Decrement is expected as a subtraction of 1, not an addition of -1. The strong and weak
  // compare-exchange share one operation, and 7 and 9 differ so that swapped operands would show.
  const Case cases[] = {
      {Op::OpAtomicIIncrement, CMPBE_OP_ATOMIC_ADD, {1}},
      {Op::OpAtomicIDecrement, CMPBE_OP_ATOMIC_SUB, {1}},
      {Op::OpAtomicCompareExchange, CMPBE_OP_ATOMIC_CMPXCHG, {7, 9}},
      {Op::OpAtomicCompareExchangeWeak, CMPBE_OP_ATOMIC_CMPXCHG, {7, 9}},
      {Op::OpAtomicUMin, CMPBE_OP_ATOMIC_UMIN, {3}},
      {Op::OpAtomicExchange, CMPBE_OP_ATOMIC_XCHG, {3}},
  };
  for (const Case& c : cases) {
    Function* function = new_function();
    const Builder b(function->entry);
    const spirv_atomic_row* row = cmpbep_spirv_atomic_row(static_cast<uint32_t>(c.opcode));
    ASSERT_NE(row, nullptr) << static_cast<uint32_t>(c.opcode);
    std::vector<Node*> values;
    // Increment and decrement carry no value operand in SPIR-V. The list stays empty for them, and
    // the emitter has to supply the constant 1 that the check below looks for.
    if (!row->adds_one) {
      for (uint64_t v : c.values) values.push_back(cmpbep_const_int(b, v, 1, Size::B64));
    }
    Node* atomic = cmpbep_spirv_emit_atomic(b, *row, kI64, cmpbep_const_zero(b, kGlobalPointer), values,
                                            cmpbep_spirv_semantics_barriers(0));
    ASSERT_NE(atomic, nullptr);
    EXPECT_EQ(atomic->op, c.operation);
    EXPECT_EQ(atomic->type, kI64);
    // The extra operand is the address, at index 0, so the value at `i` is found at `i + 1`.
    ASSERT_EQ(atomic->operands.size(), c.values.size() + 1);
    for (size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ(cmpbep_value::of(atomic->operands[i + 1])[0], c.values[i]) << static_cast<uint32_t>(c.opcode);
  }
  // Loads and stores have no row, so a caller has to test the lookup for null before using it.
  EXPECT_EQ(cmpbep_spirv_atomic_row(static_cast<uint32_t>(Op::OpAtomicLoad)), nullptr);
  EXPECT_EQ(cmpbep_spirv_atomic_row(static_cast<uint32_t>(Op::OpAtomicStore)), nullptr);
}

TEST_F(SpirvMemory, ControlBarriersWithinASubgroupAreDropped) {
  // SPIR-V numbers scopes from wide to narrow, so a larger number means fewer invocations.
  constexpr uint32_t kWorkgroup = 2, kSubgroup = 3, kInvocation = 4;
  // A barrier can be dropped only if both scopes are subgroup or narrower. One workgroup scope is
  // enough to keep it, and so is a scope that is not a known constant.
  EXPECT_FALSE(cmpbep_spirv_control_barrier_needed(kSubgroup, kInvocation));
  EXPECT_FALSE(cmpbep_spirv_control_barrier_needed(kInvocation, kSubgroup));
  EXPECT_TRUE(cmpbep_spirv_control_barrier_needed(kWorkgroup, kWorkgroup));
  EXPECT_TRUE(cmpbep_spirv_control_barrier_needed(kSubgroup, kWorkgroup));
  EXPECT_TRUE(cmpbep_spirv_control_barrier_needed(std::nullopt, kSubgroup));

  Function* function = new_function();
  const Builder b(function->entry);
  ASSERT_NE(cmpbep_spirv_emit_control_barrier(b), nullptr);
  ASSERT_NE(cmpbep_spirv_emit_memory_barrier(b), nullptr);
  // These emitters take no semantics, so both barriers cover every space in
  // `kSpirvAllBarrierSpaces`.
  const std::vector<Effect> expected = {{CMPBE_OP_CONTROL_BARRIER, 203}, {CMPBE_OP_MEMORY_BARRIER, 203}};
  EXPECT_EQ(effects(function), expected);
}

TEST_F(SpirvMemory, PointersCompareAndCountElements) {
  struct Case {
    uint64_t x, y;
    uint32_t element_bytes;
    uint64_t difference, equal;
  };
  // 0x1030 - 0x1000 is 48 bytes, or 3 elements of 16. The reverse is -3, written as the unsigned
  // 32-bit 0xFFFFFFFD because the result is read from a 64-bit lane without sign extension. A true
  // comparison sets all 32 bits, not just the lowest.
  const Case cases[] = {
      {0x1030, 0x1000, 16, 3, 0},
      {0x1000, 0x1030, 16, static_cast<uint32_t>(-3), 0},
      {0x2000, 0x2000, 4, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Function* function = new_function();
    const Builder b(function->entry);
    const uint64_t x[] = {c.x}, y[] = {c.y};
    Node* px = cmpbep_const_from_lanes64(b, kGlobalPointer, x);
    Node* py = cmpbep_const_from_lanes64(b, kGlobalPointer, y);
    Node* difference = cmpbep_spirv_emit_pointer_difference(b, px, py, c.element_bytes, Size::B32);
    Node* equal = cmpbep_spirv_emit_pointer_compare(b, true, px, py);
    Node* unequal = cmpbep_spirv_emit_pointer_compare(b, false, px, py);
    // The order of the returned values fixes the indices used on `results` below.
    cmpbep_node_new_return(b, {difference, equal, unequal});
    const cmpbep_simulation run = cmpbep_simulate_function(function, 100);
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(run.results[0][0], c.difference) << c.x << " - " << c.y;
    EXPECT_EQ(run.results[1][0], c.equal);
    // The complement is taken in 64 bits, so the upper half has to be masked off: ~0 becomes
    // 0xFFFFFFFF, the value for true.
    EXPECT_EQ(run.results[2][0], ~c.equal & 0xFFFFFFFF);
  }
}

TEST_F(SpirvMemory, PerVertexArraysAreTheArrayedStageVariables) {
  // SPIR-V storage class numbers.
  constexpr uint32_t kInput = 1, kOutput = 3, kPrivate = 6;
  struct Case {
    spirv_shader_kind shader;
    uint32_t storage;
    bool per_patch;
    uint32_t builtin;
    bool expected;
  };
  // Tessellation control has per-vertex inputs and outputs, evaluation and geometry only inputs,
  // and a vertex shader none. Rows that differ in one field show that `per_patch` or a `builtin`
  // of 1 instead of 0 turns the answer to false.
  const Case cases[] = {
      {spirv_shader_kind::TessControl, kInput, false, 0, true},
      {spirv_shader_kind::TessControl, kOutput, false, 0, true},
      {spirv_shader_kind::TessControl, kOutput, true, 0, false},
      {spirv_shader_kind::TessControl, kInput, false, 1, false},
      {spirv_shader_kind::TessEvaluation, kInput, false, 0, true},
      {spirv_shader_kind::TessEvaluation, kOutput, false, 0, false},
      {spirv_shader_kind::Geometry, kInput, false, 0, true},
      {spirv_shader_kind::Geometry, kPrivate, false, 0, false},
      {spirv_shader_kind::Vertex, kInput, false, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cmpbep_spirv_is_per_vertex_array(c.shader, c.storage, c.per_patch, c.builtin), c.expected)
        << static_cast<uint32_t>(c.shader) << " " << c.storage;
}

}  // namespace
}  // namespace quor::lir
