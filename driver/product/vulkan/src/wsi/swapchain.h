// Swapchains: a fixed set of presentable images that move between the application and the screen.
//
//   acquire:   available (4) -> acquired (1)           the lowest index first
//   present:   acquired (1)  -> queued (2)             the thread waits for the present's work, then shows it
//   show:      queued (2)    -> available (4)          headless
//              queued (2)    -> on screen (3)          display; the image shown before goes back to available
//
// Only the first-in, first-out modes exist: one presentation thread per swapchain shows every presented image, in the
// order of presentation. The application waits only in an acquire when no image is free; a present resets the image's
// fence, submits the present's waits with it and hands the index to the thread.
//
// Two counting semaphores carry the hand-overs: `queued_sem` one unit per presented index, from present to the
// thread; `free_sem` one unit per image that an acquire may take, from the thread (or creation) to acquire.
//
// The class leaves image creation, binding and showing to the kind of its surface: `headless_swapchain` and
// `display_swapchain`. Each derived destructor calls `teardown` first, while its own operations still exist.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vulkan/src/allocation.h"
#include "vulkan/src/api.h"

namespace quor::vulkan {

// A counting semaphore whose waits have a time-out.
class swapchain_semaphore {
 public:
  void init(uint32_t count);
  // Takes one unit: VK_SUCCESS; VK_NOT_READY when none is there and the time-out is 0; VK_TIMEOUT once the time-out,
  // in nanoseconds, has passed. UINT64_MAX waits without limit.
  VkResult wait(uint64_t timeout_ns);
  void post();
  // Takes a unit only when one is there: whether it did.
  bool try_take();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  uint32_t count_ = 0;
};

enum class image_state : uint32_t { released = 0, acquired = 1, queued = 2, on_screen = 3, available = 4 };

struct swapchain_image {
  void* memory = nullptr;  // The derived class's record of the image's memory; null once released.
  VkImage image = VK_NULL_HANDLE;
  std::atomic<image_state> state = image_state::released;
  VkFence fence = VK_NULL_HANDLE;  // Signalled once the work that the image's present waits for is done.
};

class swapchain {
 public:
  // The object of the surface's kind, allocated with the callbacks; null for a surface that is not presented to, or
  // when memory ran out.
  static swapchain* create_for_surface(VkSurfaceKHR surface, const VkAllocationCallbacks* callbacks);

  virtual ~swapchain();
  swapchain(const swapchain&) = delete;

  // Makes the images and starts the presentation thread. On failure the object can only be destroyed.
  VkResult init(VkDevice device, const VkSwapchainCreateInfoKHR& info);
  // Hands out the lowest-index available image, and has the semaphore and fence signalled once the swapchain's queue
  // has finished the work submitted to it before. VK_NOT_READY or VK_TIMEOUT when no image came in time; after a
  // failure of the presentation thread, what failed (the unit is given back, so that destruction waits for nothing).
  VkResult acquire(uint64_t timeout_ns, VkSemaphore semaphore, VkFence fence, uint32_t& index);
  // Submits the present's waits on the queue with the image's fence and queues the image for the thread.
  // VK_ERROR_OUT_OF_DATE_KHR once a replacement has presented: the thread then releases the image.
  VkResult queue_present(VkQueue queue, const VkPresentInfoKHR& info, uint32_t index);
  VkResult get_images(uint32_t& count, VkImage* images) const;

  // The hooks of images that the application makes and binds for this swapchain.
  virtual VkResult create_image(VkDevice device, const VkImageCreateInfo& info, const VkAllocationCallbacks* callbacks,
                                VkImage& image) = 0;
  virtual VkResult bind_image_memory(VkDevice device, VkImage image, uint32_t index) = 0;

  const allocation_callbacks& allocator() const { return allocator_; }

 protected:
  explicit swapchain(const allocation_callbacks& allocator);

  virtual VkResult init_surface(VkDevice device, const VkSwapchainCreateInfoKHR& info) = 0;
  // Creates the image, its memory and its fence, and leaves the record available.
  virtual VkResult init_image(const VkImageCreateInfo& info, swapchain_image& record) = 0;
  virtual void after_present(swapchain_image& record, VkQueue queue) = 0;
  // On the presentation thread: shows the image, and makes the image shown before it available.
  virtual void show_image(uint32_t index) = 0;
  // Destroys the image's resources and leaves the record released.
  virtual void release_image(swapchain_image& record);
  // Called when an acquire would block; a result other than VK_SUCCESS ends the acquire with it. May change the
  // time-out.
  virtual VkResult acquire_block_hook(uint64_t& timeout_ns);

  // Destroys the record's fence and image, once it has them.
  void destroy_image_and_fence(swapchain_image& record);
  // The image is free again; once a replacement exists it is released instead.
  void image_available(uint32_t index);
  // Ends presentation: from now on acquires fail with `result`.
  void fail(VkResult result);
  // Waits until the images have come back, stops the thread and releases every image.
  void teardown();

  VkDevice device_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  std::atomic<bool> first_present_ = true;
  uint32_t image_count_ = 0;
  swapchain_image* images_ = nullptr;

 private:
  static void* present_thread(void* argument);
  void present_next();
  // Ends the first present of a replacement, shown or not: the old swapchain's images come back, and its teardown,
  // which waits for this, may go on. Once, for the first present.
  void finish_first_present();
  void take_back_images_of(swapchain& owner);
  uint32_t count_in_state(image_state state) const;
  void push(uint32_t index);

  pthread_t thread_{};
  std::mutex run_mutex_;
  bool running_ = true;
  std::atomic<bool> ok_ = false;
  std::atomic<VkResult> failure_ = VK_SUCCESS;
  swapchain_semaphore queued_sem_;
  sem_t first_present_done_{};
  bool first_present_done_made_ = false;
  bool thread_started_ = false;
  uint32_t* ring_ = nullptr;
  uint32_t ring_read_ = 0;
  uint32_t ring_write_ = 0;
  uint32_t ring_size_ = 0;
  allocation_callbacks allocator_;
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  // Serialises an image coming back with the replacement that releases the available ones.
  std::mutex return_mutex_;
  std::atomic<swapchain*> replacement_ = nullptr;
  std::atomic<swapchain*> old_ = nullptr;
  // Set by the first present that queues an image, and never cleared: from then on the swapchain that this one
  // replaced is out of date, even once every image of this one has been shown and come back.
  std::atomic<bool> presented_ = false;
  VkQueue queue_ = VK_NULL_HANDLE;  // Queue 0 of family 0: where acquires signal.
  swapchain_semaphore free_sem_;
};

inline swapchain* swapchain_from(VkSwapchainKHR handle) { return reinterpret_cast<swapchain*>(handle); }

// What vkCreateImage does with a create info that names a swapchain: the swapchain makes the image.
VkResult swapchain_create_image(VkDevice device, VkSwapchainKHR handle, const VkImageCreateInfo& info,
                                const VkAllocationCallbacks* callbacks, VkImage& image);
// What vkBindImageMemory2 does with the bind infos that name a swapchain image: binds each to the memory of that
// image. The others are left for the caller. The first failure.
VkResult swapchain_bind_image_memory(VkDevice device, uint32_t count, const VkBindImageMemoryInfo* infos);
// Whether the bind info names a swapchain image.
bool binds_swapchain_image(const VkBindImageMemoryInfo& info);

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR* pCreateInfo,
                                                    const VkAllocationCallbacks* pAllocator,
                                                    VkSwapchainKHR* pSwapchain);
VKAPI_ATTR void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                 const VkAllocationCallbacks* pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                       uint32_t* pSwapchainImageCount, VkImage* pSwapchainImages);
VKAPI_ATTR VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout,
                                                     VkSemaphore semaphore, VkFence fence, uint32_t* pImageIndex);
VKAPI_ATTR VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device, const VkAcquireNextImageInfoKHR* pAcquireInfo,
                                                      uint32_t* pImageIndex);
VKAPI_ATTR VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* pPresentInfo);

}  // namespace quor::vulkan
