/*
 * Generates a blend shader for each render-target format class, then another from the same key
 * with the logic operation switched on, and expects both to come back as a readable container that
 * holds machine code.
 */
#include <gtest/gtest.h>

#include "compiler/shader/api/compiler.h"
#include "gpu/blend_key.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using Equations = BlendEquationWord;
using Options = BlendOptionWord;

bool compiles(const cblend_shader_key& key) {
  uint32_t size = 0;
  std::unique_ptr<void, void (*)(void*)> bytes(
      cmpbe_blend_shadergen_generate_shader(&key, &size, 0, nullptr, contextPoolMalloc, contextPoolFree), std::free);
  Qbs2Container container;
  // The null test comes first because the span is built from the pointer. A container that reads
  // well but has no object code also counts as a failure.
  return bytes && !failed(container.read({static_cast<uint8_t*>(bytes.get()), size})) &&
         container.root()->cble->ebin.objc.size > 0;
}

// The other fields change along with the class, so that their values meet many classes.
TEST(BlendGenerator, CompilesForEveryClassOfTarget) {
  constexpr unsigned kEquations = static_cast<unsigned>(BlendEquation::HslLuminosity) + 1;
  for (unsigned n = 0; n <= static_cast<unsigned>(BlendFormatClass::R8Srgb); ++n) {
    cblend_shader_key key{.constant = {0.25, 0.5, 0.75, 1}};
    // The remainders keep the fields in range as n grows: n = 10 gives source 2, destination 3,
    // write mask 14 and logic operation 10. The mask is 15, 14 or 13, never empty.
    key.equations.set(Equations::kFormatClass, BlendFormatClass(n))
        .set(Equations::kBlendEnabled, true)
        .set(Equations::kRgbEquation, BlendEquation(n % kEquations))
        .set(Equations::kRgbSource, BlendSource(n % 8))
        .set(Equations::kAlphaDestination, BlendSource(n % 7));
    key.options.set(Options::kWriteMask, 15 - n % 3)
        .set(Options::kSourceIs16Bit, n % 2)
        .set(Options::kSampleMode, BlendSampleMode(n % 6))
        .set(Options::kPerSample, n % 5 == 0)
        .set(Options::kPreserveRegisters, n % 7 == 0)
        .set(Options::kLogicOp, LogicOp(n % 16));
    EXPECT_TRUE(compiles(key)) << "blending class " << n;
    key.options.set(Options::kLogicOpEnabled, true);
    EXPECT_TRUE(compiles(key)) << "logic operation on class " << n;
  }
}

}  // namespace
}  // namespace quor
