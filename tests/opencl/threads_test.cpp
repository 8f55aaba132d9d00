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
  for (cl_event& gate : gates) {
    gate = clCreateUserEvent(context_, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  std::array<bool, kThreads> correct{};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      cl_int status = CL_SUCCESS;
      cl_command_queue own = clCreateCommandQueue(context_, the_device(), 0, &status);
      cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, kWords * sizeof(cl_uint), nullptr, &status);
      std::vector<cl_uint> words(kWords);
      for (int round = 0; round < kRounds; ++round) {
        for (size_t at = 0; at < kWords; ++at) words[at] = static_cast<cl_uint>(thread * 1000 + round + at);
        cl_event written = nullptr;
        clEnqueueWriteBuffer(shared, buffer, CL_FALSE, 0, kWords * sizeof(cl_uint), words.data(), 1, &gates[thread],
                             &written);
        // Another queue waits for it, so it must be flushed.
        clFlush(shared);
        if (round == 0) clSetUserEventStatus(gates[(thread + 1) % kThreads], CL_COMPLETE);
        clEnqueueReadBuffer(own, buffer, CL_TRUE, 0, kWords * sizeof(cl_uint), words.data(), 1, &written, nullptr);
        clReleaseEvent(written);
      }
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

}  // namespace
}  // namespace quor::test
