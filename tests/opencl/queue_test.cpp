/*
 * Checks how command queues are made, queried, changed and replaced as a device's default, on the
 * context that the fixture provides. Creation is tried both from a zero-ended list of name and
 * value pairs and through the older call that takes one set of bits. The tests share no queue of
 * their own: a test releases once for each creation that succeeded, even where two creations gave
 * the same handle.
 */
#include <vector>

#include <CL/cl_ext.h>

#include "cl_test.h"

namespace quor::test {
namespace {

using Queue = ContextTest;

TEST_F(Queue, ReadsItsPropertiesInTheirOrder) {
  constexpr cl_queue_properties kOnDevice = CL_QUEUE_ON_DEVICE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  struct Case {
    std::vector<cl_queue_properties> properties;
    cl_int error;
  };
  // An empty list is valid. An on-device queue must also be out-of-order, a default must also be
  // on-device, and a size needs an on-device queue. The size of (16 << 20) + 1 is one byte above
  // the largest that a later test accepts. CL_QUEUE_SIZE given twice yields CL_INVALID_PROPERTY
  // although a size alone would yield CL_INVALID_VALUE, so the repeat is found before the size is
  // held against the kind of queue. The last row repeats the priority and still succeeds.
  const Case cases[] = {
      {{0}, CL_SUCCESS},
      {{CL_QUEUE_PROPERTIES, CL_QUEUE_ON_DEVICE, 0}, CL_INVALID_VALUE},
      {{CL_QUEUE_PROPERTIES, 16, 0}, CL_INVALID_VALUE},
      {{CL_QUEUE_PROPERTIES, CL_QUEUE_ON_DEVICE_DEFAULT | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0}, CL_INVALID_VALUE},
      {{CL_QUEUE_PROPERTIES, 0, CL_QUEUE_PROPERTIES, 0, 0}, CL_INVALID_PROPERTY},
      {{CL_QUEUE_SIZE, 256, 0}, CL_INVALID_VALUE},
      {{CL_QUEUE_PROPERTIES, kOnDevice, CL_QUEUE_SIZE, (16 << 20) + 1, 0}, CL_INVALID_VALUE},
      {{CL_QUEUE_SIZE, 256, CL_QUEUE_SIZE, 256, 0}, CL_INVALID_PROPERTY},
      {{0x1095, 0, 0}, CL_INVALID_QUEUE_PROPERTIES},
      {{CL_QUEUE_PRIORITY_KHR, CL_QUEUE_PRIORITY_HIGH_KHR, CL_QUEUE_PRIORITY_KHR, 3, 0}, CL_SUCCESS},
  };
  for (const Case& test : cases) {
    cl_int error = CL_SUCCESS;
    cl_command_queue queue = clCreateCommandQueueWithProperties(context_, the_device(), test.properties.data(), &error);
    EXPECT_EQ(error, test.error) << std::hex << test.properties[0] << " " << test.properties[1];
    // A handle must come back exactly when the code is CL_SUCCESS, so a null queue with success
    // fails as much as a queue with an error.
    EXPECT_EQ(queue != nullptr, test.error == CL_SUCCESS);
    if (queue) clReleaseCommandQueue(queue);
  }
}

TEST_F(Queue, ChecksItsHandlesBeforeItsPropertiesAndTheContextsDevicesAfter) {
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(clCreateCommandQueue(nullptr, the_device(), 0, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_CONTEXT);
  // The value 16 alone gives CL_INVALID_VALUE in the table above, so CL_INVALID_DEVICE shows that
  // the handle is looked at first.
  EXPECT_EQ(clCreateCommandQueue(context_, nullptr, 16, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_DEVICE);
  EXPECT_EQ(clCreateCommandQueue(context_, the_device(), CL_QUEUE_ON_DEVICE, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
}

TEST_F(Queue, AnswersItsQueries) {
  // Starting from a failure code, the assertion below passes only if the call itself stores
  // CL_SUCCESS.
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_command_queue queue = clCreateCommandQueue(context_, the_device(), CL_QUEUE_PROFILING_ENABLE, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(answer<cl_context>(clGetCommandQueueInfo, queue, CL_QUEUE_CONTEXT), context_);
  EXPECT_EQ(answer<cl_device_id>(clGetCommandQueueInfo, queue, CL_QUEUE_DEVICE), the_device());
  EXPECT_EQ(answer<cl_uint>(clGetCommandQueueInfo, queue, CL_QUEUE_REFERENCE_COUNT), 1u);
  EXPECT_EQ(answer<cl_command_queue_properties>(clGetCommandQueueInfo, queue, CL_QUEUE_PROPERTIES),
            cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE});
  cl_uint size = 0;
  // A queue made without CL_QUEUE_ON_DEVICE has no size, and asking for it is an error, not an
  // answer of zero.
  EXPECT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_SIZE, sizeof size, &size, nullptr), CL_INVALID_VALUE);
  // No buffer is passed, so the refusal comes from the name and not from a buffer that is too
  // small.
  EXPECT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE_DEFAULT + 1, 0, nullptr, nullptr), CL_INVALID_VALUE);

  cl_command_queue_properties old = 0;
  // A bit that is no property is CL_INVALID_VALUE, while a real property that cannot change after
  // creation is CL_INVALID_QUEUE_PROPERTIES.
  EXPECT_EQ(clSetCommandQueueProperty(queue, 0x10, CL_TRUE, &old), CL_INVALID_VALUE);
  EXPECT_EQ(clSetCommandQueueProperty(queue, CL_QUEUE_ON_DEVICE, CL_TRUE, &old), CL_INVALID_QUEUE_PROPERTIES);
  // The old set is the one from before the change. Profiling is 2 and out-of-order is 1, so the
  // set goes from 2 to 3 here, with 2 stored in old, and then to 1 once profiling is cleared.
  EXPECT_EQ(clSetCommandQueueProperty(queue, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, CL_TRUE, &old), CL_SUCCESS);
  EXPECT_EQ(old, cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE});
  EXPECT_EQ(clSetCommandQueueProperty(queue, CL_QUEUE_PROFILING_ENABLE, CL_FALSE, &old), CL_SUCCESS);
  EXPECT_EQ(answer<cl_command_queue_properties>(clGetCommandQueueInfo, queue, CL_QUEUE_PROPERTIES),
            cl_command_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE});
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
  EXPECT_EQ(clFlush(nullptr), CL_INVALID_COMMAND_QUEUE);
  // A live handle of another kind has to be refused just as a null one is.
  EXPECT_EQ(clReleaseCommandQueue(reinterpret_cast<cl_command_queue>(context_)), CL_INVALID_COMMAND_QUEUE);
}

TEST_F(Queue, AnOnDeviceQueueHasItsSize) {
  const cl_queue_properties properties[] = {
      CL_QUEUE_PROPERTIES, CL_QUEUE_ON_DEVICE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, CL_QUEUE_SIZE, 16 << 20, 0};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_command_queue queue = clCreateCommandQueueWithProperties(context_, the_device(), properties, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // 16 << 20, or 16777216 bytes, is accepted and reported unrounded.
  EXPECT_EQ(answer<cl_uint>(clGetCommandQueueInfo, queue, CL_QUEUE_SIZE), 16u << 20);
  clReleaseCommandQueue(queue);
  // The older call has no place for a size, so the queue gets the default of 2 << 20, or 2097152
  // bytes.
  queue =
      clCreateCommandQueue(context_, the_device(), CL_QUEUE_ON_DEVICE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(answer<cl_uint>(clGetCommandQueueInfo, queue, CL_QUEUE_SIZE), 2u << 20);
  clReleaseCommandQueue(queue);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST_F(Queue, ADeviceHasOneDefaultOnDeviceQueue) {
  constexpr cl_command_queue_properties kDefault =
      CL_QUEUE_ON_DEVICE | CL_QUEUE_ON_DEVICE_DEFAULT | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_command_queue first = clCreateCommandQueue(context_, the_device(), kDefault, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_command_queue second = clCreateCommandQueue(context_, the_device(), kDefault, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // Asking for a default queue when the device already has one in this context returns that queue
  // and adds a reference, hence the count of 2.
  EXPECT_EQ(first, second);
  EXPECT_EQ(answer<cl_uint>(clGetCommandQueueInfo, first, CL_QUEUE_REFERENCE_COUNT), 2u);
  EXPECT_EQ(answer<cl_command_queue>(clGetCommandQueueInfo, first, CL_QUEUE_DEVICE_DEFAULT), first);
  // Both variables hold one handle, and the two releases pay back its two references.
  clReleaseCommandQueue(second);
  clReleaseCommandQueue(first);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

TEST_F(Queue, TheDefaultOnDeviceQueueCanBeReplaced) {
  constexpr cl_command_queue_properties kOnDevice = CL_QUEUE_ON_DEVICE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_command_queue first = clCreateCommandQueue(context_, the_device(), kOnDevice | CL_QUEUE_ON_DEVICE_DEFAULT, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_command_queue second = clCreateCommandQueue(context_, the_device(), kOnDevice, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_command_queue host = clCreateCommandQueue(context_, the_device(), 0, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(clSetDefaultDeviceCommandQueue(context_, the_device(), host), CL_INVALID_COMMAND_QUEUE);
  EXPECT_EQ(clSetDefaultDeviceCommandQueue(context_, the_device(), second), CL_SUCCESS);
  // The default belongs to the device within the context, so the replaced queue also names its
  // successor.
  EXPECT_EQ(answer<cl_command_queue>(clGetCommandQueueInfo, first, CL_QUEUE_DEVICE_DEFAULT), second);
  // The default bit moves with the role: first drops it and second, made without it, gains it.
  EXPECT_EQ(answer<cl_command_queue_properties>(clGetCommandQueueInfo, first, CL_QUEUE_PROPERTIES), kOnDevice);
  EXPECT_EQ(answer<cl_command_queue_properties>(clGetCommandQueueInfo, second, CL_QUEUE_PROPERTIES),
            kOnDevice | CL_QUEUE_ON_DEVICE_DEFAULT);
  cl_device_id device = the_device();
  cl_context other = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  // The queue was made in context_, so another context cannot take it as a default even for the
  // same device.
  EXPECT_EQ(clSetDefaultDeviceCommandQueue(other, the_device(), second), CL_INVALID_CONTEXT);
  clReleaseContext(other);
  for (cl_command_queue queue : {first, second, host}) clReleaseCommandQueue(queue);
}

}  // namespace
}  // namespace quor::test
