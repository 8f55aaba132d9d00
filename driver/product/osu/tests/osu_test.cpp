#include <gtest/gtest.h>

#include "osu/sync.h"

namespace quor {
namespace {

void set_thread_data(int& data) { osup_thread_data_set(&data); }
void set_object(SyncObject& object) { object.set(); }

TEST(OsLayer, AThreadsDataReachesTheExitCallback) {
  osup_init_unload_hooks();
  osup_thread_callback_set([](void* data) { ++*static_cast<int*>(data); });
  int exits = 0;
  Thread thread;
  ASSERT_TRUE(thread.start<set_thread_data>(exits));
  thread.join();
  osup_thread_callback_unset();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(osup_thread_data_get(), nullptr);
}

TEST(OsLayer, WaitsEndWhenSignalledOrWhenTheTimeIsUp) {
  SyncObject object;
  EXPECT_FALSE(object.wait_for(1000));
  Thread thread;
  ASSERT_TRUE(thread.start<set_object>(object));
  EXPECT_TRUE(object.wait_for(UINT64_MAX));
  thread.join();
  object.clear();
  EXPECT_FALSE(object.is_set());

  Semaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait_for(0));
  EXPECT_FALSE(semaphore.wait_for(1000));
}

}  // namespace
}  // namespace quor
