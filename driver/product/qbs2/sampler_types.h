// The types of samplers and images, as a symbol's type chunk and the texture operations of the code know them.
#pragma once

#include <cstdint>

namespace quor {

// The `kind` of a TPSA chunk: the type of a sampler or image of the shading language, which texture operations of the
// code also carry. A family has a float, a signed and an unsigned form.
enum class SamplerTypeCode : uint32_t {
  None = 0,
  Sampler1D = 4,
  Sampler2D = 5,
  Sampler3D = 6,
  SamplerCube = 7,
  Sampler2DShadow = 8,
  SamplerExternal = 9,
  Sampler1DShadow = 27,
  Sampler1DArray = 28,
  Sampler2DArray = 29,
  SamplerCubeArray = 30,
  Sampler2DMSArray = 31,
  Sampler1DArrayShadow = 32,
  Sampler2DArrayShadow = 33,
  SamplerCubeArrayShadow = 34,
  IntSampler2D = 35,
  UintSampler2D = 36,
  Sampler2DMS = 37,
  SamplerCubeShadow = 38,
  IntSampler3D = 39,
  IntSamplerCube = 40,
  IntSampler2DArray = 41,
  UintSampler3D = 42,
  UintSamplerCube = 43,
  UintSampler2DArray = 44,
  IntSampler2DMS = 46,
  UintSampler2DMS = 47,
  Image2D = 49,
  IntImage2D = 50,
  UintImage2D = 51,
  Image2DArray = 52,
  IntImage2DArray = 53,
  UintImage2DArray = 54,
  Image3D = 55,
  IntImage3D = 56,
  UintImage3D = 57,
  ImageCube = 58,
  IntImageCube = 59,
  UintImageCube = 60,
  IntSampler2DMSArray = 61,
  UintSampler2DMSArray = 62,
  IntSamplerCubeArray = 78,
  UintSamplerCubeArray = 79,
  ImageCubeArray = 80,
  IntImageCubeArray = 81,
  UintImageCubeArray = 82,
  ImageBuffer = 83,
  UintImageBuffer = 84,
  IntImageBuffer = 85,
  SamplerBuffer = 86,
  IntSamplerBuffer = 87,
  UintSamplerBuffer = 88,
  SamplerExternalY2Y = 89,  // Reads the YUV planes themselves.
  IntSampler1D = 90,
  UintSampler1D = 91,
  IntSampler1DArray = 92,
  UintSampler1DArray = 93,
  SubpassInput = 97,
};

}  // namespace quor
