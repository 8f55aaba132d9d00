/*
 * Tests how a device context is made, shared and torn down, against a simulated kernel whose
 * version, GPU and failing requests each test sets through `control`. Most tests make a context,
 * provoke a refusal or failure, and then look at what the simulator still holds. The last two
 * fork, and the child reports its verdict through its exit status because its own test results
 * would be lost.
 */
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "base/base.h"
#include "cctx/memory_report.h"
#include "cctx/tests/test_context.h"
#include "cmar/queue.h"
#include "osu/osu.h"
#include "simulator/kernel/control.h"
#include "tests/background_threads.h"
#include "tests/forked_child.h"

namespace quor {
namespace {

namespace control = sim::control;
using testing::HasSubstr;

class DeviceContext : public testing::Test {
 protected:
  // The simulator's settings and the environment belong to the whole process, so they are put back
  // here, or one test's refusal would carry over to the next.
  ~DeviceContext() override {
    control::reset();
    unsetenv("QUOR_INSTANCE");
  }

  // Empty when a context can be made.
  static std::string refusal() {
    testing::internal::CaptureStderr();
    // The context is a temporary that is released at the end of this statement, so none of it is
    // left when the caller looks at the simulator's memory.
    bool created = bool(cctx_create_private());
    std::string messages = testing::internal::GetCapturedStderr();
    return created ? "" : messages;
  }
  static bool runs_a_command(cctx_context& context) {
    RefPtr<cmar_queue> queue = cmar_create_queue(context, {});
    // The finish is tried only after a successful enqueue, and both must succeed.
    return !failed(cmar_enqueue_commands(*queue, context.gl_executor, nullptr, nullptr, nullptr, nullptr, nullptr)) &&
           !failed(cmar_queue_finish(*queue));
  }
};

TEST_F(DeviceContext, OnlyACompatibleKernelAndGpuAreAccepted) {
  control::set_kernel_version(11, 20);
  EXPECT_THAT(refusal(), HasSubstr("is not of a compatible version"));
  control::set_kernel_version(11, 22);
  EXPECT_EQ(refusal(), "");
  setenv("QUOR_INSTANCE", "x1", true);
  EXPECT_THAT(refusal(), HasSubstr("Invalid value for environment variable QUOR_INSTANCE"));
  // A valid instance has to be back in place, so that the refusal checked next comes from the GPU
  // id and not from the variable.
  setenv("QUOR_INSTANCE", "0", true);
  control::set_gpu_id(0x6000, 0, 0);
  EXPECT_THAT(refusal(), HasSubstr("0x6000"));
}

// Puts a failing module after 0, 1, 2 and so on up to all of the runtime modules, so that
// unwinding is tried from each depth.
TEST_F(DeviceContext, AFailingModuleUnwindsWithNothingCharged) {
  static uint64_t charged;
  auto audit = [](cctx_context& context) {
    charged = 0;
    for (const auto& channel : context.channels) charged += cutils_memusage_total(channel);
  };
  for (size_t count = 0; count <= cctx_runtime_modules().size(); ++count) {
    // The audit stands first in the table, so that an unwinding in reverse order reaches its term
    // step last, when the other modules should have given everything back.
    std::vector<cctx_module_entry> table = {{"AUDIT", ClientApi::Any, {cctx_empty_init, audit}}};
    std::ranges::copy(cctx_runtime_modules().first(count), std::back_inserter(table));
    table.push_back({"FAILING", ClientApi::Any, {[](cctx_context&) { return false; }, nullptr}});
    // Starts at a value the check rejects: 0 afterwards proves both that the audit ran and that it
    // found nothing charged.
    charged = 1;
    EXPECT_FALSE(cctx_create(ClientApi::Gles, table));
    EXPECT_EQ(charged, 0u) << count;
  }
}

TEST_F(DeviceContext, NoFailingKernelRequestLeavesMemoryBehind) {
  // Fails the first request, then the second, and so on. If making a context takes 5 requests, the
  // 6th failure is still pending after the attempt, which ends the loop.
  for (unsigned request = 1; !control::request_failure_is_pending(); ++request) {
    control::fail_request(request, ENOMEM);
    refusal();
    EXPECT_EQ(control::statistics().committed_bytes, 0u) << request;
  }
}

// The report thread sends its request while a countdown runs, and the countdown is left for the caller's own request.
TEST_F(DeviceContext, TheCountdownPassesOverTheRequestsOfUncountedThreads) {
  RefPtr<cctx_context> context = cctx_create_private();
  ASSERT_TRUE(context);
  // Requests from background threads are not counted, so the 1 means the first request of any
  // other thread, here the one made directly by the test below.
  control::fail_request(1, EIO, test::kBackgroundThreads);
  cctx_memreport_request(*context);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The report comes from another thread, so the test polls for it. Reaching the deadline only
  // ends the wait; the expectation after the loop then fails on the empty profile.
  while (control::memory_profile().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THAT(control::memory_profile(), HasSubstr("Total allocated memory"));
  EXPECT_TRUE(control::request_failure_is_pending());
  EXPECT_TRUE(failed(base_mem_profile_add(*context, "the caller's report")));
  EXPECT_FALSE(control::request_failure_is_pending());
}

// The kernel keeps a memory-usage report only as long as the device file that handed it over, and closing another
// leaves it alone.
TEST_F(DeviceContext, AMemoryReportGoesWithItsDeviceFile) {
  base_context reporting, other;
  ASSERT_TRUE(base_context_init(reporting, {}) && base_context_init(other, {}));
  // The order of the two reports matters: the later one is the one kept, and it must belong to the
  // file that is closed last.
  ASSERT_FALSE(failed(base_mem_profile_add(other, "older report")));
  ASSERT_FALSE(failed(base_mem_profile_add(reporting, "latest report")));
  base_context_term(other);
  EXPECT_EQ(control::memory_profile(), "latest report");
  base_context_term(reporting);
  EXPECT_EQ(control::memory_profile(), "");
}

TEST_F(DeviceContext, AForkedChildOpensItsOwn) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  if (!test::kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  // Held across the fork, so that the child inherits an open shared context and has to be given a
  // different one.
  RefPtr<cctx_context> parent = cctx_open_shared();
  ASSERT_TRUE(runs_a_command(*parent));
  pid_t child = fork();
  if (child == 0) {
    RefPtr<cctx_context> own = cctx_open_shared();
    // _exit leaves without running the destructors and test reporting inherited from the parent.
    _exit(own && own != parent && runs_a_command(*own) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  // The child's use of its own context and its exit must not have disturbed the parent's.
  EXPECT_TRUE(runs_a_command(*parent));
}

// What is set up on the shared context registers its unload callback after the context's, as EGL does, and still finds
// the context running when it is unloaded. So it does in a child, which opens a shared context of its own afresh. A
// child that hangs is stopped by its alarm.
TEST_F(DeviceContext, AForkedChildIsUnloadedInItsParentsOrder) {
  if (!test::kChildrenCanStartThreads) GTEST_SKIP() << "the thread checker stops a forked child";
  if (!test::kChildrenCanAllocateAmidOtherThreads)
    GTEST_SKIP() << "the address checker's allocator may stay locked in the child";
  constexpr unsigned kPatienceSeconds = 5;
  static cctx_context* context_in_use;
  static bool ran_at_unload;
  // A callback is a plain function pointer, so the lambda can capture nothing and reaches its
  // context and result through statics.
  osup_callback run_a_command = [](void*) { ran_at_unload = runs_a_command(*context_in_use); };
  RefPtr<cctx_context> parent = cctx_open_shared();
  ASSERT_EQ(osup_register_unload_callback(run_a_command, nullptr), 0);
  pid_t child = fork();
  if (child == 0) {
    alarm(kPatienceSeconds);
    RefPtr<cctx_context> own = cctx_open_shared();
    context_in_use = own.get();
    osup_run_unload_hooks();
    // The flag also stays false when the callback is never called, so that case fails too.
    _exit(ran_at_unload ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  // In the parent `context_in_use` is still null, so the callback must be gone before the parent's
  // own unload hooks run.
  osup_deregister_unload_callback(run_a_command, nullptr);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quor
