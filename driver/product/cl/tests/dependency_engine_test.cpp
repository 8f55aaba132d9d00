// The dependency engine's own counts, which the application cannot see.
#include "cl/event.h"
#include "cl/queue.h"
#include "cl/tests/cl_context.h"

namespace quor::test {
namespace {

// Gives each test an out-of-order queue, where commands wait for events and barriers rather than
// for their order. The fixture owns the events that its helpers return, so tests use them by
// reference and do not release them.
class DependencyEngine : public ClContextTest {
 protected:
  void SetUp() override {
    ClContextTest::SetUp();
    qcl_status status = QCL_FAILURE;
    queue_ = qcl_command_queue_create(*context_, *context_->devices[0], {.properties = kQueueOutOfOrder}, status);
    ASSERT_NE(queue_, nullptr);
  }
  void TearDown() override {
    // Finishing waits for all commands, so a test must settle each user event that holds one back,
    // or this would not return.
    EXPECT_EQ(qcl_command_queue_finish(*queue_), QCL_SUCCESS);
    for (cl_event event : events_) qcl_release(qcl_cast<qcl_event>(event));
    qcl_release(queue_);
    ClContextTest::TearDown();
  }
  qcl_event& user_event() {
    qcl_status status = QCL_FAILURE;
    qcl_event* event = qcl_user_event_create(*context_, status);
    events_.push_back(qcl_handle<cl_event>(event));
    return *event;
  }
  qcl_event& marker(std::vector<cl_event> waits, qcl_command_type type = qcl_command_type::Marker) {
    cl_event event = nullptr;
    // An empty wait list is passed as a null pointer with a count of zero.
    EXPECT_EQ(qcl_command_queue_enqueue_marker(*queue_, static_cast<uint32_t>(waits.size()),
                                               waits.empty() ? nullptr : waits.data(), &event, type),
              QCL_SUCCESS);
    events_.push_back(event);
    return *qcl_cast<qcl_event>(event);
  }

  qcl_command_queue* queue_ = nullptr;
  std::vector<cl_event> events_;
};

TEST_F(DependencyEngine, HoldsOnlyWhatWaitsOnTheHost) {
  qcl_event& complete = user_event();
  ASSERT_EQ(qcl_user_event_set_status(complete, CL_COMPLETE), QCL_SUCCESS);
  qcl_event& free = marker({qcl_handle<cl_event>(&complete)});
  // An event that has already completed adds nothing to the count.
  EXPECT_EQ(free.pending, 0u);
  EXPECT_EQ(queue_->held_count, 0u);

  qcl_event& gate = user_event();
  qcl_event& first = marker({qcl_handle<cl_event>(&gate)});
  qcl_event& second = marker({qcl_handle<cl_event>(&first), qcl_handle<cl_event>(&gate)});
  EXPECT_EQ(first.pending, 1u);
  // `first` is itself held by the gate, so both events of the list are still open.
  EXPECT_EQ(second.pending, 2u);
  qcl_event& all = marker({}, qcl_command_type::Barrier);
  EXPECT_TRUE(all.wait_all);
  // Without a wait list the barrier waits for the commands still held, `first` and `second`.
  EXPECT_EQ(all.pending, 2u);
  EXPECT_EQ(queue_->held_count, 3u);
  // After the barrier, a command waits for it even without a wait list.
  qcl_event& after = marker({qcl_handle<cl_event>(&complete)});
  // The one is the barrier, as the listed event is complete.
  EXPECT_EQ(after.pending, 1u);

  // One status change releases the whole chain: the markers, then the barrier, then the command
  // behind it.
  ASSERT_EQ(qcl_user_event_set_status(gate, CL_COMPLETE), QCL_SUCCESS);
  EXPECT_EQ(queue_->held_count, 0u);
  EXPECT_EQ(after.pending, 0u);
  EXPECT_EQ(queue_->last_barrier, nullptr);
  EXPECT_TRUE(queue_->markers.empty());
}

TEST_F(DependencyEngine, AFailedCommandIsNoLongerHeld) {
  qcl_event& gate = user_event();
  qcl_event& doomed = marker({qcl_handle<cl_event>(&gate)});
  ASSERT_EQ(queue_->held_count, 1u);
  // A negative status marks the event as failed, and the failure passes on to the marker that
  // waits for it.
  ASSERT_EQ(qcl_user_event_set_status(gate, -1), QCL_SUCCESS);
  EXPECT_TRUE(doomed.failed);
  EXPECT_EQ(queue_->held_count, 0u);
  qcl_event& later = marker({});
  // The failed marker is over, so a new one has nothing to wait for.
  EXPECT_EQ(later.pending, 0u);
}

}  // namespace
}  // namespace quor::test
