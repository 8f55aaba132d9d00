// The compiler builds several versions of each shader, for different situations. A draw picks one of them.
#pragma once

#include <optional>
#include <vector>

#include "cmem/gpu_pool.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {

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

struct gles_variant_info {
  gles_variant_info() = default;
  gles_variant_info(const gles_variant_info&) = delete;
  ~gles_variant_info();

  Flags<gpu::ShaderVariant> variant;
  Flags<gpu::ShaderFlag> flags;
  cmem_gpu_handle code;
  uint32_t stack_bytes = 0;
  uint32_t nof_reg = 0;
  uint32_t nof_rmu = 0;  // 8-byte slots of fast-access uniforms.
  uint8_t rt_num = 0;    // The render targets that it writes, as a mask.
  std::vector<gles_relocation> relocations;
  std::array<gles_variant_output, gpu::kMaxRenderTargets> outputs;

  // Of a position shader, the variant that writes the remaining varyings; `descriptor` names both.
  const gles_variant_info* attribute_part = nullptr;
  const gles_variant_info* pilot = nullptr;  // What computes some of its fast-access uniforms.

  // A fragment shader's is the template of every draw's, and is not in GPU memory.
  gpu::RendererState descriptor;
  cmem_gpu_pool_handle descriptor_slot;
};

// A variant must have all of `required`, and may have any of `allowed`.
struct gles_variant_request {
  Flags<gpu::ShaderVariant> required;
  Flags<gpu::ShaderVariant> allowed;

  bool operator==(const gles_variant_request&) const = default;
};

}  // namespace quor
