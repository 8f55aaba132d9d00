// The device's default sampler table: one sampler, laid out as a set lays out a sampler region, for the stages of a
// draw or dispatch that bind no samplers.
#pragma once

#include "cutils/result.h"

namespace quor::vulkan {

struct device_backend;

// The device service.
Result default_samplers_start(device_backend& device);
void default_samplers_stop(device_backend& device);

}  // namespace quor::vulkan
