// What the OpenCL tests share: the platform and device that the loader finds, and reading their answers.
#pragma once

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quor::test {

inline cl_platform_id the_platform() {
  cl_platform_id platform = nullptr;
  cl_uint count = 0;
  EXPECT_EQ(clGetPlatformIDs(1, &platform, &count), CL_SUCCESS);
  EXPECT_EQ(count, 1u);
  return platform;
}

inline cl_device_id the_device() {
  cl_device_id device = nullptr;
  EXPECT_EQ(clGetDeviceIDs(the_platform(), CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
  return device;
}

// The bytes of an answer, after asking for its size.
template <typename Query, typename Object, typename Name>
std::vector<uint8_t> answer_bytes(Query query, Object object, Name name) {
  size_t size = 0;
  EXPECT_EQ(query(object, name, 0, nullptr, &size), CL_SUCCESS) << std::hex << name;
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(query(object, name, size, bytes.data(), nullptr), CL_SUCCESS) << std::hex << name;
  return bytes;
}

template <typename Query, typename Object, typename Name>
std::string answer_text(Query query, Object object, Name name) {
  std::vector<uint8_t> bytes = answer_bytes(query, object, name);
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0) << "unterminated";
  return std::string(bytes.begin(), bytes.end() - 1);
}

template <typename T, typename Query, typename Object, typename Name>
T answer(Query query, Object object, Name name) {
  T value{};
  size_t size = 0;
  EXPECT_EQ(query(object, name, sizeof value, &value, &size), CL_SUCCESS) << std::hex << name;
  EXPECT_EQ(size, sizeof value) << std::hex << name;
  return value;
}

}  // namespace quor::test

namespace quor::test {

// A context on the device, released at the end of the test.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl_device_id device = the_device();
    cl_int error = CL_OUT_OF_RESOURCES;
    context_ = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    if (context_) {
      EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
    }
  }

  cl_context context_ = nullptr;
};

}  // namespace quor::test

namespace quor::test {

// An in-order queue on a context, and the memory objects of the test, released at its end.
class QueueTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    cl_int error = CL_OUT_OF_RESOURCES;
    queue_ = clCreateCommandQueueWithProperties(context_, the_device(), nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }
  void TearDown() override {
    for (cl_mem memory : objects_) clReleaseMemObject(memory);
    if (queue_) {
      EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
    }
    ContextTest::TearDown();
  }

  cl_command_queue queue_ = nullptr;
  std::vector<cl_mem> objects_;
};

}  // namespace quor::test
