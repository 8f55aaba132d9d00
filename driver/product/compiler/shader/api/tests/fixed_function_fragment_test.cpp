/*
 * Builds keys for fixed-function fragment shaders, generates each shader and checks whether the
 * result reads back as a container. The keys grow from base_key, by way of textured when a unit is
 * to combine a texture, and go to compiles. The last test takes another path: program_reading
 * compiles a small module built by hand and returns the container's bytes, in which the test looks
 * for the names of inputs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compiler/shader/api/fixed_function/fragment_generator.h"
#include "compiler/shader/api/fixed_function/generated_module.h"
#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lowering/stage_inputs.h"
#include "compiler/shader/lowering/stage_outputs.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using Word0 = gles1_fragment_word0;
using Stage = gles1_stage_word;

gles1_fragment_key base_key() {
  gles1_fragment_key key;
  key.word0.set(Word0::kPrimarySource, Gles1Source::PrimaryColor).set(Word0::kFinalSource, Gles1Source::Previous);
  key.word1.set(gles1_fragment_word1::kAlphaFunction, 7);
  return key;
}

// One unit that combines the previous colour with its texture.
gles1_fragment_key textured(Gles1Combine function, Gles1Sampling sampling = Gles1Sampling::Plain2D) {
  gles1_fragment_key key = base_key();
  key.word0.set(Word0::unit(0), Word0::kActiveUnit);
  // Colour and alpha get the same three sources whatever the function, so that one setup serves
  // Replace, which reads one, as well as Interpolate, which reads all three.
  for (Stage* word : {&key.color(0), &key.alpha(0)}) {
    word->set(Stage::kFunction, function)
        .set(Stage::source(0), Gles1Source::Previous)
        .set(Stage::source(1), Gles1Source::Texture0)
        .set(Stage::source(2), Gles1Source::StageConstant0)
        .set(Stage::operand(2), Gles1Operand::Alpha);
  }
  key.color(0).set(Stage::kSampling, sampling);
  return key;
}

bool compiles(const gles1_fragment_key& key) {
  uint32_t size = 0;
  std::unique_ptr<void, void (*)(void*)> bytes(
      gles1_generate_fragment_shader(&key, &size, 0, nullptr, contextPoolMalloc, contextPoolFree), std::free);
  Qbs2Container container;
  // A null result and bytes that do not read as a container both give false, so a test that
  // expects a refusal cannot tell the two apart.
  return bytes && !failed(container.read({static_cast<uint8_t*>(bytes.get()), size}));
}

// The container of a fixed-function fragment program that writes what the common load of `builtin` gives, as its
// colour; empty when it did not compile.
std::string program_reading(BuiltinId builtin, lir::Type type) {
  const gles1_generated_module generator{
      .kind = ShaderKind::Fragment,
      .gpu_id = 0,
      .feature_string = nullptr,
      .target = {.fixed_function = true},
      .build = [&](cmpbep_context& context) {
        using namespace lir;
        // The whole program is one entry point with one block, so the load under test is its only
        // source of colour.
        const Builder b(cmpbep_block_new(cmpbe_function_create(context, {}, "__start", /*is_entry_point=*/true, {})));
        Node* value = cmpbep_load_builtin_input(b, builtin, type);
        // A truth value becomes 1.0 or 0.0 first, so that the steps below meet only numbers: they
        // widen the value to 32 bits, then to the four lanes of the colour.
        if (value->type.is_bool()) value = b.select(value, cmpbep_const_float(b, kF32, 1), cmpbep_const_zero(b, kF32));
        Node* colour = b.resize_lanes(b.resize(value, Size::B32), 4);
        b.node(CMPBE_OP_BLEND, kNoValue, {colour, cmpbep_const_int(b, 0), cmpbep_cumulative_coverage(b)});
        cmpbe_build_return(b);
        return true;
      }};
  uint32_t size = 0;
  std::unique_ptr<void, void (*)(void*)> bytes(
      gles1_compile_generated_module(generator, &size, contextPoolMalloc, contextPoolFree), std::free);
  Qbs2Container container;
  if (!bytes || failed(container.read({static_cast<uint8_t*>(bytes.get()), size}))) return {};
  // The length is passed along because the bytes may hold zeros; the string copies them before
  // `bytes` frees them.
  return {static_cast<const char*>(bytes.get()), size};
}

TEST(FixedFunctionFragment, CompilesEveryFunctionSamplingFogAndTest) {
  for (unsigned function = 0; function <= to_underlying(Gles1Combine::Dot3Rgba); ++function) {
    EXPECT_TRUE(compiles(textured(Gles1Combine(function)))) << "function " << function;
  }
  // Plain2D is the default of textured, so the loop above has covered it.
  for (Gles1Sampling sampling : {Gles1Sampling::Projected2D, Gles1Sampling::PlainExternal, Gles1Sampling::CubeMap}) {
    EXPECT_TRUE(compiles(textured(Gles1Combine::Modulate, sampling))) << "sampling " << to_underlying(sampling);
  }
  for (unsigned fog = 0; fog < 4; ++fog) {
    // These 4 * 8 = 32 keys switch on no texture unit. The remainders mix the other switches:
    // alpha function 5 comes with the clip plane, flat shading and smooth points, but without
    // two-sided.
    for (unsigned test = 0; test < 8; ++test) {
      gles1_fragment_key key = base_key();
      key.word0.set(Word0::kFogMode, fog).set(Word0::kClipPlane, test % 2).set(Word0::kTwoSided, test % 3 == 0);
      key.word0.set(Word0::kFlat, test % 4 == 1).set(Word0::kSmoothPoints, test == 5);
      key.word1.set(gles1_fragment_word1::kAlphaFunction, test);
      EXPECT_TRUE(compiles(key)) << "fog " << fog << ", alpha function " << test;
    }
  }
}

TEST(FixedFunctionFragment, SpritesAndCombinersAcrossUnitsCompile) {
  gles1_fragment_key key = textured(Gles1Combine::Interpolate);
  key.alpha(0).set(Stage::kCoordinateReplacement, true).set(Stage::kColorConversion, true);
  key.word0.set(Word0::unit(1), Word0::kActiveUnit);
  key.color(1).set(Stage::kFunction, Gles1Combine::Add).set(Stage::source(0), Gles1Source::Texture0);
  // Unit 1 may read the result of unit 0, which comes before it; in the next test unit 0 reads its
  // own result, which is a cycle.
  key.color(1).set(Stage::source(1), Gles1Source::StageResult0).set(Stage::kScaleShift, 2);
  key.alpha(1).set(Stage::kFunction, Gles1Combine::Replace).set(Stage::source(0), Gles1Source::CurrentColor);
  EXPECT_TRUE(compiles(key));
}

TEST(FixedFunctionFragment, RefusesKeysWithoutSourcesOrWithCycles) {
  gles1_fragment_key key = textured(Gles1Combine::Modulate);
  key.color(0).set(Stage::source(1), Gles1Source::Unused);
  EXPECT_FALSE(compiles(key));
  // The key is built afresh so that the source missing above cannot be the reason for the second
  // refusal.
  key = textured(Gles1Combine::Modulate);
  key.color(0).set(Stage::source(1), Gles1Source::StageResult0);
  EXPECT_FALSE(compiles(key));
}

// The facing and the point coordinate are inputs of the fragment like any other, also where the program's varyings
// sit where a generator put them.
TEST(FixedFunctionFragment, ReadsFacingAndPointCoordinateThroughTheCommonLoad) {
  const struct {
    BuiltinId builtin;
    lir::Type type;
    const char* name;
  } kInputs[] = {{BuiltinId::FrontFacing, lir::kBool16, "gl_FrontFacing"},
                 {BuiltinId::PointCoord, cmpbep_type_with_lanes(lir::kF32, 2), "gl_PointCoord"}};
  for (const auto& input : kInputs) {
    const std::string program = program_reading(input.builtin, input.type);
    // An empty program would pass the view index check below, so a failed compile has to end the
    // test here.
    ASSERT_FALSE(program.empty()) << input.name;
    EXPECT_NE(program.find(input.name), std::string::npos) << input.name;
    EXPECT_EQ(program.find("gl_quor_ViewID"), std::string::npos) << input.name << " reads the view index";
  }
}

}  // namespace
}  // namespace quor
