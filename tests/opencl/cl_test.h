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

  // An image of the context, released with the test; the error goes to error_out when asked for.
  cl_mem image(cl_mem_object_type type, cl_image_format format, size_t width, size_t height = 1, size_t depth = 1,
               size_t layers = 1, cl_int* error_out = nullptr, cl_mem_flags flags = CL_MEM_READ_WRITE) {
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = width;
    desc.image_height = height;
    desc.image_depth = depth;
    desc.image_array_size = layers;
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem made = clCreateImage(context_, flags, &format, &desc, nullptr, &error);
    if (error_out) *error_out = error;
    if (made) objects_.push_back(made);
    return made;
  }

  cl_command_queue queue_ = nullptr;
  std::vector<cl_mem> objects_;
};

}  // namespace quor::test

namespace quor::test {

// A program built on the queue's context, its kernels and the buffers of the test, released at its end.
class ProgramTest : public QueueTest {
 protected:
  void TearDown() override {
    for (cl_kernel kernel : kernels_) clReleaseKernel(kernel);
    if (program_) clReleaseProgram(program_);
    QueueTest::TearDown();
  }

  void build(const char* source, const char* options) {
    cl_int error = CL_OUT_OF_RESOURCES;
    program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program_, 0, nullptr, options, nullptr, nullptr), CL_SUCCESS) << build_log();
  }
  std::string build_log() {
    std::string log(1 << 16, '\0');
    clGetProgramBuildInfo(program_, the_device(), CL_PROGRAM_BUILD_LOG, log.size(), log.data(), nullptr);
    return log.c_str();
  }
  cl_kernel kernel(const char* name) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_kernel kernel = clCreateKernel(program_, name, &error);
    EXPECT_EQ(error, CL_SUCCESS) << name << build_log();
    if (kernel) kernels_.push_back(kernel);
    return kernel;
  }
  template <typename T>
  cl_mem buffer(const std::vector<T>& contents) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, contents.size() * sizeof(T),
                                   const_cast<T*>(contents.data()), &error);
    EXPECT_EQ(error, CL_SUCCESS);
    objects_.push_back(buffer);
    return buffer;
  }
  template <typename T>
  std::vector<T> read(cl_mem from, size_t count) {
    std::vector<T> values(count);
    EXPECT_EQ(clEnqueueReadBuffer(queue_, from, CL_TRUE, 0, count * sizeof(T), values.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return values;
  }

  cl_program program_ = nullptr;
  std::vector<cl_kernel> kernels_;
};

// A program whose kernels enqueue kernels, which needs a default queue on the device.
class DeviceQueueTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    make_device_queue();
  }
  void TearDown() override {
    if (device_queue_) clReleaseCommandQueue(device_queue_);
    ProgramTest::TearDown();
  }

  // Of the device's preferred size for 0.
  void make_device_queue(cl_uint size = 0) {
    const cl_queue_properties properties[] = {
        CL_QUEUE_PROPERTIES, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_ON_DEVICE | CL_QUEUE_ON_DEVICE_DEFAULT,
        size ? cl_queue_properties{CL_QUEUE_SIZE} : 0, size, 0};
    cl_int error = CL_OUT_OF_RESOURCES;
    device_queue_ = clCreateCommandQueueWithProperties(context_, the_device(), properties, &error);
    ASSERT_EQ(error, CL_SUCCESS);
  }

  // Runs `parent` over `global` work-items on the host's queue and waits for it and whatever it enqueued: its
  // execution status, CL_COMPLETE or an error. The wait succeeds exactly when the parent completes.
  cl_int run_parent(cl_kernel parent, size_t global) {
    cl_event done = nullptr;
    const cl_int enqueued = clEnqueueNDRangeKernel(queue_, parent, 1, nullptr, &global, nullptr, 0, nullptr, &done);
    EXPECT_EQ(enqueued, CL_SUCCESS);
    if (enqueued != CL_SUCCESS) return enqueued;
    const cl_int waited = clWaitForEvents(1, &done);
    cl_int status = CL_QUEUED;
    EXPECT_EQ(clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr), CL_SUCCESS);
    clReleaseEvent(done);
    EXPECT_EQ(waited == CL_SUCCESS, status == CL_COMPLETE) << "wait " << waited << ", status " << status;
    return status;
  }

  cl_command_queue device_queue_ = nullptr;
};

}  // namespace quor::test
