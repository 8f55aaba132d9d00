/*
 * Checks queries that sum over a whole type, such as its components, vectors and samplers, on the
 * uniforms of a compiled shader, and queries that classify image kinds, which need no shader.
 */
#include <gtest/gtest.h>

#include "compiler/shader/essl/tests/checked_shader.h"
#include "compiler/shader/essl/types.h"

namespace quor::essl {
namespace {

TEST(TypeQueries, CountsGoThroughArraysColumnsAndMembers) {
  CheckedShader shader(ShaderKind::Fragment,
                       "#version 310 es\nprecision mediump float;\nstruct S { float a; vec3 b[2]; };\n"
                       "uniform S s; uniform mat3 m; uniform vec4 v[2];\n"
                       "uniform highp sampler2D t[4]; uniform highp samplerCube c;\n"
                       "void main() {}");
  ASSERT_EQ(shader.first_error(), "");
  // For s, the float and two vec3 give 1 + 2 * 3 = 7 components in 1 + 2 = 3 vectors. A matrix
  // counts one vector for each column, and a sampler counts as one component and one vector.
  const struct {
    const char* name;
    uint64_t components, vectors, samplers_2d, samplers;
  } kRows[] = {
      {"s", 7, 3, 0, 0}, {"m", 9, 3, 0, 0}, {"v", 8, 2, 0, 0}, {"t", 4, 4, 4, 4}, {"c", 1, 1, 0, 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const essl_type& type = *shader.global(row.name)->type;
    EXPECT_EQ(_essl_type_count(type, true), row.components);
    EXPECT_EQ(_essl_type_count(type, false), row.vectors);
    EXPECT_EQ(_essl_type_sampler_count(type, TypeKind::Sampler2D), row.samplers_2d);
    EXPECT_EQ(_essl_type_sampler_count(type), row.samplers);
    EXPECT_EQ(_essl_type_image_count(type), 0u);
    // A type is a sampler type here when samplers are all it holds: t has 4 of 4, while s has 0 of
    // 7.
    EXPECT_EQ(_essl_type_is_sampler(type), row.samplers == row.components);
  }
}

TEST(TypeQueries, ImageCoordinatesCarryALayerForArraysAndCubes) {
  // A cube is layered without being an array. The sampler row is false in both columns although
  // its kind is an array, since only images count.
  const struct {
    TypeKind kind;
    bool is_array, is_layered;
  } kRows[] = {
      {TypeKind::Image2D, false, false},        {TypeKind::IImage2DArray, true, true},
      {TypeKind::UImageCube, false, true},      {TypeKind::ImageCubeArray, true, true},
      {TypeKind::Sampler2DArray, false, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(_essl_kind_name(row.kind));
    EXPECT_EQ(_essl_kind_is_array_image(row.kind), row.is_array);
    EXPECT_EQ(_essl_kind_is_array_or_cube_image(row.kind), row.is_layered);
  }
}

}  // namespace
}  // namespace quor::essl
