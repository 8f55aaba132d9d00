/*
 * Generates fixed-function vertex shaders from keys set by hand and expects each to read back as a
 * container. One test goes through the feature switches of word 0, the other through the
 * coordinate settings of word 1, with `is_draw_tex` off and on.
 */
#include <gtest/gtest.h>

#include <memory>

#include "compiler/shader/api/fixed_function/vertex_generator.h"
#include "qbs2/qbs2.h"

namespace quor {
namespace {

using Word0 = gles1_vertex_word0;
using Word1 = gles1_vertex_word1;

bool compiles(const gles1_vertex_key& key, bool is_draw_tex = false) {
  uint32_t size = 0;
  std::unique_ptr<void, void (*)(void*)> bytes(
      gles1_generate_vertex_shader(&key, is_draw_tex, &size, 0, nullptr, contextPoolMalloc, contextPoolFree),
      std::free);
  Qbs2Container container;
  return bytes && !failed(container.read({static_cast<uint8_t*>(bytes.get()), size}));
}

// Each row switches on some features of word 0; the lights are on in all but the first.
TEST(FixedFunctionVertex, CompilesEachFeatureOfTheKey) {
  const std::vector<std::vector<BitField<bool>>> rows = {
      {},
      {Word0::kEyeSpaceNormal, Word0::kEyeSpacePosition},
      {Word0::kEyeSpaceNormal, Word0::kSpecular, Word0::kAttenuation, Word0::kSpotlight},
      {Word0::kEyeSpaceNormal, Word0::kTwoSided, Word0::kColorMaterial, Word0::kUnitLengthNormals},
      {Word0::kEyeSpaceNormal, Word0::kSkinning, Word0::kFog, Word0::kClipPlane},
      {Word0::kPerVertexPointSize, Word0::kPointAttenuation, Word0::kSkinning, Word0::kWholePointSize},
  };
  for (size_t row = 0; row < rows.size(); ++row) {
    // A new key for each row keeps the switches of one row out of the next.
    gles1_vertex_key key;
    for (BitField<bool> field : rows[row]) key.word0.set(field, true);
    key.word0.set(Word0::kLightCountClass, row == 0 ? 0 : 3);
    EXPECT_TRUE(compiles(key)) << "row " << row;
  }
}

TEST(FixedFunctionVertex, CompilesCoordinatesOfEveryKindAndTheRectangle) {
  gles1_vertex_key key;
  for (unsigned unit = 0; unit < kGles1TextureUnits; ++unit) key.word1.set(Word1::active(unit), true);
  // Together with the settings below, unit 0 has a matrix alone, 1 and 2 have a matrix and
  // generated coordinates, 2 also the normal map, 5 generates without a matrix, and 3 and 4 have
  // neither.
  for (unsigned unit = 0; unit < 3; ++unit) key.word1.set(Word1::has_matrix(unit), true);
  key.word1.set(Word1::generates(1), true).set(Word1::generates(2), true).set(Word1::normal_map(2), true);
  key.word1.set(Word1::generates(5), true);
  EXPECT_TRUE(compiles(key));
  // The second key takes over word 1, so the rectangle is also generated with every unit active.
  EXPECT_TRUE(compiles(gles1_vertex_key{{}, key.word1}, true));
}

}  // namespace
}  // namespace quor
