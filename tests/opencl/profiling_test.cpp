// The times of commands: every kind of command of a profiling queue has its four times in order, and kernels that
// enqueue kernels read the times of their children wherever they ask for them.
#include <functional>
#include <string>
#include <utility>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// In timed, out[0] takes the status of enqueue_kernel, out[1] to out[64] the child's values and
// out[65] the mark of the child's own child, so it needs 66 ints. The two ulongs at times receive
// the child's time from start to end and from start to completion.
constexpr const char* kTimedKernels = R"(
kernel void work(global int* out) {
  int value = 0;
  for (int i = 0; i < 200; ++i) value += i ^ (int)get_global_id(0);
  out[get_global_id(0)] = value;
}

// Asks for the times of a child, whose own child runs after it, at `times`.
kernel void timed(global ulong* times, global int* out) {
  if (get_global_id(0) != 0) return;
  clk_event_t done;
  out[0] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(64), 0, 0, &done, ^{
    int value = 0;
    for (int i = 0; i < 200; ++i) value += i ^ (int)get_global_id(0);
    out[1 + get_global_id(0)] = value;
    if (get_global_id(0) == 0)
      enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(64), ^{ out[65] = 65; });
  });
  capture_event_profiling_info(done, CLK_PROFILING_COMMAND_EXEC_TIME, times);
  release_event(done);
}

kernel void parent(global int* out) {
  if (get_global_id(0) == 0)
    enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(16), ^{ out[get_global_id(0)] = 7; });
}
)";

// In the order in which a command passes through them; times_of keeps this order, so index 2 is
// the start and index 3 the end.
constexpr cl_profiling_info kTimes[] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                                        CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END};
// What a time reads before anything has written it.
constexpr cl_ulong kUnwritten = ~cl_ulong{0};

// Keeps the queues, events and SVM memory that the tests make, so that they are given back even
// when an ASSERT ends a test early.
class Profiling : public DeviceQueueTest {
 protected:
  void SetUp() override {
    DeviceQueueTest::SetUp();
    build(kTimedKernels, "-cl-std=CL2.0");
  }
  // The base class comes last, because clSVMFree still needs context_.
  void TearDown() override {
    for (cl_event event : events_) clReleaseEvent(event);
    for (cl_command_queue queue : queues_) clReleaseCommandQueue(queue);
    for (void* memory : svm_) clSVMFree(context_, memory);
    DeviceQueueTest::TearDown();
  }

  // Profiling has to be asked for when a queue is made; extra adds further properties, such as
  // out-of-order execution.
  cl_command_queue profiled_queue(cl_command_queue_properties extra) {
    const cl_queue_properties properties[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE | extra, 0};
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_command_queue queue = clCreateCommandQueueWithProperties(context_, the_device(), properties, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    queues_.push_back(queue);
    return queue;
  }
  // The flags do not ask for fine-grained sharing, so the host must map this memory before it
  // touches it. An alignment of 0 takes the default.
  void* svm(size_t size) {
    void* memory = clSVMAlloc(context_, CL_MEM_READ_WRITE, size, 0);
    EXPECT_NE(memory, nullptr);
    svm_.push_back(memory);
    return memory;
  }
  // The four times of a completed command, checked to be set and in order.
  std::array<cl_ulong, 4> times_of(cl_event event, const std::string& what) {
    // The times can be asked for only once the command is complete, so the wait comes first.
    EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS) << what;
    std::array<cl_ulong, 4> times{};
    for (size_t at = 0; at < times.size(); ++at) {
      times[at] = answer<cl_ulong>(clGetEventProfilingInfo, event, kTimes[at]);
      EXPECT_NE(times[at], 0u) << what << " " << std::hex << kTimes[at];
      // The first time has none before it to be compared with.
      if (at > 0) {
        EXPECT_GE(times[at], times[at - 1]) << what << " " << std::hex << kTimes[at];
      }
    }
    return times;
  }

  std::vector<cl_command_queue> queues_;
  std::vector<cl_event> events_;
  std::vector<void*> svm_;
};

// Each command goes to a profiling queue of each kind; in an in-order queue a command starts only after the one
// before it has ended.
TEST_F(Profiling, EveryKindOfCommandHasItsTimesInOrder) {
  constexpr size_t kBytes = 256;
  cl_mem data = buffer(std::vector<int>(kBytes / sizeof(int) + 1, 0));
  cl_mem copy = buffer(std::vector<int>(kBytes / sizeof(int), 0));
  cl_mem image_memory = image(CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNORM_INT8}, 8, 8);
  void* shared = svm(kBytes);
  void* shared_copy = svm(kBytes);
  std::vector<uint8_t> host(kBytes, 5);
  cl_kernel work = kernel("work");
  cl_kernel parent = kernel("parent");
  ASSERT_EQ(clSetKernelArg(work, 0, sizeof data, &data), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(parent, 0, sizeof data, &data), CL_SUCCESS);
  // 256 / 4 = 64 work-items, one for each int of the 256 bytes.
  const size_t global = kBytes / sizeof(int), origin[3] = {0, 0, 0}, region[3] = {8, 8, 1};
  const cl_float colour[4] = {0.5f, 0.25f, 1.0f, 0.0f};
  const int pattern = 3;
  // Written by the "map" entry and read by the "unmap" entry, both through their captured
  // references.
  void* mapped = nullptr;
  using Enqueue = std::function<cl_int(cl_command_queue, cl_event*)>;
  // The order of the entries matters: "unmap" needs the pointer that "map" has stored, and "svm
  // copy" reads what "svm fill" has written. Each entry is run once on each queue.
  const std::pair<const char*, Enqueue> commands[] = {
      {"write",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueWriteBuffer(q, data, CL_FALSE, 0, kBytes, host.data(), 0, nullptr, e);
       }},
      {"read",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueReadBuffer(q, data, CL_FALSE, 0, kBytes, host.data(), 0, nullptr, e);
       }},
      {"copy", [&](cl_command_queue q,
                   cl_event* e) { return clEnqueueCopyBuffer(q, data, copy, 0, 0, kBytes, 0, nullptr, e); }},
      {"buffer fill",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueFillBuffer(q, copy, &pattern, sizeof pattern, 0, kBytes, 0, nullptr, e);
       }},
      {"image fill",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueFillImage(q, image_memory, colour, origin, region, 0, nullptr, e);
       }},
      {"map",
       [&](cl_command_queue q, cl_event* e) {
         cl_int error = CL_OUT_OF_RESOURCES;
         // The call does not block, but it returns the pointer at once, so "unmap" can be enqueued
         // before the mapping is complete.
         mapped = clEnqueueMapBuffer(q, data, CL_FALSE, CL_MAP_READ, 0, kBytes, 0, nullptr, e, &error);
         return error;
       }},
      {"unmap",
       [&](cl_command_queue q, cl_event* e) { return clEnqueueUnmapMemObject(q, data, mapped, 0, nullptr, e); }},
      {"svm fill",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueSVMMemFill(q, shared, &pattern, sizeof pattern, kBytes, 0, nullptr, e);
       }},
      {"svm copy",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueSVMMemcpy(q, CL_FALSE, shared_copy, shared, kBytes, 0, nullptr, e);
       }},
      {"kernel",
       [&](cl_command_queue q, cl_event* e) {
         return clEnqueueNDRangeKernel(q, work, 1, nullptr, &global, nullptr, 0, nullptr, e);
       }},
      {"task", [&](cl_command_queue q, cl_event* e) { return clEnqueueTask(q, work, 0, nullptr, e); }},
      {"kernel with children",
       [&](cl_command_queue q, cl_event* e) {
         // Only work-item 0 enqueues a child, so the launch has one child of 16 items however many
         // items it has itself.
         return clEnqueueNDRangeKernel(q, parent, 1, nullptr, &global, nullptr, 0, nullptr, e);
       }},
      {"marker", [&](cl_command_queue q, cl_event* e) { return clEnqueueMarkerWithWaitList(q, 0, nullptr, e); }},
      {"barrier", [&](cl_command_queue q, cl_event* e) { return clEnqueueBarrierWithWaitList(q, 0, nullptr, e); }},
  };
  // The first pass has no extra property and gives an in-order queue, the second an out-of-order
  // one.
  for (cl_command_queue_properties order :
       {cl_command_queue_properties{0}, cl_command_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE}}) {
    cl_command_queue queue = profiled_queue(order);
    std::vector<std::pair<std::string, cl_event>> enqueued;
    for (const auto& [name, enqueue] : commands) {
      cl_event event = nullptr;
      ASSERT_EQ(enqueue(queue, &event), CL_SUCCESS) << name;
      // Stored before the checks that follow, so that TearDown releases the event if one of them
      // ends the test.
      events_.push_back(event);
      enqueued.emplace_back(std::string(name) + (order ? " out of order" : ""), event);
      // Out of order, each command waits for the one before it by the application's wait.
      if (order) {
        // Without this wait the commands could overlap, "unmap" could run before "map", and the
        // comparison with the previous end would not hold.
        ASSERT_EQ(clWaitForEvents(1, &event), CL_SUCCESS) << name;
      }
    }
    ASSERT_EQ(clFinish(queue), CL_SUCCESS);
    // Starts at 0, so the first command passes whatever its start is.
    cl_ulong previous_end = 0;
    for (const auto& [name, event] : enqueued) {
      const std::array<cl_ulong, 4> times = times_of(event, name);
      // A start equal to the previous end passes: after an end of 100, a start of 100 is good and
      // one of 99 is not.
      EXPECT_GE(times[2], previous_end) << name << " started before the command before it ended";
      previous_end = times[3];
    }
  }
}

// The child's times reach the kernel wherever it asked for them: in one of its buffers or in SVM memory. The child's
// own child completes after it, so that its time to completion is at least its time to its end.
TEST_F(Profiling, AKernelReadsTheTimesOfItsChildWhereItAskedForThem) {
  cl_kernel timed = kernel("timed");
  cl_mem out = buffer(std::vector<int>(66, -1));
  ASSERT_EQ(clSetKernelArg(timed, 1, sizeof out, &out), CL_SUCCESS);
  // Both values are durations counted from the child's start: times[0] to its end and times[1] to
  // its completion. The second may equal the first but not be less, and neither may still hold the
  // mark that was put there.
  auto check = [&](const cl_ulong* times, const char* where) {
    EXPECT_NE(times[0], kUnwritten) << where;
    EXPECT_NE(times[0], 0u) << where;
    EXPECT_GE(times[1], times[0]) << where;
    EXPECT_NE(times[1], kUnwritten) << where;
  };

  // Filled with the mark, so that a time that was never written cannot pass for a long duration.
  cl_mem times = buffer(std::vector<cl_ulong>(2, kUnwritten));
  ASSERT_EQ(clSetKernelArg(timed, 0, sizeof times, &times), CL_SUCCESS);
  ASSERT_EQ(run_parent(timed, 1), CL_COMPLETE);
  // A status of 0 means that the child was enqueued; without it the times would say nothing.
  EXPECT_EQ(read<int>(out, 66)[0], 0) << "enqueue_kernel's status";
  // Shows that the child's own child has run, and that it had done so by the time run_parent
  // returned.
  EXPECT_EQ(read<int>(out, 66)[65], 65);
  check(read<cl_ulong>(times, 2).data(), "buffer");

  auto* shared = static_cast<cl_ulong*>(svm(2 * sizeof(cl_ulong)));
  // The host may write this memory only while it is mapped, and the unmap below must come before
  // the launch so that the kernel sees the marks.
  ASSERT_EQ(clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_WRITE, shared, 2 * sizeof(cl_ulong), 0, nullptr, nullptr),
            CL_SUCCESS);
  shared[0] = shared[1] = kUnwritten;
  ASSERT_EQ(clEnqueueSVMUnmap(queue_, shared, 0, nullptr, nullptr), CL_SUCCESS);
  // Only argument 0 changes; argument 1 is still the out buffer from the first part.
  ASSERT_EQ(clSetKernelArgSVMPointer(timed, 0, shared), CL_SUCCESS);
  ASSERT_EQ(run_parent(timed, 1), CL_COMPLETE);
  // The blocking map makes the kernel's writes visible to the host before check reads them.
  ASSERT_EQ(clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_READ, shared, 2 * sizeof(cl_ulong), 0, nullptr, nullptr),
            CL_SUCCESS);
  check(shared, "svm");
  ASSERT_EQ(clEnqueueSVMUnmap(queue_, shared, 0, nullptr, nullptr), CL_SUCCESS);
  // The unmap is only enqueued, and clSVMFree does not wait for commands, so the queue is finished
  // before TearDown frees the memory.
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
}

}  // namespace
}  // namespace quor::test
