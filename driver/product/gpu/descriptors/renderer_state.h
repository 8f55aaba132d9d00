// The shader descriptor of a stage. For the fragment stage it also holds the per-fragment tests.
#pragma once

#include "cutils/flags.h"
#include "gpu/descriptors/common.h"

namespace quor::gpu {

enum class StencilOp : uint8_t { Keep, Replace, Zero, Invert, IncrementWrap, DecrementWrap, Increment, Decrement };

struct StencilFace : BitWord<StencilFace> {
  static constexpr BitField<uint8_t> kReference{0, 8};
  static constexpr BitField<uint8_t> kValueMask{8, 8};
  static constexpr BitField<CompareFunction> kFunction{16, 3};  // The reference is on the left.
  static constexpr BitField<StencilOp> kStencilFail{19, 3};
  static constexpr BitField<StencilOp> kDepthFail{22, 3};
  static constexpr BitField<StencilOp> kDepthPass{25, 3};

  static constexpr StencilFace always_replace(uint8_t reference) {
    StencilFace face = StencilFace().set(kReference, reference).set(kValueMask, kValueMask.max());
    face.set(kFunction, CompareFunction::Always).set(kStencilFail, StencilOp::Replace);
    return face.set(kDepthFail, StencilOp::Replace).set(kDepthPass, StencilOp::Replace);
  }
};

enum class DepthSource : uint8_t { None = 0, Interpolated = 2, Shader = 3 };
enum class RegisterAllocation : uint8_t { All64 = 0, Half32 = 2 };

// The registers that a thread may use under an allocation; 0 for a value that names none.
constexpr unsigned registers_of(RegisterAllocation allocation) {
  switch (allocation) {
    case RegisterAllocation::All64: return 64;
    case RegisterAllocation::Half32: return 32;
    default: return 0;
  }
}

// The allocation that lets the most threads run with `registers` registers each.
constexpr RegisterAllocation allocation_for(unsigned registers) {
  return registers <= registers_of(RegisterAllocation::Half32) ? RegisterAllocation::Half32 : RegisterAllocation::All64;
}

// When a depth and stencil step happens, relative to the shader.
enum class TestTiming : uint8_t { ForceEarly = 0, StrongEarly = 1, WeakEarly = 2, ForceLate = 3 };

// What the GPU puts into registers before a shader starts. Bit n stands for register 48 + n, except Coverage.
enum class ComputePreload : uint16_t {
  ReturnAddress = 1 << 6,
  LocalIdXy = 1 << 7,
  LocalIdZ = 1 << 8,
  WorkgroupIdX = 1 << 9,
  WorkgroupIdY = 1 << 10,
  WorkgroupIdZ = 1 << 11,
  GlobalIdX = 1 << 12,
  GlobalIdY = 1 << 13,
  GlobalIdZ = 1 << 14,
};
enum class VertexPreload : uint16_t {
  ReturnAddress = 1 << 6,
  PositionAddressLow = 1 << 10,
  PositionAddressHigh = 1 << 11,
  VertexId = 1 << 13,  // Counts from 0 in every job: kFirstVertex is not added.
  InstanceId = 1 << 14,
};
enum class FragmentPreload : uint16_t {
  ReturnAddress = 1 << 6,
  Coverage = 1 << 7,  // In register 60.
  PrimitiveId = 1 << 9,
  BackFacing = 1 << 10,
  PixelPosition = 1 << 11,
  SampleWord = 1 << 13,
};
QUOR_FLAG_ENUM(ComputePreload);
QUOR_FLAG_ENUM(VertexPreload);
QUOR_FLAG_ENUM(FragmentPreload);

struct PreloadWord : BitWord<PreloadWord> {
  static constexpr BitField<uint16_t> kRegisters{0, 15};        // Flags of the stage's preload enumeration.
  static constexpr BitField<uint8_t> kPushUniformSlots{15, 7};  // Of 64 bits each.
};

// A message that the GPU sends for a fragment shader before it starts. The first answers in r0 to r3, the second in r4
// to r7. Varyings are interpolated with perspective, at the pixel's centre or, in per-sample shading, at the sample.
struct MessagePreload : BitWord<MessagePreload, uint16_t> {
  enum class Kind : uint8_t { None, Varying, TextureAtVarying };
  static constexpr BitField<Kind> kKind{0, 2};
  static constexpr BitField<bool> kHalfResult{9};

  static constexpr BitField<uint8_t> kVarying{4, 5};
  static constexpr BitField<uint8_t> kComponentsMinus1{11, 2};

  static constexpr BitField<uint8_t> kCoordinateVarying{4, 3};
  static constexpr BitField<uint8_t> kTextureAndSampler{7, 2};
  static constexpr BitField<bool> kSkipHelpers{14};
  static constexpr BitField<bool> kZeroLod{15};
};

struct RendererState : BitRecord<RendererState, 64> {
  static constexpr auto kShader = address_at(0);  // 0: no shader; a fragment only meets the tests.
  static constexpr BitField<uint16_t> kSamplerCount{at_byte(8), 16};
  static constexpr BitField<uint16_t> kTextureCount{at_byte(10), 16};
  static constexpr BitField<uint16_t> kAttributeCount{at_byte(12), 16};
  static constexpr BitField<uint16_t> kVaryingCount{at_byte(14), 16};
  static constexpr BitField<uint8_t> kUniformBufferCount{at_byte(16), 8};
  static constexpr BitField<DepthSource> kDepthSource{at_byte(17, 0), 2};
  static constexpr BitField<bool> kNeedsWholeGroup{at_byte(17, 3)};  // Barriers, or derivatives with their helpers.
  static constexpr BitField<RegisterAllocation> kRegisterAllocation{at_byte(17, 4), 2};
  static constexpr BitField<RegisterAllocation> kSecondaryRegisterAllocation{at_byte(17, 6), 2};

  static constexpr BitField<bool> kModifiesCoverage{at_byte(18, 0)};
  static constexpr BitField<bool> kMayKillEarlierFragments{at_byte(18, 3)};
  static constexpr BitField<bool> kMayBeKilled{at_byte(18, 4)};
  static constexpr BitField<TestTiming> kKillTiming{at_byte(18, 5), 2};    // ForceLate: failing fragments still run.
  static constexpr BitField<TestTiming> kUpdateTiming{at_byte(18, 7), 2};  // ForceEarly: written before the shader.
  static constexpr BitField<bool> kIeeeFloats{at_byte(18, 11)};            // Always set.
  static constexpr BitField<bool> kStencilFromShader{at_byte(18, 12)};
  static constexpr BitField<bool> kWaitForDepthSlot{at_byte(18, 14)};  // Before the first clause.
  static constexpr BitField<bool> kWaitForColorSlot{at_byte(18, 15)};

  static constexpr BitField<float> kDepthBiasUnits{at_byte(20), 32};
  static constexpr BitField<float> kDepthBiasFactor{at_byte(24), 32};
  static constexpr BitField<float> kDepthBiasClamp{at_byte(28), 32};  // 0 for none.

  static constexpr BitField<uint16_t> kSampleMask{at_byte(32), 16};
  static constexpr BitField<bool> kMultisample{at_byte(34, 0)};  // Clear: the centre decides for all samples.
  static constexpr BitField<bool> kPerSampleShading{at_byte(34, 2)};
  static constexpr BitField<bool> kClampShaderDepthToUnit{at_byte(34, 4)};
  static constexpr BitField<bool> kOpaqueWhenAlphaIsOne{at_byte(34, 6)};  // Two hints from the blend equations.
  static constexpr BitField<bool> kNoEffectWhenAlphaIsZero{at_byte(34, 7)};
  static constexpr BitField<CompareFunction> kDepthFunction{at_byte(35, 0), 3};
  static constexpr BitField<bool> kDepthWrite{at_byte(35, 3)};
  // Fragments outside the viewport's depth range are discarded, not clamped to it.
  static constexpr BitField<bool> kDiscardBelowMinDepth{at_byte(35, 4)};
  static constexpr BitField<bool> kDiscardAboveMaxDepth{at_byte(35, 5)};
  static constexpr BitField<uint8_t> kFrontStencilWriteMask{at_byte(36), 8};
  static constexpr BitField<uint8_t> kBackStencilWriteMask{at_byte(37), 8};
  static constexpr BitField<bool> kStencilTest{at_byte(38, 0)};
  static constexpr BitField<bool> kAlphaToCoverage{at_byte(38, 1)};
  static constexpr BitField<bool> kHiddenSurfaceRemoval{at_byte(39, 0)};  // A hint: the draw is an opaque occluder.
  static constexpr BitField<bool> kScaledDepthBias{at_byte(39, 2)};       // A hint: units are in the target's steps.
  static constexpr BitField<bool> kFrontDepthBias{at_byte(39, 4)};
  static constexpr BitField<bool> kBackDepthBias{at_byte(39, 5)};
  static constexpr BitField<bool> kSingleSampledLines{at_byte(39, 6)};  // The diamond rule, not rectangles.
  static constexpr BitField<uint32_t> kFrontStencil{at_byte(40), 32};   // A StencilFace.
  static constexpr BitField<uint32_t> kBackStencil{at_byte(44), 32};

  static constexpr BitField<uint32_t> kPreload{at_byte(48), 32};  // A PreloadWord.
  // The attribute shader of an indexed-vertex job.
  static constexpr BitField<uint32_t> kSecondaryPreload{at_byte(52), 32};
  static constexpr auto kSecondaryShader = address_at(56);
  // The fragment stage has two MessagePreloads in its place.
  static constexpr BitField<uint16_t> kFirstMessagePreload{at_byte(60), 16};
  static constexpr BitField<uint16_t> kSecondMessagePreload{at_byte(62), 16};

  static constexpr size_t kAlignment = 64;
  static constexpr uint16_t kAllSamples = 0xffff;

  constexpr StencilFace stencil(bool back) const {
    return StencilFace::from_bits(get(back ? kBackStencil : kFrontStencil));
  }
  constexpr RendererState& set_stencil(bool back, StencilFace face) {
    return set(back ? kBackStencil : kFrontStencil, face.bits);
  }
  constexpr PreloadWord preload() const { return PreloadWord::from_bits(get(kPreload)); }
  constexpr PreloadWord secondary_preload() const { return PreloadWord::from_bits(get(kSecondaryPreload)); }
};

}  // namespace quor::gpu
