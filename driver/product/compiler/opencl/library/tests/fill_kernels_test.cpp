/*
 * Loads the built-in fill kernels by name, runs them and compares the memory they leave with a
 * fill done on the host. Two tests stop at loading and look at what the job then offers. The other
 * two cover the target memory with a marker byte, derive the expected bytes from a copy of it,
 * launch the kernel over an offset range and compare the whole allocation, so a stray write fails
 * as well as a missing one.
 */
#include <gmock/gmock.h>

#include <cstring>
#include <vector>

#include "compiler/opencl/library/tests/launch_fixture.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/formats/pixel_format.h"

namespace quor {
namespace {

using FillKernelsTest = LaunchFixture;

// A byte outside the filled range that differs from this after the launch was overwritten.
constexpr uint8_t kUntouched = 0xee;

// The fill that the buffer kernels must match: `count` patterns from pattern `first` on.
std::vector<u8> host_fill(std::vector<u8> buffer, const std::vector<u8>& pattern, size_t first, size_t count) {
  // The buffer must hold at least first + count patterns. With a pattern of 4 bytes and `first` 3,
  // the first copy lands at byte 12.
  for (size_t i = 0; i < count; ++i)
    std::memcpy(buffer.data() + (first + i) * pattern.size(), pattern.data(), pattern.size());
  return buffer;
}

// What the list leaves out stays unavailable even though the container holds it: fill_buffer_8
// loads in the next test but cannot be created here.
TEST_F(FillKernelsTest, LoadsTheNamedKernelsAlone) {
  ASSERT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_4;fill_image2d_float4"), CLCC_SUCCESS) << log();
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 2u);
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "fill_buffer_4", &kernel), CLCC_SUCCESS);
  EXPECT_EQ(clcc_create_kernel(job, "fill_image2d_float4", &kernel), CLCC_SUCCESS);
  EXPECT_EQ(clcc_create_kernel(job, "fill_buffer_8", &kernel), CLCC_INVALID_KERNEL_NAME);

  recreate();
  EXPECT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_3"), CLCC_INVALID_BINARY);
  // The name is the one that loaded above, so the refusal comes from the device that this job is
  // made for.
  recreate({CLCC_DEVICE_KIND_GPU, 32, CLCC_DEFAULT_PRODUCT});
  EXPECT_EQ(clcc_load_builtin_kernels(job, "fill_buffer_4"), CLCC_INVALID_BINARY);
}

// The fill commands' 26 kernels, all in the container.
TEST_F(FillKernelsTest, TheContainerHoldsEveryFillKernel) {
  std::vector<std::string> expected;
  for (int size = 1; size <= 128; size *= 2) expected.push_back("fill_buffer_" + std::to_string(size));
  for (const char* kind : {"image1d", "image1d_buffer", "image1d_array", "image2d", "image2d_array", "image3d"}) {
    for (const char* channels : {"int4", "uint4", "float4"})
      expected.push_back(std::string("fill_") + kind + "_" + channels);
  }
  std::string names;
  for (const std::string& name : expected) names += (names.empty() ? "" : ";") + name;
  ASSERT_EQ(clcc_load_builtin_kernels(job, names.c_str()), CLCC_SUCCESS) << log();
  clcc_kernel_names loaded{};
  clcc_get_kernel_names(job, &loaded);
  // The order of the names is free, but a missing, extra or repeated one fails.
  EXPECT_THAT(std::vector<std::string>(loaded.names, loaded.names + loaded.count),
              testing::UnorderedElementsAreArray(expected));
}

// Each pattern size, over a range that starts inside the buffer, leaves the bytes around it as they were.
TEST_F(FillKernelsTest, BufferFillsWriteEachPatternOfTheirRange) {
  constexpr size_t kSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};
  // Three patterns stay free before the range and two after it. The 37 work-items are no multiple
  // of the group size 8, so the launch splits into 4 groups of 8 and a remainder of 5 that starts
  // at work-item 32; the kernel must add that start to the offset.
  constexpr size_t kFirst = 3;
  constexpr size_t kCount = 37;
  std::string names;
  for (size_t size : kSizes) names += std::string(names.empty() ? "" : ";") + "fill_buffer_" + std::to_string(size);
  ASSERT_EQ(clcc_load_builtin_kernels(job, names.c_str()), CLCC_SUCCESS) << log();
  for (size_t size : kSizes) {
    SCOPED_TRACE(size);
    std::vector<u8> pattern(size);
    // As 37 is odd, the bytes of a pattern all differ modulo 256, even at 128 bytes, so a repeated
    // or swapped part is noticed. Size 4 gives 5, 42, 79 and 116.
    for (size_t i = 0; i < size; ++i) pattern[i] = static_cast<u8>(i * 37 + size + 1);
    std::span<u8> buffer = machine.allocate<u8>((kFirst + kCount + 2) * size);
    std::fill(buffer.begin(), buffer.end(), kUntouched);
    std::vector<u8> expected = host_fill({buffer.begin(), buffer.end()}, pattern, kFirst, kCount);
    NdRange range{1, {kCount, 1, 1}, {8, 1, 1}, {kFirst, 0, 0}};
    std::string name = "fill_buffer_" + std::to_string(size);
    ASSERT_EQ(launch(name.c_str(), {bytes_of(machine.address_of(buffer)), pattern}, range), "");
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.end()), expected);
  }
}

// Each image type with 32-bit RGBA texels of each channel class, filled over a region inside it, as the host fills
// it. An array's layers are its last coordinate: rows of a 1D array, slices of a 2D array.
TEST_F(FillKernelsTest, ImageFillsWriteTheColourOverTheirRegion) {
  using gpu::Attribute;
  using gpu::AttributeBuffer;
  struct Kind {
    const char* name;
    uint32_t dimensions;
    Triple extent;
  };
  const Kind kinds[] = {{"image1d", 1, {7, 1, 1}}, {"image1d_buffer", 1, {7, 1, 1}}, {"image1d_array", 2, {7, 5, 1}},
                        {"image2d", 2, {7, 5, 1}}, {"image2d_array", 3, {7, 5, 4}},  {"image3d", 3, {7, 5, 4}}};
  struct Channels {
    const char* name;
    gpu::FormatIndex format;
  };
  const Channels classes[] = {{"int4", gpu::FormatIndex::Rgba32Sint},
                              {"uint4", gpu::FormatIndex::Rgba32Uint},
                              {"float4", gpu::FormatIndex::Rgba32Float}};
  // A row of 7 texels takes 112 of its 128 bytes, so the comparison covers 16 bytes of padding per
  // row too.
  constexpr uint32_t kTexelBytes = 16, kRowStride = 128;
  // The same bits serve the three channel classes, so a kernel must store them unconverted. Read
  // as floats, the second is a NaN and the last is -0.0, whose bits a conversion could change.
  const uint32_t colour[] = {0x3f800000, 0xfffffff9, 0x12345678, 0x80000000};
  std::vector<u8> colour_bytes(sizeof colour);
  std::memcpy(colour_bytes.data(), colour, sizeof colour);
  std::string names;
  for (const Kind& kind : kinds) {
    for (const Channels& channels : classes)
      names += std::string(names.empty() ? "" : ";") + "fill_" + kind.name + "_" + channels.name;
  }
  ASSERT_EQ(clcc_load_builtin_kernels(job, names.c_str()), CLCC_SUCCESS) << log();
  for (const Kind& kind : kinds) {
    for (const Channels& channels : classes) {
      std::string name = std::string("fill_") + kind.name + "_" + channels.name;
      SCOPED_TRACE(name);
      const uint32_t slice_stride = kRowStride * static_cast<uint32_t>(kind.extent[1]);
      std::span<u8> texels = machine.allocate<u8>(slice_stride * kind.extent[2]);
      std::fill(texels.begin(), texels.end(), kUntouched);
      // In a 7 by 5 by 4 image this fills x 2 to 5, y 1 to 3 and z 1 to 2, which leaves texels on
      // both sides in each dimension. The 3 rows in groups of 2 split the range into two pieces.
      NdRange range{kind.dimensions, {4, 1, 1}, {2, 1, 1}, {2, 0, 0}};
      if (kind.dimensions > 1) range.global[1] = 3, range.local[1] = 2, range.offset[1] = 1;
      if (kind.dimensions > 2) range.global[2] = 2, range.offset[2] = 1;
      std::vector<u8> expected(texels.begin(), texels.end());
      for (uint64_t z = range.offset[2]; z < range.offset[2] + range.global[2]; ++z) {
        for (uint64_t y = range.offset[1]; y < range.offset[1] + range.global[1]; ++y) {
          for (uint64_t x = range.offset[0]; x < range.offset[0] + range.global[0]; ++x)
            std::memcpy(expected.data() + z * slice_stride + y * kRowStride + x * kTexelBytes, colour, sizeof colour);
        }
      }
      // The buffer's address keeps its 64-byte block; the rest is the attribute's offset.
      const uint64_t address = machine.address_of(texels);
      // Two consecutive records describe the image, the first its address and size in bytes, the
      // second its shape. Extents are stored less one, so a width of 7 is written as 6.
      const std::vector<AttributeBuffer> buffers = {
          AttributeBuffer::make(gpu::AttributeBufferType::LinearImage, address, kTexelBytes,
                                static_cast<uint32_t>(texels.size())),
          AttributeBuffer::continuation()
              .set(AttributeBuffer::kWidthMinus1, static_cast<uint16_t>(kind.extent[0] - 1))
              .set(AttributeBuffer::kHeightMinus1, static_cast<uint16_t>(kind.extent[1] - 1))
              .set(AttributeBuffer::kDepthMinus1, static_cast<uint16_t>(kind.extent[2] - 1))
              .set(AttributeBuffer::kRowStride, kRowStride)
              .set(AttributeBuffer::kSliceStride, static_cast<int32_t>(slice_stride))};
      const gpu::cobj_pixel_format format = gpu::cobj_pixel_format()
                                                .set(gpu::cobj_pixel_format::kIndex, channels.format)
                                                .set(gpu::cobj_pixel_format::kOrder, gpu::ChannelOrder::Rgba);
      const std::vector<Attribute> attributes = {Attribute::make(
          0, format.get(gpu::cobj_pixel_format::kCode), static_cast<int32_t>(address % AttributeBuffer::kAlignment))};
      const cmpbe_chunk_QBS2* root = compile(name.c_str());
      ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
      // Goes through the pieces as launch() does, but by hand, because the grid must also carry
      // the image tables. The zero is the image argument, whose attribute is the first in its
      // table; the colour follows it.
      for (const RangePiece& piece : pieces_of(range)) {
        KernelGrid grid = grid_of(range, piece);
        grid.image_buffers = machine.upload(buffers);
        grid.images = machine.upload(attributes);
        ASSERT_EQ(run(*root, {bytes_of(uint64_t{0}), colour_bytes}, grid), "");
      }
      EXPECT_EQ(std::vector<u8>(texels.begin(), texels.end()), expected);
    }
  }
}

}  // namespace
}  // namespace quor
