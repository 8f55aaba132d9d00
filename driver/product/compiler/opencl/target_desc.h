// What a compile job knows of its device.
#pragma once

#include <cstdint>

#include "gpu/products/features.h"

namespace quor {

struct clcc_device_desc;

struct clcc_target_desc {
  bool little_endian = true;
  bool image_support = true;
  uint32_t kind = 0;
  uint32_t address_bits = 0;
  uint32_t gpu_id = 0;
  const char* feature_changes = nullptr;  // "+name,-name", or none.
  gpu::cmpbep_hw_features features;
  uint32_t warp_width = 0;        // Lanes: 4, 8 or 16.
  uint32_t warp_width_class = 0;  // 1, 2 or 3 for 4, 8 and 16 lanes.
};

// The description of `device`, on its default features. False for a device that the compiler cannot serve.
bool clcc_make_target_desc(const clcc_device_desc& device, clcc_target_desc& target);

}  // namespace quor
