// The compiler builds several versions of each shader, for different situations. A draw picks one of them.
#pragma once

#include <optional>
#include <vector>

#include "cmem/gpu_pool.h"
#include "cpom/stage.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {

// The variant flags of all stages in one word, each stage's bits apart from every other's, so that one mask tells the
// variants of a whole program apart. A variant flag that a stage's row does not list has no bit.
enum class VariantStageFlag : uint32_t {
  VertexEpta = 0x20,
  VertexAttribute = 0x40,
  VertexPilot = 0x80,
  VertexPosition = 0x100,
  EvaluationAttribute = 0x200,
  EvaluationPosition = 0x400,
  ControlNoIndexBuffer = 0x800,
  GeometryCount = 0x1000,
  ComputePilot = 0x2000,
  FragmentNoLod = 0x10000,
  FragmentNoSamplerTransform = 0x20000,
  FragmentPerFragment = 0x40000,
  FragmentNoAtest = 0x100000,
  FragmentPilot = 0x200000,
  FragmentBlendsItself = 0x800000,  // From the header's flags, not the variant's.
  FragmentFastExternalSamplerTransform = 0x1000000,
};
QUOR_FLAG_ENUM(VariantStageFlag);

// The bits of variants that use what a pilot computed, in every stage.
inline constexpr Flags<VariantStageFlag> kPilotStageFlags =
    VariantStageFlag::ComputePilot | VariantStageFlag::VertexPilot | VariantStageFlag::FragmentPilot;
// The bits of the parts of a vertex or evaluation shader that is run in two.
inline constexpr Flags<VariantStageFlag> kPositionParts =
    VariantStageFlag::VertexPosition | VariantStageFlag::EvaluationPosition;
inline constexpr Flags<VariantStageFlag> kAttributeParts =
    VariantStageFlag::VertexAttribute | VariantStageFlag::EvaluationAttribute;

// A compiled variant's flags, and the flags of its header, in the word of the stage.
Flags<VariantStageFlag> gles_variant_stage_flags(Flags<gpu::ShaderVariant> variant, Flags<gpu::ShaderFlag> header,
                                                 ProgramStage stage);

// Bytes that a draw copies from a stage's uniform storage to its fast-access uniforms, or a constant that it puts
// there.
struct gles_relocation {
  static constexpr int32_t kConstant = -1;

  int32_t buffer;
  uint32_t offset;  // Or the constant.
  uint32_t register_offset;
  uint32_t size;
};

struct gles_variant_output {
  gpu::RegisterFormat format = gpu::RegisterFormat::F32;
  uint32_t return_address = 0;  // The low half of where a blend shader goes back to; 0 when the thread ends.
};

struct gles_variant_item;

struct gles_variant_info {
  gles_variant_info() = default;
  gles_variant_info(const gles_variant_info&) = delete;
  ~gles_variant_info();

  Flags<gpu::ShaderVariant> variant;
  Flags<gpu::ShaderFlag> flags;
  Flags<VariantStageFlag> stage_flags;
  cmem_gpu_handle code;
  uint32_t stack_bytes = 0;
  uint32_t nof_reg = 0;
  uint32_t nof_rmu = 0;  // 8-byte slots of fast-access uniforms.
  uint8_t rt_num = 0;    // The render targets that it writes, as a mask.
  std::vector<gles_relocation> relocations;
  std::array<gles_variant_output, gpu::kMaxRenderTargets> outputs;

  // Of a position shader, the variant that writes the remaining varyings; their group's descriptor names both.
  const gles_variant_info* attribute_part = nullptr;
  const gles_variant_item* pilot = nullptr;  // What computes some of its fast-access uniforms.
};

// The descriptor of one group of variants: a position shader with its attribute shader, or one variant alone. A
// fragment shader's is the template of every draw's, and is not in GPU memory; a fragment pilot runs as a compute job
// and has its own there.
struct gles_descriptor_slot {
  gles_descriptor_slot() = default;
  gles_descriptor_slot(const gles_descriptor_slot&) = delete;
  ~gles_descriptor_slot();

  gpu::RendererState descriptor;
  cmem_gpu_pool_handle memory;  // None for a descriptor that lives in host memory only.
};

// How a draw finds a variant and the descriptor that it runs with.
struct gles_variant_item {
  const gles_variant_info* info;
  const gles_descriptor_slot* slot;
  uint32_t index;  // In the stage's list of variants.
};

// The order of a stage's items: the plain variant first, then the one that only uses a pilot, then by the render
// targets that they write and their place in the list.
bool gles_variant_item_compare(const gles_variant_item& a, const gles_variant_item& b);

// A variant must have all of `required`, and may have any of `allowed`.
struct gles_variant_request {
  Flags<gpu::ShaderVariant> required;
  Flags<gpu::ShaderVariant> allowed;

  bool operator==(const gles_variant_request&) const = default;
};

}  // namespace quor
