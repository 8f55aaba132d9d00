/*
 * Turns command names into function pointers for the loader and the application. Each lookup finds
 * the name's row in one sorted table, then decides from the row's level and extension whether the
 * caller may have the function. Null is the answer for an unknown name as well as for a withheld
 * one. The extern "C" functions at the end are what the loader calls: it settles the interface
 * version there, and the two lookups forward to the functions above.
 */
#include <algorithm>

#include "cutils/cstr.h"
#include "vulkan/src/device.h"
#include "vulkan/src/entry/loader_entries.h"
#include "vulkan/src/entry_table.h"
#include "vulkan/src/instance.h"

namespace quor::vulkan {

// Binary search, so the table must be sorted by name in the order of this comparison; a row out of
// place could become impossible to find.
const entry_record* find_entry(const char* name) {
  if (!name) return nullptr;
  const std::span<const entry_record> table = entry_table();
  // The comparison covers the row's NUL, so that only the whole name matches.
  auto compare = [name](const entry_record& row) { return cutils_cstr_strncmp(name, row.name, row.name_length + 1); };
  // The bounds are signed because `high` reaches -1 when the name sorts before the first row or
  // the table is empty.
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(table.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + ((high - low) >> 1);
    const int order = compare(table[middle]);
    if (order == 0) return &table[middle];
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

namespace {

PFN_vkVoidFunction instance_proc_addr(VkInstance handle, const char* name) {
  const entry_record* row = find_entry(name);
  if (!row) return nullptr;
  // A null handle has no enabled extensions to consult, so the level alone decides.
  if (!handle) return row->level == entry_level::global ? row->function : nullptr;
  if (!row->extension) return row->function;
  switch (row->level) {
    case entry_level::global: return nullptr;
    case entry_level::instance:
    case entry_level::physical_device:
      return from_handle<instance>(handle)->extension_enabled(row->extension) ? row->function : nullptr;
    case entry_level::device: return row->function;
  }
  return nullptr;
}

}  // namespace

PFN_vkVoidFunction physical_device_proc_addr(const char* name) {
  const entry_record* row = find_entry(name);
  // Core physical-device commands yield null here, as they have no extension.
  return row && row->level == entry_level::physical_device && row->extension ? row->function : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* pName) {
  return instance_proc_addr(instance, pName);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice handle, const char* pName) {
  const entry_record* row = find_entry(pName);
  if (!row || row->level != entry_level::device) return nullptr;
  if (!row->extension) return row->function;
  return from_handle<device>(handle)->extension_enabled(row->extension) ? row->function : nullptr;
}

}  // namespace quor::vulkan

extern "C" {

VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* pSupportedVersion) {
  using quor::vulkan::kLoaderInterfaceVersion;
  // A loader offering 6 is answered with 5 and goes on; one offering 4 is refused, and its value
  // stays unchanged.
  if (!pSupportedVersion || *pSupportedVersion < kLoaderInterfaceVersion) return VK_ERROR_INCOMPATIBLE_DRIVER;
  *pSupportedVersion = kLoaderInterfaceVersion;
  return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance, const char* pName) {
  return quor::vulkan::vkGetInstanceProcAddr(instance, pName);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance, const char* pName) {
  return quor::vulkan::physical_device_proc_addr(pName);
}
}
