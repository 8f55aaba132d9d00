/*
 * Runs eight threads against one context to check that queues, events, buffers and kernels can be
 * used at once. In both tests the main thread makes the shared objects, the workers make their own
 * queue and memory, and a worker only records a flag in its own slot. The main thread joins all
 * workers before it reads the flags and releases what was shared.
 */
#include <array>
#include <thread>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

using Threads = ContextTest;

// Threads that share one context each keep a queue of their own, hand work to each other through user events and
// one shared out-of-order queue, and find their own bytes at the end.
TEST_F(Threads, ShareAContext) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  constexpr size_t kWords = 64;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_command_queue shared =
      clCreateCommandQueue(context_, the_device(), CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  std::array<cl_event, kThreads> gates{};
  // The gates must all exist before the first thread starts, since a thread waits for its own gate
  // and opens its neighbour's.
  for (cl_event& gate : gates) {
    gate = clCreateUserEvent(context_, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  // The elements of an array of bool are separate objects, so threads may write different ones
  // without a lock; a std::vector<bool> packs them into shared words and would race.
  std::array<bool, kThreads> correct{};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, thread] {
      cl_int status = CL_SUCCESS;
      cl_command_queue own = clCreateCommandQueue(context_, the_device(), 0, &status);
      cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, kWords * sizeof(cl_uint), nullptr, &status);
      std::vector<cl_uint> words(kWords);
      for (int round = 0; round < kRounds; ++round) {
        // Thread 3 in round 5 puts 3012 in word 7. Round and index add up to at most 19 + 63 = 82,
        // so the values of two threads never meet.
        for (size_t at = 0; at < kWords; ++at) words[at] = static_cast<cl_uint>(thread * 1000 + round + at);
        cl_event written = nullptr;
        // The write does not block, so words must stay untouched until written completes.
        clEnqueueWriteBuffer(shared, buffer, CL_FALSE, 0, kWords * sizeof(cl_uint), words.data(), 1, &gates[thread],
                             &written);
        // Another queue waits for it, so it must be flushed.
        clFlush(shared);
        // The gates form a ring, with thread 7 opening gate 0. Opening comes before the blocking
        // read: after it, all threads would wait for each other. A user event's status can be set
        // just once, hence the first round only.
        if (round == 0) clSetUserEventStatus(gates[(thread + 1) % kThreads], CL_COMPLETE);
        // The event orders the two queues, and blocking makes it possible to refill words in the
        // next round.
        clEnqueueReadBuffer(own, buffer, CL_TRUE, 0, kWords * sizeof(cl_uint), words.data(), 1, &written, nullptr);
        clReleaseEvent(written);
      }
      // The last round is 19, so thread 3 must find 3019 in its first word.
      correct[thread] = words[0] == static_cast<cl_uint>(thread * 1000 + kRounds - 1) && status == CL_SUCCESS;
      clReleaseMemObject(buffer);
      clFinish(own);
      clReleaseCommandQueue(own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clFinish(shared), CL_SUCCESS);
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_TRUE(correct[thread]) << thread;
  for (cl_event gate : gates) clReleaseEvent(gate);
  clReleaseCommandQueue(shared);
}

// Each item keeps its value in work-group memory, then writes it out with its thread's mark.
const char* kMarked = R"(
kernel void marked(global int* out, local int* scratch, int mark) {
  size_t id = get_local_id(0);
  scratch[id] = mark * 1000 + (int)get_global_id(0);
  out[get_global_id(0)] = scratch[id];
}
)";

// Threads make kernels of one program at once and launch them, each with work-group memory, on queues of their own
// and on one shared out-of-order queue, where their dispatches are in flight together.
TEST_F(Threads, LaunchKernelsOfOneProgram) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  constexpr size_t kItems = 256;
  constexpr size_t kGroup = 32;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program program = clCreateProgramWithSource(context_, 1, &kMarked, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // Kernels can be made only from a built program, so the build is done before the threads start.
  ASSERT_EQ(clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
  cl_command_queue shared =
      clCreateCommandQueue(context_, the_device(), CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  std::array<bool, kThreads> correct{};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      cl_int status = CL_SUCCESS;
      cl_command_queue own = clCreateCommandQueue(context_, the_device(), 0, &status);
      // Setting arguments on one kernel object from several threads is not allowed, so each thread
      // makes its own from the shared program.
      cl_kernel kernel = clCreateKernel(program, "marked", &status);
      std::array<cl_mem, 2> outs{};
      for (cl_mem& out : outs)
        out = clCreateBuffer(context_, CL_MEM_READ_WRITE, kItems * sizeof(int), nullptr, &status);
      bool right = status == CL_SUCCESS;
      for (int round = 0; round < kRounds && right; ++round) {
        // With 6 rounds, marks stay unique across threads: 75 for thread 7 in round 5. Item 255 of
        // that launch then writes 75255.
        const int mark = thread * 10 + round;
        for (size_t at = 0; at < outs.size(); ++at) {
          // A launch takes the argument values as they are when it is enqueued, so the second pass
          // can set another buffer while the first launch is still pending.
          right &= clSetKernelArg(kernel, 0, sizeof outs[at], &outs[at]) == CL_SUCCESS;
          // A size with a null value reserves work-group memory: 32 ints, one for each item of a
          // group.
          right &= clSetKernelArg(kernel, 1, kGroup * sizeof(int), nullptr) == CL_SUCCESS;
          right &= clSetKernelArg(kernel, 2, sizeof mark, &mark) == CL_SUCCESS;
          right &= clEnqueueNDRangeKernel(at ? shared : own, kernel, 1, nullptr, &kItems, &kGroup, 0, nullptr,
                                          nullptr) == CL_SUCCESS;
        }
        // No event ties the launch on the shared queue to the read on the thread's own one, so the
        // shared queue is drained first. The launch on its own queue needs no such step, because
        // that queue runs in order.
        right &= clFinish(shared) == CL_SUCCESS;
        for (cl_mem out : outs) {
          std::vector<int> values(kItems);
          right &= clEnqueueReadBuffer(own, out, CL_TRUE, 0, kItems * sizeof(int), values.data(), 0, nullptr,
                                       nullptr) == CL_SUCCESS;
          for (size_t item = 0; item < kItems; ++item) right &= values[item] == mark * 1000 + int(item);
        }
      }
      correct[thread] = right;
      for (cl_mem out : outs) clReleaseMemObject(out);
      clReleaseKernel(kernel);
      clReleaseCommandQueue(own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_TRUE(correct[thread]) << thread;
  clReleaseCommandQueue(shared);
  clReleaseProgram(program);
}

}  // namespace
}  // namespace quor::test
