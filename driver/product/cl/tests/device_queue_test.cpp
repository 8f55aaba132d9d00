#include <gtest/gtest.h>

#include <cstring>

#include "cl/device_queue.h"
#include "cl/memory.h"
#include "cl/queue.h"
#include "cl/tests/cl_context.h"

namespace quor {
namespace {

using test::ClContextTest;

using DeviceQueue = ClContextTest;

// Kernels find the room that follows the header, and the host queue that the buffer stands for.
TEST_F(DeviceQueue, ItsBufferBeginsWithTheRoomThatFollowsTheHeader) {
  const qcl_queue_properties properties{.properties = kQueueOnDevice | kQueueOutOfOrder, .size = 1024};
  qcl_status status = QCL_OUT_OF_RESOURCES;
  qcl_command_queue* queue = qcl_command_queue_create(*context_, *context_->device_list()[0], properties, status);
  ASSERT_EQ(status, QCL_SUCCESS);
  ASSERT_NE(queue->device_queue_buffer, nullptr);
  EXPECT_EQ(queue->device_queue_buffer->size, 1024u);
  qcl_device_command_queue header{};
  std::memcpy(&header, qcl_mem_cpu_address(*queue->device_queue_buffer), sizeof header);
  EXPECT_EQ(header.size, 1000u);
  EXPECT_EQ(header.alloc, 0u);
  EXPECT_EQ(header.commit, 0u);
  EXPECT_EQ(header.queue, reinterpret_cast<uintptr_t>(queue));
  qcl_release(queue);

  // A host queue has none.
  qcl_command_queue* host = qcl_command_queue_create(*context_, *context_->device_list()[0], {}, status);
  ASSERT_EQ(status, QCL_SUCCESS);
  EXPECT_EQ(host->device_queue_buffer, nullptr);
  qcl_release(host);
}

}  // namespace
}  // namespace quor
