/*
 * Checks how a scalar or vector element is loaded and stored: which opcode the stage and component
 * kind select, which interpolation immediate goes with it, and which conversions surround the
 * access. Opcode selection is tested apart from node building, so the building tests name the
 * opcode themselves and pass it with a description and a place. The fixture starts with the
 * sample-location preload feature off, and expected immediates depend on that. Tests that need
 * another setting replace the context through with().
 */
#include "compiler/shader/spirv/elements.h"

#include <gtest/gtest.h>

#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

// Fills in normal precision and zero for the fields that these tests do not vary. The order of the
// initialisers must follow the fields of spirv_scalar_description.
spirv_scalar_description numeric(spirv_scalar_kind kind, unsigned lanes, spirv_width_code width,
                                 uint32_t interpolation = SPIRV_INTERPOLATION_DEFAULT) {
  return {kind, static_cast<uint8_t>(lanes), width, spirv_precision::Normal, 0, interpolation, 0};
}

const spirv_scalar_description kFloat4 = numeric(spirv_scalar_kind::Float, 4, spirv_width_code::Bits32);
const spirv_scalar_description kShort = numeric(spirv_scalar_kind::Signed, 1, spirv_width_code::Bits16);
const spirv_scalar_description kBool2 = numeric(spirv_scalar_kind::Boolean, 2, spirv_width_code::Bits32);

class SpirvElements : public LirTest {
 protected:
  SpirvElements() { with(kPreloads, false); }

  // The context is created again after the option changes, so that it is built from the new
  // feature set. options_ persists, so settings from earlier calls in the same test stay in force.
  void with(gpu::Feature feature, bool on = true) {
    options_.features.set(feature, on);
    context_ = cmpbep_context_create_spirv({.options = &options_, .kind = ShaderKind::Fragment});
  }

  static constexpr gpu::Feature kPreloads = gpu::Feature::ISA_implements_sample_location_message_preloads;

  // A zero address with alignment 4 and both optional pointers null. It suffices for the plain
  // forms, while an indexed input load is refused with it.
  spirv_element_place place(const Builder& b) {
    return {cmpbep_const_zero(b, kGlobalPointer), 4, nullptr, nullptr, false, 0};
  }
};

TEST_F(SpirvElements, TheOperationFollowsTheStageAndTheComponent) {
  const spirv_scalar_description unsigned_int = numeric(spirv_scalar_kind::Unsigned, 1, spirv_width_code::Bits32);
  struct Case {
    const spirv_scalar_description& numeric;
    bool interface;
    ShaderKind kind;
    Opcode load, store;
  };
  // Memory access ignores the stage and the component. For stage variables the stage picks the
  // family: varyings in fragment shaders, plain inputs in vertex shaders, indexed inputs in
  // geometry and tessellation control. The component picks the suffix, where booleans count as
  // unsigned.
  const Case cases[] = {
      {kFloat4, false, ShaderKind::Fragment, CMPBE_OP_LOAD, CMPBE_OP_STORE},
      {kFloat4, true, ShaderKind::Fragment, CMPBE_OP_VARYING_LOAD_F, CMPBE_OP_OUTPUT_STORE_INDEXED_F},
      {kShort, true, ShaderKind::Fragment, CMPBE_OP_VARYING_LOAD_S, CMPBE_OP_OUTPUT_STORE_INDEXED_S},
      {kBool2, true, ShaderKind::Vertex, CMPBE_OP_INPUT_LOAD_U, CMPBE_OP_OUTPUT_STORE_U},
      {unsigned_int, true, ShaderKind::Vertex, CMPBE_OP_INPUT_LOAD_U, CMPBE_OP_OUTPUT_STORE_U},
      {kShort, true, ShaderKind::Geometry, CMPBE_OP_INPUT_LOAD_INDEXED_S, CMPBE_OP_OUTPUT_STORE_INDEXED_S},
      {kFloat4, true, ShaderKind::TessControl, CMPBE_OP_INPUT_LOAD_INDEXED_F, CMPBE_OP_OUTPUT_STORE_INDEXED_F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmpbep_spirv_load_opcode(c.numeric, c.interface, c.kind), c.load) << static_cast<int>(c.kind);
    EXPECT_EQ(cmpbep_spirv_store_opcode(c.numeric, c.interface, c.kind), c.store) << static_cast<int>(c.kind);
  }
}

TEST_F(SpirvElements, InterpolationImmediates) {
  struct Case {
    uint32_t interpolation;
    uint32_t without_preloads, with_preloads;
  };
  // Flat adds 0x08 to the smooth value. Preloads add 0x40 to the center forms only (0x10 becomes
  // 0x50), so center then has the same immediate as sample, while centroid and sample do not
  // change.
  const Case cases[] = {
      {SPIRV_INTERPOLATION_SMOOTH | SPIRV_INTERPOLATION_CENTER, 0x10, 0x50},
      {SPIRV_INTERPOLATION_FLAT | SPIRV_INTERPOLATION_CENTER, 0x18, 0x58},
      {SPIRV_INTERPOLATION_SMOOTH | SPIRV_INTERPOLATION_CENTROID, 0x30, 0x30},
      {SPIRV_INTERPOLATION_SMOOTH | SPIRV_INTERPOLATION_SAMPLE, 0x50, 0x50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cmpbep_spirv_interpolation_immediate(*context_, c.interpolation), c.without_preloads) << c.interpolation;
  // The first loop ran with the feature off, as the constructor left it. From here each call sees
  // the newly created context.
  with(kPreloads);
  for (const Case& c : cases)
    EXPECT_EQ(cmpbep_spirv_interpolation_immediate(*context_, c.interpolation), c.with_preloads) << c.interpolation;
}

TEST_F(SpirvElements, BuiltinInputsThatTheLoweringMakes) {
  using enum BuiltinId;
  for (BuiltinId id : {PrimitiveId, SampleId, FragCoord, NumWorkGroups, SampleMaskIn, ViewId, BaseVertex,
                       SubgroupLtMask, FragSize, FragInvocationCount})
    EXPECT_TRUE(cmpbep_spirv_is_builtin_input(*context_, static_cast<uint32_t>(id))) << static_cast<uint32_t>(id);
  // Plain numbers that must be turned down, so that the query cannot simply accept every value.
  for (uint32_t number : {0u, 34u, 36u, 45u, 73u, 79u, 92u, 96u})
    EXPECT_FALSE(cmpbep_spirv_is_builtin_input(*context_, number)) << number;
  // Layer is the one builtin here whose answer depends on a feature, so it is asked under both
  // settings.
  with(gpu::Feature::LayeredRendering, false);
  EXPECT_FALSE(cmpbep_spirv_is_builtin_input(*context_, static_cast<uint32_t>(Layer)));
  with(gpu::Feature::LayeredRendering);
  EXPECT_TRUE(cmpbep_spirv_is_builtin_input(*context_, static_cast<uint32_t>(Layer)));
}

TEST_F(SpirvElements, IntegerStageVariablesMoveAs32BitLanes) {
  Function* function = new_function();
  const Builder b(function->entry);
  const spirv_scalar_description flat_short =
      numeric(spirv_scalar_kind::Signed, 1, spirv_width_code::Bits16, SPIRV_INTERPOLATION_FLAT);
  Node* loaded = cmpbep_spirv_load_element_at(b, CMPBE_OP_VARYING_LOAD_S, flat_short, 0, place(b));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->op, CMPBE_OP_VARYING_LOAD_S);
  // The description says 16 bits, yet the node is 32 bits wide: the varying load yields a full
  // lane.
  EXPECT_EQ(loaded->type, kI32);
  // Operand 1 is the interpolation immediate. 0x18 is what flat at the center gives without
  // preloads, the state in which the fixture starts.
  EXPECT_EQ(cmpbep_const_get_lane_int(loaded->operands[1]), 0x18u);

  Node* stored = cmpbep_spirv_store_element_at(b, CMPBE_OP_OUTPUT_STORE_S, kShort, 0, place(b),
                                               cmpbep_const_int(b, 0xFFFF, 1, Size::B16));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->operands[1]->op, CMPBE_OP_SEXT);
  EXPECT_EQ(stored->operands[1]->type, kI32);
}

TEST_F(SpirvElements, InputsWithoutPerspectiveAreMultipliedByW) {
  Function* function = new_function();
  const Builder b(function->entry);
  const spirv_scalar_description linear =
      numeric(spirv_scalar_kind::Float, 2, spirv_width_code::Bits32, SPIRV_INTERPOLATION_NO_PERSPECTIVE);
  Node* loaded = cmpbep_spirv_load_element_at(b, CMPBE_OP_VARYING_LOAD_F, linear, 0, place(b));
  ASSERT_NE(loaded, nullptr);
  // The load is no longer the outermost node: the caller receives the product, whose first operand
  // is the varying load, still with both lanes.
  EXPECT_EQ(loaded->op, CMPBE_OP_FMUL);
  EXPECT_EQ(loaded->operands[0]->op, CMPBE_OP_VARYING_LOAD_F);
  EXPECT_EQ(loaded->type, cmpbep_type_with_lanes(kF32, 2));
}

TEST_F(SpirvElements, MemoryLoadsCarryTheirFlagAndBooleansMayBeIntegers) {
  Function* function = new_function();
  const Builder b(function->entry);
  // The 1 is the access flag, which must arrive as non_temporal on the node; the alignment of 4
  // comes from the place.
  Node* plain = cmpbep_spirv_load_element_at(b, CMPBE_OP_LOAD, kBool2, 1, place(b));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->op, CMPBE_OP_LOAD);
  EXPECT_EQ(plain->type, cmpbep_type_with_lanes(kBool32, 2));
  EXPECT_EQ(plain->payload.access.non_temporal, true);
  EXPECT_EQ(plain->payload.access.alignment, 4u);

  spirv_element_place integers = place(b);
  // With this set, memory is read as two 32-bit integers and I2B turns them into booleans. Without
  // it, as above, the load has the boolean type itself.
  integers.booleans_as_integers = true;
  Node* converted = cmpbep_spirv_load_element_at(b, CMPBE_OP_LOAD, kBool2, 0, integers);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->op, CMPBE_OP_I2B);
  EXPECT_EQ(converted->operands[0]->type, cmpbep_type_with_lanes(kI32, 2));

  Node* uniform = cmpbep_spirv_load_element_at(b, CMPBE_OP_UNIFORM_LOAD, kFloat4, 0, place(b));
  ASSERT_NE(uniform, nullptr);
  // The place holds a global pointer, but the uniform load takes its address as a 64-bit integer.
  EXPECT_EQ(uniform->operands[0]->type, kI64);

  // An indexed load needs more than this place supplies, and the failure is reported as null, so
  // callers have to test the result.
  EXPECT_EQ(cmpbep_spirv_load_element_at(b, CMPBE_OP_INPUT_LOAD_INDEXED_F, kFloat4, 0, place(b)), nullptr);
}

}  // namespace
}  // namespace quor::lir
