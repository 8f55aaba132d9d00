/*
 * Builds small LIR functions by hand, runs one pass over each and checks what comes out. The blend
 * tests count the calls that replace blend writes and look at the conversion applied to the
 * colour. The YUV tests put a sampler conversion record behind the descriptor layout, let the pass
 * rewrite a texture sample, then swap the sample for a constant texel and simulate the function,
 * comparing its lanes with values computed here from the same colour matrix. Both fixtures hang
 * their layout on the module before a pass runs, because that is where the tests supply the
 * pipeline state.
 */
#include "compiler/shader/spirv/lir_passes.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "compiler/shader/lir/metadata.h"
#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/tests/pass_fixture.h"
#include "compiler/shader/support/color_space.h"

namespace quor::lir {
namespace {

const Type kVec4 = cmpbep_type_with_lanes(kF32, 4);

std::vector<Node*> nodes_of(Function* function, Opcode op) {
  std::vector<Node*> found;
  for (Node* node : cmpbep_function_node_array(function)) {
    if (node->op == op) found.push_back(node);
  }
  return found;
}

// ---- spirv_inline_blend_shader

class InlineBlendShader : public PassFixture {
 protected:
  // Only slot 1 is flagged for inlining, so writes to the other slots must survive the pass. The
  // module keeps a plain pointer to `pipeline_`, which therefore has to live as long as the
  // fixture.
  InlineBlendShader() {
    pipeline_.blend_inline[1] = true;
    context_->module->descriptor_layout = &pipeline_;
  }

  // Handed to the pass as a callback with no fixture object, which is why it is static and talks
  // to the tests through static members. It counts its calls and gives the blend function a colour
  // parameter of `parameter_type_`, the type the pass has to match when it passes the colour.
  static Function* build_blend(Context& context, const cblend_shader_key&) {
    ++built_;
    const Type parameters[] = {parameter_type_, kI32};
    Function* function = cmpbe_function_create(context, {}, "__blend", false, parameters);
    const Builder b(cmpbep_block_new(function));
    cmpbep_node_new_return(b);
    return function;
  }

  // A fragment shader that writes `colour` to the slots in order, threading the coverage.
  Function* fragment(Type colour_type, std::initializer_list<unsigned> slots) {
    Function* function = make_function({}, std::vector<Type>{colour_type});
    const Builder b(cmpbep_block_new(function));
    Node* colour = cmpbep_node_new_parameter(b, 0);
    Node* coverage = cmpbep_const_int(b, 0);
    // Operand 1 holds the slot as a constant; the first test reads it back from there to see which
    // writes were kept.
    for (unsigned slot : slots) b.node(CMPBE_OP_BLEND, kNoValue, {colour, cmpbep_const_int(b, slot), coverage});
    cmpbep_node_new_return(b);
    return function;
  }

  // Verifies before and after, so that a badly built input is not mistaken for a fault of the
  // pass. A failed ASSERT leaves only this helper, and the calling test carries on.
  void run(Function* function) {
    ASSERT_EQ(cmpbep_function_verify(function), "");
    cmpbep_pass_context pass{*context_};
    ASSERT_TRUE(cmpbep_spirv_inline_blend_shader(pass, build_blend));
    EXPECT_EQ(cmpbep_function_verify(function), "");
  }

  cmpbep_descriptor_layout pipeline_{};
  // Static state outlives a single test, so each test sets the members it depends on before it
  // calls `run`.
  static inline unsigned built_ = 0;
  static inline Type parameter_type_ = kVec4;
};

TEST_F(InlineBlendShader, CallsOneBlendFunctionForTheBlendedSlotOnly) {
  built_ = 0;
  parameter_type_ = kVec4;
  // Slot 1 is written twice: two calls are expected but only one built function, which shows that
  // the function is reused. The writes to slots 0 and 2 stay, in their order.
  Function* function = fragment(kVec4, {0, 1, 2, 1});
  run(function);
  EXPECT_EQ(built_, 1u);
  EXPECT_EQ(nodes_of(function, CMPBE_OP_CALL).size(), 2u);
  std::vector<uint64_t> kept;
  for (Node* write : nodes_of(function, CMPBE_OP_BLEND))
    kept.push_back(cmpbep_const_get_lane_int(cmpbep_node_get_operand(write, 1)));
  EXPECT_EQ(kept, (std::vector<uint64_t>{0, 2}));
}

TEST_F(InlineBlendShader, WidensANarrowIntegerColourByTheSlotsSign) {
  const Type narrow = cmpbep_type_with_lanes(kI16, 4);
  // The character at index 1 belongs to slot 1, the slot written below. With "AC" it is 'C' and
  // the colour must be sign-extended; with "AA" it must be zero-extended.
  for (const char* scalar_types : {"AA", "AC"}) {
    SCOPED_TRACE(scalar_types);
    // The blend function takes 32-bit lanes while the shader writes 16-bit ones, so the call is
    // only well typed if the pass widens the colour.
    parameter_type_ = cmpbep_type_with_lanes(kI32, 4);
    cmpbep_metadata_set_string(context_->metadata(), key::kSpdfScalarTypes, scalar_types);
    Function* function = fragment(narrow, {1});
    run(function);
    const std::vector<Node*> calls = nodes_of(function, CMPBE_OP_CALL);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(cmpbep_node_get_operand(calls[0], 0)->op, scalar_types[1] == 'C' ? CMPBE_OP_SEXT : CMPBE_OP_ZEXT);
  }
}

// ---- yuv_conversion

struct YuvCase {
  // Becomes the suffix of the generated test name, so it has to be unique and made of characters
  // that googletest accepts.
  const char* name;
  uint32_t model;                    // VkSamplerYcbcrModelConversion
  uint32_t range;                    // VkSamplerYcbcrRange
  std::array<uint32_t, 4> swizzles;  // VkComponentSwizzle
  ColorStandard standard;            // Of the matrix, when the model is not RGB identity.
};

// Value 1, the constant zero, has no name here. The channel values are consecutive, so `swizzle -
// kR` is a lane index: kB gives 5 - 3 = 2.
constexpr uint32_t kIdentity = 0, kOne = 2, kR = 3, kG = 4, kB = 5;

class YuvConversion : public PassFixture, public testing::WithParamInterface<YuvCase> {
 protected:
  YuvConversion() {
    sampler_index_ = 0;
    set_.binding_count = 1;
    set_.sampler_indices = &sampler_index_;
    set_.conversions = &record_;
    // The copy takes the pointers, not the record, so `set_` must be complete here while `record_`
    // can still be filled in later by `set_record`.
    sets_[0] = set_;
    pipeline_.sets = sets_.data();
    context_->module->descriptor_layout = &pipeline_;
  }

  void set_record(const YuvCase& c) {
    const uint32_t words[8] = {c.model, c.range, c.swizzles[0], c.swizzles[1], c.swizzles[2], c.swizzles[3], 8, 0};
    // Packs two 32-bit words into each 64-bit one, the even word in the low half. Model 2 with
    // range 1 gives 0x100000002 in the first. Widening before the shift matters, since shifting a
    // 32-bit value by 32 is undefined.
    for (unsigned i = 0; i < 4; ++i) record_.words[i] = words[2 * i] | uint64_t{words[2 * i + 1]} << 32;
  }

  // Returns a sample of the image; its symbol is `image_`.
  Function* sampling_function(Type type) {
    Function* function = make_function(std::vector<Type>{type});
    const Builder b(cmpbep_block_new(function));
    image_ = cmpbe_symbol_new(*context_, "image", Space::Image, 4, 4);
    // Binding 0 is the single binding that the fixture's set describes.
    cmpbep_metadata_set_int(image_->metadata, key::kBinding, 0);
    Node* texture = cmpbep_node_new_symbol_ref(b, image_);
    Node* zero = cmpbep_const_float(b, kF32, 0);
    Node* coordinate = b.floats(cmpbep_type_with_lanes(kF32, 2), {0.5, 0.5});
    Node* sample = b.node(CMPBE_OP_TEX_SAMPLE, type, {texture, texture, coordinate, zero, zero, zero});
    cmpbep_node_new_return(b, {sample});
    return function;
  }

  // What the function returns when the texture unit delivers `texel`.
  std::vector<double> returned_for(Function* function, const std::array<double, 4>& texel) {
    const std::vector<Node*> samples = nodes_of(function, CMPBE_OP_TEX_SAMPLE);
    EXPECT_EQ(samples.size(), 1u);
    Node* sample = samples[0];
    // The constant goes in ahead of the sample, so that it is defined before every use it takes
    // over.
    const Builder b = Builder::before(sample);
    cmpbep_node_replace_uses(sample, b.floats(sample->type, {texel[0], texel[1], texel[2], texel[3]}));
    // Copied because the operand list belongs to the node that is deleted next. Operands left
    // without a use are then removed, before the function is simulated.
    const std::vector<Node*> operands(sample->operands.begin(), sample->operands.end());
    cmpbep_node_delete(sample);
    for (Node* operand : operands) cmpbep_node_delete_if_dead(operand);
    const cmpbep_simulation run = cmpbep_simulate_function(function, 1000);
    EXPECT_TRUE(run.returned);
    std::vector<double> lanes;
    // ASSERT macros need a void function, so a failed run returns an empty vector and the caller's
    // size check stops the test.
    if (!run.returned) return lanes;
    // The simulator delivers raw bits in wide integers; the low 32 are reinterpreted as a float,
    // not converted.
    for (unsigned lane = 0; lane < 4; ++lane) lanes.push_back(std::bit_cast<float>(uint32_t(run.results[0][lane])));
    return lanes;
  }

  int32_t sampler_index_;
  cmpbep_descriptor_set::Conversion record_{};
  cmpbep_descriptor_set set_{};
  std::array<cmpbep_descriptor_set, cmpbep_descriptor_layout::kSets> sets_{};
  cmpbep_descriptor_layout pipeline_{};
  Symbol* image_ = nullptr;
};

TEST_P(YuvConversion, SwizzlesThenConverts) {
  const YuvCase& c = GetParam();
  set_record(c);
  Function* function = sampling_function(kVec4);
  run_pass(yuv_conversion, function);
  EXPECT_TRUE(cmpbep_metadata_get_bool(image_->metadata, key::kMayReadYuv));

  // Four different values, all exact in binary, so that a mixed-up channel changes the result.
  const std::array<double, 4> texel = {0.25, 0.5, 0.75, 0.125};
  std::array<double, 4> swizzled;
  for (unsigned lane = 0; lane < 4; ++lane) {
    const uint32_t swizzle = c.swizzles[lane];
    // With the swizzle {kB, kG, kR, kOne} the texel becomes {0.75, 0.5, 0.25, 1.0}.
    swizzled[lane] = swizzle == kIdentity ? texel[lane]
                     : swizzle == kOne    ? 1.0
                     : swizzle < kR       ? 0.0
                                          : texel[swizzle - kR];
  }
  std::array<double, 4> expected = swizzled;
  // Model 0 is RGB identity: the swizzled sample is already the answer and `standard` is not read.
  if (c.model != 0) {
    const ColorMatrix m = _essl_color_space_coefficients(c.standard, false, 8);
    // The matrix takes luma first: (G, B, R) of the swizzled sample.
    const double in[3] = {swizzled[1], swizzled[2], swizzled[0]};
    std::array<double, 3> rgb;
    for (unsigned row = 0; row < 3; ++row)
      rgb[row] = m[row][0] * in[0] + m[row][1] * in[1] + m[row][2] * in[2] + m[row][3];
    // Model 1 changes no colour basis, so its rows come out in the input order (G, B, R) and are
    // put back as (R, G, B). The other models yield RGB directly. Alpha bypasses the matrix in
    // both.
    expected = c.model == 1 ? std::array<double, 4>{rgb[2], rgb[0], rgb[1], swizzled[3]}
                            : std::array<double, 4>{rgb[0], rgb[1], rgb[2], swizzled[3]};
  }
  const std::vector<double> lanes = returned_for(function, texel);
  ASSERT_EQ(lanes.size(), 4u);
  // The tolerance allows for rounding, as the shader works in 32-bit floats and the expectation in
  // doubles.
  for (unsigned lane = 0; lane < 4; ++lane) EXPECT_NEAR(lanes[lane], expected[lane], 1e-5) << lane;
}

// Covers models 0 to 4, and pairs range 1 with the narrow matrices and range 0 with the full ones.
// Both parameterised tests run on each case.
INSTANTIATE_TEST_SUITE_P(
    Conversions, YuvConversion,
    testing::Values(
        YuvCase{"RgbIdentitySwizzled", 0, 0, {kB, kG, kR, kOne}, ColorStandard::Bt601Full},
        YuvCase{"Bt709Narrow", 2, 1, {kIdentity, kIdentity, kIdentity, kIdentity}, ColorStandard::Bt709Narrow},
        YuvCase{"Bt709Full", 2, 0, {kIdentity, kIdentity, kIdentity, kIdentity}, ColorStandard::Bt709Full},
        YuvCase{"Bt601Narrow", 3, 1, {kIdentity, kIdentity, kIdentity, kIdentity}, ColorStandard::Bt601Narrow},
        YuvCase{"Bt2020Full", 4, 0, {kIdentity, kIdentity, kIdentity, kOne}, ColorStandard::Bt2020Full},
        YuvCase{
            "YcbcrIdentityNarrow", 1, 1, {kIdentity, kIdentity, kIdentity, kIdentity}, ColorStandard::IdentityNarrow}),
    [](const testing::TestParamInfo<YuvCase>& info) { return info.param.name; });

// A two-lane read still gets the metadata flag, whatever the model, but the function must hold no
// COMBINE node, the sign of a vector rebuilt from converted lanes.
TEST_P(YuvConversion, OnlyMarksAnImageThatIsNotReadAsFourLanes) {
  set_record(GetParam());
  Function* function = sampling_function(cmpbep_type_with_lanes(kF32, 2));
  run_pass(yuv_conversion, function);
  EXPECT_TRUE(cmpbep_metadata_get_bool(image_->metadata, key::kMayReadYuv));
  EXPECT_TRUE(nodes_of(function, CMPBE_OP_COMBINE).empty());
}

}  // namespace
}  // namespace quor::lir
