// What a job says about one shader stage and about the primitives that it draws.
#pragma once

#include <cstddef>
#include <limits>

#include "gpu/descriptors/common.h"

namespace quor::gpu {

enum class DrawMode : uint8_t {
  None = 0,
  Points = 1,
  Lines = 2,
  LineStrip = 4,
  LineLoop = 6,
  Triangles = 8,
  TriangleStrip = 10,
  TriangleFan = 12,
};

enum class IndexType : uint8_t { None, U8, U16, U32 };
constexpr unsigned index_size(IndexType type) { return type == IndexType::None ? 0 : 1u << (to_underlying(type) - 1); }

enum class PointSizeSource : uint8_t { Constant = 0, HalfArray = 2, FloatArray = 3 };
enum class RestartMode : uint8_t { None = 0, AllOnes = 2, Explicit = 3 };

// Element i of instance n is the vertex numbered index(i) + kBaseOffset + n * the draw's instance stride in the
// position array and in the varying buffers. Without indices, index(i) is i.
struct Primitive : BitRecord<Primitive, 24> {
  static constexpr BitField<DrawMode> kMode{0, 8};
  static constexpr BitField<IndexType> kIndexType{8, 3};
  static constexpr BitField<PointSizeSource> kPointSizeSource{11, 2};
  static constexpr BitField<bool> kPrimitiveIdEnable{13};
  static constexpr BitField<bool> kPrimitiveIdKept{14};
  static constexpr BitField<bool> kFirstVertexProvokes{15};  // Clear for OpenGL ES.
  static constexpr BitField<bool> kClipMinDepth{16};         // Clip against the viewport's depth range.
  static constexpr BitField<bool> kClipMaxDepth{17};
  static constexpr BitField<bool> kSecondaryShader{18};  // An indexed-vertex job also runs the attribute shader.
  static constexpr BitField<RestartMode> kRestart{19, 2};
  static constexpr BitField<uint8_t> kTaskSplit{26, 6};
  static constexpr BitField<int32_t> kBaseOffset{at_word(1), 32};
  static constexpr BitField<uint32_t> kRestartIndex{at_word(2), 32};  // For RestartMode::Explicit.
  static constexpr BitField<uint32_t> kCountMinus1{at_word(3), 32};
  static constexpr auto kIndices = address_at(16);

  static constexpr uint8_t kTilerTaskSplit = 6;
  static constexpr uint8_t kIndexedVertexTaskSplit = 5;
};

// The line width or point size, or with a PointSizeSource other than Constant where the sizes are.
struct PrimitiveSize : BitRecord<PrimitiveSize, 8> {
  static constexpr BitField<float> kConstant{0, 32};
  static constexpr auto kArray = address_at(0);
};

// An element of the position array, in window coordinates.
struct Position {
  float x, y, z, inverse_w;
};

enum class OcclusionMode : uint8_t {
  Off = 0,
  Predicate = 1,  // Stores 1 when a sample passes.
  Counter = 3,    // Adds the samples that pass.
};
inline constexpr size_t kOcclusionBlockSize = 64;  // Each core has a block, and uses its first 64 bits.

struct DrawDescriptor : BitRecord<DrawDescriptor, 128> {
  static constexpr BitField<bool> kFourComponentPositions{0};  // Set on the fragment side.
  static constexpr BitField<bool> kWideAddresses{1};           // Always set.
  static constexpr BitField<OcclusionMode> kOcclusionMode{3, 2};
  // Clear: a triangle faces front when (x1 - x0)(y2 - y0) - (x2 - x0)(y1 - y0) is positive. Set: when it is negative.
  static constexpr BitField<bool> kFrontFaceNegative{5};
  static constexpr BitField<bool> kCullFront{6};
  static constexpr BitField<bool> kCullBack{7};
  static constexpr BitField<bool> kFlatFromLastVertex{at_byte(1, 0)};  // Of lines, whatever vertex provokes.
  // The draw only loads what memory holds, so a tile need not be written back for its sake.
  static constexpr BitField<bool> kKeepsTileClean{at_byte(1, 3)};
  static constexpr BitField<uint8_t> kInstanceStride{at_byte(2), 8};           // A PaddedCount of vertices.
  static constexpr BitField<uint8_t> kInstancePrimitiveStride{at_byte(3), 8};  // A PaddedCount of primitives.
  // Added to the element number of every access through kAttributes, but not of those through kVaryings.
  static constexpr BitField<int32_t> kFirstVertex{at_byte(4), 32};
  static constexpr BitField<uint32_t> kFirstPrimitive{at_byte(8), 32};
  static constexpr auto kPositions = address_at(16);       // Position[]; the fragment side only.
  static constexpr auto kUniformBuffers = address_at(24);  // UniformBuffer[]
  static constexpr auto kTextures = address_at(32);        // TextureDescriptor[]
  static constexpr auto kSamplers = address_at(40);        // SamplerDescriptor[]
  static constexpr auto kPushUniforms = address_at(48);    // 64-bit slots.
  static constexpr auto kState = address_at(56);  // RendererState; on the fragment side BlendDescriptor[] follow it.
  static constexpr auto kAttributeBuffers = address_at(64);  // AttributeBuffer[]; also for images.
  static constexpr auto kAttributes = address_at(72);        // Attribute[]
  static constexpr auto kVaryingBuffers = address_at(80);    // AttributeBuffer[]
  static constexpr auto kVaryings = address_at(88);          // Attribute[]
  static constexpr auto kViewport = address_at(96);
  static constexpr auto kOcclusion = address_at(104);
  static constexpr auto kThreadStorage = address_at(112);

  static constexpr Address kNoPositions = 0x00dead00;  // What a frame shader has for kPositions.

  constexpr PaddedCount instance_stride() const { return PaddedCount::from_bits(get(kInstanceStride)); }
};

struct Viewport {
  static constexpr float kUnbounded = std::numeric_limits<float>::infinity();

  // Points and lines are clipped to these before they get their width.
  float min_x = -kUnbounded, min_y = -kUnbounded, max_x = kUnbounded, max_y = kUnbounded;
  float min_depth = 0, max_depth = 1;
  uint16_t scissor_min_x = 0, scissor_min_y = 0, scissor_max_x = 0, scissor_max_y = 0;  // Inclusive.

  constexpr bool operator==(const Viewport&) const = default;
};
static_assert(sizeof(Viewport) == 32 && offsetof(Viewport, scissor_min_x) == 24);

// An entry of the uniform buffer table. Reads beyond the size give zero.
struct UniformBuffer : BitWord<UniformBuffer, uint64_t> {
  static constexpr BitField<uint32_t> kUnitsMinus1{0, 12};
  static constexpr BitField<uint64_t> kAddressInUnits{12, 52};
  static constexpr uint64_t kUnit = 16;
  static constexpr uint64_t kMaxSize = (kUnitsMinus1.max() + 1) * kUnit;

  // A size beyond kMaxSize is cut to it.
  static constexpr UniformBuffer make(Address address, uint64_t size) {
    uint64_t units = size == 0 ? 1 : div_round_up(size < kMaxSize ? size : kMaxSize, kUnit);
    return UniformBuffer().set(kAddressInUnits, address / kUnit).set(kUnitsMinus1, units - 1);
  }
  constexpr Address address() const { return get(kAddressInUnits) * kUnit; }
  constexpr uint64_t size() const { return (get(kUnitsMinus1) + 1) * kUnit; }
};

// Where threads keep their stacks, and workgroups their shared memory. Thread t of core c has the stack numbered
// c * threads per core + t; a core has 2^kWorkgroupInstancesLog2 workgroup areas, after those of the cores before it.
struct ThreadStorage : BitRecord<ThreadStorage, 48> {
  static constexpr BitField<uint8_t> kStackExponent{0, 5};
  static constexpr BitField<uint8_t> kWorkgroupInstancesLog2{at_word(1, 0), 5};
  static constexpr BitField<uint8_t> kWorkgroupSizeMantissa{at_word(1, 5), 2};
  static constexpr BitField<uint8_t> kWorkgroupSizeExponent{at_word(1, 8), 5};
  static constexpr auto kStacks = address_at(8);
  static constexpr auto kWorkgroupMemory = address_at(16);

  static constexpr uint64_t kStackUnit = 16;
  static constexpr uint8_t kNoWorkgroupMemory = 31;  // As kWorkgroupInstancesLog2.

  constexpr uint64_t stack_size() const { return kStackUnit << get(kStackExponent); }
  // (1 + mantissa / 4) * 2^(exponent - 1) bytes.
  constexpr uint64_t workgroup_size() const {
    if (get(kWorkgroupInstancesLog2) == kNoWorkgroupMemory) return 0;
    return (uint64_t{4} + get(kWorkgroupSizeMantissa)) << get(kWorkgroupSizeExponent) >> 3;
  }
};

}  // namespace quor::gpu
