/*
 * Drives swapchains on a headless surface through the public Vulkan entry points, from surface
 * queries and creation through acquire and present to replacement and destruction. Tests that
 * depend on timing hold the simulator's jobs, queue GPU work, look at what an acquire or a fence
 * reports meanwhile, and then release the jobs. Others make allocations fail at a chosen point and
 * check the error and that no memory stays behind. The fixture destroys the swapchains it has
 * listed before the device and queues it inherits.
 */
#include <algorithm>
#include <vector>

#include "cdbg/settings.h"
#include "vulkan/src/entry/image_entries.h"
#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/wsi/headless_swapchain.h"
#include "vulkan/src/wsi/surface.h"
#include "vulkan/src/wsi/swapchain.h"
#include "vulkan/tests/failing_allocator.h"
#include "vulkan/tests/submission_fixture.h"

namespace quor::vulkan {
namespace {

using test::kForever;

// A loader's record of a surface of the given platform.
template <typename Record>
VkSurfaceKHR surface_of(Record& record) {
  // The handle is the record's own address, as in the surfaces that a Vulkan loader hands to a
  // driver. The record must therefore outlive every use of the handle.
  return reinterpret_cast<VkSurfaceKHR>(&record);
}

// Adds a headless surface and a list of swapchains to the two-queue device. A swapchain that a
// test creates itself must either be added to the list or be destroyed by the test.
class Swapchains : public test::QueueSubmission {
 protected:
  // Swapchains go first, since the base class destroys the device they belong to.
  void TearDown() override {
    for (VkSwapchainKHR chain : swapchains) vkDestroySwapchainKHR(device, chain, nullptr);
    QueueSubmission::TearDown();
  }

  // A description that the headless surface accepts, which tests change in one field to see that
  // field refused.
  VkSwapchainCreateInfoKHR create_info(uint32_t images, VkSwapchainKHR old = VK_NULL_HANDLE) {
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_of(headless);
    info.minImageCount = images;
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageExtent = {64, 32};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.oldSwapchain = old;
    return info;
  }
  VkSwapchainKHR make_swapchain(uint32_t images, VkSwapchainKHR old = VK_NULL_HANDLE) {
    const VkSwapchainCreateInfoKHR info = create_info(images, old);
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &chain), VK_SUCCESS);
    // After a failed creation the handle is null and is not listed.
    if (chain) swapchains.push_back(chain);
    return chain;
  }
  void destroy_swapchain(VkSwapchainKHR chain) {
    vkDestroySwapchainKHR(device, chain, nullptr);
    // Taken off the list, or TearDown would destroy the swapchain a second time.
    std::erase(swapchains, chain);
  }

  // By default this blocks until an image is free, so a test that expects none has to give a
  // timeout.
  VkResult acquire(VkSwapchainKHR chain, uint32_t& index, uint64_t timeout = kForever,
                   VkSemaphore semaphore = VK_NULL_HANDLE) {
    return vkAcquireNextImageKHR(device, chain, timeout, semaphore, VK_NULL_HANDLE, &index);
  }
  // Returns the result of the whole present. With one swapchain and no pResults, that is where an
  // error of the swapchain shows.
  VkResult present(VkSwapchainKHR chain, uint32_t index, uint32_t queue = 0, VkSemaphore wait = VK_NULL_HANDLE) {
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = wait ? 1 : 0;
    info.pWaitSemaphores = &wait;
    info.swapchainCount = 1;
    info.pSwapchains = &chain;
    info.pImageIndices = &index;
    return vkQueuePresentKHR(queues[queue], &info);
  }

  // Part of the fixture, so the surface lasts as long as the swapchains made from it.
  VkIcdSurfaceHeadless headless{{VK_ICD_WSI_PLATFORM_HEADLESS}};
  std::vector<VkSwapchainKHR> swapchains;
};

TEST_F(Swapchains, AHeadlessSurfaceTakesAnySizeAndTheFirstInFirstOutModes) {
  VkSurfaceCapabilitiesKHR capabilities;
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface_of(headless), &capabilities),
            VK_SUCCESS);
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical_device, &properties);
  // In Vulkan this special extent means that the swapchain decides the size of the surface.
  EXPECT_EQ(capabilities.currentExtent.width, UINT32_MAX);
  EXPECT_EQ(capabilities.currentExtent.height, UINT32_MAX);
  EXPECT_EQ(capabilities.minImageExtent.width, 1u);
  EXPECT_EQ(capabilities.maxImageExtent.width, properties.limits.maxImageDimension2D);
  EXPECT_EQ(capabilities.minImageCount, 1u);
  EXPECT_EQ(capabilities.supportedUsageFlags, kPresentableUsage);

  VkPresentModeKHR modes[2] = {};
  // Room for one mode although there are more: the call fills that one and says that the list is
  // cut short.
  uint32_t count = 1;
  EXPECT_EQ(vkGetPhysicalDeviceSurfacePresentModesKHR(physical_device, surface_of(headless), &count, modes),
            VK_INCOMPLETE);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(modes[0], VK_PRESENT_MODE_FIFO_KHR);

  // Starting from zero with no array asks for the number of formats alone; the second call then
  // fills an array of that size.
  count = 0;
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface_of(headless), &count, nullptr), VK_SUCCESS);
  std::vector<VkSurfaceFormatKHR> formats(count);
  ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface_of(headless), &count, formats.data()),
            VK_SUCCESS);
  EXPECT_TRUE(std::ranges::any_of(formats, [](const VkSurfaceFormatKHR& format) {
    return format.format == VK_FORMAT_R8G8B8A8_UNORM && format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  }));
  // The list is in the order of the formats' values.
  EXPECT_TRUE(std::ranges::is_sorted(formats, {}, &VkSurfaceFormatKHR::format));

  VkBool32 supported = VK_FALSE;
  // The queue family index is far out of range, and the headless surface still reports support:
  // the answer does not depend on the family.
  EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(physical_device, 99, surface_of(headless), &supported), VK_SUCCESS);
  EXPECT_EQ(supported, VK_TRUE);

  VkRect2D rectangle{};
  count = 4;
  EXPECT_EQ(vkGetPhysicalDevicePresentRectanglesKHR(physical_device, surface_of(headless), &count, &rectangle),
            VK_SUCCESS);
  // The count is written back as one, for the single rectangle without bounds that the surface
  // has.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rectangle.extent.width, UINT32_MAX);
}

// The record says XCB, which has no handler here. Queries then report a lost surface, while
// creation reports a lack of host memory.
TEST_F(Swapchains, ASurfaceOfAnotherPlatformHasNoQueriesAndNoSwapchain) {
  VkIcdSurfaceBase other{VK_ICD_WSI_PLATFORM_XCB};
  VkSurfaceCapabilitiesKHR capabilities;
  EXPECT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_device, surface_of(other), &capabilities),
            VK_ERROR_SURFACE_LOST_KHR);
  VkSwapchainCreateInfoKHR info = create_info(2);
  info.surface = surface_of(other);
  VkSwapchainKHR chain = VK_NULL_HANDLE;
  EXPECT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &chain), VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST_F(Swapchains, OnlyTheFirstInFirstOutModesMakeASwapchainOfExactlyTheImagesAskedFor) {
  for (VkPresentModeKHR mode : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
    VkSwapchainCreateInfoKHR info = create_info(3);
    info.presentMode = mode;
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &chain), VK_ERROR_INITIALIZATION_FAILED);
  }
  VkSwapchainCreateInfoKHR info = create_info(3);
  info.presentMode = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
  VkSwapchainKHR chain = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateSwapchainKHR(device, &info, nullptr, &chain), VK_SUCCESS);
  // Created without make_swapchain because of its mode, so it is listed by hand for TearDown.
  swapchains.push_back(chain);

  uint32_t count = 0;
  ASSERT_EQ(vkGetSwapchainImagesKHR(device, chain, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 3u);
  // Null at the start, so that an entry the call does not write can be told from one it does.
  VkImage images[3] = {};
  // Two places for three images: the first two are written, the third stays null and the result is
  // VK_INCOMPLETE.
  count = 2;
  EXPECT_EQ(vkGetSwapchainImagesKHR(device, chain, &count, images), VK_INCOMPLETE);
  EXPECT_EQ(count, 2u);
  EXPECT_NE(images[1], VK_NULL_HANDLE);
  EXPECT_EQ(images[2], VK_NULL_HANDLE);
  // An array with room for nothing is not the same as no array: the call reports an incomplete
  // list rather than the count, and must not touch the entry.
  count = 0;
  EXPECT_EQ(vkGetSwapchainImagesKHR(device, chain, &count, images + 2), VK_INCOMPLETE);
  EXPECT_EQ(images[2], VK_NULL_HANDLE);
}

TEST_F(Swapchains, AcquiresTakeTheLowestFreeIndexAndWaitOnlyAsLongAsTheyAreTold) {
  VkSwapchainKHR chain = make_swapchain(3);
  uint32_t index = 99;
  for (uint32_t expected : {0u, 1u, 2u}) {
    // A timeout of zero still succeeds while an image is free.
    ASSERT_EQ(acquire(chain, index, 0), VK_SUCCESS);
    EXPECT_EQ(index, expected);
  }
  // With all three images out, a timeout of zero gives VK_NOT_READY at once, whereas one
  // millisecond is waited for and gives VK_TIMEOUT.
  EXPECT_EQ(acquire(chain, index, 0), VK_NOT_READY);
  EXPECT_EQ(acquire(chain, index, 1'000'000), VK_TIMEOUT);
  // Images 0 and 2 stay acquired, so the acquire that follows can get only image 1, once it has
  // been shown.
  ASSERT_EQ(present(chain, 1), VK_SUCCESS);
  ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
  EXPECT_EQ(index, 1u);
}

// Every image is out when the swapchain goes: there is nothing to wait for.
TEST_F(Swapchains, DestroyingASwapchainWhoseImagesAreAllAcquiredReturns) {
  VkSwapchainKHR chain = make_swapchain(2);
  uint32_t index;
  ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
  ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
  destroy_swapchain(chain);
}

TEST_F(Swapchains, AThousandFramesPresentThroughThreeImages) {
  VkSwapchainKHR chain = make_swapchain(3);
  std::vector<bool> held(3);
  // One binary semaphore does for all frames, because each present waits for it and so leaves it
  // unsignalled for the next acquire.
  VkSemaphore acquired = make_semaphore(false);
  for (int frame = 0; frame < 1000; ++frame) {
    uint32_t index = 99;
    ASSERT_EQ(acquire(chain, index, kForever, acquired), VK_SUCCESS);
    ASSERT_LT(index, 3u);
    ASSERT_FALSE(held[index]) << "frame " << frame;
    held[index] = true;
    // Presents alternate between the two queues, so the swapchain has to keep its order across
    // them.
    ASSERT_EQ(present(chain, index, frame % 2, acquired), VK_SUCCESS);
    held[index] = false;
  }
  destroy_swapchain(chain);
}

// Images are shown in the order of presentation, whatever order their work ends in: 2 is presented first, behind
// work that is held, then 1 and 0 behind none. 1 and 0 stay queued behind 2 until its work ends.
TEST_F(Swapchains, ImagesComeBackInTheOrderOfPresentationWhateverOrderTheirWorkEnds) {
  VkSwapchainKHR chain = make_swapchain(3);
  uint32_t index = 99;
  for (uint32_t expected : {0u, 1u, 2u}) {
    ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
    ASSERT_EQ(index, expected);
  }
  // Held before the job is queued, so that the job cannot end before the presents are in.
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkSemaphore rendered = make_semaphore(false);
  // The signal follows the held job on queue 0, and the present of image 2 on queue 1 waits for
  // it.
  ASSERT_EQ(signal(0, rendered), VK_SUCCESS);
  ASSERT_EQ(present(chain, 2, 1, rendered), VK_SUCCESS);
  ASSERT_EQ(present(chain, 1, 1), VK_SUCCESS);
  ASSERT_EQ(present(chain, 0, 1), VK_SUCCESS);
  // For a tenth of a second no image may come back, not even 1 or 0, whose presents had nothing to
  // wait for.
  EXPECT_EQ(acquire(chain, index, 100'000'000), VK_TIMEOUT);
  sim::control::release_jobs();
  std::vector<uint32_t> back(3);
  for (uint32_t& image : back) ASSERT_EQ(acquire(chain, image), VK_SUCCESS);
  // An acquire takes the lowest index that is free at that moment, and more than one image may
  // have been freed by then. The order of the indices is therefore not fixed, and the test checks
  // that each image comes back once.
  std::ranges::sort(back);
  EXPECT_EQ(back, (std::vector<uint32_t>{0, 1, 2}));
}

// The work that a present waits for may be of any kind, on another queue: the image comes back only once it is done.
TEST_F(Swapchains, APresentWaitsForWorkOfEveryKind) {
  // With a single image, the next acquire can succeed only when this very image has been shown.
  VkSwapchainKHR chain = make_swapchain(1);
  uint32_t index;
  ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
  sim::control::hold_jobs();
  add_work(0, free_word());
  VkSemaphore rendered = make_semaphore(false);
  ASSERT_EQ(signal(0, rendered), VK_SUCCESS);
  ASSERT_EQ(present(chain, index, 1, rendered), VK_SUCCESS);
  ASSERT_EQ(acquire(chain, index, 100'000'000), VK_TIMEOUT);
  sim::control::release_jobs();
  EXPECT_EQ(acquire(chain, index), VK_SUCCESS);
}

// An acquire's semaphore is as if imported for the moment: a batch that is deferred behind a timeline value keeps the
// signal that it found, and a later acquire's signal of the same semaphore does not stand in for it.
TEST_F(Swapchains, ADeferredWaitKeepsTheSignalOfTheAcquireBeforeIt) {
  // Two images let the second acquire succeed without any present in between.
  VkSwapchainKHR chain = make_swapchain(2);
  VkSemaphore acquired = make_semaphore(false), timeline = make_semaphore(true);
  uint32_t index;
  ASSERT_EQ(acquire(chain, index, kForever, acquired), VK_SUCCESS);
  const VkSemaphore waits[] = {acquired, timeline};
  const VkPipelineStageFlags stages[] = {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  // The entry of the binary semaphore is ignored; the batch waits for the timeline to reach 1,
  // which the host signals further down.
  const uint64_t values[] = {0, 1};
  VkTimelineSemaphoreSubmitInfo timeline_values{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline_values.waitSemaphoreValueCount = 2;
  timeline_values.pWaitSemaphoreValues = values;
  VkSubmitInfo deferred{VK_STRUCTURE_TYPE_SUBMIT_INFO, &timeline_values};
  deferred.waitSemaphoreCount = 2;
  deferred.pWaitSemaphores = waits;
  deferred.pWaitDstStageMask = stages;
  VkFence done = make_fence();
  ASSERT_EQ(vkQueueSubmit(queues[1], 1, &deferred, done), VK_SUCCESS);

  // The next acquire's signal follows work that does not end while the test looks.
  sim::control::hold_jobs();
  add_work(0, free_word());
  ASSERT_EQ(acquire(chain, index, kForever, acquired), VK_SUCCESS);
  const VkSemaphoreSignalInfo signal_info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, timeline, 1};
  ASSERT_EQ(vkSignalSemaphore(device, &signal_info), VK_SUCCESS);
  // The jobs are still held here. If the batch had taken the later signal it would wait for them,
  // and the limit of two seconds turns that into a failure instead of a hang.
  EXPECT_EQ(vkWaitForFences(device, 1, &done, VK_TRUE, 2'000'000'000), VK_SUCCESS);
  sim::control::release_jobs();
}

// An acquire whose signal the queue refuses for want of memory hands the image out later, once memory is there.
TEST_F(Swapchains, AnAcquireThatTheQueueRefusesGivesTheImageBack) {
  // One image, so an image lost in the refused acquire would leave nothing for the second one.
  VkSwapchainKHR chain = make_swapchain(1);
  // Behind a batch that waits for the host, the acquire's signal is deferred, and its copy is the first allocation.
  VkSemaphore timeline = make_semaphore(true), acquired = make_semaphore(false);
  const uint64_t value = 1;
  VkTimelineSemaphoreSubmitInfo values{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  values.waitSemaphoreValueCount = 1;
  values.pWaitSemaphoreValues = &value;
  const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo waiting{VK_STRUCTURE_TYPE_SUBMIT_INFO, &values};
  waiting.waitSemaphoreCount = 1;
  waiting.pWaitSemaphores = &timeline;
  waiting.pWaitDstStageMask = &stages;
  ASSERT_EQ(vkQueueSubmit(queues[0], 1, &waiting, VK_NULL_HANDLE), VK_SUCCESS);

  // Fails the first allocation asked of it.
  test::FailingAllocator refusing(1);
  const VkAllocationCallbacks& failing = *refusing.callbacks();
  allocation_callbacks& device_memory = record().backend.device_callbacks;
  // The device's own callbacks are put aside while the failing ones stand in for them.
  const allocation_callbacks kept = std::exchange(
      device_memory, {failing.pfnAllocation, failing.pfnFree, failing.pUserData, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT});
  uint32_t index = 99;
  const VkResult refused = acquire(chain, index, 0, acquired);
  // Restored before anything is checked, so that neither the second acquire nor the clean-up uses
  // the failing allocator.
  device_memory = kept;
  EXPECT_EQ(refused, VK_ERROR_OUT_OF_HOST_MEMORY);
  // The refused allocation was the only one tried: the acquire gave up there.
  EXPECT_EQ(refusing.allocations(), 1);
  EXPECT_EQ(acquire(chain, index, 0, acquired), VK_SUCCESS);
  EXPECT_EQ(index, 0u);

  // Lets the waiting batch go, and with it the acquire's signal behind it. Without this the
  // present's work and the idle wait in TearDown would have nothing to end them.
  const VkSemaphoreSignalInfo release{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, timeline, value};
  ASSERT_EQ(vkSignalSemaphore(device, &release), VK_SUCCESS);
  EXPECT_EQ(present(chain, index, 0, acquired), VK_SUCCESS);
}

TEST_F(Swapchains, AReplacedSwapchainIsOutOfDateOnceItsReplacementHasPresented) {
  VkSwapchainKHR old = make_swapchain(2);
  uint32_t kept, index;
  // One image of the old swapchain is kept out and the other stays free, as the two meet different
  // fates when it is replaced.
  ASSERT_EQ(acquire(old, kept), VK_SUCCESS);
  VkSwapchainKHR replacement = make_swapchain(2, old);
  // The old swapchain's free image went with the replacement.
  EXPECT_EQ(acquire(old, index, 0), VK_ERROR_OUT_OF_DATE_KHR);
  ASSERT_EQ(acquire(replacement, index), VK_SUCCESS);
  ASSERT_EQ(present(replacement, index), VK_SUCCESS);

  VkSwapchainKHR both[] = {old, replacement};
  ASSERT_EQ(acquire(replacement, index), VK_SUCCESS);
  const uint32_t indices[] = {kept, index};
  VkResult results[2] = {};
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.swapchainCount = 2;
  info.pSwapchains = both;
  info.pImageIndices = indices;
  info.pResults = results;
  // One call presents to both swapchains. The old one's failure becomes the result of the call,
  // yet it does not stop the replacement's image from being presented, as the separate results
  // show.
  EXPECT_EQ(vkQueuePresentKHR(queues[0], &info), VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_EQ(results[0], VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_EQ(results[1], VK_SUCCESS);
  destroy_swapchain(old);
  destroy_swapchain(replacement);
}

// Looks at the moment when the replacement has nothing left in its queue: the old swapchain must
// remember that it was replaced, and not infer it from images that are waiting to be shown.
TEST_F(Swapchains, AReplacedSwapchainStaysOutOfDateOnceTheReplacementsImagesHaveBeenShownAndComeBack) {
  VkSwapchainKHR old = make_swapchain(2);
  uint32_t kept, first, second;
  ASSERT_EQ(acquire(old, kept), VK_SUCCESS);
  VkSwapchainKHR replacement = make_swapchain(2, old);
  ASSERT_EQ(acquire(replacement, first), VK_SUCCESS);
  ASSERT_EQ(present(replacement, first), VK_SUCCESS);
  ASSERT_EQ(acquire(replacement, second), VK_SUCCESS);
  // Waits until the presented image has been shown and is free again: no image of the replacement is queued now.
  ASSERT_EQ(acquire(replacement, first), VK_SUCCESS);
  EXPECT_EQ(present(old, kept), VK_ERROR_OUT_OF_DATE_KHR);
  destroy_swapchain(old);
  destroy_swapchain(replacement);
}

// The first present of a replacement, whose fence reports its queue lost once held work faults: the image is never
// shown, and yet the old swapchain, which waits for that present to take its images back, can be destroyed.
TEST_F(Swapchains, AReplacementWhoseFirstPresentFailsLetsTheOldSwapchainGo) {
  VkSwapchainKHR old = make_swapchain(2);
  uint32_t index;
  ASSERT_EQ(acquire(old, index), VK_SUCCESS);
  ASSERT_EQ(present(old, index), VK_SUCCESS);
  VkSwapchainKHR replacement = make_swapchain(2, old);
  ASSERT_EQ(acquire(replacement, index), VK_SUCCESS);
  uint64_t on_the_stack = 0;  // The GPU cannot reach it: the job faults.
  // Holding the job lets the present be accepted; the fault comes after the release, when the
  // present's fence is already pending.
  sim::control::hold_jobs();
  add_work(0, reinterpret_cast<uint64_t>(&on_the_stack));
  ASSERT_EQ(present(replacement, index), VK_SUCCESS);
  sim::control::release_jobs();
  // The old swapchain goes first, while the replacement still exists, so its destruction has to
  // cope with a present that failed.
  destroy_swapchain(old);
  destroy_swapchain(replacement);
  // Confirms that the fault did happen and that the test did not pass on a present that worked.
  EXPECT_EQ(vkQueueWaitIdle(queues[0]), VK_ERROR_DEVICE_LOST);
}

TEST_F(Swapchains, AnImageMadeForASwapchainSharesTheMemoryOfTheImageThatItIsBoundTo) {
  VkSwapchainKHR chain = make_swapchain(2);
  // Chained to the image's description, this ties the new image to the swapchain whose memory it
  // will use.
  VkImageSwapchainCreateInfoKHR for_swapchain{VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR, nullptr, chain};
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &for_swapchain};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_B8G8R8A8_UNORM;
  info.extent = {64, 32, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  VkImage alias = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateImage(device, &info, nullptr, &alias), VK_SUCCESS);
  // Storage usage was not asked for above. The image gets it all the same, as the swapchain's own
  // images do when the setting is left alone.
  EXPECT_EQ(from_handle<image>(alias)->usage & VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_USAGE_STORAGE_BIT);

  // The final 1 is the index of the swapchain image to bind to. No memory object is named, since
  // the memory is the swapchain's.
  VkBindImageMemorySwapchainInfoKHR binding{VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR, nullptr, chain, 1};
  const VkBindImageMemoryInfo bind{VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_INFO, &binding, alias};
  ASSERT_EQ(vkBindImageMemory2(device, 1, &bind), VK_SUCCESS);
  VkImage images[2];
  uint32_t count = 2;
  ASSERT_EQ(vkGetSwapchainImagesKHR(device, chain, &count, images), VK_SUCCESS);
  // Equal plane offsets mean that both images start at the same place in memory.
  EXPECT_EQ(from_handle<image>(alias)->records[0].planes[0].offset,
            from_handle<image>(images[1])->records[0].planes[0].offset);
  vkDestroyImage(device, alias, nullptr);
}

TEST_F(Swapchains, EveryFailedAllocationOfTheApplicationsCallbacksFailsCreationAndLeaksNothing) {
  const VkSwapchainCreateInfoKHR info = create_info(3);
  // The failing allocation moves on by one each round until creation no longer reaches it. If
  // creation made five allocations, rounds 1 to 5 would fail and round 6 would succeed, having
  // counted 5, which is less than 6.
  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator allocator(fail_at);
    VkSwapchainKHR chain = VK_NULL_HANDLE;
    const VkResult result = vkCreateSwapchainKHR(device, &info, allocator.callbacks(), &chain);
    // Destroyed through the same callbacks and before the count of live blocks is checked, so the
    // check covers both failed and complete creations.
    if (result == VK_SUCCESS) vkDestroySwapchainKHR(device, chain, allocator.callbacks());
    EXPECT_EQ(allocator.live(), 0u) << fail_at;
    if (result == VK_SUCCESS) {
      EXPECT_LT(allocator.allocations(), fail_at);
      break;
    }
    ASSERT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY) << fail_at;
  }
}

// A present of many semaphores needs memory for their stage masks; when it runs out, the present says so, as does the
// swapchain's own result.
TEST_F(Swapchains, AFailedPresentOfOneSwapchainIsThePresentsResultToo) {
  const VkSwapchainCreateInfoKHR info = create_info(2);
  // A first run that does not fail, made to learn how many allocations creation takes.
  test::FailingAllocator counting;
  VkSwapchainKHR chain = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateSwapchainKHR(device, &info, counting.callbacks(), &chain), VK_SUCCESS);
  vkDestroySwapchainKHR(device, chain, counting.callbacks());
  // The first allocation after creation fails.
  test::FailingAllocator allocator(counting.allocations() + 1);
  ASSERT_EQ(vkCreateSwapchainKHR(device, &info, allocator.callbacks(), &chain), VK_SUCCESS);
  uint32_t index;
  ASSERT_EQ(acquire(chain, index), VK_SUCCESS);
  // One semaphore more than the entries kept on the stack, so the stage masks need an allocation,
  // which is the one set to fail.
  std::vector<VkSemaphore> waits(kStackEntries + 1);
  for (VkSemaphore& wait : waits) wait = make_semaphore(false);
  // Starts as success, so the error found later must have been written by the present.
  VkResult result = VK_SUCCESS;
  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = uint32_t(waits.size());
  present.pWaitSemaphores = waits.data();
  present.swapchainCount = 1;
  present.pSwapchains = &chain;
  present.pImageIndices = &index;
  present.pResults = &result;
  EXPECT_EQ(vkQueuePresentKHR(queues[0], &present), VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
  // This swapchain is not on the fixture's list: it has to go through its own callbacks while the
  // allocator still exists.
  vkDestroySwapchainKHR(device, chain, allocator.callbacks());
  EXPECT_EQ(allocator.live(), 0u);
}

// Unset and "0" add storage usage to what was asked for, "2" takes it away, and "1" leaves the
// request as it is, which takes two rows to show.
TEST(HeadlessSwapchain, TheSettingAddsOrRemovesTheStorageUsage) {
  constexpr VkImageUsageFlags kPlain = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  constexpr VkImageUsageFlags kStorage = kPlain | VK_IMAGE_USAGE_STORAGE_BIT;
  const struct {
    const char* setting;
    VkImageUsageFlags asked, made;
  } rows[] = {
      {nullptr, kPlain, kStorage}, {"", kPlain, kStorage}, {"0", kPlain, kStorage},
      {"2", kStorage, kPlain},     {"1", kPlain, kPlain},  {"1", kStorage, kStorage},
  };
  for (const auto& row : rows) {
    cdbg_env_set("QUOR_VULKAN_QA_OFBC_SWAPCHAIN", row.setting);
    EXPECT_EQ(headless_image_usage(row.asked), row.made) << (row.setting ? row.setting : "unset");
  }
  // Unset again, so that swapchains made by later tests in the same process do not see the last
  // row's value.
  cdbg_env_set("QUOR_VULKAN_QA_OFBC_SWAPCHAIN", nullptr);
}

}  // namespace
}  // namespace quor::vulkan
