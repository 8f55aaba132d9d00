/*
 * Checks blend states against arithmetic worked out independently on the CPU. The first test
 * builds every mix of equation and factors, decodes the packed function words and compares them
 * with the GL formula. The second feeds lists of targets to the GLES and Vulkan analyses and
 * expects the same hints from both. The last uses a generator that returns fixed bytes, so that
 * the shader code and key reported by a state can be compared with known values. The tests that
 * build states first need a context whose cache has been initialised with a generator.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "cblend/blend_state.h"
#include "cctx/tests/test_context.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using enum BlendFactor;
using gpu::BlendFunction;

// One colour channel, or alpha itself.
struct Operands {
  float source, destination, source_alpha, destination_alpha;
};
// Used for all four components of the blend constant, so ConstantColor and ConstantAlpha have the
// same value and decode needs only one entry for them.
constexpr float kConstant = 0.6f;

// The value that GL gives a factor. The table holds only the plain factors; a OneMinus factor is
// looked up as its plain partner and then inverted.
float factor_value(BlendFactor factor, const Operands& in, bool is_alpha) {
  const std::pair<BlendFactor, float> values[] = {
      {Zero, 0},
      {SrcColor, in.source},
      {DstColor, in.destination},
      {SrcAlpha, in.source_alpha},
      {DstAlpha, in.destination_alpha},
      {ConstantAlpha, kConstant},
      {ConstantColor, kConstant},
      {SrcAlphaSaturate, is_alpha ? 1 : std::min(in.source_alpha, 1 - in.destination_alpha)}};
  // Relies on the numbering of BlendFactor: a plain factor is even and its inverse is the next odd
  // number. One is found as the inverse of Zero, 1 - 0.
  bool inverted = to_underlying(factor) & 1;
  // The result of find is used unchecked, so a new factor also needs an entry in the table.
  float value =
      std::ranges::find(values, BlendFactor(to_underlying(factor) - inverted), &std::pair<BlendFactor, float>::first)
          ->second;
  return inverted ? 1 - value : value;
}

// The reference result, computed from the equation and factors alone, without looking at the
// packed word.
float gl_formula(const cblend_function& function, const Operands& in, bool is_alpha) {
  float source = in.source * factor_value(function.source, in, is_alpha);
  float destination = in.destination * factor_value(function.destination, in, is_alpha);
  if (function.equation == BlendEquation::Add) return source + destination;
  return function.equation == BlendEquation::Subtract ? source - destination : destination - source;
}

// Evaluates a word as a + b * c, with optional negation of a and b and inversion of c. Source over
// destination can be written as destination + (source - destination) * source alpha: for kColor,
// 0.29 + 0.54 * 0.47 = 0.5438, the same as 0.83 * 0.47 + 0.29 * 0.53.
float decode(BlendFunction word, const Operands& in) {
  // The position in each of these arrays is the field's encoded value, so the order must follow
  // the hardware enums. Zero as c, inverted, gives a factor of one.
  const float a[] = {0, 0, in.source, in.destination};
  const float b[] = {in.source - in.destination, in.source + in.destination, in.source, in.destination};
  // Twice the source lets one product express source * destination + destination * source.
  const float c[] = {0, 0, in.source, in.destination, 2 * in.source, in.source_alpha, in.destination_alpha, kConstant};
  float factor = c[to_underlying(word.get(BlendFunction::kC))];
  return a[to_underlying(word.get(BlendFunction::kA))] * (word.get(BlendFunction::kNegateA) ? -1 : 1) +
         b[to_underlying(word.get(BlendFunction::kB))] * (word.get(BlendFunction::kNegateB) ? -1 : 1) *
             (word.get(BlendFunction::kInvertC) ? 1 - factor : factor);
}

// Tries 3 equations with 15 source and 15 destination factors, 675 combinations, and compares
// those that build without a shader.
TEST(Blend, EachFixedFunctionWordDecodesToItsFormula) {
  // Without a generator, a state that needs a shader fails to build.
  auto init = [](cctx_context& context) {
    return cblend_cache_init(context, [](const cblend_shader_key&, uint32_t&) -> void* { return nullptr; });
  };
  TestContext context{{init, cblend_cache_term}};
  cblend_state state;
  cblend_state_init(state, *context);
  cblend_state_set_target_format(
      state, cobj_pixel_format::make(gpu::FormatIndex::Rgba8Unorm, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Tiled), 1);
  cblend_state_set_enable(state, true);
  cblend_state_set_constant(state, {kConstant, kConstant, kConstant, kConstant});

  const BlendFactor factors[] = {Zero,
                                 One,
                                 SrcColor,
                                 OneMinusSrcColor,
                                 DstColor,
                                 OneMinusDstColor,
                                 SrcAlpha,
                                 OneMinusSrcAlpha,
                                 DstAlpha,
                                 OneMinusDstAlpha,
                                 ConstantAlpha,
                                 OneMinusConstantAlpha,
                                 ConstantColor,
                                 OneMinusConstantColor,
                                 SrcAlphaSaturate};
  // Colour uses four different values, so that mixing up two operands changes the result. For
  // alpha, source and destination are the alphas themselves, 0.47 and 0.71.
  constexpr Operands kColor{0.83f, 0.29f, 0.47f, 0.71f}, kAlpha{0.47f, 0.71f, 0.47f, 0.71f};
  unsigned fixed_count = 0;
  for (BlendEquation equation : {BlendEquation::Add, BlendEquation::Subtract, BlendEquation::ReverseSubtract}) {
    for (BlendFactor source : factors) {
      for (BlendFactor destination : factors) {
        SCOPED_TRACE(testing::Message() << int(equation) << ' ' << int(source) << ' ' << int(destination));
        cblend_state_set_equation(state, equation);
        cblend_state_set_alpha_equation(state, equation);
        cblend_state_set_factors(state, source, destination);
        // A failed build means that the combination needs a shader, which is no error here; the
        // count after the loops keeps such skips from hiding everything.
        if (failed(cblend_state_build(state))) continue;
        gpu::BlendDescriptor descriptor = cblend_state_pack(state, true);
        // With blending off there is no word to decode. The formula must then leave the
        // destination exactly as it was, as Add with Zero and One does: 0.83 * 0 + 0.29 * 1.
        if (descriptor.get(gpu::BlendDescriptor::kMode) == gpu::BlendMode::Off) {
          EXPECT_EQ(gl_formula({equation, source, destination}, kColor, false), kColor.destination);
          continue;
        }
        auto color = BlendFunction::from_bits(descriptor.get(gpu::BlendDescriptor::kColorFunction));
        auto alpha = BlendFunction::from_bits(descriptor.get(gpu::BlendDescriptor::kAlphaFunction));
        // The word may order the arithmetic differently from the formula, so the results can
        // differ by rounding.
        EXPECT_NEAR(decode(color, kColor), gl_formula({equation, source, destination}, kColor, false), 1e-6);
        EXPECT_NEAR(decode(alpha, kAlpha), gl_formula({equation, source, destination}, kAlpha, true), 1e-6);
        ++fixed_count;
      }
    }
  }
  // Without this the test would pass even if every build failed.
  EXPECT_GT(fixed_count, 200u);
  cblend_state_term(state);
}

// A target is kept at a source alpha of zero when blending gives back the destination then, and overwritten at one when
// it gives back the source; the hints hold for a draw when they hold for each target, and all see the same source
// alpha. Alpha-to-coverage stays on unless the first target's source alpha is sure to be one.
TEST(Blend, TheHintsOfADrawHoldForEveryTarget) {
  // At a source alpha of 0 this gives the destination and at 1 the source. Adding with One and One
  // gives neither, whatever the alpha.
  constexpr cblend_function kOver{BlendEquation::Add, SrcAlpha, OneMinusSrcAlpha};
  constexpr cblend_function kAdd{BlendEquation::Add, One, One};
  struct Target {
    std::optional<cblend_function> blend;  // None: blending is off.
    SourceAlphaKind source_alpha = SourceAlphaKind::Unknown;
    bool logic_op = false;
  };
  struct Case {
    const char* name;
    std::vector<Target> targets;
    bool zero_alpha_keeps, one_alpha_writes;
    bool alpha_to_coverage = true;
  };
  // A target with blending off overwrites at any alpha, so it rules out zero_alpha_keeps but not
  // one_alpha_writes. Targets whose source alphas are of different kinds lose both hints, except
  // that a NotWritten one does not count against the others.
  const Case cases[] = {
      {"blending off", {{}}, false, true},
      {"source over destination", {{kOver}}, true, true},
      {"adding", {{kAdd}}, false, false},
      {"a logic operation", {{kOver, SourceAlphaKind::Unknown, true}}, false, false},
      {"source over, and blending off", {{kOver}, {}}, false, true},
      {"source over twice", {{kOver}, {kOver}}, true, true},
      {"source over twice, with other source alphas", {{kOver}, {kOver, SourceAlphaKind::Zero}}, false, false},
      {"source over, and a target without alpha", {{kOver}, {kOver, SourceAlphaKind::NotWritten}}, true, true},
      {"source over, with an alpha of one", {{kOver, SourceAlphaKind::One}}, true, true, false},
      {"an alpha of one in the second target only", {{kOver}, {kOver, SourceAlphaKind::One}}, false, false, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Sized in advance, so the pointers collected below stay valid.
    std::vector<cblend_state> states(test.targets.size());
    std::vector<const cblend_state*> pointers;
    for (size_t i = 0; i < states.size(); ++i) {
      // The fields are set directly, without a format or a build, so this test needs no context.
      states[i].blend_enabled = test.targets[i].blend.has_value();
      states[i].rgb = states[i].alpha = test.targets[i].blend.value_or(cblend_function());
      states[i].source_alpha = test.targets[i].source_alpha;
      states[i].logic_op_enabled = test.targets[i].logic_op;
      pointers.push_back(&states[i]);
    }
    // Starts with alpha-to-coverage on, so that the analysis can be seen to clear it or leave it.
    auto header = gpu::RendererState()
                      .set(gpu::RendererState::kRegisterAllocation, gpu::RegisterAllocation::Half32)
                      .set(gpu::RendererState::kAlphaToCoverage, true);
    cblend_analyze_targets_gles(pointers, header);
    cblend_pipeline_analysis pipeline = cblend_analyze_targets_vk(pointers);
    EXPECT_EQ(pipeline.targets.zero_alpha_keeps, test.zero_alpha_keeps);
    EXPECT_EQ(pipeline.targets.one_alpha_writes, test.one_alpha_writes);
    EXPECT_EQ(pipeline.first_alpha_is_one, !test.alpha_to_coverage);
    EXPECT_EQ(header.get(gpu::RendererState::kNoEffectWhenAlphaIsZero), test.zero_alpha_keeps);
    EXPECT_EQ(header.get(gpu::RendererState::kOpaqueWhenAlphaIsOne), test.one_alpha_writes);
    EXPECT_EQ(header.get(gpu::RendererState::kAlphaToCoverage), test.alpha_to_coverage);
    // Without blend shaders the fragment shader's allocation stands.
    EXPECT_EQ(header.get(gpu::RendererState::kRegisterAllocation), gpu::RegisterAllocation::Half32);
  }
}

constexpr uint8_t kCode[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Wraps kCode in a QBS2 container, as the code object of a CBLE chunk. The vector is gone after
// the return, so its bytes go into a malloc block; size is set only on success, and null reports
// failure.
void* generate_fixed_code(const cblend_shader_key&, uint32_t& size) {
  cmpbe_chunk_CBLE blend{};
  blend.ebin.objc = {sizeof(kCode), const_cast<uint8_t*>(kCode)};
  cmpbe_chunk_QBS2 root{};
  root.cble = &blend;
  std::vector<uint8_t> bytes;
  if (failed(cmpbe_qbs2_write(bytes, root))) return nullptr;
  void* copy = std::malloc(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  size = bytes.size();
  return copy;
}

// A target that needs a shader tells where its code lies and the key that the shader was made for, with the index of
// the target that asks; one that blends by fixed function tells nothing.
TEST(Blend, AShaderTargetTellsItsCodeAndKey) {
  auto init = [](cctx_context& context) { return cblend_cache_init(context, generate_fixed_code); };
  TestContext context{{init, cblend_cache_term}};
  cblend_state state;
  cblend_state_init(state, *context);
  cblend_state_set_target_format(
      state, cobj_pixel_format::make(gpu::FormatIndex::Rgba8Unorm, gpu::ChannelOrder::Rgba, gpu::LayoutKind::Tiled), 1);
  // Blending has not been enabled yet, so the build needs no shader and both the address and the
  // key are zero.
  ASSERT_EQ(cblend_state_build(state), Result::Ok);
  EXPECT_EQ(cblend_state_get_shader_address(state).address, 0u);
  EXPECT_EQ(cblend_state_shader_key_bits(state, 0).equations.bits, 0u);

  // The first test builds this format without the owner flag by fixed function; here the flag and
  // enabled blending lead to a shader.
  cblend_state_set_owner_flag(state, true);
  cblend_state_set_enable(state, true);
  ASSERT_EQ(cblend_state_build(state), Result::Ok);
  cblend_shader_code code = cblend_state_get_shader_address(state);
  ASSERT_NE(code.address, 0u);
  // The stored code may be longer than the 12 bytes given, so only that many are compared below.
  EXPECT_GE(code.size, sizeof(kCode));
  ASSERT_TRUE(state.shader);
  EXPECT_EQ(code.address, state.shader->code.address);
  cmem_mapping mapping;
  ASSERT_EQ(cmem_gpu_map(state.shader->code, mapping), Result::Ok);
  EXPECT_EQ(std::memcmp(mapping.data, kCode, sizeof(kCode)), 0);

  cblend_shader_key key = *cblend_state_get_shader_key(state);
  // Only the target field may depend on the index asked for. It is zeroed on both sides to compare
  // the remaining options.
  for (unsigned target : {0u, 5u}) {
    cblend_key_bits bits = cblend_state_shader_key_bits(state, target);
    EXPECT_EQ(bits.equations.bits, key.equations.bits);
    EXPECT_EQ(bits.options.get(BlendOptionWord::kTarget), target);
    EXPECT_EQ(bits.options.with(BlendOptionWord::kTarget, 0).bits, key.options.with(BlendOptionWord::kTarget, 0).bits);
  }
  cblend_state_term(state);
}

}  // namespace
}  // namespace quor
