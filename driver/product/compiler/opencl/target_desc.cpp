// Makes a job's description of its device: its GPU and the GPU's features, its pointer width, and the widest warp
// that the features allow.

#include "compiler/opencl/target_desc.h"

#include "compiler/opencl/clcc.h"
#include "gpu/products/products.h"

namespace quor {
namespace {

struct WarpShape {
  gpu::Feature feature;
  uint32_t width;
  uint32_t width_class;
};

// In order of preference; a GPU that has none of the features runs 4 lanes.
constexpr WarpShape kWarpShapes[] = {
    {gpu::Feature::Arch_WarpWidth8, 8, 2},
    {gpu::Feature::Arch_WarpWidth16, 16, 3},
};
constexpr uint32_t kNarrowWarpWidth = 4;
constexpr uint32_t kNarrowWarpClass = 1;

}  // namespace

bool clcc_make_target_desc(const clcc_device_desc& device, clcc_target_desc& target) {
  target = {};
  target.kind = device.kind;
  target.address_bits = device.address_bits;
  target.gpu_id = device.gpu_id == CLCC_DEFAULT_PRODUCT ? gpu::kDefaultGpuId : device.gpu_id;
  gpu::cmpbep_hw_init_features(target.features, target.gpu_id, nullptr);
  target.warp_width = kNarrowWarpWidth;
  target.warp_width_class = kNarrowWarpClass;
  if (device.kind != CLCC_DEVICE_KIND_GPU) return false;
  for (const WarpShape& shape : kWarpShapes) {
    if (!target.features.has(shape.feature)) continue;
    target.warp_width = shape.width;
    target.warp_width_class = shape.width_class;
    break;
  }
  return device.address_bits == 32 || device.address_bits == 64;
}

}  // namespace quor
