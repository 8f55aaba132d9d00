// printf of kernels, through the loader to the printf callback of the context, against the host's printf.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// Keys of the context's property list; make_context puts each directly before its value.
constexpr cl_context_properties kPrintfCallback = 0x40B0;
constexpr cl_context_properties kPrintfBufferSize = 0x40B1;
using cl_printf_callback_oxu_fn = void(CL_CALLBACK*)(const char*, size_t, size_t, void*);

// A line of many is 8 + 2 + 2 + 28 = 40 characters and a newline, 41 bytes in all, so the length
// of what it prints follows from count.
constexpr const char* kPrintingKernels = R"(
kernel void greet(float x, int n) {
  printf("hello %d times, %.3f, %v4hlx, %s, %a\n", n, x, (int4)(1, 10, 100, 1000), "world", x);
}

kernel void lines(void) {
  size_t i = get_global_id(0);
  printf("line %3u of group %u\n", (uint)i, (uint)get_group_id(0));
}

kernel void many(int count) {
  for (int i = 0; i < count; ++i) printf("message %02d: %28s\n", i, "padded to forty bytes");
}
)";

// The host's printf of the same values.
template <typename... Values>
std::string c_printf(const char* format, Values... values) {
  // snprintf returns the length that the whole text would have, even when it was cut, and a
  // negative number on failure. The clamp keeps the string within the 1023 characters that text
  // can hold.
  char text[1024];
  const int length = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, std::clamp<int>(length, 0, sizeof text - 1));
}

// The lines come without their newlines, and text after the last newline is left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// What the callback of a context has had, in order.
struct Printed {
  // Guards the members below: collect writes them under it and the fixture's printed() reads under
  // it.
  std::mutex mutex;
  std::string text;
  size_t finals = 0;
};

// The text is taken by its length, so it need not end in a null, and it is appended, so several
// calls build up one text.
void CL_CALLBACK collect(const char* text, size_t length, size_t final, void* data) {
  auto* printed = static_cast<Printed*>(data);
  std::scoped_lock lock(printed->mutex);
  printed->text.append(text, length);
  printed->finals += final;
}

// Does nothing, but has to be there: clCreateContext refuses user data that comes without a
// notification callback.
void CL_CALLBACK ignore_notification(const char*, const void*, size_t, void*) {}

void CL_CALLBACK to_standard_output(const char* text, size_t length, size_t, void*) {
  std::fwrite(text, 1, length, stdout);
}

// Each test makes its own context, because the callback and the buffer size are fixed when the
// context is created. A test calls make_context before kernel or run.
class Printf : public ::testing::Test {
 protected:
  // The handles are null until make_context has got to them, so a test that stops halfway releases
  // only what it made.
  void TearDown() override {
    for (cl_kernel kernel : kernels_) clReleaseKernel(kernel);
    if (program_) clReleaseProgram(program_);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
  }

  // A context whose printf text goes to `callback` with `printed`, and the printing kernels built in it.
  void make_context(cl_printf_callback_oxu_fn callback, size_t buffer_size = 0) {
    // With collect and a size of 256 the list is {kPrintfCallback, callback, kPrintfBufferSize,
    // 256, 0}. A null callback or a size of 0 leaves its pair out, which leaves the choice to the
    // driver.
    cl_device_id device = the_device();
    std::vector<cl_context_properties> properties;
    if (callback)
      properties.insert(properties.end(), {kPrintfCallback, reinterpret_cast<cl_context_properties>(callback)});
    if (buffer_size) properties.insert(properties.end(), {kPrintfBufferSize, cl_context_properties(buffer_size)});
    properties.push_back(0);
    cl_int error = CL_OUT_OF_RESOURCES;
    // The printf callback has the user data of the context's notification callback.
    context_ = clCreateContext(properties.data(), 1, &device, ignore_notification, &printed_, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    queue_ = clCreateCommandQueueWithProperties(context_, device, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    const char* source = kPrintingKernels;
    program_ = clCreateProgramWithSource(context_, 1, &source, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(clBuildProgram(program_, 0, nullptr, "-cl-std=CL2.0", nullptr, nullptr), CL_SUCCESS);
  }

  cl_kernel kernel(const char* name) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_kernel made = clCreateKernel(program_, name, &error);
    EXPECT_EQ(error, CL_SUCCESS) << name;
    kernels_.push_back(made);
    return made;
  }

  // Returns the first error, or what clFinish returns. The tests compare the text right after it,
  // so they count on the callback having had all of it by the time the queue is finished.
  cl_int run(cl_kernel kernel, size_t global, size_t local) {
    cl_int status = clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr);
    return status == CL_SUCCESS ? clFinish(queue_) : status;
  }

  // Returns a copy made under the lock, so the caller can compare it without holding the lock.
  std::string printed() {
    std::scoped_lock lock(printed_.mutex);
    return printed_.text;
  }

  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  cl_program program_ = nullptr;
  std::vector<cl_kernel> kernels_;
  Printed printed_;
};

TEST_F(Printf, AKernelsTextReachesTheCallbackAsCPrintsIt) {
  make_context(collect);
  cl_kernel greet = kernel("greet");
  const float x = 2.71828f;
  const cl_int n = 3;
  ASSERT_EQ(clSetKernelArg(greet, 0, sizeof x, &x), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(greet, 1, sizeof n, &n), CL_SUCCESS);
  ASSERT_EQ(run(greet, 1, 1), CL_SUCCESS);
  ASSERT_EQ(run(greet, 1, 1), CL_SUCCESS);
  // The vector conversion %v4hlx prints four hexadecimal numbers with commas between them, hence
  // the four %x. The float is widened to double as C does for variadic arguments, so both sides
  // print the same value.
  const std::string once =
      c_printf("hello %d times, %.3f, %x,%x,%x,%x, %s, %a\n", n, double{x}, 1, 10, 100, 1000, "world", double{x});
  EXPECT_EQ(printed(), once + once);
}

TEST_F(Printf, TheTextCanGoToTheApplicationsStandardOutput) {
  make_context(to_standard_output);
  cl_kernel greet = kernel("greet");
  const float x = -0.5f;
  const cl_int n = 1;
  ASSERT_EQ(clSetKernelArg(greet, 0, sizeof x, &x), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(greet, 1, sizeof n, &n), CL_SUCCESS);
  // Text still waiting in stdout's buffer would otherwise land in the capture file.
  std::fflush(stdout);
  FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // Keeps the real standard output open while the capture file stands in its place.
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(capture), STDOUT_FILENO);
  const cl_int status = run(greet, 1, 1);
  // The callback writes through stdout's buffer, so this flush must come before the descriptor is
  // put back; later, the text would go to the real output and the capture would lack it.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  // Checked only after the output is restored, since a failing ASSERT leaves the test at once.
  ASSERT_EQ(status, CL_SUCCESS);
  std::rewind(capture);
  char text[256] = {};
  const size_t length = std::fread(text, 1, sizeof text - 1, capture);
  std::fclose(capture);
  EXPECT_EQ(std::string(text, length), c_printf("hello %d times, %.3f, %x,%x,%x,%x, %s, %a\n", n, double{x}, 1, 10, 100,
                                                1000, "world", double{x}));
}

// Work-items print in no fixed order, so both lists are sorted. A torn, missing or doubled line
// makes them differ.
TEST_F(Printf, EachWorkItemsLineComesWholeAndOnce) {
  make_context(collect);
  constexpr size_t kItems = 256;
  ASSERT_EQ(run(kernel("lines"), kItems, 64), CL_SUCCESS);
  std::vector<std::string> expected;
  for (size_t i = 0; i < kItems; ++i)
    expected.push_back(c_printf("line %3u of group %u", unsigned(i), unsigned(i / 64)));
  std::vector<std::string> lines = lines_of(printed());
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// The callback is given what the ring still holds, in order, when one launch prints more than it holds.
TEST_F(Printf, ALaunchThatPrintsMoreThanTheBufferHoldsLeavesItsLastText) {
  constexpr size_t kSmallBuffer = 256;
  make_context(collect, kSmallBuffer);
  cl_kernel many = kernel("many");
  std::string all;
  // Three messages make 123 bytes and fit in 256. Ten make 410, of which the first 154 are lost,
  // so the kept text begins inside message 03.
  for (cl_int count : {3, 10}) {
    ASSERT_EQ(clSetKernelArg(many, 0, sizeof count, &count), CL_SUCCESS);
    ASSERT_EQ(run(many, 1, 1), CL_SUCCESS);
    std::string text;
    for (int i = 0; i < count; ++i) text += c_printf("message %02d: %28s\n", i, "padded to forty bytes");
    // The limit applies to each launch by itself: run waits for the first one, so its text has
    // been handed over before the second one prints.
    all += text.size() > kSmallBuffer ? text.substr(text.size() - kSmallBuffer) : text;
  }
  EXPECT_EQ(printed(), all);
}

// A context without a callback drops what its kernels print; they run as the others do.
TEST_F(Printf, WithoutACallbackTheTextIsDropped) {
  make_context(nullptr);
  constexpr size_t kItems = 64;
  EXPECT_EQ(run(kernel("lines"), kItems, kItems), CL_SUCCESS);
  EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace quor::test
