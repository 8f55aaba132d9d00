// The Khronos API headers, as every file of this component sees them. The entry points are the driver's own functions,
// reached through the entry table, so the header's prototypes are left out.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>
