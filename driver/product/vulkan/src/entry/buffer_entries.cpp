/*
 * Creates, binds and destroys buffers and the texel views on them. Creation only notes the size,
 * usage and flags; a bind then writes the GPU address into the object, and device addresses, views
 * and the accounting of bound memory all depend on that field. A view computes its own address
 * from the buffer's when it is created, so the buffer has to be bound first. Destroying a bound
 * buffer takes back the charge that its bind made.
 */
#include "vulkan/src/entry/buffer_entries.h"

#include "cctx/memory_report.h"
#include "vulkan/src/device.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kUniformSizeGranule = 16;
constexpr uint64_t kTexelOrStorageAlignment = 256;
constexpr uint64_t kBufferAlignment = 64;
constexpr VkBufferUsageFlags kNeedsWideAlignment = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
constexpr uint32_t kOrdinaryMemoryTypes = 0x3;   // Types 0 and 1.
constexpr uint32_t kProtectedMemoryTypes = 0x8;  // Type 3.

VkMemoryRequirements requirements_of(const buffer& object) {
  VkMemoryRequirements requirements{};
  // A uniform buffer of 100 bytes asks for 112, a whole number of granules. The object keeps its
  // size of 100, which is what is charged and what views measure against.
  requirements.size =
      object.usage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT ? align_up(object.size, kUniformSizeGranule) : object.size;
  // One of the wide usages is enough to raise the alignment from 64 to 256, whatever other usages
  // the buffer has.
  requirements.alignment = object.usage & kNeedsWideAlignment ? kTexelOrStorageAlignment : kBufferAlignment;
  // Bit n stands for memory type n. The two masks have no bit in common, so a protected buffer and
  // an ordinary one are never offered the same memory type.
  requirements.memoryTypeBits = object.is_protected ? kProtectedMemoryTypes : kOrdinaryMemoryTypes;
  return requirements;
}

void charge_bound(buffer& object, bool add) {
  // Adding and subtracting use the same size, so the charges of a bind and a destroy cancel out.
  // Without a channel nothing is counted, but the report is still requested.
  if (cutils_memusage_channel* channel = object.context->channel(MemChannel::VulkanBoundBuffer))
    add ? cutils_memusage_add(*channel, object.size) : cutils_memusage_sub(*channel, object.size);
  cctx_memreport_request(*object.context);
}

void bind(buffer& object, const device_memory& memory, VkDeviceSize offset) {
  // Only the resulting address is kept, not a link to the memory object. A non-zero address also
  // serves as the mark of a bound buffer, which destruction tests.
  object.address = memory.memory.address + offset;
  charge_bound(object, true);
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBuffer(VkDevice device_handle, const VkBufferCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator, VkBuffer* pBuffer) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* external = find_in_chain<VkExternalMemoryBufferCreateInfo>(
      pCreateInfo, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
  // DMA-BUF is the one handle type accepted, so a mask with another bit set is refused, while an
  // empty mask passes. The check comes before the object is created, so this return has nothing to
  // release.
  if (external &&
      (external->handleTypes & ~VkExternalMemoryHandleTypeFlags{VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT}))
    return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  auto* object = create<buffer>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->context = owner.backend.context;
  object->size = pCreateInfo->size;
  object->usage = pCreateInfo->usage;
  object->flags = pCreateInfo->flags;
  object->is_protected = pCreateInfo->flags & VK_BUFFER_CREATE_PROTECTED_BIT;
  if (external) object->external_handle_types = external->handleTypes;
  *pBuffer = to_handle<VkBuffer>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyBuffer(VkDevice device_handle, VkBuffer buffer_handle,
                                           const VkAllocationCallbacks* pAllocator) {
  if (!buffer_handle) return;
  device& owner = *from_handle<device>(device_handle);
  buffer* object = from_handle<buffer>(buffer_handle);
  // A buffer that was never bound has not been charged, and subtracting its size would upset the
  // device's total. This has to come before the destroy, since it reads the object.
  if (object->address) charge_bound(*object, false);
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), object);
}

VKAPI_ATTR void VKAPI_CALL vkGetBufferMemoryRequirements(VkDevice, VkBuffer buffer_handle,
                                                         VkMemoryRequirements* pMemoryRequirements) {
  *pMemoryRequirements = requirements_of(*from_handle<buffer>(buffer_handle));
}

VKAPI_ATTR void VKAPI_CALL vkGetBufferMemoryRequirements2(VkDevice, const VkBufferMemoryRequirementsInfo2* pInfo,
                                                          VkMemoryRequirements2* pMemoryRequirements) {
  // Only the inner structure is written, which leaves the caller's type and chain pointer intact
  // for the search below.
  pMemoryRequirements->memoryRequirements = requirements_of(*from_handle<buffer>(pInfo->buffer));
  if (auto* dedicated = find_in_chain<VkMemoryDedicatedRequirements>(pMemoryRequirements,
                                                                     VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS)) {
    dedicated->prefersDedicatedAllocation = VK_FALSE;
    dedicated->requiresDedicatedAllocation = VK_FALSE;
  }
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindBufferMemory(VkDevice, VkBuffer buffer_handle, VkDeviceMemory memory,
                                                  VkDeviceSize memoryOffset) {
  bind(*from_handle<buffer>(buffer_handle), *from_handle<device_memory>(memory), memoryOffset);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindBufferMemory2(VkDevice, uint32_t bindInfoCount,
                                                   const VkBindBufferMemoryInfo* pBindInfos) {
  for (const VkBindBufferMemoryInfo& info : std::span(pBindInfos, bindInfoCount))
    bind(*from_handle<buffer>(info.buffer), *from_handle<device_memory>(info.memory), info.memoryOffset);
  return VK_SUCCESS;
}

VKAPI_ATTR VkDeviceAddress VKAPI_CALL vkGetBufferDeviceAddress(VkDevice, const VkBufferDeviceAddressInfo* pInfo) {
  // The value is 0 until the buffer is bound.
  return from_handle<buffer>(pInfo->buffer)->address;
}

VKAPI_ATTR uint64_t VKAPI_CALL vkGetBufferOpaqueCaptureAddress(VkDevice, const VkBufferDeviceAddressInfo*) { return 0; }

VKAPI_ATTR VkResult VKAPI_CALL vkCreateBufferView(VkDevice device_handle, const VkBufferViewCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator, VkBufferView* pView) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<buffer_view>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  buffer& viewed = *from_handle<buffer>(pCreateInfo->buffer);
  object->buffer = &viewed;
  // A 1024-byte buffer viewed from offset 256 with VK_WHOLE_SIZE gives a range of 768. The offset
  // must lie within the buffer, as Vulkan requires, for the subtraction to hold.
  const uint64_t range = pCreateInfo->range == VK_WHOLE_SIZE ? viewed.size - pCreateInfo->offset : pCreateInfo->range;
  Result result = buffer_view_init(object->backend, owner.backend, format_id_of(pCreateInfo->format),
                                   viewed.address + pCreateInfo->offset, uint32_t(range),
                                   viewed.usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                                   viewed.usage & VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
  if (failed(result)) {
    // The back-end part is ended even though its init failed, and before the object that contains
    // it is freed. The object goes back through the same callbacks that created it, and the
    // caller's handle is left unwritten.
    buffer_view_term(object->backend);
    destroy(callbacks, object);
    return result_to_vkresult(result);
  }
  *pView = to_handle<VkBufferView>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyBufferView(VkDevice device_handle, VkBufferView bufferView,
                                               const VkAllocationCallbacks* pAllocator) {
  if (!bufferView) return;
  device& owner = *from_handle<device>(device_handle);
  buffer_view* object = from_handle<buffer_view>(bufferView);
  // The back-end part lies inside the object, so it has to be ended first. The viewed buffer is
  // not touched.
  buffer_view_term(object->backend);
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), object);
}

}  // namespace quor::vulkan
