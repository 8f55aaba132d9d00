// Creating the instance, and the queries that it answers from constant data.
#include <algorithm>

#include "cutils/cstr.h"
#include "vulkan/src/entry/extension_table.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/instance.h"
#include "vulkan/src/wsi/display_connection.h"

namespace quor::vulkan {
namespace {

// Application and engine names are kept up to this many characters.
constexpr size_t kMaxApplicationNameLength = 1024;
// Serves as the length of both the device list and the group list, and as the number of devices
// within the one group.
constexpr uint32_t kPhysicalDeviceCount = 1;

// The list is reported whole, or as far as the caller's array reaches and VK_INCOMPLETE.
template <typename T, typename Fill>
VkResult report_list(uint32_t available, uint32_t* count, T* array, Fill&& fill) {
  // A null array asks for the length alone, so the incoming value of *count is not read on this
  // path.
  if (!array) {
    *count = available;
    return VK_SUCCESS;
  }
  // The caller's capacity bounds the writes. With 3 entries available and *count at 2, two are
  // written and VK_INCOMPLETE is returned; with *count at 5, three are written, *count becomes 3
  // and the result is VK_SUCCESS.
  const uint32_t written = std::min(*count, available);
  // Entries are filled in ascending order, once each. enumerate_extensions depends on this,
  // because its fill function walks the table with an iterator of its own.
  for (uint32_t index = 0; index < written; ++index) fill(array[index], index);
  *count = written;
  return written == available ? VK_SUCCESS : VK_INCOMPLETE;
}

// Null for a null name, or when memory ran out (`failed` tells which).
const char* copy_name(const allocation_callbacks& callbacks, const char* name, bool& failed) {
  // A name that was not given is no failure, so `failed` stays as it was.
  if (!name) return nullptr;
  // The bounded length cuts a long name instead of refusing it: 2000 characters become 1024, held
  // in 1025 bytes with the NUL.
  const size_t length = cutils_cstr_strnlen(name, kMaxApplicationNameLength);
  char* copy = static_cast<char*>(allocate(callbacks, length + 1, kStringAlignment));
  if (!copy) {
    failed = true;
    return nullptr;
  }
  std::copy_n(name, length, copy);
  // The copy stops before the source's NUL, or in the middle of a cut name, so the terminator is
  // written separately.
  copy[length] = '\0';
  return copy;
}

// Keeps a copy that no longer depends on the caller's memory, which need only last until
// vkCreateInstance returns.
VkResult keep_application_info(instance& instance, const VkApplicationInfo* info) {
  if (!info) return VK_SUCCESS;
  bool failed = false;
  // The structure copy brings the version numbers over, but also three of the caller's pointers;
  // the lines below replace each of them.
  instance.application_info = *info;
  instance.application_info.pNext = nullptr;
  instance.application_info.pApplicationName = copy_name(instance.callbacks, info->pApplicationName, failed);
  // The second name is copied even when the first one failed. Both fields then hold either an own
  // copy or null, never the caller's pointer, so instance_term can release them whatever the
  // outcome.
  instance.application_info.pEngineName = copy_name(instance.callbacks, info->pEngineName, failed);
  return failed ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
}

// May run more than once: the pointer is cleared at the end, so the call from instance_term does
// nothing after open_display has already closed a display that would not open.
void close_display(instance& instance) {
  if (!instance.display) return;
  instance.display->term();
  destroy(instance.callbacks, instance.display);
  instance.display = nullptr;
}

// An instance whose display cannot be opened works without one: it lists no displays.
VkResult open_display(instance& instance) {
  instance.display = create<display_connection>(instance.callbacks, instance.callbacks);
  // Running out of memory fails the instance, unlike a display that does not open.
  if (!instance.display) return VK_ERROR_OUT_OF_HOST_MEMORY;
  if (!display_open(*instance.display)) close_display(instance);
  return VK_SUCCESS;
}

// Builds the parts that need the instance's callbacks, which must be set beforehand. A failing
// step returns at once and leaves the earlier ones in place; vkCreateInstance then undoes them
// through instance_term.
VkResult instance_init(instance& instance, const VkInstanceCreateInfo& info) {
  // Names, layers and the API version are not checked: an unknown extension is the loader's to refuse.
  if (VkResult result = copy_string_list(instance.extensions, instance.callbacks, info.enabledExtensionCount,
                                         info.ppEnabledExtensionNames);
      result != VK_SUCCESS) {
    return result;
  }
  if (VkResult result = open_display(instance); result != VK_SUCCESS) return result;
  if (VkResult result = keep_application_info(instance, info.pApplicationInfo); result != VK_SUCCESS) return result;
  return physical_device_init(instance.physical_device);
}

// Undoes instance_init, complete or broken off half way, so it has to cope with a display or names
// that are still null. The instance object itself is left to the caller.
void instance_term(instance& instance) {
  close_display(instance);
  free_string_list(instance.extensions, instance.callbacks);
  // The casts only remove the const of the Vulkan structure's fields; the memory came from
  // copy_name and the same callbacks.
  release(instance.callbacks, const_cast<char*>(instance.application_info.pApplicationName));
  release(instance.callbacks, const_cast<char*>(instance.application_info.pEngineName));
  instance.application_info = {};
}

// Makes two passes over the table with the same test: one to count the matching rows, one to copy
// them out.
VkResult enumerate_extensions(const char* layer, extension_kind kind, uint32_t gpu_features, uint32_t* count,
                              VkExtensionProperties* properties) {
  // No layer of the driver's provides extensions.
  if (layer) return report_list(0, count, properties, [](VkExtensionProperties&, uint32_t) {});
  uint32_t available = 0;
  for (const extension_entry& entry : extension_table()) available += extension_reported(entry, kind, gpu_features);
  // The iterator lives across the calls of the fill function. As report_list asks for no more than
  // `available` entries, the skipping loop always finds another match before the table ends. For
  // rows that match, fail and match, the second call steps over the middle row.
  auto next = extension_table().begin();
  return report_list(available, count, properties, [&](VkExtensionProperties& out, uint32_t) {
    while (!extension_reported(*next, kind, gpu_features)) ++next;
    out = (next++)->properties;
  });
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceVersion(uint32_t* pApiVersion) {
  *pApiVersion = kApiVersion;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                                const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  // Without an allocator from the application, the system callbacks serve as the fallback.
  const allocation_callbacks callbacks = callbacks_or(pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE,
                                                      system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE));
  instance* created = create<instance>(callbacks);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Both fields come before instance_init: it allocates through the callbacks, and so does the
  // cleanup after a failure.
  created->callbacks = callbacks;
  created->physical_device.instance = created;
  if (VkResult result = instance_init(*created, *pCreateInfo); result != VK_SUCCESS) {
    // The parts go first, since releasing them reads the callbacks stored in the object.
    // *pInstance is not written on this path.
    instance_term(*created);
    destroy(callbacks, created);
    return result;
  }
  *pInstance = to_handle<VkInstance>(created);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyInstance(VkInstance handle, const VkAllocationCallbacks* pAllocator) {
  // Vulkan allows destroying a null handle, which does nothing.
  if (!handle) return;
  instance* destroyed = from_handle<instance>(handle);
  instance_term(*destroyed);
  // Only the object itself goes through the allocator of this call; its strings and display were
  // already returned through the stored callbacks.
  destroy(callbacks_or(pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE, destroyed->callbacks), destroyed);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumeratePhysicalDevices(VkInstance handle, uint32_t* pPhysicalDeviceCount,
                                                          VkPhysicalDevice* pPhysicalDevices) {
  // The handle is the address of a member of the instance. Nothing is allocated, repeated calls
  // give the same handle, and it dies with the instance.
  VkPhysicalDevice device = to_handle<VkPhysicalDevice>(&from_handle<instance>(handle)->physical_device);
  return report_list(kPhysicalDeviceCount, pPhysicalDeviceCount, pPhysicalDevices,
                     [device](VkPhysicalDevice& out, uint32_t) { out = device; });
}

VKAPI_ATTR VkResult VKAPI_CALL
vkEnumeratePhysicalDeviceGroups(VkInstance handle, uint32_t* pPhysicalDeviceGroupCount,
                                VkPhysicalDeviceGroupProperties* pPhysicalDeviceGroupProperties) {
  VkPhysicalDevice device = to_handle<VkPhysicalDevice>(&from_handle<instance>(handle)->physical_device);
  return report_list(kPhysicalDeviceCount, pPhysicalDeviceGroupCount, pPhysicalDeviceGroupProperties,
                     [device](VkPhysicalDeviceGroupProperties& out, uint32_t) {
                       // Only the output fields are set; sType and pNext belong to the caller and
                       // stay untouched.
                       out.physicalDeviceCount = kPhysicalDeviceCount;
                       out.physicalDevices[0] = device;
                       // A group of one device has no subset to allocate memory on.
                       out.subsetAllocation = VK_FALSE;
                     });
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char* pLayerName, uint32_t* pPropertyCount,
                                                                      VkExtensionProperties* pProperties) {
  // No instance or device exists to ask at this point, so the GPU features are passed as 0.
  return enumerate_extensions(pLayerName, extension_kind::instance, 0, pPropertyCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice,
                                                                    const char* pLayerName, uint32_t* pPropertyCount,
                                                                    VkExtensionProperties* pProperties) {
  // The features of this GPU take part in the choice, so the list can differ between devices.
  const physical_device& device = *from_handle<physical_device>(physicalDevice);
  return enumerate_extensions(pLayerName, extension_kind::device, device.gpu_features, pPropertyCount, pProperties);
}

// The array is ignored, because a count of zero is the complete answer with or without one.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pPropertyCount, VkLayerProperties*) {
  *pPropertyCount = 0;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t* pPropertyCount,
                                                                VkLayerProperties*) {
  *pPropertyCount = 0;
  return VK_SUCCESS;
}

}  // namespace quor::vulkan
