/*
 * Checks the driver's host-side synchronization on one device: events set and reset by the host,
 * fence status and waits, and fences whose payload moves through sync file descriptors. The
 * fixture wraps the common fence calls in helpers, and every fence from make_fence goes into a
 * list that teardown destroys before the device. No test submits work to a queue, so a fence
 * becomes signalled only by its creation flag or by an imported descriptor. A pipe plays the sync
 * file, which lets a test choose the moment of signalling.
 */
#include <unistd.h>

#include "tests/vulkan/vulkan_test.h"

namespace quor::test {
namespace {

class SyncTest : public OneDeviceTest {
 protected:
  void TearDown() override {
    // Fences are children of the device, so they must go before the base class destroys it.
    for (VkFence fence : fences) QUOR_VK(vkDestroyFence)(device, fence, nullptr);
    OneDeviceTest::TearDown();
  }

  VkFence make_fence(bool signalled, const void* chain = nullptr) {
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, chain,
                           signalled ? VkFenceCreateFlags{VK_FENCE_CREATE_SIGNALED_BIT} : 0};
    VkFence fence = VK_NULL_HANDLE;
    EXPECT_EQ(QUOR_VK(vkCreateFence)(device, &info, nullptr, &fence), VK_SUCCESS);
    fences.push_back(fence);
    return fence;
  }
  VkResult status(VkFence fence) { return QUOR_VK(vkGetFenceStatus)(device, fence); }
  VkResult wait(std::vector<VkFence> list, bool all, uint64_t timeout) {
    return QUOR_VK(vkWaitForFences)(device, uint32_t(list.size()), list.data(), all, timeout);
  }
  VkResult import_fd(VkFence fence, int fd) {
    VkImportFenceFdInfoKHR info{VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR, nullptr, fence, 0,
                                VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT,  fd};
    return QUOR_VK(vkImportFenceFdKHR)(device, &info);
  }
  VkResult export_fd(VkFence fence, int& fd) {
    VkFenceGetFdInfoKHR info{VK_STRUCTURE_TYPE_FENCE_GET_FD_INFO_KHR, nullptr, fence,
                             VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT};
    return QUOR_VK(vkGetFenceFdKHR)(device, &info, &fd);
  }

  std::vector<VkFence> fences;
};

// A stand-in for a sync file: readable, that is signalled, once something is written to the pipe.
struct SyncFile {
  SyncFile() { EXPECT_EQ(pipe(ends), 0); }
  ~SyncFile() { close(ends[1]); }
  void signal() const { EXPECT_EQ(write(ends[1], "x", 1), 1); }
  // The import takes over this descriptor when it succeeds, which is why the destructor closes the
  // write end alone.
  int take_read_end() const { return ends[0]; }
  int ends[2] = {-1, -1};
};

TEST_F(SyncTest, EventsStartResetAndFollowTheHost) {
  VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(QUOR_VK(vkCreateEvent)(device, &info, nullptr, &event), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_RESET);
  EXPECT_EQ(QUOR_VK(vkSetEvent)(device, event), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_SET);
  EXPECT_EQ(QUOR_VK(vkResetEvent)(device, event), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkGetEventStatus)(device, event), VK_EVENT_RESET);
  QUOR_VK(vkDestroyEvent)(device, event, nullptr);
  QUOR_VK(vkDestroyEvent)(device, VK_NULL_HANDLE, nullptr);
}

TEST_F(SyncTest, FencesStaySignalledUntilReset) {
  VkFence fence = make_fence(true);
  EXPECT_EQ(status(fence), VK_SUCCESS);
  EXPECT_EQ(wait({fence}, true, 0), VK_SUCCESS);
  EXPECT_EQ(QUOR_VK(vkResetFences)(device, 1, &fence), VK_SUCCESS);
  EXPECT_EQ(status(fence), VK_NOT_READY);
  EXPECT_EQ(wait({fence}, true, 0), VK_TIMEOUT);
  // 1'000'000 nanoseconds are one millisecond: a wait that really runs out, where the zero above
  // merely polls.
  EXPECT_EQ(wait({fence}, false, 1'000'000), VK_TIMEOUT);
}

TEST_F(SyncTest, WaitsForAllOrAnyOfManyFences) {
  std::vector<VkFence> many;
  for (int index = 0; index < 33; ++index) many.push_back(make_fence(true));
  EXPECT_EQ(wait(many, true, 0), VK_SUCCESS);
  // The 34th fence is the only unsignalled one: the wait for all must run out, while the wait for
  // any returns at once even with no time limit.
  many.push_back(make_fence(false));
  EXPECT_EQ(wait(many, true, 1'000'000), VK_TIMEOUT);
  EXPECT_EQ(wait(many, false, UINT64_MAX), VK_SUCCESS);
  EXPECT_EQ(wait({many.back()}, false, 0), VK_TIMEOUT);
}

TEST_F(SyncTest, ImportsAndExportsSyncFiles) {
  VkFence fence = make_fence(false);
  EXPECT_EQ(import_fd(fence, -1), VK_SUCCESS);  // Already signalled.
  EXPECT_EQ(status(fence), VK_SUCCESS);
  // Any value but -1 would do here, so that the check below proves that the export wrote its
  // result.
  int fd = 99;
  EXPECT_EQ(export_fd(fence, fd), VK_SUCCESS);
  EXPECT_EQ(fd, -1);
  // Exporting as a sync file also resets the fence, so the second export finds no signalled or
  // pending payload to hand out.
  EXPECT_EQ(status(fence), VK_NOT_READY);
  EXPECT_EQ(export_fd(fence, fd), VK_NOT_READY);

  SyncFile file;
  ASSERT_EQ(import_fd(fence, file.take_read_end()), VK_SUCCESS);
  EXPECT_EQ(status(fence), VK_NOT_READY);
  file.signal();
  // The fence follows the pipe: one byte written makes the read end readable, which counts as
  // signalled.
  EXPECT_EQ(status(fence), VK_SUCCESS);
  EXPECT_EQ(wait({fence}, true, UINT64_MAX), VK_SUCCESS);
  EXPECT_EQ(export_fd(fence, fd), VK_SUCCESS);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(status(fence), VK_NOT_READY);
  close(fd);

  VkImportFenceFdInfoKHR opaque{VK_STRUCTURE_TYPE_IMPORT_FENCE_FD_INFO_KHR,  nullptr, fence, 0,
                                VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, -1};
  EXPECT_EQ(QUOR_VK(vkImportFenceFdKHR)(device, &opaque), VK_ERROR_INVALID_EXTERNAL_HANDLE);
  VkExportFenceCreateInfo export_info{VK_STRUCTURE_TYPE_EXPORT_FENCE_CREATE_INFO, nullptr,
                                      VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT};
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &export_info};
  VkFence refused = VK_NULL_HANDLE;
  // Opaque descriptors are refused at creation too. Nothing was made, so `refused` does not go
  // into `fences`.
  EXPECT_EQ(QUOR_VK(vkCreateFence)(device, &info, nullptr, &refused), VK_ERROR_OUT_OF_HOST_MEMORY);
}

}  // namespace
}  // namespace quor::test
