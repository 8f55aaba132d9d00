/*
 * Drives OpenCL events through the public API and checks how they order, hold back and fail
 * commands. Most tests make a user event as a gate, enqueue buffer writes that wait for it, look
 * at the status while the gate is shut, then set it and look at the status or the buffer again.
 * The fixture's helpers create queues, events and buffers and record the handles in three vectors,
 * which TearDown releases. Since TearDown first finishes the queues, a test has to settle the user
 * events that its commands wait for before it ends.
 */
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

class Event : public ContextTest {
 protected:
  cl_command_queue queue(cl_command_queue_properties properties = 0) {
    // Starts as a failure code, so that a call that succeeds without writing its error cannot pass
    // the check below.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_command_queue queue = clCreateCommandQueue(context_, the_device(), properties, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    queues_.push_back(queue);
    return queue;
  }
  cl_event user_event() {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_event event = clCreateUserEvent(context_, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    events_.push_back(event);
    return event;
  }
  cl_mem buffer(size_t size) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, size, nullptr, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    buffers_.push_back(buffer);
    return buffer;
  }
  // Writes the word to the buffer once the events are complete; the command's event.
  cl_event write(cl_command_queue queue, cl_mem to, const uint32_t& word, std::vector<cl_event> waits = {}) {
    cl_event event = nullptr;
    // The write does not block, so the word is read at some time after this returns: it must stay
    // alive and unchanged until the command is done, and a temporary would not do. OpenCL wants a
    // null list when the count is 0, hence the choice for an empty vector.
    EXPECT_EQ(clEnqueueWriteBuffer(queue, to, CL_FALSE, 0, sizeof word, &word, static_cast<cl_uint>(waits.size()),
                                   waits.empty() ? nullptr : waits.data(), &event),
              CL_SUCCESS);
    // The fixture now owns the reference, so a test must not release this event itself.
    events_.push_back(event);
    return event;
  }
  uint32_t read(cl_command_queue queue, cl_mem from) {
    uint32_t word = 0;
    // Blocks until the word has arrived. The read has no wait list, so in an out-of-order queue
    // the caller must first wait for the write that it wants to see.
    EXPECT_EQ(clEnqueueReadBuffer(queue, from, CL_TRUE, 0, sizeof word, &word, 0, nullptr, nullptr), CL_SUCCESS);
    return word;
  }
  // Statuses count down: CL_QUEUED is 3, CL_SUBMITTED 2, CL_RUNNING 1, CL_COMPLETE 0, and a
  // failure is negative. The tests rely on this order when they take a status above CL_RUNNING to
  // mean that a command has not begun.
  static cl_int status_of(cl_event event) {
    return answer<cl_int>(clGetEventInfo, event, CL_EVENT_COMMAND_EXECUTION_STATUS);
  }
  void TearDown() override {
    // Commands must be done before their events and buffers are let go. With a command still
    // waiting for an unset user event, this would not return.
    for (cl_command_queue queue : queues_) EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    for (cl_event event : events_) clReleaseEvent(event);
    for (cl_mem buffer : buffers_) clReleaseMemObject(buffer);
    for (cl_command_queue queue : queues_) clReleaseCommandQueue(queue);
    ContextTest::TearDown();
  }

  std::vector<cl_command_queue> queues_;
  std::vector<cl_event> events_;
  std::vector<cl_mem> buffers_;
};

TEST_F(Event, AUserEventIsSetOnce) {
  cl_event gate = user_event();
  // A user event belongs to no queue, so it begins as submitted and never passes through
  // CL_QUEUED.
  EXPECT_EQ(status_of(gate), CL_SUBMITTED);
  EXPECT_EQ(answer<cl_command_type>(clGetEventInfo, gate, CL_EVENT_COMMAND_TYPE), cl_command_type{CL_COMMAND_USER});
  EXPECT_EQ(answer<cl_command_queue>(clGetEventInfo, gate, CL_EVENT_COMMAND_QUEUE), nullptr);
  EXPECT_EQ(answer<cl_context>(clGetEventInfo, gate, CL_EVENT_CONTEXT), context_);
  // Only CL_COMPLETE or a negative value may be set, and 1 is CL_RUNNING. The refused call must
  // not use up the one chance to set the event, as the next line shows.
  EXPECT_EQ(clSetUserEventStatus(gate, 1), CL_INVALID_VALUE);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_INVALID_OPERATION);
  EXPECT_EQ(status_of(gate), CL_COMPLETE);
  cl_ulong time = 0;
  EXPECT_EQ(clGetEventProfilingInfo(gate, CL_PROFILING_COMMAND_END, sizeof time, &time, nullptr),
            CL_PROFILING_INFO_NOT_AVAILABLE);

  const uint32_t word = 1;
  cl_event command = write(queue(), buffer(4), word);
  EXPECT_EQ(clWaitForEvents(1, &command), CL_SUCCESS);
  // Only the host's own user events can be set by the host. A command's event is refused even
  // though it is complete by now.
  EXPECT_EQ(clSetUserEventStatus(command, CL_COMPLETE), CL_INVALID_EVENT);
  EXPECT_EQ(answer<cl_command_type>(clGetEventInfo, command, CL_EVENT_COMMAND_TYPE),
            cl_command_type{CL_COMMAND_WRITE_BUFFER});
  // With no place to put the error, the call must still return null and not write through the null
  // pointer.
  EXPECT_EQ(clCreateUserEvent(nullptr, nullptr), nullptr);
}

// The gate stays unset through the checks, so a call that went on to wait for it would hang here
// and not return its error.
TEST_F(Event, WaitListsAreCheckedBeforeAnythingWaits) {
  cl_event gate = user_event();
  EXPECT_EQ(clWaitForEvents(0, &gate), CL_INVALID_VALUE);
  EXPECT_EQ(clWaitForEvents(1, nullptr), CL_INVALID_VALUE);
  // A live object of another kind: it is not null, so only a check of what the handle refers to
  // can refuse it.
  cl_event stray = reinterpret_cast<cl_event>(context_);
  EXPECT_EQ(clWaitForEvents(1, &stray), CL_INVALID_EVENT_WAIT_LIST);
  cl_device_id device = the_device();
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_context other = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_event foreign = clCreateUserEvent(other, &error);
  // Both events are valid by themselves. What is refused is that they come from two contexts.
  std::array<cl_event, 2> mixed = {gate, foreign};
  EXPECT_EQ(clWaitForEvents(2, mixed.data()), CL_INVALID_CONTEXT);
  const uint32_t word = 1;
  // The same rule for a single wait: its context has to be that of the queue.
  EXPECT_EQ(clEnqueueWriteBuffer(queue(), buffer(4), CL_FALSE, 0, 4, &word, 1, &foreign, nullptr), CL_INVALID_CONTEXT);
  clSetUserEventStatus(foreign, CL_COMPLETE);
  clReleaseEvent(foreign);
  clReleaseContext(other);
  // Callbacks can be asked for at CL_SUBMITTED, CL_RUNNING and CL_COMPLETE. The 3 here is
  // CL_QUEUED, which is not among them.
  EXPECT_EQ(clSetEventCallback(
                gate, 3, [](cl_event, cl_int, void*) {}, nullptr),
            CL_INVALID_VALUE);
  EXPECT_EQ(clSetEventCallback(gate, CL_COMPLETE, nullptr, nullptr), CL_INVALID_VALUE);
  clSetUserEventStatus(gate, CL_COMPLETE);
}

// In either kind of queue, a command runs once its user event is complete, and fails when that fails.
TEST_F(Event, CommandsWaitForUserEventsAndFailWithThem) {
  for (cl_command_queue_properties properties :
       {cl_command_queue_properties{0}, cl_command_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE}}) {
    cl_command_queue commands = queue(properties);
    cl_mem target = buffer(4);
    const uint32_t first = 7;
    const uint32_t second = 8;
    cl_event gate = user_event();
    // A chain: gate, then written, then after. In the out-of-order queue the wait lists alone put
    // the second write behind the first.
    cl_event written = write(commands, target, first, {gate});
    cl_event after = write(commands, target, second, {written});
    EXPECT_EQ(clFlush(commands), CL_SUCCESS);
    // Flushing submits the commands but does not wait, and with the gate shut neither write may
    // have begun.
    EXPECT_GT(status_of(after), CL_RUNNING) << properties;
    EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &after), CL_SUCCESS);
    EXPECT_EQ(status_of(written), CL_COMPLETE);
    // 8 has replaced 7, so the writes ran in the order of the chain.
    EXPECT_EQ(read(commands, target), second);

    cl_event failing = user_event();
    // The failure has to pass through two links, from the user event to doomed and from doomed to
    // also.
    cl_event doomed = write(commands, target, first, {failing});
    cl_event also = write(commands, target, first, {doomed});
    EXPECT_EQ(clSetUserEventStatus(failing, -1), CL_SUCCESS);
    std::array<cl_event, 2> both = {doomed, also};
    EXPECT_EQ(clWaitForEvents(2, both.data()), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    // A dependent command reports that one of its waits failed. The -1 that was set on the user
    // event is not handed down.
    EXPECT_EQ(status_of(doomed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST) << properties;
    EXPECT_EQ(status_of(also), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST) << properties;
  }
}

// A barrier without a wait list waits for every held command before it, and later commands wait for the barrier.
TEST_F(Event, ABarrierOrdersHeldCommands) {
  // Out of order, so that the barrier and not the queue itself is what orders the writes.
  cl_command_queue commands = queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
  cl_mem first_target = buffer(4);
  cl_mem second_target = buffer(4);
  const uint32_t one = 1;
  const uint32_t two = 2;
  const uint32_t three = 3;
  cl_event first_gate = user_event();
  cl_event second_gate = user_event();
  cl_event first = write(commands, first_target, one, {first_gate});
  cl_event second = write(commands, second_target, two, {second_gate});
  cl_event barrier = nullptr;
  ASSERT_EQ(clEnqueueBarrierWithWaitList(commands, 0, nullptr, &barrier), CL_SUCCESS);
  events_.push_back(barrier);
  // Has no wait list of its own, so only the barrier can hold it back.
  cl_event last = write(commands, first_target, three);
  EXPECT_EQ(clFlush(commands), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(first_gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &first), CL_SUCCESS);
  // One of the two gates is open. A barrier that waited only for the first write would have let
  // the last one through by now.
  EXPECT_GT(status_of(barrier), CL_RUNNING);
  EXPECT_GT(status_of(last), CL_RUNNING);
  EXPECT_EQ(clSetUserEventStatus(second_gate, CL_COMPLETE), CL_SUCCESS);
  // The last write waits for the barrier and the barrier for the second write, so this one wait
  // covers all three.
  EXPECT_EQ(clWaitForEvents(1, &last), CL_SUCCESS);
  EXPECT_EQ(status_of(second), CL_COMPLETE);
  EXPECT_EQ(status_of(barrier), CL_COMPLETE);
  EXPECT_EQ(read(commands, first_target), three);
}

// A held command that fails no longer counts among the held, so that a marker enqueued after it completes.
TEST_F(Event, AMarkerAfterAFailedHeldCommandCompletes) {
  cl_command_queue commands = queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
  const uint32_t word = 1;
  cl_event gate = user_event();
  cl_event doomed = write(commands, buffer(4), word, {gate});
  EXPECT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  // Read without a wait before it: the failure has to have reached the command by the time that
  // setting the gate returns.
  EXPECT_EQ(status_of(doomed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  cl_event marker = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(commands, 0, nullptr, &marker), CL_SUCCESS);
  events_.push_back(marker);
  EXPECT_EQ(clWaitForEvents(1, &marker), CL_SUCCESS);
}

// Finish returns only after the commands that waited on the host have run.
TEST_F(Event, FinishWaitsForHeldCommands) {
  cl_command_queue commands = queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
  const uint32_t word = 5;
  cl_mem target = buffer(4);
  cl_event gate = user_event();
  cl_event held = write(commands, target, word, {gate});
  // Any status but CL_COMPLETE would do as a start, so that the check at the end fails if the
  // thread stores nothing.
  std::atomic<cl_int> status_at_finish = CL_QUEUED;
  std::thread finisher([&] {
    // The thread may get here before or after the gate is set. The result must be the same, since
    // the status is read right after clFinish with no other wait.
    EXPECT_EQ(clFinish(commands), CL_SUCCESS);
    status_at_finish = status_of(held);
  });
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  finisher.join();
  EXPECT_EQ(status_at_finish, CL_COMPLETE);
  EXPECT_EQ(read(commands, target), word);
}

TEST_F(Event, ProfilingTimesAreOrdered) {
  cl_command_queue commands = queue(CL_QUEUE_PROFILING_ENABLE);
  const uint32_t word = 1;
  cl_event event = write(commands, buffer(4), word);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  cl_ulong previous = 0;
  for (cl_profiling_info name : {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT, CL_PROFILING_COMMAND_START,
                                 CL_PROFILING_COMMAND_END}) {
    // Equal times are allowed, as a coarse clock may give the same value twice, but zero is not:
    // it would mean that the time was never taken.
    const auto time = answer<cl_ulong>(clGetEventProfilingInfo, event, name);
    EXPECT_GE(time, previous) << std::hex << name;
    EXPECT_NE(time, 0u) << std::hex << name;
    previous = time;
  }
  cl_ulong time = 0;
  EXPECT_EQ(clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END + 1, sizeof time, &time, nullptr),
            CL_INVALID_VALUE);
  // The same command in a queue without profiling: being complete does not give it times.
  cl_event unprofiled = write(queue(), buffer(4), word);
  EXPECT_EQ(clWaitForEvents(1, &unprofiled), CL_SUCCESS);
  EXPECT_EQ(clGetEventProfilingInfo(unprofiled, CL_PROFILING_COMMAND_END, sizeof time, &time, nullptr),
            CL_PROFILING_INFO_NOT_AVAILABLE);
}

TEST_F(Event, CallbacksAreToldTheStatusTheyAskedFor) {
  struct Seen {
    std::atomic<int> calls = 0;
    std::array<std::atomic<cl_int>, 3> statuses{};
  } seen;
  // Holds the write back, so that the first callback is registered before the command can start.
  cl_event gate = user_event();
  auto note = [](cl_event, cl_int status, void* data) {
    auto* seen = static_cast<Seen*>(data);
    // The increment hands each call a slot of its own, even if the calls come from different
    // threads.
    seen->statuses[seen->calls++] = status;
  };
  const uint32_t word = 1;
  cl_event event = write(queue(), buffer(4), word, {gate});
  ASSERT_EQ(clSetEventCallback(event, CL_RUNNING, note, &seen), CL_SUCCESS);
  clSetUserEventStatus(gate, CL_COMPLETE);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(event, CL_COMPLETE, note, &seen), CL_SUCCESS);
  // The second callback was registered on an event already complete, and nothing waits for it, so
  // it has to have been called before clSetEventCallback returned.
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.statuses[0], CL_SUBMITTED);
  EXPECT_EQ(seen.statuses[1], CL_COMPLETE);
}

TEST_F(Event, MarkersCompleteAfterWhatTheyWaitFor) {
  cl_command_queue commands = queue();
  cl_event gate = user_event();
  const uint32_t word = 1;
  write(commands, buffer(4), word, {gate});
  cl_event marker = nullptr;
  // The event is all that this call gives back, so a null place for it is refused.
  EXPECT_EQ(clEnqueueMarker(commands, nullptr), CL_INVALID_VALUE);
  ASSERT_EQ(clEnqueueMarker(commands, &marker), CL_SUCCESS);
  events_.push_back(marker);
  EXPECT_EQ(answer<cl_command_type>(clGetEventInfo, marker, CL_EVENT_COMMAND_TYPE), cl_command_type{CL_COMMAND_MARKER});
  EXPECT_EQ(clEnqueueWaitForEvents(commands, 0, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueWaitForEvents(commands, 1, &gate), CL_SUCCESS);
  EXPECT_EQ(clEnqueueBarrier(commands), CL_SUCCESS);
  EXPECT_EQ(clFlush(commands), CL_SUCCESS);
  // The marker has no wait list. It is held because the write before it in this in-order queue
  // still waits for the gate.
  EXPECT_GT(status_of(marker), CL_RUNNING);
  clSetUserEventStatus(gate, CL_COMPLETE);
  EXPECT_EQ(clWaitForEvents(1, &marker), CL_SUCCESS);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// A command holds the events that it waits for only until it has been handed on, so that a chain of commands does not
// keep every event of it alive.
TEST_F(Event, ACommandLetsGoOfItsWaitsOnceSubmitted) {
  for (cl_command_queue_properties properties :
       {cl_command_queue_properties{0}, cl_command_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE}}) {
    cl_command_queue commands = queue(properties);
    const uint32_t word = 1;
    cl_event gate = user_event();
    cl_event written = write(commands, buffer(4), word, {gate});
    EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &written), CL_SUCCESS);
    // The one reference is the fixture's own. The write's event is still alive here, so had it
    // kept its wait list, the count would be 2.
    EXPECT_EQ(answer<cl_uint>(clGetEventInfo, gate, CL_EVENT_REFERENCE_COUNT), 1u) << properties;
  }
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// A held command that failed with one of its waits, and that the application let go of, is still there for the other
// wait to settle.
TEST_F(Event, AFailedHeldCommandOutlivesItsOtherWaits) {
  cl_command_queue commands = queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
  const uint32_t word = 1;
  cl_event failing = user_event();
  cl_event later = user_event();
  // Enqueued by hand, since the write helper would record the event and TearDown would release it
  // a second time.
  cl_event both[] = {failing, later};
  cl_event doomed = nullptr;
  ASSERT_EQ(clEnqueueWriteBuffer(commands, buffer(4), CL_FALSE, 0, sizeof word, &word, 2, both, &doomed), CL_SUCCESS);
  EXPECT_EQ(clSetUserEventStatus(failing, -1), CL_SUCCESS);
  EXPECT_EQ(status_of(doomed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  // The application's only reference goes while the other wait is still open, so the runtime has
  // to keep the command alive by itself.
  EXPECT_EQ(clReleaseEvent(doomed), CL_SUCCESS);
  // Reaches a command that has already failed: this must neither run it nor settle it again.
  EXPECT_EQ(clSetUserEventStatus(later, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clFinish(commands), CL_SUCCESS);
}

}  // namespace
}  // namespace quor::test
