/*
 * Exercises the OS layer with real threads and forked children. Small functions taking a reference
 * serve as bodies for Thread::start, which passes its argument by address, so each test joins the
 * thread before that object goes away. The waits are tried with short timeouts that must expire
 * and with the longest one, which must end by a signal. The fork test counts the children that
 * exit normally, so a hang shows as a failure and does not block the run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>
#include <vector>

#include "osu/sync.h"

namespace quor {
namespace {

void set_thread_data(int& data) { osup_thread_data_set(&data); }
void set_object(SyncObject& object) { object.set(); }
void set_flag(OnceFlag& flag) { flag.set(); }

TEST(OsLayer, AThreadsDataReachesTheExitCallback) {
  // Creates the key that thread data is stored under, so it must come before any thread sets data.
  osup_init_unload_hooks();
  osup_thread_callback_set([](void* data) { ++*static_cast<int*>(data); });
  int exits = 0;
  Thread thread;
  ASSERT_TRUE(thread.start<set_thread_data>(exits));
  // Key destructors run before a thread is joined, so `exits` can be read without a lock
  // afterwards.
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
  // The largest timeout also checks that computing the deadline does not overflow into the past.
  EXPECT_TRUE(object.wait_for(UINT64_MAX));
  thread.join();
  object.clear();
  EXPECT_FALSE(object.is_set());

  Semaphore semaphore(1);
  // A unit that is ready is taken even with no time to wait.
  EXPECT_TRUE(semaphore.wait_for(0));
  EXPECT_FALSE(semaphore.wait_for(1000));

  // Threads that sleep on a flag before it is set all wake; one that comes after returns at once.
  OnceFlag flag;
  // The timed-out wait leaves the word marked for sleepers, so the later set makes its wake call
  // even if nobody sleeps by then.
  EXPECT_FALSE(flag.wait_for(1000));
  std::vector<std::thread> sleepers;
  std::atomic<int> woken = 0;
  for (int sleeper = 0; sleeper < 3; ++sleeper) {
    sleepers.emplace_back([&] {
      flag.wait();
      ++woken;
    });
  }
  Thread setter;
  ASSERT_TRUE(setter.start<set_flag>(flag));
  EXPECT_TRUE(flag.wait_for(UINT64_MAX));
  for (std::thread& sleeper : sleepers) sleeper.join();
  setter.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(flag.is_set());
  flag.wait();
}

// A parent's other threads register and deregister callbacks as it forks. The child registers one of its own, and is
// stopped by its alarm if it hangs.
TEST(OsLayer, AForkedChildRegistersUnloadCallbacks) {
  constexpr int kChildren = 20;
  constexpr unsigned kPatienceSeconds = 5;
  osup_callback callback = [](void*) {};
  std::atomic<bool> running = true;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 2; ++thread) {
    threads.emplace_back([&] {
      while (running) {
        osup_register_unload_callback(callback, &running);
        osup_deregister_unload_callback(callback, &running);
      }
    });
  }
  int clean = 0;
  for (int child = 0; child < kChildren; ++child) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(kPatienceSeconds);
      // Leaves by _exit, so that the child runs none of the exit handlers inherited from the
      // parent.
      _exit(osup_register_unload_callback(callback, nullptr) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    // A child killed by its alarm has not exited normally, so it is not counted.
    clean += WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SUCCESS;
  }
  running = false;
  for (std::thread& thread : threads) thread.join();
  osup_deregister_unload_callback(callback, nullptr);
  EXPECT_EQ(clean, kChildren);
}

}  // namespace
}  // namespace quor
