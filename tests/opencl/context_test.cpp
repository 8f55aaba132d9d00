/*
 * Checks how OpenCL contexts are created, queried and released. Creation is driven with faulty
 * property lists, device lists and user data, and calls with two faults at once show which check
 * comes first. Warnings are observed through a callback that appends to a global list, which is
 * emptied before each creation. The last test drops the application's references right after
 * queueing a write, so that the context's end may fall to the command. These tests use no fixture,
 * so each releases the contexts it makes.
 */
#include <CL/cl_egl.h>
#include <CL/cl_gl.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// Keys for the property list: the value that follows this one is a size, and the value that
// follows the next is a function pointer cast to an integer.
constexpr cl_context_properties kPrintfBufferSize = 0x40B1;
constexpr cl_context_properties kPrintfCallback = 0x40B0;

// Global because the callback is given no user data. Each text is copied into a string, so it
// stays readable after the callback returns.
std::vector<std::string> messages;
void CL_CALLBACK note_message(const char* text, const void*, size_t, void*) { messages.emplace_back(text); }
// Only its address is used, as a non-null callback value; no kernel runs in these tests.
void CL_CALLBACK print(const char*, size_t, size_t, void*) {}

// The list includes its terminating 0, because its data is passed to clCreateContext with no
// length.
struct PropertyCase {
  const char* name;
  std::vector<cl_context_properties> properties;
  cl_int error;
};

TEST(Context, RefusesPropertyListsByTheirFirstFault) {
  const auto platform = reinterpret_cast<cl_context_properties>(the_platform());
  const auto device = reinterpret_cast<cl_context_properties>(the_device());
  const auto callback = reinterpret_cast<cl_context_properties>(&print);
  // Lists are read as pairs, so a 0 in the place of a value does not end them. In "user sync
  // twice" the first value is 0, and a reader that stopped there would miss the repeated key.
  // Repeating a key is a fault even when both values agree.
  const PropertyCase cases[] = {
      {"platform", {CL_CONTEXT_PLATFORM, platform, 0}, CL_SUCCESS},
      {"platform twice", {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_PLATFORM, platform, 0}, CL_INVALID_PROPERTY},
      {"device for platform", {CL_CONTEXT_PLATFORM, device, 0}, CL_INVALID_PLATFORM},
      {"user sync", {CL_CONTEXT_INTEROP_USER_SYNC, 1, 0}, CL_SUCCESS},
      {"user sync of 2", {CL_CONTEXT_INTEROP_USER_SYNC, 2, 0}, CL_INVALID_PROPERTY},
      {"user sync twice", {CL_CONTEXT_INTEROP_USER_SYNC, 0, CL_CONTEXT_INTEROP_USER_SYNC, 0, 0}, CL_INVALID_PROPERTY},
      {"GL context alone", {CL_GL_CONTEXT_KHR, 1, 0}, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
      {"null EGL display", {CL_EGL_DISPLAY_KHR, 0, 0}, CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR},
      {"GLX display", {CL_GLX_DISPLAY_KHR, 1, 0}, CL_INVALID_OPERATION},
      {"unknown key", {0x4321, 1, 0}, CL_INVALID_PROPERTY},
      {"printf callback", {kPrintfCallback, callback, 0}, CL_SUCCESS},
      {"null printf callback", {kPrintfCallback, 0, 0}, CL_INVALID_PROPERTY},
      {"printf size of 0", {kPrintfBufferSize, 0, 0}, CL_INVALID_PROPERTY},
      {"printf size twice", {kPrintfBufferSize, 512, kPrintfBufferSize, 512, 0}, CL_INVALID_PROPERTY},
  };
  cl_device_id the = the_device();
  for (const PropertyCase& test : cases) {
    // No row expects this code, so it shows up as a mismatch if the call never writes the error.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_context context = clCreateContext(test.properties.data(), 1, &the, nullptr, nullptr, &error);
    EXPECT_EQ(error, test.error) << test.name;
    EXPECT_EQ(context != nullptr, test.error == CL_SUCCESS) << test.name;
    if (context) clReleaseContext(context);
  }
}

// The loader needs the platform in the list to find the driver.
TEST(Context, ByTypeChecksThePropertiesToo) {
  const auto platform = reinterpret_cast<cl_context_properties>(the_platform());
  // The platform is valid, so the call gets past the platform lookup and the user sync value of 2
  // is the only fault.
  const cl_context_properties faulty[] = {CL_CONTEXT_PLATFORM, platform, CL_CONTEXT_INTEROP_USER_SYNC, 2, 0};
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(clCreateContextFromType(faulty, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_PROPERTY);
  const cl_context_properties good[] = {CL_CONTEXT_PLATFORM, platform, 0};
  cl_context context = clCreateContextFromType(good, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // The query must fill exactly one cl_device_id, so this also shows that asking for all types
  // yields a single device.
  EXPECT_EQ(answer<cl_device_id>(clGetContextInfo, context, CL_CONTEXT_DEVICES), the_device());
  clReleaseContext(context);
  // A valid type that no device has gives CL_DEVICE_NOT_FOUND, unlike a type of 0, which another
  // test expects to be refused as CL_INVALID_DEVICE_TYPE.
  EXPECT_EQ(clCreateContextFromType(good, CL_DEVICE_TYPE_CPU, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_DEVICE_NOT_FOUND);
  EXPECT_EQ(clCreateContextFromType(good, CL_DEVICE_TYPE_CPU, nullptr, nullptr, nullptr), nullptr)
      << "a failure without an error pointer";
}

TEST(Context, ChecksItsDevicesBeforeTheUserData) {
  cl_device_id device = the_device();
  int data = 0;
  cl_int error = CL_SUCCESS;
  // The count and the list must agree: first a list with a count of 0, then a count of 1 without a
  // list.
  EXPECT_EQ(clCreateContext(nullptr, 0, &device, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  EXPECT_EQ(clCreateContext(nullptr, 1, nullptr, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // A platform handle is a non-null pointer to the wrong kind of object, so the device check has
  // to recognise the kind.
  cl_device_id not_a_device = reinterpret_cast<cl_device_id>(the_platform());
  // Two faults at once: the device is wrong, and user data comes without a callback. The device
  // must be reported; the next call repairs it and so leaves the user data as the fault.
  EXPECT_EQ(clCreateContext(nullptr, 1, &not_a_device, nullptr, &data, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_DEVICE);
  EXPECT_EQ(clCreateContext(nullptr, 1, &device, nullptr, &data, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  const cl_context_properties platform[] = {CL_CONTEXT_PLATFORM,
                                            reinterpret_cast<cl_context_properties>(the_platform()), 0};
  // A type with no bits set names no kind of device, so the type itself is refused rather than the
  // search coming up empty.
  EXPECT_EQ(clCreateContextFromType(platform, 0, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_DEVICE_TYPE);
}

TEST(Context, AnswersItsQueries) {
  cl_device_id device = the_device();
  // The same device named three times counts once, so the context reports one device.
  const cl_device_id three[] = {device, device, device};
  cl_context context = clCreateContext(nullptr, 3, three, nullptr, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(answer<cl_uint>(clGetContextInfo, context, CL_CONTEXT_NUM_DEVICES), 1u);
  EXPECT_EQ(answer<cl_device_id>(clGetContextInfo, context, CL_CONTEXT_DEVICES), device);
  // The context was created without a property list, so the answer is empty rather than a lone
  // terminator.
  EXPECT_EQ(answer_bytes(clGetContextInfo, context, CL_CONTEXT_PROPERTIES).size(), 0u);
  // The count goes from 1 to 2 and back. The context stays usable for the queries below until the
  // release that matches its creation.
  EXPECT_EQ(clRetainContext(context), CL_SUCCESS);
  EXPECT_EQ(answer<cl_uint>(clGetContextInfo, context, CL_CONTEXT_REFERENCE_COUNT), 2u);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
  EXPECT_EQ(answer<cl_uint>(clGetContextInfo, context, CL_CONTEXT_REFERENCE_COUNT), 1u);
  cl_uint value = 0;
  EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_NUM_DEVICES + 1, sizeof value, &value, nullptr), CL_INVALID_VALUE);
  // The name and the room are good, so only the handle, a device passed as a context, can be at
  // fault.
  EXPECT_EQ(
      clGetContextInfo(reinterpret_cast<cl_context>(device), CL_CONTEXT_NUM_DEVICES, sizeof value, &value, nullptr),
      CL_INVALID_CONTEXT);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);

  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(the_platform()), 0};
  context = clCreateContext(properties, 1, &device, nullptr, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  const auto stored = answer_bytes(clGetContextInfo, context, CL_CONTEXT_PROPERTIES);
  // The stored list comes back with its terminator: key, value and 0, three entries in all, equal
  // byte for byte to what was passed.
  ASSERT_EQ(stored.size(), sizeof properties);
  EXPECT_EQ(std::memcmp(stored.data(), properties, sizeof properties), 0);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
}

TEST(Context, WarnsOfAPrintfBufferThatItResizes) {
  // Small sizes rise to 256, others round up to a power of two, as 300 does to 512, and large ones
  // drop to 2147483648, which is 2^31, the largest power of two in 32 bits. A size of -1 is read
  // as unsigned and so counts as too large. 100 is also no power of two, yet it draws only the
  // warning for its smallness.
  const std::pair<cl_context_properties, const char*> cases[] = {
      {100, "Warning:printf-buffer-small-size:Requested printf buffer of 100 is too small, using 256"},
      {300, "Warning:printf-buffer-size-not-power-2:Requested printf buffer of 300 is not a power of 2, using 512"},
      {512, nullptr},
      // The buffer's header holds its capacity in 32 bits.
      {cl_context_properties(1) << 32,
       "Warning:printf-buffer-large-size:Requested printf buffer of 4294967296 is too large, using 2147483648"},
      {-1,
       "Warning:printf-buffer-large-size:Requested printf buffer of 18446744073709551615 is too large, using "
       "2147483648"},
  };
  cl_device_id device = the_device();
  for (auto [size, warning] : cases) {
    // Drops the warning of the previous case, since the whole list is compared below. An extra
    // message fails the test just as a missing one does, and the comparison does not wait, so a
    // warning has to arrive during the creation.
    messages.clear();
    const cl_context_properties properties[] = {kPrintfBufferSize, size, 0};
    cl_context context = clCreateContext(properties, 1, &device, note_message, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // Information on the GPU's coherency is not delivered.
    EXPECT_EQ(messages, warning ? std::vector<std::string>{warning} : std::vector<std::string>{}) << size;
    clReleaseContext(context);
  }
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// The application may let go of everything while its commands still run; the last of them then lets go of the context.
TEST(ContextLifetime, EndsAfterTheCommandsThatOutliveTheApplicationsReferences) {
  // A write that nothing waits for reads its bytes later: they live as long as the process.
  static const std::vector<uint8_t> bytes(4096, 1);
  // Whether the write has finished when the references go depends on timing, so repeating the
  // sequence gives both orders a chance to occur.
  for (int round = 0; round < 20; ++round) {
    cl_device_id device = the_device();
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueueWithProperties(context, device, nullptr, &error);
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 4096, nullptr, &error);
    cl_event written = nullptr;
    // CL_FALSE lets the call return before the bytes are read, and nothing below waits for the
    // event or finishes the queue.
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer, CL_FALSE, 0, bytes.size(), bytes.data(), 0, nullptr, &written),
              CL_SUCCESS);
    // The callback does nothing itself, but it gives the runtime one more thing to do at
    // completion, when the application may hold no reference any more. It is registered before the
    // event is released, while the handle is still valid.
    clSetEventCallback(
        written, CL_COMPLETE, [](cl_event, cl_int, void*) {}, nullptr);
    // From here the application gives up everything, the context last. The unfinished write must
    // keep alive what it still uses.
    clReleaseMemObject(buffer);
    clReleaseEvent(written);
    clReleaseCommandQueue(queue);
    // Success means only that the reference was given up; the context itself may end later, once
    // the last command is done.
    EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
  }
}

}  // namespace
}  // namespace quor::test
