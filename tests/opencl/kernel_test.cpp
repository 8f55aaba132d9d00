/*
 * Runs OpenCL kernels through the API and compares what they leave in buffers with results worked
 * out on the host. A fixture builds program text in a context; a test then looks a kernel up by
 * name, sets its arguments, enqueues it and reads the output back. Output buffers usually start
 * with a value that the kernel would not write, so a work-item that never ran shows up. The first
 * fixture shares one source among its tests and records context messages, while the second
 * generates its source for each chain length. Other tests cover refused calls, events, profiling,
 * SVM lists and sub-group queries.
 */
#include <array>
#include <string>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// Sums a and b into out, one work-item doing all of them: no built-in function is needed.
const char* kVectorAdd = R"(
kernel void add(global float* out, global const float* a, global const float* b, int count) {
  for (int i = 0; i < count; ++i) out[i] = a[i] + b[i];
}
kernel void scale(global int* data, int factor, int count) {
  for (int i = 0; i < count; ++i) data[i] *= factor;
}
kernel void add_items(global float* out, global const float* a, global const float* b) {
  size_t i = get_global_id(0);
  out[i] = a[i] + b[i];
}
// Keeps two values of each work-item in two local arrays, which must not overlap.
kernel void through_local(global const int* in, global int* out, local int* first, local int* second) {
  size_t id = get_local_id(0);
  first[id] = in[get_global_id(0)];
  second[id] = 3 * first[id] + 100;
  out[get_global_id(0)] = first[id] + second[id];
}
// Writes through a pointer that points at nothing.
kernel void stray(global int* out, ulong where) {
  *(global int*)where = 1;
  out[0] = 2;
}
// Sums the values of a list that lies in SVM memory.
struct node {
  global struct node* next;
  int value;
};
kernel void walk(global int* out, global const struct node* head) {
  int sum = 0;
  for (global const struct node* at = head; at; at = at->next) sum += at->value;
  out[0] = sum;
}
// Records what each work-item sees of the range, at its place in the range.
kernel void ids(global uint* out) {
  size_t x = get_global_id(0) - get_global_offset(0);
  size_t y = get_global_id(1) - get_global_offset(1);
  size_t at = 6 * (y * get_global_size(0) + x);
  out[at] = get_global_id(0);
  out[at + 1] = get_global_id(1);
  out[at + 2] = get_group_id(0) * 1000 + get_group_id(1);
  out[at + 3] = get_local_id(0) * 1000 + get_local_id(1);
  out[at + 4] = get_local_size(0) * 1000 + get_local_size(1);
  out[at + 5] = get_num_groups(0) * 1000 + get_work_dim();
}
)";

// Fixture for the tests that use the kernels of kVectorAdd. It swaps the base class's context and
// queue for its own, so that error messages from the runtime end up in messages_.
class Kernel : public ProgramTest {
 protected:
  // The order matters: the base class must have made its queue and context before they are
  // released here, and the build comes last because the program has to belong to the new context.
  void SetUp() override {
    ProgramTest::SetUp();
    // A context of its own, whose callback keeps what it is told.
    clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
    cl_device_id device = the_device();
    // Starts as a failure code, so a call that does not write its result cannot pass for a
    // success.
    cl_int made = CL_OUT_OF_RESOURCES;
    // The lambda captures nothing, as it has to convert to a plain function pointer. The fixture
    // arrives through the user data instead, and the message is copied into a string because the
    // pointer need not stay valid after the callback.
    const auto keep = [](const char* message, const void*, size_t, void* self) {
      static_cast<Kernel*>(self)->messages_.emplace_back(message);
    };
    // Passes the fixture as user data, so the fixture must still exist whenever the context
    // reports something.
    context_ = clCreateContext(nullptr, 1, &device, keep, this, &made);
    ASSERT_EQ(made, CL_SUCCESS);
    queue_ = clCreateCommandQueueWithProperties(context_, device, nullptr, &made);
    ASSERT_EQ(made, CL_SUCCESS);
    // OpenCL C 2.0 lets work groups be of different sizes.
    build(kVectorAdd, "-cl-std=CL2.0");
  }

  // Launches a single work-item and returns the status of the enqueue alone. A failure during
  // execution does not show here, so callers check the data that the kernel wrote.
  cl_int run_task(cl_kernel kernel) { return clEnqueueTask(queue_, kernel, 0, nullptr, nullptr); }

  std::vector<std::string> messages_;  // From the context's callback, which may run on other threads.
};

TEST_F(Kernel, AddsVectorsOnTheGpu) {
  constexpr int kCount = 37;
  std::vector<float> a(kCount), b(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Multiples of one half this small are exact in float, so the sums can be compared for
    // equality. They run from -3 + 1000 = 997 down to 15 + 748 = 763, and none equals the -1 that
    // fills the output.
    a[i] = 0.5f * i - 3;
    b[i] = 1000.0f - 7 * i;
  }
  cl_mem out = buffer(std::vector<float>(kCount, -1.0f));
  cl_mem in_a = buffer(a);
  cl_mem in_b = buffer(b);
  cl_kernel add = kernel("add");
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(clSetKernelArg(add, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(add, 1, sizeof in_a, &in_a), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(add, 2, sizeof in_b, &in_b), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(add, 3, sizeof kCount, &kCount), CL_SUCCESS);
  // One work-item is enough, as the kernel itself loops over all 37 elements.
  const size_t global = 1;
  cl_event done = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue_, add, 1, nullptr, &global, nullptr, 0, nullptr, &done), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  // The wait has returned, so the status is final. Both queries need the event, which is therefore
  // released after them.
  EXPECT_EQ(answer<cl_int>(clGetEventInfo, done, CL_EVENT_COMMAND_EXECUTION_STATUS), CL_COMPLETE);
  EXPECT_EQ(answer<cl_uint>(clGetEventInfo, done, CL_EVENT_COMMAND_TYPE), cl_uint{CL_COMMAND_NDRANGE_KERNEL});
  clReleaseEvent(done);
  std::vector<float> sums = read<float>(out, kCount);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(sums[i], a[i] + b[i]) << i;
}

TEST_F(Kernel, AddsOneItemPerWorkItemInGroupsThatDoNotDivideTheRange) {
  constexpr size_t kCount = 100;
  std::vector<float> a(kCount), b(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    // The sums are 0.25 * i + 7, exact in float and never the -1 that the output starts with.
    a[i] = 1.25f * i;
    b[i] = 7.0f - i;
  }
  cl_kernel add = kernel("add_items");
  ASSERT_NE(add, nullptr);
  cl_mem in_a = buffer(a);
  cl_mem in_b = buffer(b);
  ASSERT_EQ(clSetKernelArg(add, 1, sizeof in_a, &in_a), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(add, 2, sizeof in_b, &in_b), CL_SUCCESS);
  // 96 items in groups of 32, then a group of 4; and sizes of the runtime's choosing.
  const size_t local = 32;
  // The first pass gives 100 = 3 * 32 + 4 items, which needs the CL2.0 option of the fixture's
  // build. The second passes a null local size.
  for (const size_t* local_size : {&local, static_cast<const size_t*>(nullptr)}) {
    cl_mem out = buffer(std::vector<float>(kCount, -1.0f));
    // A kernel keeps its arguments between launches, so the inputs are set once above and just the
    // fresh output is set in each pass.
    ASSERT_EQ(clSetKernelArg(add, 0, sizeof out, &out), CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, add, 1, nullptr, &kCount, local_size, 0, nullptr, nullptr), CL_SUCCESS);
    std::vector<float> sums = read<float>(out, kCount);
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(sums[i], a[i] + b[i]) << i;
  }
}

TEST_F(Kernel, GivesEachWorkItemItsPlaceInTheRange) {
  // One launch: the range, the work-group size and the offset at which global ids begin, each as x
  // then y.
  struct Case {
    std::array<size_t, 2> global, local, offset;
  };
  const Case cases[] = {
      {{8, 4}, {4, 2}, {0, 0}},
      {{7, 5}, {4, 2}, {0, 0}},  // Remainders in both dimensions: four pieces.
      {{6, 3}, {2, 3}, {5, 9}},
  };
  cl_kernel ids = kernel("ids");
  ASSERT_NE(ids, nullptr);
  for (const Case& c : cases) {
    const size_t items = c.global[0] * c.global[1];
    // Six values per work-item, filled with a number far above what the kernel can record for
    // these ranges.
    cl_mem out = buffer(std::vector<cl_uint>(6 * items, 0xFFFFFFFF));
    ASSERT_EQ(clSetKernelArg(ids, 0, sizeof out, &out), CL_SUCCESS);
    ASSERT_EQ(
        clEnqueueNDRangeKernel(queue_, ids, 2, c.offset.data(), c.global.data(), c.local.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    std::vector<cl_uint> seen = read<cl_uint>(out, 6 * items);
    for (size_t y = 0; y < c.global[1]; ++y)
      for (size_t x = 0; x < c.global[0]; ++x) {
        // The same row-by-row index that the kernel computes. The kernel subtracts the offset
        // first, so in the third case the item with global ids 5 and 9 writes at place 0.
        const size_t at = 6 * (y * c.global[0] + x);
        // A work group at the end of a dimension that its size does not divide is smaller.
        auto local_size = [&](size_t axis, size_t id) {
          // Integer division drops the remainder: for 7 items in groups of 4, whole is 7 / 4 * 4 =
          // 4, so ids 0 to 3 are in a group of 4 and ids 4 to 6 in one of 3.
          const size_t whole = c.global[axis] / c.local[axis] * c.local[axis];
          return id < whole ? c.local[axis] : c.global[axis] - whole;
        };
        // Rounds up, so that a smaller last group counts too: (7 + 4 - 1) / 4 = 2.
        const size_t groups_x = (c.global[0] + c.local[0] - 1) / c.local[0];
        // Pairs are packed as first * 1000 + second, which stays unambiguous while the second is
        // below 1000. In the 7 by 5 case, x = 5 and y = 4 give ids 5 and 4, group 1002, local id
        // 1000, group size 3001, and 2002 for two groups across in two dimensions.
        const std::vector<cl_uint> expected = {
            cl_uint(c.offset[0] + x),
            cl_uint(c.offset[1] + y),
            cl_uint(x / c.local[0] * 1000 + y / c.local[1]),
            cl_uint(x % c.local[0] * 1000 + y % c.local[1]),
            cl_uint(local_size(0, x) * 1000 + local_size(1, y)),
            cl_uint(groups_x * 1000 + 2),
        };
        EXPECT_EQ(std::vector<cl_uint>(seen.begin() + at, seen.begin() + at + 6), expected)
            << x << ", " << y << " of " << c.global[0] << " by " << c.global[1];
      }
  }
}

TEST_F(Kernel, KeepsLocalArgumentsApartInWorkGroupMemory) {
  constexpr size_t kGroup = 64;
  constexpr size_t kGroups = 5;
  std::vector<int> values(kGroup * kGroups);
  // Values lie between -11 and 11, which keeps the results between 56 and 144, well away from the
  // 12345 in the output buffer.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 7 % 23) - 11;
  cl_kernel local_kernel = kernel("through_local");
  ASSERT_NE(local_kernel, nullptr);
  cl_mem in = buffer(values);
  cl_mem out = buffer(std::vector<int>(values.size(), 12345));
  ASSERT_EQ(clSetKernelArg(local_kernel, 0, sizeof in, &in), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(local_kernel, 1, sizeof out, &out), CL_SUCCESS);
  // A local argument has a size and no value. The kernel indexes both arrays by local id, so each
  // needs room for a whole group of 64.
  ASSERT_EQ(clSetKernelArg(local_kernel, 2, kGroup * sizeof(int), nullptr), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(local_kernel, 3, kGroup * sizeof(int), nullptr), CL_SUCCESS);
  // A local argument of no bytes is refused, and the size set before must survive, because the
  // launch below relies on it.
  EXPECT_EQ(clSetKernelArg(local_kernel, 2, 0, nullptr), CL_INVALID_ARG_SIZE);
  const size_t global = values.size();
  ASSERT_EQ(clEnqueueNDRangeKernel(queue_, local_kernel, 1, nullptr, &global, &kGroup, 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<int> expected(values.size());
  // The kernel adds v and 3 * v + 100. If the two arrays shared memory, the second store would
  // replace the first and give 6 * v + 200: for v = -11 that is 134 instead of 56.
  for (size_t i = 0; i < values.size(); ++i) expected[i] = 4 * values[i] + 100;
  EXPECT_EQ(read<int>(out, values.size()), expected);
  // Both arguments, each on 128 bytes.
  cl_ulong local_bytes = 0;
  // Asked after the arguments are set, since their sizes are part of the answer.
  ASSERT_EQ(clGetKernelWorkGroupInfo(local_kernel, the_device(), CL_KERNEL_LOCAL_MEM_SIZE, sizeof local_bytes,
                                     &local_bytes, nullptr),
            CL_SUCCESS);
  // Each array takes 64 * 4 = 256 bytes, already a multiple of 128, so no padding is added and the
  // total is 512.
  EXPECT_EQ(local_bytes, 2 * kGroup * sizeof(int));
}

// Reverses each work group's share of the values: every work-item reads what another one wrote before the barrier,
// which a function of the program waits at.
const char* kReverseGroups = R"(
void wait_for_the_group(void) { barrier(CLK_LOCAL_MEM_FENCE); }
kernel void reverse_groups(global const int* in, global int* out) {
  local int shared[64];
  size_t id = get_local_id(0);
  shared[id] = in[get_global_id(0)];
  wait_for_the_group();
  out[get_global_id(0)] = shared[get_local_size(0) - 1 - id];
}
)";

// The ways in which a program gets its executable.
enum class Made { Built, CompiledAndLinked, FromItsBinary };

TEST_F(Kernel, WorkItemsExchangeValuesThroughLocalMemoryAcrossABarrier) {
  constexpr size_t kGroup = 64;
  constexpr size_t kGroups = 6;
  std::vector<int> values(kGroup * kGroups);
  // 101 is prime and larger than a group, so the 64 values of one group all differ and a value
  // taken from the wrong work-item is noticed.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 37 % 101) - 50;
  std::vector<int> expected(values.size());
  // Keeps the group and mirrors the place in it: for i = 70 the group starts at 64 and the place
  // is 6, so the value comes from 64 + 63 - 6 = 121.
  for (size_t i = 0; i < values.size(); ++i) expected[i] = values[i / kGroup * kGroup + kGroup - 1 - i % kGroup];
  cl_mem in = buffer(values);
  cl_device_id device = the_device();
  // A program built from `options`, and then made again as `made` asks.
  auto make = [&](const char* options, Made made) -> cl_program {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_program program = clCreateProgramWithSource(context_, 1, &kReverseGroups, nullptr, &error);
    // The checks in this lambda are not fatal ones, because ASSERT_EQ returns without a value and
    // the lambda has to return a program.
    EXPECT_EQ(error, CL_SUCCESS);
    if (made == Made::CompiledAndLinked) {
      EXPECT_EQ(clCompileProgram(program, 0, nullptr, options, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
      // The options went to the compile step; the link step gets none. The linked program is a
      // separate object, so the compiled one is released and the caller owns the result.
      cl_program linked = clLinkProgram(context_, 1, &device, "", 1, &program, nullptr, nullptr, &error);
      EXPECT_EQ(error, CL_SUCCESS);
      clReleaseProgram(program);
      return linked;
    }
    EXPECT_EQ(clBuildProgram(program, 0, nullptr, options, nullptr, nullptr), CL_SUCCESS);
    if (made == Made::Built) return program;
    size_t size = 0;
    // The query answers one size per device. The context has one device, so a single size_t is
    // room enough.
    EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr), CL_SUCCESS);
    std::vector<unsigned char> binary(size);
    // The query for the binaries expects an array of pointers to memory that the caller has
    // already allocated, hence the address of a pointer and the size of a pointer.
    unsigned char* to = binary.data();
    EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof to, &to, nullptr), CL_SUCCESS);
    clReleaseProgram(program);
    const unsigned char* from = binary.data();
    cl_program reloaded = clCreateProgramWithBinary(context_, 1, &device, &size, &from, nullptr, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    // A program made from a binary must still be built before kernels can be created from it.
    EXPECT_EQ(clBuildProgram(reloaded, 0, nullptr, options, nullptr, nullptr), CL_SUCCESS);
    return reloaded;
  };
  for (const char* options : {"", "-cl-std=CL2.0", "-cl-opt-disable"}) {
    for (Made made : {Made::Built, Made::CompiledAndLinked, Made::FromItsBinary}) {
      // Names the options and the way in the output of a failed check, since nine combinations run
      // through the same lines.
      SCOPED_TRACE(std::string(options) + ", way " + std::to_string(static_cast<int>(made)));
      cl_program program = make(options, made);
      ASSERT_NE(program, nullptr);
      cl_int error = CL_OUT_OF_RESOURCES;
      cl_kernel reverse = clCreateKernel(program, "reverse_groups", &error);
      // The kernel holds its own reference to the program, so this one can go at once, and it goes
      // before the check so that a failure there does not leak it.
      clReleaseProgram(program);
      ASSERT_EQ(error, CL_SUCCESS);
      kernels_.push_back(reverse);
      cl_mem out = buffer(std::vector<int>(values.size(), 12345));
      ASSERT_EQ(clSetKernelArg(reverse, 0, sizeof in, &in), CL_SUCCESS);
      ASSERT_EQ(clSetKernelArg(reverse, 1, sizeof out, &out), CL_SUCCESS);
      const size_t global = values.size();
      // The group size must not exceed the 64 elements of the kernel's `shared` array, which is
      // indexed by local id.
      ASSERT_EQ(clEnqueueNDRangeKernel(queue_, reverse, 1, nullptr, &global, &kGroup, 0, nullptr, nullptr), CL_SUCCESS);
      EXPECT_EQ(read<int>(out, values.size()), expected);
    }
  }
}

TEST_F(Kernel, AFaultingKernelFailsItsEventAndTheNextOneRuns) {
  cl_kernel stray = kernel("stray");
  ASSERT_NE(stray, nullptr);
  cl_mem out = buffer(std::vector<int>{0});
  // Handed over as a plain number that the kernel casts to a pointer. Were it given as a pointer
  // argument, the runtime could refuse it before the launch.
  const cl_ulong nowhere = 0x7654321000;
  ASSERT_EQ(clSetKernelArg(stray, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(stray, 1, sizeof nowhere, &nowhere), CL_SUCCESS);
  cl_event failed = nullptr;
  // The enqueue itself succeeds; the fault appears once the command runs, and so through the
  // event.
  ASSERT_EQ(clEnqueueTask(queue_, stray, 0, nullptr, &failed), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  // A negative execution status means that the command ended with an error.
  EXPECT_LT(answer<cl_int>(clGetEventInfo, failed, CL_EVENT_COMMAND_EXECUTION_STATUS), 0);
  clReleaseEvent(failed);
  // The context's callback is told what went wrong.
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.back().find("Event terminated with internal error code"), std::string::npos) << messages_.back();

  cl_kernel scale = kernel("scale");
  ASSERT_NE(scale, nullptr);
  const int factor = 5, count = 1;
  ASSERT_EQ(clSetKernelArg(scale, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 1, sizeof factor, &factor), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 2, sizeof count, &count), CL_SUCCESS);
  // Nothing is assumed about what the faulting kernel left in the buffer, so the value is read
  // first and the expected product is taken from it.
  const std::vector<int> before = read<int>(out, 1);
  ASSERT_EQ(run_task(scale), CL_SUCCESS);
  EXPECT_EQ(read<int>(out, 1), std::vector<int>{before[0] * factor});
}

TEST_F(Kernel, ProfilingTimesOfALaunchAreInOrder) {
  cl_int error = CL_OUT_OF_RESOURCES;
  // The fixture's queue is made without properties and so records no times; this test needs a
  // queue of its own. The list of properties ends with a zero.
  const cl_queue_properties properties[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE, 0};
  cl_command_queue profiled = clCreateCommandQueueWithProperties(context_, the_device(), properties, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  cl_kernel scale = kernel("scale");
  ASSERT_NE(scale, nullptr);
  cl_mem data = buffer(std::vector<int>(256, 3));
  const int factor = 2, count = 256;
  ASSERT_EQ(clSetKernelArg(scale, 0, sizeof data, &data), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 1, sizeof factor, &factor), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 2, sizeof count, &count), CL_SUCCESS);
  cl_event done = nullptr;
  ASSERT_EQ(clEnqueueTask(profiled, scale, 0, nullptr, &done), CL_SUCCESS);
  // Profiling times can be asked for only once the command is complete.
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  cl_ulong previous = 0;
  for (cl_profiling_info name : {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT, CL_PROFILING_COMMAND_START,
                                 CL_PROFILING_COMMAND_END}) {
    const cl_ulong time = answer<cl_ulong>(clGetEventProfilingInfo, done, name);
    // Equal neighbours are accepted, as two steps may fall on the same tick. The name is printed
    // in hex, as the OpenCL headers write it.
    EXPECT_GE(time, previous) << std::hex << name;
    EXPECT_NE(time, 0u) << std::hex << name;
    previous = time;
  }
  clReleaseEvent(done);
  clReleaseCommandQueue(profiled);
}

TEST_F(Kernel, ArgumentsSetAfterAnEnqueueDoNotReachIt) {
  cl_mem data = buffer(std::vector<int>{1, 2, 3, 4});
  cl_kernel scale = kernel("scale");
  ASSERT_NE(scale, nullptr);
  const int count = 4;
  int factor = 3;
  ASSERT_EQ(clSetKernelArg(scale, 0, sizeof data, &data), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 2, sizeof count, &count), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 1, sizeof factor, &factor), CL_SUCCESS);
  // Held back behind a user event, so that the second value is set before the first launch runs.
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_event gate = clCreateUserEvent(context_, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // The launch must take the factor 3 now, although it cannot start before the gate opens.
  ASSERT_EQ(clEnqueueTask(queue_, scale, 1, &gate, nullptr), CL_SUCCESS);
  factor = 10;
  ASSERT_EQ(clSetKernelArg(scale, 1, sizeof factor, &factor), CL_SUCCESS);
  // The queue runs in order, so this launch follows the one that is held back.
  ASSERT_EQ(run_task(scale), CL_SUCCESS);
  // Opens the gate before the read, which has to come after both launches.
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  clReleaseEvent(gate);
  // Each value is multiplied by 3 and then by 10. Had the new factor reached the first launch, 1
  // would have become 100 instead of 30.
  EXPECT_EQ(read<int>(data, 4), (std::vector<int>{30, 60, 90, 120}));
}

TEST_F(Kernel, AnswersWhatItIs) {
  cl_kernel add = kernel("add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(answer_text(clGetKernelInfo, add, CL_KERNEL_FUNCTION_NAME), "add");
  EXPECT_EQ(answer<cl_uint>(clGetKernelInfo, add, CL_KERNEL_NUM_ARGS), 4u);
  EXPECT_EQ(answer<cl_program>(clGetKernelInfo, add, CL_KERNEL_PROGRAM), program_);
  EXPECT_EQ(answer<cl_context>(clGetKernelInfo, add, CL_KERNEL_CONTEXT), context_);
  // The name takes four bytes with its terminator, so two are too few.
  EXPECT_EQ(clGetKernelInfo(add, CL_KERNEL_FUNCTION_NAME, 2, std::array<char, 2>{}.data(), nullptr), CL_INVALID_VALUE);

  // Every kernel of the source above.
  constexpr cl_uint kKernels = 7;
  // Sized by kKernels, which has to change whenever a kernel is added to kVectorAdd or removed
  // from it.
  cl_kernel kernels[kKernels] = {};
  cl_uint count = 0;
  // Without an array the call just reports how many kernels there are.
  ASSERT_EQ(clCreateKernelsInProgram(program_, 0, nullptr, &count), CL_SUCCESS);
  EXPECT_EQ(count, kKernels);
  // An array too small: the kernels made are released, and their number reported.
  EXPECT_EQ(clCreateKernelsInProgram(program_, 2, kernels, &count), CL_INVALID_VALUE);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(clCreateKernelsInProgram(program_, kKernels, kernels, &count), CL_SUCCESS);
  EXPECT_EQ(count, kKernels);
  for (cl_kernel made : kernels) kernels_.push_back(made);

  // Starts as success here, because a failure is what the call has to report.
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(clCreateKernel(program_, "missing", &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_KERNEL_NAME);
  // A program with kernels cannot be built again.
  EXPECT_EQ(clBuildProgram(program_, 0, nullptr, nullptr, nullptr, nullptr), CL_INVALID_OPERATION);
}

TEST_F(Kernel, RefusesBadArgumentsAndUnsetOnes) {
  cl_kernel add = kernel("add");
  ASSERT_NE(add, nullptr);
  cl_mem out = buffer(std::vector<float>(4));
  const int count = 4;
  const size_t global = 1;
  // The kernel has arguments 0 to 3, so 4 is the first index past the end.
  EXPECT_EQ(clSetKernelArg(add, 4, sizeof count, &count), CL_INVALID_ARG_INDEX);
  EXPECT_EQ(clSetKernelArg(add, 3, 2, &count), CL_INVALID_ARG_SIZE);
  EXPECT_EQ(clSetKernelArg(add, 3, sizeof count, nullptr), CL_INVALID_ARG_VALUE);
  // The argument is a handle, which is as large as a pointer: 8 bytes on a 64-bit host, not 4.
  EXPECT_EQ(clSetKernelArg(add, 0, 4, &out), CL_INVALID_ARG_SIZE);
  // A live handle of another kind, which the runtime has to tell from a memory object.
  cl_mem not_memory = reinterpret_cast<cl_mem>(queue_);
  EXPECT_EQ(clSetKernelArg(add, 0, sizeof not_memory, &not_memory), CL_INVALID_MEM_OBJECT);
  // Every attempt above was refused, so no argument is set yet and the launch cannot go ahead.
  EXPECT_EQ(clEnqueueNDRangeKernel(queue_, add, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
            CL_INVALID_KERNEL_ARGS);
  // Three dimensions are the most expected here. The arguments are still unset, so this check has
  // to come before the one for them, and also before the sizes are read, as `global` holds just
  // one.
  EXPECT_EQ(clEnqueueNDRangeKernel(queue_, add, 4, nullptr, &global, nullptr, 0, nullptr, nullptr),
            CL_INVALID_WORK_DIMENSION);
  const size_t local = 2;
  // A group of 2 is larger than the whole range of 1 and is refused, although the build allows
  // groups of different sizes.
  EXPECT_EQ(clEnqueueNDRangeKernel(queue_, add, 1, nullptr, &global, &local, 0, nullptr, nullptr),
            CL_INVALID_WORK_GROUP_SIZE);
  EXPECT_EQ(clSetKernelArg(nullptr, 0, sizeof out, &out), CL_INVALID_KERNEL);
  // A global buffer may be null.
  cl_mem none = nullptr;
  // Null can be given in two ways: as a pointer to a null handle, or as a null pointer in place of
  // the value.
  EXPECT_EQ(clSetKernelArg(add, 0, sizeof none, &none), CL_SUCCESS);
  EXPECT_EQ(clSetKernelArg(add, 0, sizeof none, nullptr), CL_SUCCESS);
}

TEST_F(Kernel, WalksAListInSvmMemoryThatItReachesThroughPointers) {
  // Must keep the layout of `struct node` in the kernel source, pointer first and then the value,
  // as both sides use the same bytes.
  struct Node {
    Node* next;
    cl_int value;
  };
  constexpr int kNodes = 5;
  // The head and the rest are separate allocations, so the kernel's argument leads to the first
  // and the second is reached just through the pointer stored in it.
  void* head_memory = clSVMAlloc(context_, CL_MEM_READ_WRITE, sizeof(Node), 0);
  void* rest_memory = clSVMAlloc(context_, CL_MEM_READ_WRITE, kNodes * sizeof(Node), 0);
  ASSERT_TRUE(head_memory && rest_memory);
  auto* head = static_cast<Node*>(head_memory);
  auto* rest = static_cast<Node*>(rest_memory);
  // Coarse-grained SVM memory must be mapped before the host writes to it. The blocking call makes
  // it writable as soon as it returns.
  ASSERT_EQ(clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_WRITE, head, sizeof(Node), 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_WRITE, rest, kNodes * sizeof(Node), 0, nullptr, nullptr),
            CL_SUCCESS);
  *head = {rest, 1000};
  int expected = head->value;
  for (int i = 0; i < kNodes; ++i) {
    // The last node gets a null pointer, which ends the kernel's loop. The values 1, 4, 7, 10 and
    // 13 add up to 35, which makes 1035 with the head.
    rest[i] = {i + 1 < kNodes ? &rest[i + 1] : nullptr, 3 * i + 1};
    expected += rest[i].value;
  }
  // Hands the memory back to the device; the host must not touch the nodes from here on while
  // kernels use them.
  ASSERT_EQ(clEnqueueSVMUnmap(queue_, head, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueSVMUnmap(queue_, rest, 0, nullptr, nullptr), CL_SUCCESS);

  cl_kernel walk = kernel("walk");
  ASSERT_NE(walk, nullptr);
  cl_mem out = buffer(std::vector<int>{0});
  ASSERT_EQ(clSetKernelArg(walk, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArgSVMPointer(walk, 1, head), CL_SUCCESS);
  // The address of a variable on the stack is not SVM memory. The refusal must leave the head in
  // place as the argument, since the launch below uses it.
  EXPECT_EQ(clSetKernelArgSVMPointer(walk, 1, &expected), CL_INVALID_ARG_VALUE);
  // Tells the runtime about memory that the kernel reaches without its being an argument. The null
  // and the stack address in the list must not make the call fail.
  void* reached[] = {rest, nullptr, &expected};
  ASSERT_EQ(clSetKernelExecInfo(walk, CL_KERNEL_EXEC_INFO_SVM_PTRS, sizeof reached, reached), CL_SUCCESS);
  const cl_bool system = CL_TRUE;
  EXPECT_EQ(clSetKernelExecInfo(walk, CL_KERNEL_EXEC_INFO_SVM_FINE_GRAIN_SYSTEM, sizeof system, &system),
            CL_INVALID_OPERATION);
  ASSERT_EQ(run_task(walk), CL_SUCCESS);
  EXPECT_EQ(read<int>(out, 1), std::vector<int>{expected});

  // A clone starts with the arguments and the list of its source, and runs without them being set again.
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_kernel clone = clCloneKernel(walk, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  kernels_.push_back(clone);
  const int zero = 0;
  // Clears the earlier sum, so that the next check can pass only if the clone itself ran.
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, out, CL_TRUE, 0, sizeof zero, &zero, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(run_task(clone), CL_SUCCESS);
  EXPECT_EQ(read<int>(out, 1), std::vector<int>{expected});

  // Freeing SVM memory does not wait for commands that use it, so the queue has to be empty first.
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  clSVMFree(context_, head_memory);
  clSVMFree(context_, rest_memory);
}

TEST_F(Kernel, LetsGoOfSvmMemoryThatIsFreedAfterItWasListed) {
  cl_kernel scale = kernel("scale");
  ASSERT_NE(scale, nullptr);
  cl_mem data = buffer(std::vector<int>{3});
  const int factor = 7, count = 1;
  ASSERT_EQ(clSetKernelArg(scale, 0, sizeof data, &data), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 1, sizeof factor, &factor), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(scale, 2, sizeof count, &count), CL_SUCCESS);
  void* listed = clSVMAlloc(context_, CL_MEM_READ_WRITE, 256, 0);
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(clSetKernelExecInfo(scale, CL_KERNEL_EXEC_INFO_SVM_PTRS, sizeof listed, &listed), CL_SUCCESS);
  // The kernel never touches this memory, but its list still names it. The launch must succeed all
  // the same and turn 3 into 21.
  clSVMFree(context_, listed);
  ASSERT_EQ(run_task(scale), CL_SUCCESS);
  EXPECT_EQ(read<int>(data, 1), std::vector<int>{21});
}

TEST_F(Kernel, AnswersItsSubGroups) {
  cl_kernel add = kernel("add_items");
  ASSERT_NE(add, nullptr);
  cl_device_id device = the_device();
  size_t lanes = 0;
  ASSERT_EQ(clGetKernelSubGroupInfo(add, device, CL_KERNEL_MAX_SUB_GROUP_SIZE_FOR_NDRANGE, 0, nullptr, sizeof lanes,
                                    &lanes, nullptr),
            CL_SUCCESS);
  EXPECT_TRUE(lanes == 4 || lanes == 8 || lanes == 16) << lanes;
  // Two dimensions whose product, 30, is not a multiple of any of the sizes allowed above, so the
  // count has to be rounded up.
  const std::array<size_t, 2> local = {10, 3};
  size_t count = 0;
  ASSERT_EQ(clGetKernelSubGroupInfo(add, device, CL_KERNEL_SUB_GROUP_COUNT_FOR_NDRANGE, sizeof local, local.data(),
                                    sizeof count, &count, nullptr),
            CL_SUCCESS);
  // With 8 lanes this is 37 / 8 = 4 sub-groups, the last one partly filled.
  EXPECT_EQ(count, (30 + lanes - 1) / lanes);
  // 12 bytes are not a whole number of size_t values on a 64-bit host.
  EXPECT_EQ(clGetKernelSubGroupInfo(add, device, CL_KERNEL_SUB_GROUP_COUNT_FOR_NDRANGE, 12, local.data(), sizeof count,
                                    &count, nullptr),
            CL_INVALID_VALUE);
  const size_t groups = 2;
  std::array<size_t, 3> sizes{};
  size_t answered = 0;
  // The reverse question: which local size gives two sub-groups. The device may be null because
  // the program has just one.
  ASSERT_EQ(clGetKernelSubGroupInfo(add, nullptr, CL_KERNEL_LOCAL_SIZE_FOR_SUB_GROUP_COUNT, sizeof groups, &groups,
                                    2 * sizeof(size_t), sizes.data(), &answered),
            CL_SUCCESS);
  EXPECT_EQ(answered, 2 * sizeof(size_t));
  // There was room for two dimensions, so the third element must keep its zero.
  EXPECT_EQ(sizes, (std::array<size_t, 3>{2 * lanes, 1, 0}));
  // This query is meant for custom devices and built-in kernels, so an ordinary kernel on this
  // device is refused.
  EXPECT_EQ(clGetKernelWorkGroupInfo(add, device, CL_KERNEL_GLOBAL_WORK_SIZE, sizeof sizes, sizes.data(), nullptr),
            CL_INVALID_VALUE);
}

TEST_F(Kernel, RefusesNativeKernelsOnceTheirArgumentsPass) {
  auto function = [](void*) {};
  int value = 0;
  // No function to call, then arguments with a size of zero: both must be reported as bad values
  // before the call is refused as unsupported.
  EXPECT_EQ(clEnqueueNativeKernel(queue_, nullptr, &value, sizeof value, 0, nullptr, nullptr, 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueNativeKernel(queue_, function, &value, 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueNativeKernel(queue_, function, &value, sizeof value, 0, nullptr, nullptr, 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
}

// A chain of accesses through one generic pointer, each of which asks at run time which space it points into:
// `p[i] = p[i - 1] + step` for each i, in a global buffer or in local memory that is copied out at the end. The first
// value is copied into local memory through `first`: the generic pointer itself or the local one it may point at.
std::string generic_chain_source(int accesses, const char* first = "p") {
  std::string source =
      "kernel void chain(global int* g, local int* l, int in_global, int step) {\n"
      "  generic int* p = in_global ? (generic int*)g : (generic int*)l;\n"
      "  if (!in_global) " +
      std::string(first) + "[0] = g[0];\n";
  // Written out as separate statements instead of a loop, so that the source holds that many
  // accesses. It begins at 1 because each reads the element before, and so the chain spans
  // accesses + 1 elements: for one access the line is `p[1] = p[0] + step;`.
  for (int i = 1; i <= accesses; ++i)
    source += "  p[" + std::to_string(i) + "] = p[" + std::to_string(i - 1) + "] + step;\n";
  // In global memory the result is already in place; from local memory all accesses + 1 elements
  // have to be copied out.
  source += "  if (!in_global)\n    for (int i = 0; i <= " + std::to_string(accesses) + "; ++i) g[i] = l[i];\n}\n";
  return source;
}

// Fixture without a program of its own: the source depends on the test, so expect_chain builds it.
class GenericChain : public ProgramTest {
 protected:
  void expect_chain(int accesses, const char* first);
};

// Runs the generated kernel once on global and once on local memory and expects the same numbers
// from both. `first` goes into the source as text, so it has to be the name of a pointer there,
// `p` or `l`.
void GenericChain::expect_chain(int accesses, const char* first) {
  constexpr int kFirst = 11;
  constexpr int kStep = 3;
  const std::string source = generic_chain_source(accesses, first);
  build(source.c_str(), "-cl-std=CL2.0");
  cl_kernel chain = kernel("chain");
  ASSERT_NE(chain, nullptr);
  std::vector<int> expected(accesses + 1);
  // The chain is 11, 14, 17 and so on, up to 11 + 300 * 3 = 911 for the longest one. Each element
  // is computed from the one before, so one access to the wrong space spoils the rest.
  for (int i = 0; i <= accesses; ++i) expected[i] = kFirst + i * kStep;
  for (const cl_int in_global : {1, 0}) {
    std::vector<int> values(accesses + 1, -1);
    // The kernel is given just the first value; the -1 in the others shows elements that were not
    // written.
    values[0] = kFirst;
    cl_mem data = buffer(values);
    ASSERT_EQ(clSetKernelArg(chain, 0, sizeof data, &data), CL_SUCCESS);
    // Set in the global pass too, although that pass leaves it untouched, because a launch needs
    // all arguments set. It holds as many elements as the buffer.
    ASSERT_EQ(clSetKernelArg(chain, 1, values.size() * sizeof(int), nullptr), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(chain, 2, sizeof in_global, &in_global), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(chain, 3, sizeof kStep, &kStep), CL_SUCCESS);
    const size_t one = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, chain, 1, nullptr, &one, &one, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(read<int>(data, values.size()), expected) << "in global memory: " << in_global;
  }
}

TEST_F(GenericChain, EachAccessFindsItsSpace) { expect_chain(300, "p"); }

// A load through the generic pointer sees what was stored through the local pointer that it points at.
TEST_F(GenericChain, SeesAStoreThroughTheLocalPointer) { expect_chain(1, "l"); }

}  // namespace
}  // namespace quor::test
