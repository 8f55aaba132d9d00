/*
 * Keeps recorded commands and copies of their arrays in a stack of chunks, bump-allocated and
 * linked from newest to oldest. A separate list threads the records in recording order, and replay
 * follows that one, calling each record on the target. Blocks are given back only by freeing all
 * chunks, which also ends the life of every record and copied array.
 */
#include "vulkan/src/commands/command_list.h"

#include <algorithm>

#include "cdbg/cdbg.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {
namespace {

constexpr size_t kRecordAlignment = 8;
// Each chunk starts with the pointer to the one before it; the payload follows directly.
constexpr size_t kLinkSize = sizeof(void*);

// Works because the alignment is a power of two: 13 becomes 20 & ~7 = 16, and 16 stays 16.
size_t round_up(size_t size) { return (size + kRecordAlignment - 1) & ~(kRecordAlignment - 1); }

uint8_t* payload_of(void* chunk) { return static_cast<uint8_t*>(chunk) + kLinkSize; }
void*& link_of(void* chunk) { return *static_cast<void**>(chunk); }

}  // namespace

void command_list_init(command_list& list, const allocation_callbacks& callbacks) {
  list = {};
  list.callbacks = callbacks;
}

void command_list_free_chunks(command_list& list) {
  while (list.chunk) {
    // The link lives inside the chunk, so it has to be read before the chunk is released.
    void* previous = link_of(list.chunk);
    release(list.callbacks, list.chunk);
    list.chunk = previous;
  }
  list.used = 0;
  list.first = nullptr;
  list.last = nullptr;
}

void* command_list_alloc(command_list& list, size_t size) {
  // An oversized request gets a chunk larger than chunk_size: after one of 5000 bytes, used is
  // 5000 against 4096. The first comparison keeps the subtraction from wrapping and sends the next
  // request to a new chunk.
  if (list.chunk && list.used <= list.chunk_size && list.chunk_size - list.used >= size) {
    void* block = payload_of(list.chunk) + list.used;
    list.used += round_up(size);
    return block;
  }
  // What is left of the newest chunk is not used again.
  const size_t payload = std::max(size, list.chunk_size);
  void* chunk = allocate(list.callbacks, payload + kLinkSize, kRecordAlignment);
  if (!chunk) return nullptr;
  link_of(chunk) = list.chunk;
  list.chunk = chunk;
  list.used = round_up(size);
  return payload_of(chunk);
}

namespace {

// Copies a structure, and the array that its member at `array` points to, of `count` elements of `element` bytes.
template <typename T, typename Element>
VkBaseInStructure* copy_with_array(command_list& list, const T& source, const Element* T::*array, uint32_t count,
                                   bool& failed) {
  auto* copy = const_cast<T*>(command_list_copy(list, &source, 1, failed));
  if (!copy) return nullptr;
  // The struct copy still holds the caller's array pointer until this replaces it. A count of 0
  // stores null without counting as a failure.
  copy->*array = command_list_copy(list, source.*array, count, failed);
  return failed ? nullptr : reinterpret_cast<VkBaseInStructure*>(copy);
}

}  // namespace

const void* command_list_copy_chain(command_list& list, const void* chain, bool& failed) {
  const VkBaseInStructure* first = nullptr;
  VkBaseInStructure* last = nullptr;
  for (auto* link = static_cast<const VkBaseInStructure*>(chain); link && !failed; link = link->pNext) {
    VkBaseInStructure* copy = nullptr;
    switch (link->sType) {
      case VK_STRUCTURE_TYPE_RENDER_PASS_ATTACHMENT_BEGIN_INFO: {
        const auto& views = *reinterpret_cast<const VkRenderPassAttachmentBeginInfo*>(link);
        copy =
            copy_with_array(list, views, &VkRenderPassAttachmentBeginInfo::pAttachments, views.attachmentCount, failed);
        break;
      }
      case VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO: {
        const auto& group = *reinterpret_cast<const VkDeviceGroupRenderPassBeginInfo*>(link);
        copy = copy_with_array(list, group, &VkDeviceGroupRenderPassBeginInfo::pDeviceRenderAreas,
                               group.deviceRenderAreaCount, failed);
        break;
      }
      default:
        // Nothing the driver reads; what lies behind it still counts.
        CDBG_ERROR(Vk, "Can't copy Vulkan struct with sType = %d", static_cast<int>(link->sType));
        // Goes on with the loop, not just out of the switch, so the linking below is skipped.
        continue;
    }
    if (!copy) break;
    // The copied pNext still points into the caller's chain.
    copy->pNext = nullptr;
    if (last) {
      last->pNext = copy;
    } else {
      first = copy;
    }
    last = copy;
  }
  // A partly copied chain is never handed out; its blocks stay in the chunks until those are
  // freed.
  return failed ? nullptr : first;
}

void command_list_append(command_list& list, command_record& record) {
  record.next = nullptr;
  if (list.last) {
    list.last->next = &record;
  } else {
    list.first = &record;
  }
  list.last = &record;
}

void command_list_replay(const command_list& list, command_buffer_state& target) {
  for (const command_record* record = list.first; record; record = record->next) record->execute(target);
}

}  // namespace quor::vulkan
