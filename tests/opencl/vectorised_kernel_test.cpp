// Kernels that the compiler also makes in vector form, packing neighbouring work-items into lanes: whichever form a
// range runs, it writes the same bytes as the kernel built without vectorisation.
#include <cstring>
#include <string>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// Builds one kernel source twice, launches both builds over the same range and compares what they
// leave in memory. Each test calls run() with the plain options and again with a vectoriser or
// unroller option; run() generates its inputs from the index alone, so the options are all that
// differ between the pair. The kernels share one signature of out, in and counts, which lets run()
// set the arguments of each in the same way.
const char* kKernels = R"(
kernel __attribute__((vec_type_hint(float))) void shade(global float* out, global const float* in,
                                                        global const int* counts) {
  size_t i = get_global_id(0);
  float x = in[i];
  int n = counts[i];
  out[i] = sin(x) * 2.0f + floor(x) + fmax(x, 0.5f) + (float)((n * 3) >> 1) + in[get_global_size(0) - 1 - i] +
           get_local_id(0) + 100.0f * get_local_size(0) + 1000.0f * get_global_size(0) + get_global_id(1);
}
// Its loop runs as often as each work-item's value says, which lanes of one vector cannot follow.
kernel void looping(global float* out, global const float* in, global const int* counts) {
  size_t i = get_global_id(0);
  float s = 0.0f;
  for (int k = 0; k < counts[i]; ++k) s += in[(i + k) % get_global_size(0)];
  out[i] = s;
}
// Every work-item counts itself once, through one counter that all share. An atomic keeps a kernel out of the
// vectoriser, so this one runs in its one form whatever the options.
kernel void counting(global float* out, global const float* in, global int* counts) {
  size_t i = get_global_id(0);
  out[i] = in[i] * 3.0f;
  atomic_inc(counts);
}
// A required work-group size is the application's: the launch names it whatever form runs.
kernel __attribute__((reqd_work_group_size(16, 1, 1))) void required(global float* out, global const float* in,
                                                                      global const int* counts) {
  size_t i = get_global_id(0);
  out[i] = in[i] * 2.0f + get_local_id(0) + 100.0f * get_local_size(0) + 1000.0f * get_enqueued_local_size(0);
}
// The linear ids and the enqueued size count the work-items that the lanes stand for.
kernel void linear(global float* out, global const float* in, global const int* counts) {
  size_t i = get_global_id(0);
  out[i] = in[i] + get_enqueued_local_size(0) + 1000.0f * get_local_linear_id() + 100000.0f * get_global_linear_id();
}
)";

class VectorisedKernel : public QueueTest {
 protected:
  // Both buffers that a kernel may write, read back to the host. Only counting changes counts; the
  // others take it as const.
  struct Run {
    std::vector<float> out;
    std::vector<int> counts;
  };

  // What `name`, built with `options`, writes over `global` work-items in groups of `local`.
  Run run(const char* options, const char* name, size_t global, size_t local) {
    Run result;
    // Starts as an error, so the check below passes only if the call itself stores CL_SUCCESS.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_program program = clCreateProgramWithSource(context_, 1, &kKernels, nullptr, &error);
    // The checks in here are EXPECT because gtest's ASSERT returns without a value, which a
    // function that gives a Run cannot do.
    EXPECT_EQ(error, CL_SUCCESS);
    // The linear ids and the enqueued size are OpenCL C 2.0's.
    std::string all_options = std::string("-cl-std=CL2.0 ") + options;
    EXPECT_EQ(clBuildProgram(program, 0, nullptr, all_options.c_str(), nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, name, &error);
    EXPECT_EQ(error, CL_SUCCESS) << name;
    std::vector<float> in(global);
    std::vector<int> counts(global);
    for (size_t at = 0; at < global; ++at) {
      // Covers both signs and fractions: item 0 gets -5, item 13 gets -0.125 and item 14 gets
      // 0.25. So floor differs from truncation for some items, and fmax in shade takes its
      // constant up to item 14 and x from item 15.
      in[at] = 0.375f * static_cast<float>(at) - 5;
      // Neighbours get 0 to 6 in turn, so loop lengths differ within a vector, and items 0, 7, 14
      // and so on skip the loop. Element 0 starts at 0, so counting leaves the global size there.
      counts[at] = static_cast<int>(at % 7);
    }
    std::vector<float> out(global, -1);
    cl_mem buffers[] = {
        clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, global * sizeof(float), out.data(), &error),
        clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, global * sizeof(float), in.data(), &error),
        clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, global * sizeof(int), counts.data(),
                       &error)};
    // The order of buffers must match the kernels' parameters: out, in, counts.
    for (cl_uint at = 0; at < 3; ++at) EXPECT_EQ(clSetKernelArg(kernel, at, sizeof(cl_mem), &buffers[at]), CL_SUCCESS);
    // The range has one dimension, so get_global_id(1) in shade is 0. No event ties the reads
    // below to this launch; they rely on queue_ running its commands in order.
    EXPECT_EQ(clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr), CL_SUCCESS);
    result.out.resize(global);
    result.counts.resize(global);
    EXPECT_EQ(clEnqueueReadBuffer(queue_, buffers[0], CL_TRUE, 0, global * sizeof(float), result.out.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    EXPECT_EQ(clEnqueueReadBuffer(queue_, buffers[2], CL_TRUE, 0, global * sizeof(int), result.counts.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    for (cl_mem buffer : buffers) clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    return result;
  }
};

TEST_F(VectorisedKernel, EveryWidthWritesWhatThePlainKernelWrites) {
  // The range 48 by 8 has groups narrower than x16. The range 60 by 16 splits into 16, 16, 16 and
  // 12, which OpenCL 2.0 accepts.
  struct Case {
    const char* options;
    size_t global;
    size_t local;
  };
  // The widths that the options give and the one that the hint gives; a range that the width does not divide; a last
  // group smaller than the others; the unroller's copies.
  const Case cases[] = {
      {"-fkernel-vectorizer=x2", 64, 16},  {"-fkernel-vectorizer=x4", 64, 8}, {"-fkernel-vectorizer=8", 64, 16},
      {"-fkernel-vectorizer=x16", 96, 32}, {"-fkernel-vectorizer", 64, 16},   {"-fkernel-vectorizer=x16", 48, 8},
      {"-fkernel-vectorizer=x4", 60, 16},  {"-fkernel-unroller=x4", 64, 16},  {"-fkernel-unroller-stride=x4", 64, 16}};
  // The kernel required is absent because its fixed group of 16 would refuse the local sizes 8 and
  // 32.
  for (const char* name : {"shade", "looping", "counting", "linear"}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(name) + " " + test.options + " " + std::to_string(test.global) + " " +
                   std::to_string(test.local));
      // Run again for each case, since shade and linear write the range's sizes into their
      // results.
      Run plain = run("", name, test.global, test.local);
      Run vectorised = run(test.options, name, test.global, test.local);
      ASSERT_EQ(vectorised.out.size(), plain.out.size());
      // Compares bits, not values: a NaN matches the same NaN, and -0.0 does not match 0.0.
      EXPECT_EQ(std::memcmp(vectorised.out.data(), plain.out.data(), plain.out.size() * sizeof(float)), 0);
      EXPECT_EQ(vectorised.counts, plain.counts);
    }
  }
}

TEST_F(VectorisedKernel, ARequiredWorkGroupSizeLaunchesInEveryForm) {
  for (const char* options : {"-fkernel-vectorizer=x2", "-fkernel-vectorizer=x4", "-fkernel-vectorizer=x16"}) {
    SCOPED_TRACE(options);
    Run plain = run("", "required", 64, 16);
    // Item 17 should hold 2.75 + 1 + 1600 + 16000 = 17603.75; a group size counted in vectors
    // instead of work-items would change the last two terms.
    Run vectorised = run(options, "required", 64, 16);
    ASSERT_EQ(vectorised.out.size(), plain.out.size());
    EXPECT_EQ(std::memcmp(vectorised.out.data(), plain.out.data(), plain.out.size() * sizeof(float)), 0);
  }
}

}  // namespace
}  // namespace quor::test
