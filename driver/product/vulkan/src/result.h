// Turning the driver's internal results into the API's.
#pragma once

#include "cutils/result.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {

// The one mapping: Ok is VK_SUCCESS, Failure out of device memory, OutOfMemory out of host memory, Busy VK_TIMEOUT,
// anything else VK_ERROR_INITIALIZATION_FAILED.
VkResult result_to_vkresult(Result result);

// What a call returns whose work this build of the driver does not do yet. The caller logs what is missing
// (`report_not_built`); a command buffer keeps it as its first error.
inline constexpr VkResult kNotBuilt = VK_ERROR_FEATURE_NOT_PRESENT;

// Prints, on the error channel, that `what` is not built, and gives kNotBuilt.
VkResult report_not_built(const char* what);

}  // namespace quor::vulkan
