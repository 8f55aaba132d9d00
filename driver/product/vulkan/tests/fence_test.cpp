/*
 * Checks the fence object's reference count and the waits on its payload. The object tests count
 * live allocations. The payload tests signal from a second thread, let a wait time out, and
 * interrupt waiting threads with signals. Both forms of wait run through most of them, since they
 * end on different conditions.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

TEST(Fences, LiveUntilTheirLastHolderLetsGo) {
  // Creation leaves one reference, the retain makes two, and the object survives the first release
  // because one is still held. The count must reach zero before the memory goes back.
  test::FailingAllocator allocator;
  const allocation_callbacks callbacks =
      callbacks_or(allocator.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, system_callbacks(kInternalScope));
  VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  fence* object = nullptr;
  ASSERT_EQ(fence_create(callbacks, info, object), VK_SUCCESS);
  fence_retain(*object);   // As a wait or a submission does.
  fence_release(*object);  // As the application's destroy does.
  EXPECT_EQ(allocator.live(), 1u);
  fence_release(*object);
  EXPECT_EQ(allocator.live(), 0u);

  test::FailingAllocator failing(1);
  EXPECT_EQ(fence_create(callbacks_or(failing.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, callbacks), info, object),
            VK_ERROR_OUT_OF_HOST_MEMORY);
}

// Signals the payloads from another thread, before or while the waiter sleeps: either way the wait ends.
TEST(FencePayloads, WakeTheirWaitersWhenSignalledFromAnotherThread) {
  for (bool all : {true, false}) {
    fence_payload first, second;
    fence_payload* const both[] = {&first, &second};
    std::thread signaller([&] {
      fence_payload_signal(second);
      if (all) fence_payload_signal(first);
    });
    // 99 is no index into the two payloads, so the 1 checked below must have been written by the
    // wait.
    uint32_t index = 99;
    const Result result =
        all ? fence_payload_wait_all(both, kWaitForever) : fence_payload_wait_any(both, kWaitForever, index);
    // The thread captures the payloads by reference, so it has to end before they go out of scope.
    signaller.join();
    EXPECT_EQ(result, Result::Ok) << all;
    if (!all) {
      EXPECT_EQ(index, 1u);
    }
    // A wait takes itself off both lists, including that of a payload which was not signalled; an
    // entry left there would outlive this wait.
    EXPECT_TRUE(first.waiters.empty());
    EXPECT_TRUE(second.waiters.empty());
  }
}

TEST(FencePayloads, RunOutOfTimeWithoutASignal) {
  fence_payload payload;
  fence_payload* const one[] = {&payload};
  uint32_t index;
  EXPECT_EQ(fence_payload_wait_all(one, 1'000'000), kWaitTimedOut);
  EXPECT_EQ(fence_payload_wait_any(one, 0, index), kWaitTimedOut);
  EXPECT_EQ(fence_payload_poll(payload, 0), kWaitTimedOut);
  fence_payload_signal(payload);
  EXPECT_EQ(fence_payload_poll(payload, 1'000'000), Result::Ok);
}

// Signals that reach the waiting thread interrupt its poll, which goes on waiting.
TEST(FencePayloads, KeepWaitingThroughSignals) {
  // Static, because a handler must be a plain function pointer and so its lambda can capture
  // nothing.
  static std::atomic<uint32_t> delivered{0};
  struct sigaction action {};
  action.sa_handler = [](int) { delivered.fetch_add(1); };
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  for (bool all : {true, false}) {
    delivered = 0;
    fence_payload payload;
    fence_payload* const one[] = {&payload};
    // Without this flag, a wait that ended early would leave the loop below spinning for
    // deliveries that no longer come.
    std::atomic<bool> finished{false};
    Result result = Result::Failure;
    std::thread waiter([&] {
      uint32_t index;
      result = all ? fence_payload_wait_all(one, kWaitForever) : fence_payload_wait_any(one, kWaitForever, index);
      finished = true;
    });
    // Counts deliveries and not sends, since signals of one number merge while pending.
    constexpr uint32_t kSignals = 200;
    while (delivered < kSignals && !finished) pthread_kill(waiter.native_handle(), SIGUSR1);
    fence_payload_signal(payload);
    waiter.join();
    EXPECT_EQ(result, Result::Ok) << all;
  }
  // The handler is process-wide, so later tests get the earlier one back.
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace quor::vulkan
