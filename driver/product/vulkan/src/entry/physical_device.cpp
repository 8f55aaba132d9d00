// The physical device's identity, queue family, memory and external handle capabilities.
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "cutils/build_info.h"
#include "cutils/cstr.h"
#include "cutils/sha1.h"
#include "vulkan/src/device.h"
#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/identity.h"
#include "vulkan/src/physical_device.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

// Gathers what the driver reports about the GPU and answers the queries from it.
// physical_device_init opens a GPU context, copies identity, feature bits, memory layout and sync
// file support into the physical_device record, and closes the context again. The later queries
// read that record or constants and do not open the GPU. Within the initialisation order matters:
// the pipeline cache header copies the GPU id and the cache UUID, so both have to be set before it
// is built.
constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;

// The memory types by their sub-allocator. The protected one lies beyond the reported count.
constexpr memory_type_record kCoherentType{0, memory_allocator_kind::coherent,
                                           kDeviceLocal | kHostVisible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
// Has no coherent flag here; describe_memory adds it on a local copy when the GPU is coherent.
constexpr memory_type_record kCachedType{0, memory_allocator_kind::cached,
                                         kDeviceLocal | kHostVisible | VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
// Not host visible, so an application cannot map it.
constexpr memory_type_record kLazyType{0, memory_allocator_kind::lazy,
                                       kDeviceLocal | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT};
// Names heap 1 while only one heap is reported, so neither this type nor its heap shows up in the
// memory query.
constexpr memory_type_record kProtectedType{1, memory_allocator_kind::protected_memory,
                                            kDeviceLocal | VK_MEMORY_PROPERTY_PROTECTED_BIT};
// One less than the number of types stored in describe_memory. The protected type has to stay last
// in that table, or this count would expose it and hide another.
constexpr uint32_t kReportedMemoryTypes = 3;
constexpr uint32_t kReportedMemoryHeaps = 1;

// The architecture number is the top four bits of the GPU id, and the two top bits of a texture-features word say
// whether the GPU decodes ASTC into a shared exponent.
constexpr unsigned kArchitectureShift = 28;
constexpr unsigned kArchitectureMinorShift = 24;
constexpr uint32_t kArchitectureMinorMask = 0xF;
constexpr uint32_t kAstcDecodeBits = 0xC0000000;
// The first architectures with descriptor indexing and fragment density maps, and with subgroup ballots and votes
// everywhere; of the one before those, only the later minor revisions have them.
constexpr uint32_t kArchitectureWithIndexing = 9;
constexpr uint32_t kArchitectureWithBallots = 7;
constexpr uint32_t kArchitectureWithSomeBallots = 6;
constexpr uint32_t kLastMinorWithoutBallots = 1;

uint32_t bit(gpu_feature feature) { return static_cast<uint32_t>(feature); }

// Both bits have to be set: a word of 0x80000000 gives false, 0xC0000000 gives true.
bool decodes_astc(uint32_t texture_features) { return (texture_features & kAstcDecodeBits) == kAstcDecodeBits; }

// Derives the optional features from the id alone, except for ASTC, which also needs the texture
// word. An id of 0x62000000 gives architecture 6, minor 2, and so ballots and votes; 0x61000000
// has minor 1 and gives no feature at all.
uint32_t gpu_feature_bits(const gpu::GpuProperties& properties) {
  const uint32_t architecture = properties.gpu_id >> kArchitectureShift;
  const uint32_t minor = (properties.gpu_id >> kArchitectureMinorShift) & kArchitectureMinorMask;
  const uint32_t astc = bit(gpu_feature::astc_decode_mode);
  // The branches run from newest to oldest, so each one lists the full set for its range. The ASTC
  // bits come from texture word 0 here but from word 1 for architectures 7 and 8.
  if (architecture >= kArchitectureWithIndexing) {
    return bit(gpu_feature::descriptor_indexing) | bit(gpu_feature::fragment_density_map) |
           bit(gpu_feature::subgroup_ballot_and_vote) | (decodes_astc(properties.raw_texture_features[0]) ? astc : 0);
  }
  if (architecture >= kArchitectureWithBallots) {
    return bit(gpu_feature::subgroup_ballot_and_vote) | (decodes_astc(properties.raw_texture_features[1]) ? astc : 0);
  }
  if (architecture == kArchitectureWithSomeBallots && minor > kLastMinorWithoutBallots) {
    return bit(gpu_feature::subgroup_ballot_and_vote);
  }
  return 0;
}

// SHA-1 of the data, its five state words each in little-endian byte order.
cutils_sha1_digest hash(const void* data, size_t size) {
  cutils_sha1 sha1;
  cutils_sha1_init(sha1);
  cutils_sha1_update(sha1, data, size);
  return cutils_sha1_final(sha1);
}

// The digest has 20 bytes and a UUID 16, so the fifth state word is dropped.
void store_uuid(std::array<uint8_t, VK_UUID_SIZE>& uuid, const cutils_sha1_digest& digest) {
  static_assert(VK_UUID_SIZE == 4 * sizeof(uint32_t));
  std::memcpy(uuid.data(), digest.data(), VK_UUID_SIZE);
}

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// Release R, patch P of a build "v1.rRpP-...", as a Vulkan version; else the digest's words folded.
uint32_t driver_version_of(const char* build, const cutils_sha1_digest& digest) {
  // The fallback uses all five words, so builds without a readable release still tend to get
  // different versions.
  uint32_t version = digest[0] ^ digest[1] ^ digest[2] ^ digest[3] ^ digest[4];
  if (!std::strstr(build, "v1.")) return version;
  // Cannot be null, since the search above has found a string that contains a point.
  const char* point = std::strchr(build, '.');
  if (!is_digit(point[2])) return version;
  const char* end = nullptr;
  uint32_t release = 0;
  uint32_t patch = 0;
  // The parse of the release must stop at a separator followed by a digit. For "v1.r32p1-x" it
  // starts at "32", `end` is left on the "p", and the patch is read from "1". The result is major
  // 32, minor 1, patch 0.
  if (failed(cutils_cstr_strtoul(release, point + 2, &end, 10)) || end[0] == '\0' || !is_digit(end[1])) return version;
  if (failed(cutils_cstr_strtoul(patch, end + 1, nullptr, 10))) return version;
  return VK_MAKE_API_VERSION(0, release, patch, 0);
}

// Sets the driver version, the driver UUID and the pipeline cache UUID. The first two depend on
// the build string alone, while the last also depends on the driver file's modification time.
void identify_build(physical_device& device) {
  const char* build = cutils_build_version();
  // The terminating zero is hashed too; leaving it out would change both UUIDs.
  const cutils_sha1_digest build_hash = hash(build, std::strlen(build) + 1);
  device.driver_version = driver_version_of(build, build_hash);
  store_uuid(device.driver_uuid, build_hash);
  // A rebuilt or reinstalled driver file invalidates every pipeline cache.
  uint8_t cache_key[VK_UUID_SIZE + sizeof(int64_t)];
  // The address of a function in this driver serves to find the file it was loaded from.
  const int64_t modified = cutils_file_mtime_of_address(reinterpret_cast<const void*>(&physical_device_init));
  // Reads the driver UUID stored above, so this must come after it. The key is 16 bytes of UUID
  // and 8 of time, packed without padding, so no indeterminate byte gets into the hash.
  std::memcpy(cache_key, device.driver_uuid.data(), VK_UUID_SIZE);
  std::memcpy(cache_key + VK_UUID_SIZE, &modified, sizeof modified);
  store_uuid(device.pipeline_cache_uuid, hash(cache_key, sizeof cache_key));
}

void describe_memory(physical_device& device, const gpu::GpuProperties& properties) {
  memory_type_record cached = kCachedType;
  if (gpu_is_coherent(properties)) cached.property_flags |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // The position in this table is the memory type index that applications pass back. Vulkan wants
  // a type whose flags are a strict subset of another's to come first, and on a coherent GPU the
  // coherent type's flags are such a subset of the cached type's.
  device.memory_types = {kCoherentType, cached, kLazyType, kProtectedType};
  device.memory_type_count = kReportedMemoryTypes;
  const unsigned address_bits = properties.virtual_address_bits();
  // Shifting a 64-bit value by 64 or more is undefined, hence the separate case. With 33 address
  // bits the limit is 8 GiB, so a system with 12 GiB available reports a heap of 8 GiB.
  const uint64_t addressable = address_bits >= 64 ? ~uint64_t{0} : uint64_t{1} << address_bits;
  device.memory_heaps[0] = {std::min(addressable, properties.available_memory_size), VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  device.memory_heap_count = kReportedMemoryHeaps;
}

// Builds the header that pipeline cache data is matched against. It needs gpu_id and
// pipeline_cache_uuid to be filled in already.
void describe_cache_header(physical_device& device) {
  VkPipelineCacheHeaderVersionOne& header = device.pipeline_cache_header;
  header.headerSize = sizeof(VkPipelineCacheHeaderVersionOne);
  header.headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  header.vendorID = kVulkanVendorId;
  header.deviceID = device.gpu_id;
  std::copy(device.pipeline_cache_uuid.begin(), device.pipeline_cache_uuid.end(), header.pipelineCacheUUID);
}

// Finds out by trying: it creates a sync stream and closes it at once. A failure is not an error
// of the initialisation; it only turns off the external fence and semaphore handles.
bool can_make_sync_files(base_context& context, const void* owner) {
  int stream = kClosedFence;
  if (failed(base_stream_create(context, stream, owner))) return false;
  base_fence_close(stream);
  return true;
}

// Follows Vulkan's two-call pattern for a list of one element. Without an array it gives the
// count; with one it writes at most one element and lowers a larger count to 1. A count of 0
// leaves the array untouched.
template <typename T>
void report_one(uint32_t* count, T* array, const T& value) {
  if (!array) {
    *count = 1;
    return;
  }
  if (*count == 0) return;
  *count = 1;
  array[0] = value;
}

// The 0 is the number of valid timestamp bits, which tells applications that the queue has no
// timestamps. The granularity of 1x1x1 allows image transfers of any offset and size.
constexpr VkQueueFamilyProperties kQueueFamily{
    VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, kQueueFamilyQueueCount, 0, {1, 1, 1}};

}  // namespace

// On failure the record is left untouched, since nothing is written before the context is open.
VkResult physical_device_init(physical_device& device) {
  base_context context;
  if (!base_context_init(context, {})) return VK_ERROR_INITIALIZATION_FAILED;
  // Refers into the context, so it must not be used after base_context_term.
  const gpu::GpuProperties& properties = context.gpu_properties;
  device.gpu_id = properties.gpu_id;
  device.max_workgroup_size = properties.max_workgroup_size;
  // Copies at most one character less than the array holds, which leaves room for the terminator.
  cutils_cstr_strncpy(device.device_name.data(), device.device_name.size(), base_gpu_name(context),
                      device.device_name.size() - 1);
  device.gpu_features = gpu_feature_bits(properties);
  identify_build(device);
  describe_memory(device, properties);
  describe_cache_header(device);
  // Needs the open context, so it has to come before the context is closed.
  device.has_sync_files = can_make_sync_files(context, &device);
  base_context_term(context);
  return VK_SUCCESS;
}

void get_memory_properties(const physical_device& device, VkPhysicalDeviceMemoryProperties& properties) {
  // Clears the slots past the counts, so callers see zeros there.
  properties = {};
  // The clamp keeps the loop within the slots whatever count the record holds. With a count of 3
  // the protected type at index 3 is not copied.
  properties.memoryTypeCount = std::min(device.memory_type_count, kMemoryTypeSlots);
  for (uint32_t index = 0; index < properties.memoryTypeCount; ++index) {
    properties.memoryTypes[index] = {device.memory_types[index].property_flags, device.memory_types[index].heap_index};
  }
  properties.memoryHeapCount = std::min(device.memory_heap_count, kMemoryHeapSlots);
  for (uint32_t index = 0; index < properties.memoryHeapCount; ++index) {
    properties.memoryHeaps[index] = {device.memory_heaps[index].size, device.memory_heaps[index].flags};
  }
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice,
                                                                    uint32_t* pQueueFamilyPropertyCount,
                                                                    VkQueueFamilyProperties* pQueueFamilyProperties) {
  report_one(pQueueFamilyPropertyCount, pQueueFamilyProperties, kQueueFamily);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice,
                                                                     uint32_t* pQueueFamilyPropertyCount,
                                                                     VkQueueFamilyProperties2* pQueueFamilyProperties) {
  if (!pQueueFamilyProperties) {
    *pQueueFamilyPropertyCount = 1;
    return;
  }
  if (*pQueueFamilyPropertyCount == 0) return;
  *pQueueFamilyPropertyCount = 1;
  // Only the inner structure is assigned, so the caller's sType and pNext survive; report_one
  // would overwrite the whole element.
  pQueueFamilyProperties[0].queueFamilyProperties = kQueueFamily;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties(VkPhysicalDevice physicalDevice,
                                                               VkPhysicalDeviceMemoryProperties* pMemoryProperties) {
  get_memory_properties(*from_handle<physical_device>(physicalDevice), *pMemoryProperties);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceMemoryProperties2(VkPhysicalDevice physicalDevice,
                                                                VkPhysicalDeviceMemoryProperties2* pMemoryProperties) {
  // Passes only the inner structure, because get_memory_properties clears what it is given and
  // would otherwise wipe sType and pNext.
  get_memory_properties(*from_handle<physical_device>(physicalDevice), pMemoryProperties->memoryProperties);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalBufferProperties(
    VkPhysicalDevice, const VkPhysicalDeviceExternalBufferInfo* pExternalBufferInfo,
    VkExternalBufferProperties* pExternalBufferProperties) {
  VkExternalMemoryProperties& out = pExternalBufferProperties->externalMemoryProperties;
  out = {};
  // Other handle types get the zeros written above, which means no support. A dma-buf can be
  // imported but not exported.
  if (pExternalBufferInfo->handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) return;
  out.externalMemoryFeatures = VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
  out.compatibleHandleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalFenceProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalFenceInfo* pExternalFenceInfo,
    VkExternalFenceProperties* pExternalFenceProperties) {
  VkExternalFenceProperties& out = *pExternalFenceProperties;
  // The members are cleared one by one because assigning an empty structure would also erase sType
  // and pNext.
  out.exportFromImportedHandleTypes = 0;
  out.compatibleHandleTypes = 0;
  out.externalFenceFeatures = 0;
  // Sync files are offered only if the probe during initialisation managed to create one.
  if (pExternalFenceInfo->handleType != VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT ||
      !from_handle<physical_device>(physicalDevice)->has_sync_files) {
    return;
  }
  out.exportFromImportedHandleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
  out.compatibleHandleTypes = VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT;
  out.externalFenceFeatures = VK_EXTERNAL_FENCE_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_FENCE_FEATURE_IMPORTABLE_BIT;
}

// The caller's sType and chain stay as they are.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceExternalSemaphoreProperties(
    VkPhysicalDevice physicalDevice, const VkPhysicalDeviceExternalSemaphoreInfo* pExternalSemaphoreInfo,
    VkExternalSemaphoreProperties* pExternalSemaphoreProperties) {
  VkExternalSemaphoreProperties& out = *pExternalSemaphoreProperties;
  out.exportFromImportedHandleTypes = 0;
  out.compatibleHandleTypes = 0;
  out.externalSemaphoreFeatures = 0;
  // The same condition as for fences, so both kinds of object gain or lose sync file support
  // together.
  if (pExternalSemaphoreInfo->handleType != VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT ||
      !from_handle<physical_device>(physicalDevice)->has_sync_files) {
    return;
  }
  out.exportFromImportedHandleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
  out.compatibleHandleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
  out.externalSemaphoreFeatures =
      VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
}

// Sparse images are not offered for any format. The count is 0 whether or not an array is given,
// and the array is not touched.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceSparseImageFormatProperties(VkPhysicalDevice, VkFormat, VkImageType,
                                                                          VkSampleCountFlagBits, VkImageUsageFlags,
                                                                          VkImageTiling, uint32_t* pPropertyCount,
                                                                          VkSparseImageFormatProperties*) {
  *pPropertyCount = 0;
}

VKAPI_ATTR void VKAPI_CALL
vkGetPhysicalDeviceSparseImageFormatProperties2(VkPhysicalDevice, const VkPhysicalDeviceSparseImageFormatInfo2*,
                                                uint32_t* pPropertyCount, VkSparseImageFormatProperties2*) {
  *pPropertyCount = 0;
}

}  // namespace quor::vulkan
