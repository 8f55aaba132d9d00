#include <algorithm>
#include <array>
#include <span>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

class Creators : public LirTest {
 protected:
  Creators() : b_(cmpbep_block_new(new_function())) {}

  Builder b_;
};

// A private address is taken only of a symbol that the module lists as private, whose list the passes look at for
// private memory instead of walking the nodes.
TEST_F(Creators, APrivateAddressNamesAListedPrivateSymbol) {
  for (const Space space : {Space::Private, Space::Global}) {
    SCOPED_TRACE(static_cast<int>(space));
    Function* function = new_function();
    const Builder b(function->entry);
    cmpbep_symbol* symbol = cmpbep_symbol_create(*context_, "v", space, 16, 4);
    const Type pointer = cmpbep_type_make_pointer(Size::B32, Space::Private);
    b.store(cmpbep_node_new_symbol_ref(b, pointer, symbol), cmpbep_const_int(b, 1), 4);
    cmpbep_node_new_return(b);
    EXPECT_EQ(cmpbep_function_verify(function).empty(), space == Space::Private);
  }
}

// An undefined selector of a combine takes that of the even lane before it, or operand 0; lanes past the type stay
// undefined.
TEST_F(Creators, CombineFillsUndefinedSelectors) {
  struct Case {
    Lanes given;
    Lanes stored;
  };
  const Case cases[] = {
      {{kUndefinedLane, 1, kUndefinedLane, kUndefinedLane}, {0, 1, 0, 0}},
      {{2, kUndefinedLane, kUndefinedLane, 3}, {2, 2, 0, 3}},
      {{1, 0, 3, 2}, {1, 0, 3, 2}},
  };
  Node* parts[4];
  for (Node*& part : parts) part = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, cmpbep_type_with_lanes(kF32, 4));
  for (const Case& c : cases) {
    const Node* combine = cmpbep_node_new_combine(b_, cmpbep_type_with_lanes(kF32, 4), c.given, parts);
    EXPECT_EQ(combine->payload.lanes, c.stored);
  }
}

// Each maker against the bit patterns of the standard's formats: +infinity and 0.1 rounded to nearest even at each
// float width, booleans as all ones, and a zero that keeps a pointer's type.
TEST_F(Creators, ConstantsHoldTheLanesOfTheirFormats) {
  struct Case {
    const Node* constant;
    Type type;
    uint64_t lane;
  };
  const Type pointer = cmpbep_type_make_pointer(Size::B32, Space::Shared);
  const Case cases[] = {
      {cmpbep_const_float_inf(b_, cmpbep_type_with_lanes(kF16, 3)), cmpbep_type_with_lanes(kF16, 3), 0x7c00},
      {cmpbep_const_float_inf(b_, kF32), kF32, 0x7f80'0000},
      {cmpbep_const_float_inf(b_, kF64), kF64, 0x7ff0'0000'0000'0000},
      {cmpbep_const_float(b_, kF16, 0.1), kF16, 0x2e66},
      {cmpbep_const_float(b_, cmpbep_type_with_lanes(kF32, 2), 0.1), cmpbep_type_with_lanes(kF32, 2), 0x3dcc'cccd},
      {cmpbep_const_bool_splat(b_, cmpbep_type_with_lanes(kBool16, 3), true), cmpbep_type_with_lanes(kBool16, 3),
       0xffff},
      {cmpbep_const_splat(b_, cmpbep_type_with_lanes(kI8, 2), 0x1ff), cmpbep_type_with_lanes(kI8, 2), 0xff},
      {cmpbep_const_int(b_, 0x1ff, 2, Size::B8), cmpbep_type_with_lanes(kI8, 2), 0xff},
      {cmpbep_const_int(b_, -1), kI32, 0xffff'ffff},
      {cmpbep_const_int(b_, 0x1'0000'0007, 3, Size::B64), cmpbep_type_with_lanes(kI64, 3), 0x1'0000'0007},
      {cmpbep_const_zero(b_, pointer), pointer, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.constant->op, CMPBE_OP_CONSTANT);
    EXPECT_EQ(c.constant->type, c.type);
    for (unsigned lane = 0; lane < c.type.lanes; ++lane) EXPECT_EQ(cmpbep_const_get_lane_int(c.constant, lane), c.lane);
  }

  const uint8_t truths[] = {1, 0, 1};
  const Node* booleans = cmpbep_const_bool(b_, truths, Size::B16);
  EXPECT_EQ(booleans->type, cmpbep_type_with_lanes(kBool16, 3));
  for (unsigned lane = 0; lane < 3; ++lane)
    EXPECT_EQ(cmpbep_const_get_lane_int(booleans, lane), truths[lane] * 0xffffu);
}

TEST_F(Creators, AThreeLaneQueryTakesTheLanesAndSizeAskedFor) {
  EXPECT_EQ(cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, cmpbep_type_with_lanes(kI32, 3))->op, CMPBE_OP_LOCAL_ID);
  const Node* scalar = cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, kI32);
  ASSERT_EQ(scalar->op, CMPBE_OP_SWIZZLE);
  EXPECT_EQ(scalar->type, kI32);
  EXPECT_EQ(scalar->payload.lanes, Lanes{0});
  EXPECT_EQ(cmpbep_node_new_ivec3_query(b_, CMPBE_OP_LOCAL_ID, cmpbep_type_with_lanes(kI32, 2))->type,
            cmpbep_type_with_lanes(kI32, 2));
  // The built-in expansion's entry orders what it makes, and a query has no side effect to order.
  const Node* built = cmpbe_build_ivec3_query(b_, CMPBE_OP_WORKGROUP_ID, kI32);
  EXPECT_EQ(built->op, CMPBE_OP_SWIZZLE);
  EXPECT_FALSE(built->pinned);
}

TEST_F(Creators, AnUndefinedValueIsZeroOnceLateExpansionIsDone) {
  EXPECT_EQ(cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, cmpbep_type_with_lanes(kF32, 4))->op, CMPBE_OP_UNDEFINED);
  context_->cmpbep_stage_flags.set(Stage::AfterLateExpand);
  EXPECT_EQ(cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, cmpbep_type_with_lanes(kF32, 4))->op, CMPBE_OP_CONSTANT);
  EXPECT_EQ(cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kNoValue)->op, CMPBE_OP_UNDEFINED);
}

// The creators of a given opcode keep their operands in the order the operation reads them. A copy's two volatility
// flags are separate one-lane booleans.
TEST_F(Creators, CreatorsOfAGivenOpcodeKeepTheirOperandsInOrder) {
  Node* values[6];
  for (Node*& value : values) value = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kF32);
  auto [texture, sampler, coordinate, level, offset, reference] = values;
  const TexturePayload payload{.tex_dims_override = 2, .is_y = true};
  struct Case {
    const Node* node;
    Opcode op;
    size_t count;
  };
  const Case cases[] = {
      {cmpbe_build_derivative(b_, kF32, texture, payload), CMPBE_OP_DERIVATIVE, 1},
      {cmpbe_build_op159(b_, kI64, texture, sampler, coordinate, level, offset, payload), CMPBE_OP_TEX_GRAD_DESC, 5},
      {cmpbe_build_op160(b_, kF32, texture, sampler, coordinate, level, offset, reference, payload),
       CMPBE_OP_TEX_SAMPLE, 6},
      {cmpbe_build_op161(b_, kF32, texture, sampler, coordinate, level, offset, reference, payload),
       CMPBE_OP_TEX_SAMPLE_EXPLICIT, 6},
      {cmpbe_build_op162(b_, kF32, texture, sampler, coordinate, level, offset, payload), CMPBE_OP_TEX_FETCH, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.node->op, c.op);
    EXPECT_EQ(c.node->payload, Payload(payload));
    EXPECT_TRUE(std::ranges::equal(c.node->operands, std::span(values, c.count)));
  }

  const Node* copy = cmpbe_build_op192(b_, 4, texture, sampler, level, /*volatile_to=*/true, /*volatile_from=*/false);
  ASSERT_EQ(copy->operands.size(), 5u);
  EXPECT_TRUE(std::ranges::equal(std::span(copy->operands).first(3), std::array{texture, sampler, level}));
  EXPECT_EQ(cmpbep_node_get_operand(copy, 3)->type, kBool8);
  EXPECT_EQ(cmpbep_const_get_lane_int(cmpbep_node_get_operand(copy, 3), 0), 0xffu);
  EXPECT_EQ(cmpbep_const_get_lane_int(cmpbep_node_get_operand(copy, 4), 0), 0u);
  EXPECT_EQ(copy->payload.access.alignment, 4u);
}

// A creator leaves a node with a side effect free; its builder makes the same node and pins it. A texture operation
// is pinned only where it uses its neighbours' values.
TEST_F(Creators, BuildersPinWhatCreatorsLeaveFree) {
  Node* value = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kF32);
  const Node* copy = cmpbep_node_new_op192(b_, 4, value, value, value, value, value);
  const Node* load = cmpbep_node_new1_with_imm(b_, CMPBE_OP_LOAD, kF32, 4, value);
  EXPECT_FALSE(copy->pinned);
  EXPECT_FALSE(load->pinned);
  EXPECT_TRUE(cmpbe_build_op192(b_, 4, value, value, value)->pinned);
  EXPECT_TRUE(cmpbe_build1_with_imm_ordered(b_, CMPBE_OP_LOAD, kF32, 4, value)->pinned);

  const TexturePayload quad{.needs_quad = true};
  const TexturePayload alone{};
  EXPECT_TRUE(cmpbe_build_derivative(b_, kF32, value, quad)->pinned);
  EXPECT_FALSE(cmpbe_build_derivative(b_, kF32, value, alone)->pinned);
  EXPECT_TRUE(cmpbe_build_op162(b_, kF32, value, value, value, value, value, quad)->pinned);
  EXPECT_FALSE(cmpbe_build_op162(b_, kF32, value, value, value, value, value, alone)->pinned);
}

// A barrier's scope says which of the reads and writes in its spaces it orders; the entries pin it.
TEST_F(Creators, BarriersOrderTheAccessesOfTheirScope) {
  struct Case {
    BarrierScope scope;
    bool reads, writes;
  };
  const Case cases[] = {
      {BarrierScope::Reads, true, false},
      {BarrierScope::Writes, false, true},
      {BarrierScope::ReadsAndWrites, true, true},
      {BarrierScope::Neither, false, false},
  };
  const uint32_t shared = 1u << static_cast<unsigned>(Space::Shared);
  for (const Case& c : cases) {
    for (const Node* barrier :
         {cmpbe_build_control_barrier(b_, c.scope, shared), cmpbe_build_memory_barrier(b_, c.scope, shared)}) {
      EXPECT_TRUE(barrier->pinned);
      EXPECT_EQ(barrier->type, kNoValue);
      EXPECT_EQ(barrier->payload.barrier.spaces, shared);
      EXPECT_EQ(barrier->payload.barrier.reads, c.reads);
      EXPECT_EQ(barrier->payload.barrier.writes, c.writes);
    }
  }
  EXPECT_EQ(cmpbe_build_control_barrier(b_, BarrierScope::Neither, shared)->op, CMPBE_OP_CONTROL_BARRIER);
  EXPECT_EQ(cmpbe_build_memory_barrier(b_, BarrierScope::Neither, shared)->op, CMPBE_OP_MEMORY_BARRIER);
  EXPECT_FALSE(cmpbep_node_new_typeless(b_, CMPBE_OP_MEMORY_BARRIER, shared)->pinned);
}

// Which nodes keep their place among the side effects: memory operations by the space they read and the stage, the
// others by opcode.
TEST_F(Creators, SideEffectsByOpcodeSpaceAndStage) {
  struct Case {
    Opcode op;
    Space space;
    ShaderKind kind;
    bool has_side_effect;
  };
  const Case cases[] = {
      {CMPBE_OP_INPUT_LOAD_F, Space::Varying, ShaderKind::Fragment, false},
      {CMPBE_OP_INPUT_LOAD_F, Space::Generic, ShaderKind::Fragment, true},
      {CMPBE_OP_INPUT_LOAD_INDEXED_U, Space::Varying, ShaderKind::Fragment, false},
      {CMPBE_OP_INPUT_LOAD_INDEXED_U, Space::Varying, ShaderKind::Compute, true},
      {CMPBE_OP_INPUT_LOAD_INDEXED_U, Space::Varying, ShaderKind::TessControl, true},
      {CMPBE_OP_INPUT_LOAD_INDEXED_U, Space::Attribute, ShaderKind::TessControl, false},
      {CMPBE_OP_LOAD, Space::Constant, ShaderKind::Vertex, false},
      {CMPBE_OP_LOAD, Space::Uniform, ShaderKind::Vertex, false},
      {CMPBE_OP_LOAD, Space::Global, ShaderKind::Vertex, true},
      {CMPBE_OP_VARYING_LOAD_S, Space::Varying, ShaderKind::Fragment, false},
      {CMPBE_OP_UNIFORM_LOAD, Space::Uniform, ShaderKind::Fragment, false},
      {CMPBE_OP_STORE, Space::Private, ShaderKind::Vertex, true},
      {CMPBE_OP_ATOMIC_ADD, Space::Shared, ShaderKind::Compute, true},
      {CMPBE_OP_LD_TILE, Space::Attribute, ShaderKind::Fragment, true},
      {CMPBE_OP_CALL, Space::Attribute, ShaderKind::Vertex, true},
      {CMPBE_OP_CONTROL_BARRIER, Space::Attribute, ShaderKind::Compute, true},
      {CMPBE_OP_BALLOT, Space::Attribute, ShaderKind::Compute, true},
      {CMPBE_OP_ZS_EMIT, Space::Attribute, ShaderKind::Fragment, true},
      {CMPBE_OP_IADD, Space::Global, ShaderKind::Compute, false},
  };
  for (const Case& c : cases) {
    context_->target.kind = c.kind;
    Node* address = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, pointer32(c.space));
    EXPECT_EQ(cmpbep_node_has_side_effect(b_.create(c.op, kI32, {address, address})), c.has_side_effect)
        << info(c.op).name << " in space " << static_cast<int>(c.space);
  }
}

Node* record_guarded(Node* node) {
  node->payload.access.alignment = 0;
  return node;
}

// An access takes the alignment as its immediate and the flag in the byte after it; one into a buffer is guarded
// unless the context suppresses guards. SPIR-V reads uniform blocks at byte alignment.
TEST_F(Creators, MemoryAccessesCarryTheirImmediatesAndGuards) {
  context_->hooks.guard = record_guarded;
  Node* value = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kI32);
  Node* shared = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, pointer32(Space::Shared));
  Node* buffer = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, pointer32(Space::Buffer));
  const Node* access = cmpbe_build_memory_access(b_, CMPBE_OP_STORE, kI32, 8, 1, shared, value);
  EXPECT_EQ(access->payload.access.alignment, 8u);
  EXPECT_TRUE(access->payload.access.non_temporal);
  EXPECT_EQ(cmpbe_build_memory_access(b_, CMPBE_OP_STORE, kI32, 8, 0, buffer, value)->payload.access.alignment, 0u);
  context_->suppress_guards = true;
  EXPECT_EQ(cmpbe_build_memory_access(b_, CMPBE_OP_STORE, kI32, 8, 0, buffer, value)->payload.access.alignment, 8u);

  Node* uniform = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, pointer32(Space::Uniform));
  EXPECT_EQ(b_.load(kI32, uniform, 16)->payload.access.alignment, 16u);
  context_->input_kind = InputKind::Spirv;
  EXPECT_EQ(b_.load(kI32, uniform, 16)->payload.access.alignment, 1u);
  EXPECT_EQ(b_.load(kI32, shared, 16)->payload.access.alignment, 16u);
}

// The shading language fixes the value, SPIR-V made from it fixes the table of its first set, other SPIR-V gives it.
TEST_F(Creators, AValueFixedByTheInputLanguage) {
  Node* given = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kI32);
  EXPECT_EQ(cmpbep_const_get_lane_int(cmpbep_context_int_constant_by_input(b_, 5, given)), 5u);
  context_->input_kind = InputKind::Spirv;
  EXPECT_EQ(cmpbep_context_int_constant_by_input(b_, 5, given), given);
  context_->options.essl_on_spirv = true;
  EXPECT_EQ(cmpbep_const_get_lane_int(cmpbep_context_int_constant_by_input(b_, 5, given)), kEsslOnSpirvTable);
}

}  // namespace
}  // namespace quor::lir
