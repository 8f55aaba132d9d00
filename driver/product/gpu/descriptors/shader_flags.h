// The flag bits by which the compiler tells the driver about a shader.
#pragma once

#include <cstdint>

#include "cutils/flags.h"

namespace quor::gpu {

// The `flags` of a shader header.
enum class ShaderFlag : uint32_t {
  ReadsColor = 1 << 0,  // From the tile buffer.
  ModifiesCoverage = 1 << 1,
  ReadsDepth = 1 << 2,
  WritesDepth = 1 << 3,
  ReadsStencil = 1 << 4,
  WritesStencil = 1 << 5,
  ReadsTileBuffer = 1 << 6,
  ReadsLocalStorage = 1 << 7,
  WritesLocalStorage = 1 << 8,
  ReadsBaseVertexOrInstance = 1 << 9,
  PerSampleShading = 1 << 10,
  NeedsWholeGroup = 1 << 16,  // Barriers, derivatives or exchanges between lanes.
  WritesMemory = 1 << 18,
  UsesPrintf = 1 << 19,
  EarlyFragmentTests = 1 << 20,
  UsesTextures = 1 << 21,  // Or images.
  YuvOutput = 1 << 22,
  MultipleRenderTargets = 1 << 23,
  SamplesYuvTexelFetches = 1 << 24,  // Its texel fetches of YUV textures use the samplers after the program's own.
  BlendsItself = 1 << 28,
  Pilot = 1 << 29,  // Runs once before the draw, to compute uniforms.
};
QUOR_FLAG_ENUM(ShaderFlag);

// The `variant` of a shader header.
enum class ShaderVariant : uint32_t {
  Normal = 0,
  AttributeShader = 0x1,
  Epta = 0x2,  // Attributes that pass through unchanged are not copied.
  GeometryCount = 0x4,
  NoLod = 0x20,
  NoSamplerTransform = 0x40,
  Pilot = 0x80,  // Uses the results of a pilot shader.
  PositionShader = 0x100,
  NoIndexBuffer = 0x400,
  PerFragmentShader = 0x800,
  NoAtest = 0x1000,
  FastExternalSamplerTransform = 0x2000,
};
QUOR_FLAG_ENUM(ShaderVariant);

// The `feature_set` of a function: what its code uses.
enum class ShaderFeature : uint32_t {
  PixelPosition = 1 << 0,
  GlobalIdX = 1 << 1,
  GlobalIdY = 1 << 2,
  GlobalIdZ = 1 << 3,
  InstanceId = 1 << 4,
  LocalIdXy = 1 << 5,
  LocalIdZ = 1 << 6,
  PositionAddressHigh = 1 << 7,
  PositionAddressLow = 1 << 8,
  Facing = 1 << 9,
  PrimitiveId = 1 << 10,
  Calls = 1 << 11,
  SampleWord = 1 << 12,
  Coverage = 1 << 13,
  NeedsWholeGroup = 1 << 14,
  Discard = 1 << 15,
  WritesMemory = 1 << 16,
  ReadsColor = 1 << 17,
  ReadsDepth = 1 << 18,
  ReadsStencil = 1 << 19,
  WritesTileBuffer = 1 << 20,
  WritesDepth = 1 << 21,
  WritesStencil = 1 << 22,
  VertexId = 1 << 23,
  WorkgroupIdX = 1 << 24,
  WorkgroupIdY = 1 << 25,
  WorkgroupIdZ = 1 << 26,
  Printf = 1 << 27,
  LinearVertexId = 1 << 28,
  IndependentWorkgroups = 1 << 29,
  AllowsForwardPixelKill = 1 << 30,
  LayerId = 1u << 31,
};
QUOR_FLAG_ENUM(ShaderFeature);

}  // namespace quor::gpu
