/*
 * Fences are reference counted: creation gives the first reference, and a wait takes one more on
 * each fence it covers, so a fence released elsewhere stays valid until the wait returns. A wait
 * gathers the fences' payloads into one array, blocks on all or one of them, then checks the
 * queues behind the signalled fences. That last check is needed because a fence is also signalled
 * when its work fails.
 */
#include "vulkan/src/objects/sync_objects.h"

#include <atomic>
#include <cstring>

#include "vulkan/src/device.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

// Fences collected for a wait live on the stack up to this many.
constexpr size_t kStackFences = 32;

// The queue is null until a submission sets it, so a fence never submitted is not lost.
bool lost(const fence& object) { return object.queue && queue::is_lost(*object.queue); }

// The fences of one wait, each held for the wait's length.
class held_fences {
 public:
  // Up to 32 pointers fit in the stack array; 33 handles go to the heap. The handles are recorded
  // only after every fence is retained, so the destructor drops exactly the references taken here.
  // The caller's handle array must outlive this object, which keeps a view of it.
  held_fences(const device& owner, std::span<const VkFence> handles) : owner_(owner), count_(handles.size()) {
    if (count_ > kStackFences) {
      heap_ = static_cast<fence_payload**>(allocate(owner.default_allocator(), count_ * sizeof(fence_payload*)));
      if (!heap_) return;
    }
    fence_payload** payloads = this->payloads().data();
    for (size_t index = 0; index < count_; ++index) {
      fence& object = *from_handle<fence>(handles[index]);
      fence_retain(object);
      payloads[index] = &object.payload;
    }
    handles_ = handles;
    ok_ = true;
  }
  ~held_fences() {
    if (ok_) {
      for (VkFence handle : handles_) fence_release(*from_handle<fence>(handle));
    }
    release(owner_.default_allocator(), heap_);
  }
  held_fences(const held_fences&) = delete;

  bool ok() const { return ok_; }
  std::span<fence_payload*> payloads() { return {heap_ ? heap_ : stack_, count_}; }
  fence& at(size_t index) const { return *from_handle<fence>(handles_[index]); }

 private:
  const device& owner_;
  size_t count_;
  fence_payload* stack_[kStackFences] = {};
  fence_payload** heap_ = nullptr;
  std::span<const VkFence> handles_;
  bool ok_ = false;
};

}  // namespace

VkResult fence_create(const allocation_callbacks& callbacks, const VkFenceCreateInfo& info, fence*& out) {
  bool exportable = false;
  for (auto* link = static_cast<const VkBaseInStructure*>(info.pNext); link; link = link->pNext) {
    if (link->sType != VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO) continue;
    if (reinterpret_cast<const VkExportFenceCreateInfo*>(link)->handleTypes !=
        VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    exportable = true;
  }
  auto* object = create<fence>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->callbacks = callbacks;
  // The payload starts signalled when the create flags ask for it.
  fence_payload_setup(object->payload, info.flags & VK_FENCE_CREATE_SIGNALED_BIT, exportable);
  out = object;
  return VK_SUCCESS;
}

// Relaxed order is enough: the caller needs a live fence already, so the count cannot reach zero
// meanwhile.
void fence_retain(fence& object) { object.references.fetch_add(1, std::memory_order_relaxed); }

void fence_release(fence& object) {
  // The last holder sees all that the others did with the fence before they let go.
  if (object.references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  fence_payload_term(object.payload);
  // Copied out first, since destroying the fence frees the record that holds them.
  const allocation_callbacks callbacks = object.callbacks;
  destroy(callbacks, &object);
}

VkResult fence_get_status(fence& object) {
  // Zero timeout, so this does not block; any result but Ok reads as not ready.
  return fence_payload_poll(object.payload, 0) == Result::Ok ? VK_SUCCESS : VK_NOT_READY;
}

VkResult fence_wait(const device& owner, std::span<const VkFence> fences, bool wait_all, uint64_t timeout_ns) {
  held_fences held(owner, fences);
  if (!held.ok()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  if (wait_all) {
    const Result result = fence_payload_wait_all(held.payloads(), timeout_ns);
    if (result == Result::Ok) {
      for (size_t index = 0; index < fences.size(); ++index) {
        // One lost queue fails the whole wait, even if the other fences succeeded. A timeout skips
        // this check and is returned as it is.
        if (lost(held.at(index))) return VK_ERROR_DEVICE_LOST;
      }
    }
    return result_to_vkresult(result);
  }
  uint32_t signalled = 0;
  const Result result = fence_payload_wait_any(held.payloads(), timeout_ns, signalled);
  // Only the fence that ended the wait is checked; `signalled` is its index in the caller's array.
  if (result == Result::Ok && lost(held.at(signalled))) return VK_ERROR_DEVICE_LOST;
  return result_to_vkresult(result);
}

}  // namespace quor::vulkan
