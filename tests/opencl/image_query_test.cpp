// Kernels that ask their images for their sizes and formats.
#include <vector>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// The kernel numbers its answers by hand, and the test compares them in the same order, so a new
// query needs a new slot, a longer buffer and one more expected value. The array size comes back
// as size_t, hence the casts to int.
const char* kQueries = R"(
kernel void shape(global int* out, read_only image2d_t plane, write_only image3d_t volume,
                  read_write image1d_array_t rows, read_only image2d_array_t layers) {
  out[0] = get_image_width(plane);
  out[1] = get_image_height(plane);
  out[2] = get_image_channel_order(plane);
  out[3] = get_image_channel_data_type(plane);
  int4 size = get_image_dim(volume);
  out[4] = size.x;
  out[5] = size.y;
  out[6] = size.z;
  out[7] = get_image_channel_data_type(volume);
  out[8] = get_image_width(rows);
  out[9] = (int)get_image_array_size(rows);
  out[10] = get_image_channel_order(rows);
  out[11] = get_image_height(layers);
  out[12] = (int)get_image_array_size(layers);
}
)";

using ImageQuery = ProgramTest;

TEST_F(ImageQuery, KernelsReadTheShapeAndFormatOfEachImage) {
  build(kQueries, "-cl-std=CL2.0");
  auto make = [&](cl_mem_object_type type, cl_image_format format, size_t width, size_t height, size_t depth,
                  size_t layers, cl_mem_flags flags) {
    // Starts as a failure, so a creation that never wrote its error could not pass for a success.
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem made = image(type, format, width, height, depth, layers, &error, flags);
    EXPECT_EQ(error, CL_SUCCESS);
    return made;
  };
  // Within an image the extents differ, so a swapped pair shows: 17 by 5 here, 4 by 6 by 3 for the
  // volume, 9 wide with 7 layers for the rows.
  cl_mem plane = make(CL_MEM_OBJECT_IMAGE2D, {CL_BGRA, CL_UNORM_INT8}, 17, 5, 1, 1, CL_MEM_READ_ONLY);
  cl_mem volume = make(CL_MEM_OBJECT_IMAGE3D, {CL_RGBA, CL_HALF_FLOAT}, 4, 6, 3, 1, CL_MEM_WRITE_ONLY);
  cl_mem rows = make(CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_RG, CL_SIGNED_INT16}, 9, 1, 1, 7, CL_MEM_READ_WRITE);
  cl_mem layers = make(CL_MEM_OBJECT_IMAGE2D_ARRAY, {CL_R, CL_FLOAT}, 3, 8, 1, 2, CL_MEM_READ_ONLY);
  // No query can answer -1 here, so a slot the kernel skips stands out.
  cl_mem out = buffer(std::vector<int>(13, -1));
  cl_kernel shape = kernel("shape");
  ASSERT_NE(shape, nullptr);
  ASSERT_EQ(clSetKernelArg(shape, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(shape, 1, sizeof plane, &plane), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(shape, 2, sizeof volume, &volume), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(shape, 3, sizeof rows, &rows), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(shape, 4, sizeof layers, &layers), CL_SUCCESS);
  ASSERT_EQ(clEnqueueTask(queue_, shape, 0, nullptr, nullptr), CL_SUCCESS);
  // Orders and types compare directly, because the kernel's channel constants have the same values
  // as the host's.
  EXPECT_EQ(read<int>(out, 13),
            (std::vector<int>{17, 5, CL_BGRA, CL_UNORM_INT8, 4, 6, 3, CL_HALF_FLOAT, 9, 7, CL_RG, 8, 2}));
}

}  // namespace
}  // namespace quor::test
