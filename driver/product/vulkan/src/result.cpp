/*
 * Maps internal results to Vulkan codes, and logs work that is not built while supplying the code
 * to return.
 */
#include "vulkan/src/result.h"

#include "cdbg/cdbg.h"

namespace quor::vulkan {

VkResult result_to_vkresult(Result result) {
  switch (result) {
    case Result::Ok: return VK_SUCCESS;
    case Result::Failure: return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    case Result::OutOfMemory: return VK_ERROR_OUT_OF_HOST_MEMORY;
    case Result::Busy: return VK_TIMEOUT;
    // Leaves the switch, so it shares the final return with values outside the enumeration.
    case Result::BadInput: break;
  }
  return VK_ERROR_INITIALIZATION_FAILED;
}

VkResult report_not_built(const char* what) {
  CDBG_ERROR(Vk, "%s is not built in this driver", what);
  return kNotBuilt;
}

}  // namespace quor::vulkan
