/*
 * Runs the part of a swapchain that is common to headless and display surfaces. An image goes from
 * available to acquired in acquire, to queued in queue_present, and through the ring to a
 * presentation thread, which waits for its fence and shows it; image_available makes it free
 * again. free_sem_ counts the units an acquire can take and queued_sem_ counts the indices in the
 * ring. A replacement and its old swapchain point at each other, so that the old one's images are
 * taken back before the first new image is shown. init must come first, and teardown ends the
 * thread before it frees what the thread uses.
 */
#include "vulkan/src/wsi/swapchain.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "vulkan/src/entry/device_entries.h"
#include "vulkan/src/entry/image_entries.h"
#include "vulkan/src/entry/sync_entries.h"
#include "vulkan/src/wsi/display_swapchain.h"
#include "vulkan/src/wsi/headless_swapchain.h"
#include "vulkan/src/wsi/queue_entries.h"
#include "vulkan/src/wsi/surface.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kNoTimeLimit = UINT64_MAX;
// How long the idle presentation thread sleeps before it looks whether it is asked to stop.
constexpr uint64_t kStopCheckNs = 250'000'000;

using clock = std::chrono::steady_clock;

// Now plus the time-out, or the end of time when the sum does not fit.
clock::time_point deadline_after(uint64_t timeout_ns) {
  const auto now = clock::now();
  // Compares with the room that is left instead of adding first, because a time-out near
  // UINT64_MAX would overflow the clock's signed count.
  const uint64_t room = uint64_t(clock::time_point::max().time_since_epoch().count() - now.time_since_epoch().count());
  if (timeout_ns >= room) return clock::time_point::max();
  return now + std::chrono::nanoseconds(timeout_ns);
}

}  // namespace

// Sets the count without waking a waiter, so it belongs before the first wait; swapchain::init
// calls it before the thread starts.
void swapchain_semaphore::init(uint32_t count) {
  std::lock_guard lock(mutex_);
  count_ = count;
}

VkResult swapchain_semaphore::wait(uint64_t timeout_ns) {
  std::unique_lock lock(mutex_);
  const auto has_unit = [this] { return count_ != 0; };
  // A unit that is there is taken whatever the time-out, even 0. Without one, 0 gives VK_NOT_READY
  // at once, while a limit that runs out gives VK_TIMEOUT.
  if (!has_unit()) {
    if (timeout_ns == 0) return VK_NOT_READY;
    if (timeout_ns == kNoTimeLimit) {
      // The predicate is tested again after each wake-up, so a spurious one does not take a unit
      // that is not there.
      condition_.wait(lock, has_unit);
    } else if (!condition_.wait_until(lock, deadline_after(timeout_ns), has_unit)) {
      return VK_TIMEOUT;
    }
  }
  --count_;
  return VK_SUCCESS;
}

void swapchain_semaphore::post() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  // Notified after the lock is dropped, so the woken thread need not wait for it. One unit can
  // satisfy one waiter.
  condition_.notify_one();
}

bool swapchain_semaphore::try_take() { return wait(0) == VK_SUCCESS; }

swapchain* swapchain::create_for_surface(VkSurfaceKHR surface, const VkAllocationCallbacks* callbacks) {
  // Two sets of callbacks: the first allocates the swapchain object itself, the second is handed
  // to its constructor for the arrays it will own.
  const allocation_callbacks object_callbacks = callbacks_or(callbacks, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE,
                                                             system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE));
  const allocation_callbacks record_callbacks =
      callbacks_or(callbacks, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  switch (surface_kind_of(surface)) {
    case surface_kind::headless: return create<headless_swapchain>(object_callbacks, record_callbacks);
    case surface_kind::display: return create<display_swapchain>(object_callbacks, record_callbacks);
    case surface_kind::unsupported: break;
  }
  return nullptr;
}

swapchain::swapchain(const allocation_callbacks& allocator) : allocator_(allocator) {}

swapchain::~swapchain() = default;

VkResult swapchain::init(VkDevice device, const VkSwapchainCreateInfoKHR& info) {
  device_ = device;
  surface_ = info.surface;
  // Checked before anything is allocated, against the same two modes that the headless surface
  // lists.
  if (info.presentMode != VK_PRESENT_MODE_FIFO_KHR && info.presentMode != VK_PRESENT_MODE_FIFO_RELAXED_KHR)
    return VK_ERROR_INITIALIZATION_FAILED;
  present_mode_ = info.presentMode;
  // Exactly as many images as asked for.
  images_ = static_cast<swapchain_image*>(allocate(allocator_, info.minImageCount * sizeof(swapchain_image)));
  if (!images_) return VK_ERROR_OUT_OF_HOST_MEMORY;
  image_count_ = info.minImageCount;
  // The memory is raw, so each record is constructed in place; teardown calls the destructors by
  // hand to match.
  for (uint32_t index = 0; index < image_count_; ++index) new (&images_[index]) swapchain_image;
  if (VkResult result = init_surface(device, info); result != VK_SUCCESS) return result;

  ring_ = static_cast<uint32_t*>(allocate(allocator_, image_count_ * sizeof(uint32_t), alignof(uint32_t)));
  if (!ring_) return VK_ERROR_OUT_OF_HOST_MEMORY;
  ring_size_ = image_count_;

  VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = info.imageFormat;
  image_info.extent = {info.imageExtent.width, info.imageExtent.height, 1};
  image_info.mipLevels = 1;
  image_info.arrayLayers = info.imageArrayLayers;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info.usage = info.imageUsage;
  image_info.sharingMode = info.imageSharingMode;
  image_info.queueFamilyIndexCount = info.queueFamilyIndexCount;
  image_info.pQueueFamilyIndices = info.pQueueFamilyIndices;
  image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

  // One unit for each image, as all start free, while queued_sem_ starts at 0 because the ring is
  // empty.
  free_sem_.init(image_count_);
  for (uint32_t index = 0; index < image_count_; ++index) {
    if (VkResult result = init_image(image_info, images_[index]); result != VK_SUCCESS) return result;
  }
  vkGetDeviceQueue(device, 0, 0, &queue_);
  queued_sem_.init(0);
  if (sem_init(&first_present_done_, 0, 0) != 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // This flag and thread_started_ record how far init came, so that teardown undoes only what was
  // made.
  first_present_done_made_ = true;
  if (pthread_create(&thread_, nullptr, present_thread, this) != 0) return VK_ERROR_OUT_OF_HOST_MEMORY;
  thread_started_ = true;

  if (info.oldSwapchain) {
    swapchain& old = *swapchain_from(info.oldSwapchain);
    old_ = &old;
    // Images that the old swapchain still has out are released when they come back.
    std::lock_guard lock(old.return_mutex_);
    // Set under the same lock that image_available takes. An image that came back earlier is seen
    // as available in the loop below, and a later one finds replacement_ set, so none slips
    // between the two.
    old.replacement_ = this;
    for (uint32_t index = 0; index < old.image_count_; ++index) {
      if (old.images_[index].state == image_state::available) old.release_image(old.images_[index]);
    }
  }
  ok_ = true;
  return VK_SUCCESS;
}

uint32_t swapchain::count_in_state(image_state state) const {
  return uint32_t(std::count_if(images_, images_ + image_count_,
                                [state](const swapchain_image& record) { return record.state == state; }));
}

void swapchain::push(uint32_t index) {
  // The index is stored before the post, so the thread finds it once it has the unit. With 3 slots
  // the writes go 0, 1, 2, 0. A full ring is not checked for: there is a slot for each image,
  // which suffices while no index is queued twice.
  ring_[ring_write_] = index;
  ring_write_ = (ring_write_ + 1) % ring_size_;
  queued_sem_.post();
}

VkResult swapchain::acquire(uint64_t timeout_ns, VkSemaphore semaphore, VkFence fence, uint32_t& index) {
  if (!free_sem_.try_take()) {
    // Reached only when no unit is free at once. The hook takes the time-out by reference, so it
    // can change how long the following wait lasts.
    if (VkResult result = acquire_block_hook(timeout_ns); result != VK_SUCCESS) return result;
    if (VkResult result = free_sem_.wait(timeout_ns); result != VK_SUCCESS) return result;
  }
  if (!ok_) {
    // Nothing is shown any more; the unit goes back, so that destruction does not wait for it.
    free_sem_.post();
    return failure_;
  }
  swapchain_image* found = std::find_if(images_, images_ + image_count_, [](const swapchain_image& record) {
    return record.state == image_state::available;
  });
  if (found == images_ + image_count_) {
    // A retired swapchain whose images came back and were released has nothing left to hand out.
    free_sem_.post();
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  found->state = image_state::acquired;
  index = uint32_t(found - images_);
  // With a semaphore or a fence, an empty submission signals them, since the image is already free
  // when it is handed out. With neither there is nothing to submit.
  VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  if (semaphore) {
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &semaphore;
  } else if (!fence) {
    return VK_SUCCESS;
  }
  if (VkResult result = vkQueueSubmit(queue_, 1, &info, fence); result != VK_SUCCESS) {
    // A refused submission leaves the queue usable: the image was never handed out, and a later acquire takes it.
    found->state = image_state::available;
    free_sem_.post();
    return result;
  }
  return VK_SUCCESS;
}

VkResult swapchain::queue_present(VkQueue queue, const VkPresentInfoKHR& info, uint32_t index) {
  // Stale means that the replacement has already presented: this image must not be shown over the
  // newer ones.
  swapchain* replacement = replacement_;
  const bool stale = replacement && replacement->presented_;
  swapchain_image& record = images_[index];
  // A fence must be unsignalled when it is submitted, and the presentation thread waits on this
  // one to learn that rendering has finished.
  if (VkResult result = vkResetFences(device_, 1, &record.fence); result != VK_SUCCESS) return result;
  // The image is shown only once every kind of work that the semaphores stand for has finished.
  small_array<VkPipelineStageFlags> stages(allocator_, info.waitSemaphoreCount);
  if (!stages.data()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  std::fill_n(stages.data(), info.waitSemaphoreCount, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = info.waitSemaphoreCount;
  submit.pWaitSemaphores = info.pWaitSemaphores;
  submit.pWaitDstStageMask = stages.data();
  // A refused submission pushes nothing, as the thread would wait without limit for a fence that
  // no work signals.
  if (VkResult result = vkQueueSubmit(queue, 1, &submit, record.fence); result != VK_SUCCESS) return result;
  if (stale) {
    // Still goes through the ring, because the wait semaphores were submitted and the fence is
    // pending; present_next waits for it, then releases the image instead of showing it.
    record.state = image_state::available;
    push(index);
    return VK_ERROR_OUT_OF_DATE_KHR;
  }
  record.state = image_state::queued;
  // Before the index reaches the thread, which may show the image and make it available again at once.
  presented_ = true;
  push(index);
  after_present(record, queue);
  return VK_SUCCESS;
}

VkResult swapchain::get_images(uint32_t& count, VkImage* images) const {
  if (!images) {
    count = image_count_;
    return VK_SUCCESS;
  }
  // With 3 images and room for 2, two handles are written, count is 2 and the result is
  // VK_INCOMPLETE.
  const uint32_t written = std::min(count, image_count_);
  for (uint32_t index = 0; index < written; ++index) images[index] = images_[index].image;
  count = written;
  return written < image_count_ ? VK_INCOMPLETE : VK_SUCCESS;
}

void swapchain::image_available(uint32_t index) {
  swapchain_image& record = images_[index];
  {
    std::lock_guard lock(return_mutex_);
    record.state = image_state::available;
    if (replacement_) release_image(record);
  }
  // Posted after the state has changed: acquire takes a unit first and then looks for an available
  // image, and finding none it would report the swapchain as out of date.
  free_sem_.post();
}

void swapchain::fail(VkResult result) {
  // The reason is stored before ok_ falls, since acquire returns failure_ once it sees ok_ false.
  failure_ = result;
  ok_ = false;
}

void swapchain::release_image(swapchain_image&) {}

void swapchain::destroy_image_and_fence(swapchain_image& record) {
  if (record.state == image_state::released) return;
  if (record.fence) vkDestroyFence(device_, record.fence, nullptr);
  if (record.image) vkDestroyImage(device_, record.image, nullptr);
  // The handles are cleared so that a second call for the same record destroys nothing twice.
  record.fence = VK_NULL_HANDLE;
  record.image = VK_NULL_HANDLE;
}

VkResult swapchain::acquire_block_hook(uint64_t&) { return VK_SUCCESS; }

void* swapchain::present_thread(void* argument) {
  auto& self = *static_cast<swapchain*>(argument);
  for (;;) {
    {
      std::lock_guard lock(self.run_mutex_);
      if (!self.running_) return nullptr;
    }
    // A time-out merely leads back to the check of running_, so an idle thread looks at it about
    // four times a second.
    if (self.queued_sem_.wait(kStopCheckNs) != VK_SUCCESS) continue;
    // Teardown posts a unit of its own to wake the thread: what is still queued then is released with the rest.
    {
      std::lock_guard lock(self.run_mutex_);
      if (!self.running_) return nullptr;
    }
    self.present_next();
  }
}

void swapchain::present_next() {
  const uint32_t index = ring_[ring_read_];
  ring_read_ = (ring_read_ + 1) % ring_size_;
  swapchain_image& record = images_[index];
  if (vkWaitForFences(device_, 1, &record.fence, VK_TRUE, kNoTimeLimit) != VK_SUCCESS) {
    fail(VK_ERROR_OUT_OF_HOST_MEMORY);
    // Even a failed first present must report itself done, or the old swapchain's teardown would
    // wait for it for ever.
    if (first_present_) finish_first_present();
    first_present_ = false;
    free_sem_.post();
    return;
  }
  // A present that was refused as out of date.
  if (record.state == image_state::available) {
    {
      std::lock_guard lock(return_mutex_);
      release_image(record);
    }
    free_sem_.post();
    return;
  }
  if (!first_present_) return show_image(index);
  // The first image of a replacement goes up only once the old swapchain has its images back.
  finish_first_present();
  show_image(index);
  first_present_ = false;
}

void swapchain::finish_first_present() {
  // A count of 0 means that the old swapchain's images are already gone, so there is nothing to
  // take back. The post comes last, as it lets that swapchain's teardown go on.
  if (swapchain* old = old_; old && old->image_count_) take_back_images_of(*old);
  sem_post(&first_present_done_);
}

// Takes every unit of the swapchain's free images but one, the one that may still be shown, and those that the
// application holds.
void swapchain::take_back_images_of(swapchain& owner) {
  // With 4 images of which the application holds 1, held is 2 and 2 units are taken. With 2 images
  // and 1 held the difference is 0, and the comparison below keeps the unsigned subtraction from
  // wrapping.
  const uint32_t held = owner.count_in_state(image_state::acquired) + 1;
  const uint32_t units = owner.image_count_ > held ? owner.image_count_ - held : 0;
  for (uint32_t taken = 0; taken < units; ++taken) {
    if (owner.free_sem_.try_take()) continue;
    uint64_t timeout_ns = kNoTimeLimit;
    if (owner.acquire_block_hook(timeout_ns) != VK_SUCCESS) continue;
    owner.free_sem_.wait(timeout_ns);
  }
}

void swapchain::teardown() {
  if (thread_started_) {
    // If the replacement has presented, its thread takes this swapchain's units, so this waits for
    // that to end instead of competing for them. Otherwise the units are taken here.
    if (swapchain* replacement = replacement_; replacement && replacement->presented_) {
      // sem_wait also returns when a signal interrupts it; only that case is retried.
      while (sem_wait(&replacement->first_present_done_) != 0 && errno == EINTR) {
      }
    } else {
      take_back_images_of(*this);
    }
  }
  // Submitted work must be over before images and fences are destroyed, and a thread that waits
  // for a fence of this queue can then go on to its stop check.
  if (queue_) vkQueueWaitIdle(queue_);
  if (thread_started_) {
    {
      std::lock_guard lock(run_mutex_);
      // Cleared before the post: the woken thread checks running_ next and returns without reading
      // the ring.
      running_ = false;
    }
    queued_sem_.post();
    pthread_join(thread_, nullptr);
    thread_started_ = false;
  }
  if (first_present_done_made_) sem_destroy(&first_present_done_);
  first_present_done_made_ = false;
  // Both links are cut, so neither neighbour in a chain of replacements keeps a pointer to this
  // object.
  if (swapchain* replacement = replacement_) replacement->old_ = nullptr;
  if (swapchain* old = old_) old->replacement_ = nullptr;
  for (uint32_t index = 0; index < image_count_; ++index) {
    release_image(images_[index]);
    images_[index].~swapchain_image();
  }
  release(allocator_, images_);
  release(allocator_, ring_);
  images_ = nullptr;
  ring_ = nullptr;
  // finish_first_present and the loops over the records take a count of 0 to mean that no images
  // are left.
  image_count_ = 0;
}

}  // namespace quor::vulkan
