// Packets that one kernel writes into a pipe, another reads, through the loader.

#include <algorithm>
#include <numeric>

#include "cl_test.h"

namespace quor::test {
namespace {

// Each work-item moves one packet on its own, without a reservation. The reader keeps read_pipe's
// status beside the value, since a slot of out does not tell by itself whether it was filled.
const char* kPipeKernels = R"(
kernel void produce(write_only pipe int p, global const int* in) { write_pipe(p, &in[get_global_id(0)]); }
kernel void consume(read_only pipe int p, global int* out, global int* status) {
  size_t i = get_global_id(0);
  status[i] = read_pipe(p, &out[i]);
}
)";

using PipeKernel = ProgramTest;

TEST_F(PipeKernel, WhatOneKernelWritesAnotherReads) {
  build(kPipeKernels, "-cl-std=CL2.0");
  constexpr size_t kPackets = 4096;
  cl_int error = CL_OUT_OF_RESOURCES;
  // The pipe holds as many packets as there are writers, so no write fails for want of room;
  // produce does not look at write_pipe's result.
  cl_mem pipe = clCreatePipe(context_, CL_MEM_READ_WRITE, sizeof(cl_int), kPackets, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(pipe);
  std::vector<cl_int> values(kPackets);
  // The packets are 17 to 4112, none of them the 0 that out starts with, and already in the
  // ascending order that the last comparison needs.
  std::iota(values.begin(), values.end(), 17);
  cl_mem in = buffer(values);
  cl_mem out = buffer(std::vector<cl_int>(kPackets + 1, 0));
  // One more reader than there are packets: the last to come finds the pipe empty.
  cl_mem status = buffer(std::vector<cl_int>(kPackets + 1, 7));
  cl_kernel produce = kernel("produce");
  cl_kernel consume = kernel("consume");
  ASSERT_EQ(clSetKernelArg(produce, 0, sizeof pipe, &pipe), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(produce, 1, sizeof in, &in), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(consume, 0, sizeof pipe, &pipe), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(consume, 1, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(consume, 2, sizeof status, &status), CL_SUCCESS);
  const size_t writers = kPackets, readers = kPackets + 1;
  // No event ties the second launch to this one, so their order rests on the queue alone.
  ASSERT_EQ(clEnqueueNDRangeKernel(queue_, produce, 1, nullptr, &writers, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueNDRangeKernel(queue_, consume, 1, nullptr, &readers, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  std::vector<cl_int> statuses = read<cl_int>(status, kPackets + 1);
  // 4096 zeros and a single -1 account for all 4097 readers, so no status is left at 7.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), int64_t(kPackets));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -1), 1);
  std::vector<cl_int> read_values = read<cl_int>(out, kPackets + 1), received;
  for (size_t i = 0; i <= kPackets; ++i)
    if (statuses[i] == 0) received.push_back(read_values[i]);
  // Which reader gets which packet is not fixed, so the packets are compared as a sorted set.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, values);
}

}  // namespace
}  // namespace quor::test
