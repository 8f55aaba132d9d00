// Kernels that ask an image for its size or format do not load: launches write no table of the images' properties.

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

using ImageQuery = ContextTest;

TEST_F(ImageQuery, AKernelThatQueriesAnImageDoesNotLoad) {
  const char* source =
      "kernel void size(global int* out, read_only image2d_t image) { out[0] = get_image_width(image); }";
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program program = clCreateProgramWithSource(context_, 1, &source, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  ASSERT_EQ(clBuildProgram(program, 0, nullptr, "-cl-std=CL2.0", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "size", &error);
  EXPECT_EQ(kernel, nullptr);
  EXPECT_EQ(error, CL_INVALID_PROGRAM_EXECUTABLE);
  clReleaseProgram(program);
}

}  // namespace
}  // namespace quor::test
