/*
 * Checks OpenCL images from the host's side: which formats are listed, which creations are
 * refused, and where bytes land after writes, reads, copies, maps and fills. Most tests write a
 * known run of bytes, pass it through the call in question, read it back with a blocking call and
 * compare it to offsets worked out by plain arithmetic. The fixture adds a format lister and a
 * byte pattern to the context, queue and creation helpers it inherits. Objects made by direct API
 * calls are put on objects_ by the test itself. Later tests lay images over buffers, host memory
 * and other images, and check that the bytes are shared.
 */
#include <array>
#include <bit>
#include <numeric>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

class Image : public QueueTest {
 protected:
  // Asks first for the count alone, then for a list of that length. The checks are EXPECT and not
  // ASSERT because ASSERT returns from its function without a value, which a function that returns
  // a vector cannot do.
  std::vector<cl_image_format> formats(cl_mem_flags flags, cl_mem_object_type type) {
    cl_uint count = 0;
    EXPECT_EQ(clGetSupportedImageFormats(context_, flags, type, 0, nullptr, &count), CL_SUCCESS);
    std::vector<cl_image_format> listed(count);
    // OpenCL refuses a list pointer that comes with zero entries, and the data() of an empty
    // vector need not be null, so an empty answer must skip the second call.
    if (count) {
      EXPECT_EQ(clGetSupportedImageFormats(context_, flags, type, count, listed.data(), nullptr), CL_SUCCESS);
    }
    return listed;
  }
  // Gives 3, 4, 5 and so on, wrapping from 255 to 0 at index 253, so the pattern repeats after 256
  // bytes. Short runs hold no zero, which sets them apart from a cleared image.
  static std::vector<uint8_t> counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), 3);
    return bytes;
  }
};

TEST_F(Image, ListsItsFormatsForEachKindAndAccess) {
  struct Case {
    cl_mem_flags flags;
    cl_mem_object_type type;
    size_t count;
  };
  // Buffers and pipes are real object types without image formats, so they must answer success and
  // a count of 0, not an error. Flags of 0 mean read and write access. The counts are exact, so
  // adding or dropping a format means changing them here.
  const Case cases[] = {
      {CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 60},  {CL_MEM_WRITE_ONLY, CL_MEM_OBJECT_IMAGE2D, 67},
      {CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 67}, {CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE3D, 58},
      {CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE3D, 65}, {0, CL_MEM_OBJECT_IMAGE1D_ARRAY, 67},
      {CL_MEM_READ_ONLY, CL_MEM_OBJECT_BUFFER, 0},    {CL_MEM_READ_ONLY, CL_MEM_OBJECT_PIPE, 0},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(formats(test.flags, test.type).size(), test.count) << std::hex << test.type;
  }
  // The first entry is pinned as well, so reordering the list fails here even when the counts
  // still match.
  const std::vector<cl_image_format> listed = formats(CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D);
  EXPECT_EQ(listed.front().image_channel_order, cl_channel_order{CL_RGBA});
  EXPECT_EQ(listed.front().image_channel_data_type, cl_channel_type{CL_UNORM_INT8});
  cl_image_format one{};
  // A list with room for no entries contradicts itself and is refused. The next call differs from
  // the pipe row above: one past CL_MEM_OBJECT_PIPE is no object type, so it is an error and not
  // an empty list.
  EXPECT_EQ(clGetSupportedImageFormats(context_, 0, CL_MEM_OBJECT_IMAGE2D, 0, &one, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetSupportedImageFormats(context_, 0, CL_MEM_OBJECT_PIPE + 1, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

// Every format that a 2D image may be read and written with keeps the bytes written to it.
TEST_F(Image, EveryFormatRoundTripsItsBytes) {
  // A row of five pixels is only 5 bytes in a one-byte format, so storage that pads its rows has
  // to skip the padding in both directions for the bytes to match.
  constexpr size_t kWidth = 5;
  constexpr size_t kHeight = 3;
  for (const cl_image_format& format : formats(CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D)) {
    cl_mem made = image(CL_MEM_OBJECT_IMAGE2D, format, kWidth, kHeight, 1, 1, nullptr, CL_MEM_READ_ONLY);
    ASSERT_NE(made, nullptr) << std::hex << format.image_channel_order << " " << format.image_channel_data_type;
    // The image itself gives the size of a pixel, so a format added to the list needs no table
    // here. With four bytes a pixel the pattern is 5 * 3 * 4 = 60 bytes.
    const auto element = answer<size_t>(clGetImageInfo, made, CL_IMAGE_ELEMENT_SIZE);
    const std::vector<uint8_t> written = counting(kWidth * kHeight * element);
    const size_t origin[] = {0, 0, 0};
    const size_t region[] = {kWidth, kHeight, 1};
    // Pitches of 0 mean that rows and slices lie tightly packed in host memory. The blocking flag
    // lets the host vectors be used, or go out of scope, as soon as the call returns.
    ASSERT_EQ(clEnqueueWriteImage(queue_, made, CL_TRUE, origin, region, 0, 0, written.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    std::vector<uint8_t> read(written.size());
    ASSERT_EQ(clEnqueueReadImage(queue_, made, CL_TRUE, origin, region, 0, 0, read.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(read, written) << std::hex << format.image_channel_order << " " << format.image_channel_data_type;
  }
}

// Each kind keeps a box of pixels where it was written, read back whole by the host's own arithmetic.
TEST_F(Image, EachKindPlacesARegion) {
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  struct Case {
    cl_mem_object_type type;
    std::array<size_t, 4> extent;  // Width, height, depth, layers.
    std::array<size_t, 3> origin;
    std::array<size_t, 3> region;
  };
  // The extent keeps depth and layers apart, but origin and region are in the API's own
  // coordinates. In the last row, origin {1, 1, 0} with region {3, 2, 1} covers pixels 1 to 3 of
  // layers 1 and 2.
  const Case cases[] = {
      {CL_MEM_OBJECT_IMAGE2D, {6, 4, 1, 1}, {1, 2, 0}, {3, 2, 1}},
      {CL_MEM_OBJECT_IMAGE3D, {4, 3, 3, 1}, {1, 1, 1}, {2, 2, 2}},
      {CL_MEM_OBJECT_IMAGE2D_ARRAY, {4, 3, 1, 3}, {0, 1, 1}, {4, 2, 2}},
      {CL_MEM_OBJECT_IMAGE1D, {9, 1, 1, 1}, {2, 0, 0}, {5, 1, 1}},
      {CL_MEM_OBJECT_IMAGE1D_ARRAY, {7, 1, 1, 4}, {1, 1, 0}, {3, 2, 1}},
  };
  constexpr size_t kElement = 4;
  for (const Case& test : cases) {
    cl_mem made = image(test.type, format, test.extent[0], test.extent[1], test.extent[2], test.extent[3]);
    ASSERT_NE(made, nullptr) << std::hex << test.type;
    // Whole-image coordinates: a 1D array counts layers in its second coordinate, a 2D array in its third.
    const bool one_d_array = test.type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
    const bool two_d_array = test.type == CL_MEM_OBJECT_IMAGE2D_ARRAY;
    // The 1D array {7, 1, 1, 4} becomes {7, 4, 1} and the 2D array {4, 3, 1, 3} becomes {4, 3, 3}.
    // These numbers serve both as the region of the whole image and as the strides of the expected
    // bytes.
    const size_t whole[] = {test.extent[0], one_d_array ? test.extent[3] : test.extent[1],
                            two_d_array ? test.extent[3] : test.extent[2]};
    const size_t origin[] = {0, 0, 0};
    // A new image made without host data has undefined contents, so it is cleared first. Without
    // that, the bytes around the box could not be compared.
    const std::vector<uint8_t> zeros(whole[0] * whole[1] * whole[2] * kElement, 0);
    ASSERT_EQ(clEnqueueWriteImage(queue_, made, CL_TRUE, origin, whole, 0, 0, zeros.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // The largest box is 4 * 2 * 2 pixels of 4 bytes, 64 bytes in all, so the pattern runs from 3
    // to 66 at most. No byte in it is zero or occurs twice, and a misplaced row cannot look right.
    const std::vector<uint8_t> box = counting(test.region[0] * test.region[1] * test.region[2] * kElement);
    ASSERT_EQ(clEnqueueWriteImage(queue_, made, CL_TRUE, test.origin.data(), test.region.data(), 0, 0, box.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    std::vector<uint8_t> all(zeros.size());
    ASSERT_EQ(clEnqueueReadImage(queue_, made, CL_TRUE, origin, whole, 0, 0, all.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    std::vector<uint8_t> expected = zeros;
    size_t next = 0;
    // Here x counts bytes while y and z count rows and slices, so next walks the box in its packed
    // order. In the first case the first byte goes to (0 * 4 + 2) * 6 * 4 + 1 * 4 = 52.
    for (size_t z = 0; z < test.region[2]; ++z)
      for (size_t y = 0; y < test.region[1]; ++y)
        for (size_t x = 0; x < test.region[0] * kElement; ++x)
          expected[((test.origin[2] + z) * whole[1] + test.origin[1] + y) * whole[0] * kElement +
                   test.origin[0] * kElement + x] = box[next++];
    EXPECT_EQ(all, expected) << std::hex << test.type;
  }
}

TEST_F(Image, RefusesWhatItCannotMakeInTheirOrder) {
  struct Case {
    cl_image_format format;
    cl_mem_object_type type;
    cl_int error;
  };
  // The table pins which error wins. Sixteen-bit sRGBA is an invalid descriptor of a format, while
  // sRGBx with floats is only unsupported. Depth is refused in 3D yet made in 2D. A buffer is a
  // known object type, so the complaint is about the format; a type past CL_MEM_OBJECT_PIPE is
  // unknown, so it is about the image descriptor.
  const Case cases[] = {
      {{CL_RGB, CL_FLOAT}, CL_MEM_OBJECT_IMAGE2D, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {{CL_sRGBA, CL_UNORM_INT16}, CL_MEM_OBJECT_IMAGE2D, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},
      {{CL_sRGBx, CL_FLOAT}, CL_MEM_OBJECT_IMAGE2D, CL_IMAGE_FORMAT_NOT_SUPPORTED},
      {{CL_DEPTH, CL_FLOAT}, CL_MEM_OBJECT_IMAGE3D, CL_IMAGE_FORMAT_NOT_SUPPORTED},
      {{CL_DEPTH, CL_FLOAT}, CL_MEM_OBJECT_IMAGE2D, CL_SUCCESS},
      {{CL_RGBA, CL_UNORM_INT8}, CL_MEM_OBJECT_BUFFER, CL_IMAGE_FORMAT_NOT_SUPPORTED},
      {{CL_RGBA, CL_UNORM_INT8}, CL_MEM_OBJECT_PIPE + 1, CL_INVALID_IMAGE_DESCRIPTOR},
  };
  for (const Case& test : cases) {
    // Reset for each row, so that an error left by the row before cannot satisfy this one.
    cl_int error = CL_SUCCESS;
    image(test.type, test.format, 8, 8, 2, 1, &error);
    EXPECT_EQ(error, test.error) << std::hex << test.format.image_channel_order << " " << test.type;
  }
  cl_int error = CL_SUCCESS;
  // One pixel more than 65536 is too wide, and the height of zero below is too small. Both ends of
  // the range give the same error, though the format is a good one.
  image(CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNORM_INT8}, 65537, 1, 1, 1, &error);
  EXPECT_EQ(error, CL_INVALID_IMAGE_SIZE);
  image(CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNORM_INT8}, 4, 0, 1, 1, &error);
  EXPECT_EQ(error, CL_INVALID_IMAGE_SIZE);

  const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8};
  // A row pitch describes host memory, so it must be 0 when there is none. The pitch of 64 would
  // hold a row of 4 * 4 = 16 bytes; it is the null pointer beside it that makes the call fail.
  EXPECT_EQ(clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 4, 4, 64, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_IMAGE_SIZE);
  std::vector<uint8_t> host(16 * 4);
  // The 64 bytes are enough for 4 by 4 pixels, but neither CL_MEM_USE_HOST_PTR nor
  // CL_MEM_COPY_HOST_PTR says what to do with them, so the pointer itself is refused.
  EXPECT_EQ(clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 4, 4, 0, host.data(), &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_HOST_PTR);
}

TEST_F(Image, AnswersItsShape) {
  cl_int error = CL_OUT_OF_RESOURCES;
  const cl_image_format rgb = {CL_RGB, CL_UNORM_INT8};
  cl_mem flat = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgb, 13, 2, 0, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(flat);
  // Thirteen pixels of three bytes make 39, so the reported row has no padding. Slice pitch and
  // depth are 0 and not 1, because a 2D image has neither.
  EXPECT_EQ(answer<size_t>(clGetImageInfo, flat, CL_IMAGE_ROW_PITCH), 39u);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, flat, CL_IMAGE_SLICE_PITCH), 0u);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, flat, CL_IMAGE_DEPTH), 0u);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, flat, CL_IMAGE_ELEMENT_SIZE), 3u);
  EXPECT_EQ(answer<cl_mem_object_type>(clGetMemObjectInfo, flat, CL_MEM_TYPE),
            cl_mem_object_type{CL_MEM_OBJECT_IMAGE2D});

  cl_mem layered = image(CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_R, CL_FLOAT}, 10, 1, 1, 6);
  // The helper was given a height of 1, but a 1D array has no height and must report 0. Its slice
  // is a single layer, one row of 10 * 4 = 40 bytes.
  EXPECT_EQ(answer<size_t>(clGetImageInfo, layered, CL_IMAGE_HEIGHT), 0u);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, layered, CL_IMAGE_ARRAY_SIZE), 6u);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, layered, CL_IMAGE_SLICE_PITCH), 40u);

  // Alpha alone in bytes is a view of red, yet reports what it was asked to be.
  cl_mem alpha = image(CL_MEM_OBJECT_IMAGE2D, {CL_A, CL_UNORM_INT8}, 4, 4, 1, 1, nullptr, CL_MEM_READ_ONLY);
  ASSERT_NE(alpha, nullptr);
  const auto format = answer<cl_image_format>(clGetImageInfo, alpha, CL_IMAGE_FORMAT);
  EXPECT_EQ(format.image_channel_order, cl_channel_order{CL_A});
  EXPECT_EQ(format.image_channel_data_type, cl_channel_type{CL_UNORM_INT8});
  // No buffer was named when this image was made, so the answer is null whatever storage lies
  // behind it.
  EXPECT_EQ(answer<cl_mem>(clGetImageInfo, alpha, CL_IMAGE_BUFFER), nullptr);
  const size_t origin[] = {0, 0, 0};
  const size_t region[] = {4, 4, 1};
  const std::vector<uint8_t> written = counting(16);
  ASSERT_EQ(clEnqueueWriteImage(queue_, alpha, CL_TRUE, origin, region, 0, 0, written.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> read(16);
  ASSERT_EQ(clEnqueueReadImage(queue_, alpha, CL_TRUE, origin, region, 0, 0, read.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(read, written);
  // The null image must be caught before anything is read from it, and it is reported even though
  // there is nowhere to put an answer.
  EXPECT_EQ(clGetImageInfo(nullptr, CL_IMAGE_FORMAT, 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
}

TEST_F(Image, CopiesBetweenImagesAndBuffers) {
  const cl_image_format format = {CL_RG, CL_UNSIGNED_INT16};
  // Two channels of 16 bits each.
  constexpr size_t kElement = 4;
  cl_mem source = image(CL_MEM_OBJECT_IMAGE2D, format, 8, 8);
  cl_mem destination = image(CL_MEM_OBJECT_IMAGE2D, format, 8, 8);
  const size_t origin[] = {0, 0, 0};
  const size_t whole[] = {8, 8, 1};
  // This is 8 * 8 * 4 = 256 bytes, exactly one turn of the pattern. Each byte value occurs once,
  // so a box taken from the wrong place cannot match by chance.
  const std::vector<uint8_t> data = counting(8 * 8 * kElement);
  ASSERT_EQ(clEnqueueWriteImage(queue_, source, CL_TRUE, origin, whole, 0, 0, data.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  // With the region below, this takes pixels 2 to 5 of rows 3 and 4.
  const size_t from[] = {2, 3, 0};
  const size_t to[] = {0, 0, 0};
  const size_t region[] = {4, 2, 1};
  ASSERT_EQ(clEnqueueCopyImage(queue_, source, destination, from, to, region, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint8_t> box(4 * 2 * kElement);
  ASSERT_EQ(clEnqueueReadImage(queue_, destination, CL_TRUE, to, region, 0, 0, box.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  for (size_t y = 0; y < 2; ++y) {
    // A packed row of the box is 4 pixels of 4 bytes, hence the 16. Row 0 came from byte (3 * 8 +
    // 2) * 4 = 104 of the source and row 1 from byte 136.
    EXPECT_TRUE(
        std::equal(box.begin() + y * 16, box.begin() + y * 16 + 16, data.begin() + ((3 + y) * 8 + 2) * kElement));
  }

  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(buffer);
  // The region is packed on its way into the buffer: 4 * 2 * 4 = 32 bytes, lying at 16 to 47. The
  // same pixels were read into box, so the two must be equal.
  ASSERT_EQ(clEnqueueCopyImageToBuffer(queue_, source, buffer, from, region, 16, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint8_t> linear(32);
  ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 16, 32, linear.data(), 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(linear, box);
  // Starting at 33, the 32 bytes would end at 65 in a buffer of 64. An offset of 32 would be the
  // last to fit.
  EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, source, buffer, from, region, 33, 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  // Pixels 4 to 7 of rows 5 and 6 touch the right edge without crossing it, and lie clear of the
  // box already copied to the top left corner. An end equal to the width has to be accepted.
  const size_t back[] = {4, 5, 0};
  ASSERT_EQ(clEnqueueCopyBufferToImage(queue_, buffer, destination, 16, back, region, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint8_t> again(32);
  ASSERT_EQ(clEnqueueReadImage(queue_, destination, CL_TRUE, back, region, 0, 0, again.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(again, box);

  const size_t overlapping[] = {3, 3, 0};
  // The two regions share columns 3 to 5 of both rows. Within one image such a copy must be
  // refused, because the result would depend on the order in which pixels move.
  EXPECT_EQ(clEnqueueCopyImage(queue_, source, source, from, overlapping, region, 0, nullptr, nullptr),
            CL_MEM_COPY_OVERLAP);
  cl_mem other = image(CL_MEM_OBJECT_IMAGE2D, {CL_RG, CL_UNSIGNED_INT8}, 8, 8);
  // An image copy moves pixels without converting them, so equal channel orders are not enough:
  // the channel types must match too.
  EXPECT_EQ(clEnqueueCopyImage(queue_, source, other, from, to, region, 0, nullptr, nullptr), CL_IMAGE_FORMAT_MISMATCH);
  const size_t wrapping[] = {SIZE_MAX, 0, 0};
  const size_t one[] = {2, 1, 1};
  // SIZE_MAX + 2 wraps around to 1, which looks like an end inside the image. A bounds check that
  // simply adds origin and region would let this through.
  EXPECT_EQ(clEnqueueReadImage(queue_, source, CL_TRUE, wrapping, one, 0, 0, box.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  const size_t deep[] = {1, 1, 2};
  // A 2D image has a single slice, so a depth of 2 reaches outside it.
  EXPECT_EQ(clEnqueueReadImage(queue_, source, CL_TRUE, origin, deep, 0, 0, box.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  // Two pixels need 8 bytes, and a row pitch of 4 would make the rows overlap in host memory. The
  // region itself is within the image, so only the pitch is at fault, and that has its own error
  // code.
  EXPECT_EQ(clEnqueueReadImage(queue_, source, CL_TRUE, origin, one, 4, 0, box.data(), 0, nullptr, nullptr),
            CL_INVALID_IMAGE_SIZE);
  // The smallest row of a region wider than 64 bits can count is refused, not wrapped.
  const size_t too_wide[] = {SIZE_MAX / 2, 1, 1};
  // At 4 bytes a pixel this row needs nearly 2^65 bytes. The region also lies far outside the
  // image, which alone would give CL_INVALID_VALUE, so the expected code shows that the row's size
  // is judged before the bounds.
  EXPECT_EQ(clEnqueueReadImage(queue_, source, CL_TRUE, origin, too_wide, 0, 0, box.data(), 0, nullptr, nullptr),
            CL_INVALID_IMAGE_SIZE);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// A map hands out the pixels at the storage's pitches; what the host writes there reaches the image at its unmap.
TEST_F(Image, MapsARegionAtTheStoragePitches) {
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  constexpr size_t kElement = 4;
  cl_mem flat = image(CL_MEM_OBJECT_IMAGE2D, format, 8, 4);
  const size_t origin[] = {0, 0, 0};
  const size_t whole[] = {8, 4, 1};
  const std::vector<uint8_t> data = counting(8 * 4 * kElement);
  ASSERT_EQ(clEnqueueWriteImage(queue_, flat, CL_TRUE, origin, whole, 0, 0, data.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  const size_t at[] = {2, 1, 0};
  const size_t region[] = {3, 2, 1};
  size_t row_pitch = 0;
  // Starts at 1 so that the 0 expected for a 2D image must have been written by the call.
  size_t slice_pitch = 1;
  cl_int error = CL_OUT_OF_RESOURCES;
  auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, flat, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, at, region,
                                                         &row_pitch, &slice_pitch, 0, nullptr, nullptr, &error));
  ASSERT_EQ(error, CL_SUCCESS);
  // The storage may pad its rows, so only a lower bound of 32 bytes holds here. The loop below
  // therefore steps by the pitch it was given and not by the width.
  EXPECT_GE(row_pitch, 8 * kElement);
  EXPECT_EQ(slice_pitch, 0u);
  // The pointer leads to the first pixel of the region, not of the image. Its first byte is byte 1
  // * 32 + 2 * 4 = 40 of the data, which holds 43.
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 3 * kElement; ++x)
      EXPECT_EQ(mapped[y * row_pitch + x], data[(1 + y) * 8 * kElement + 2 * kElement + x]) << y << " " << x;
  mapped[0] = 0xFE;
  // The write through the pointer is sure to reach the image only at the unmap, so this has to
  // come before the read that looks for it.
  ASSERT_EQ(clEnqueueUnmapMemObject(queue_, flat, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint8_t> read(data.size());
  ASSERT_EQ(clEnqueueReadImage(queue_, flat, CL_TRUE, origin, whole, 0, 0, read.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(read[(1 * 8 + 2) * kElement], 0xFE);

  cl_mem deep = image(CL_MEM_OBJECT_IMAGE3D, format, 4, 4, 4);
  const size_t cube[] = {4, 4, 4};
  // A 3D image needs somewhere to put its slice pitch, as the caller could not step between slices
  // without it. Leaving it null fails the map, whereas a 2D image may be mapped that way.
  EXPECT_EQ(clEnqueueMapImage(queue_, deep, CL_TRUE, CL_MAP_READ, origin, cube, &row_pitch, nullptr, 0, nullptr,
                              nullptr, &error),
            nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  void* volume = clEnqueueMapImage(queue_, deep, CL_TRUE, CL_MAP_READ, origin, cube, &row_pitch, &slice_pitch, 0,
                                   nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_GE(slice_pitch, row_pitch * 4);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue_, deep, volume, 0, nullptr, nullptr), CL_SUCCESS);
  // The unmap is only queued, so this waits for it and shows that the queue is still in order.
  EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
}

// An image over the application's memory maps into that memory, at the pitches it was made with.
TEST_F(Image, AnImageOverHostMemoryMapsIntoIt) {
  const cl_image_format format = {CL_R, CL_UNSIGNED_INT8};
  // Ten pixels of one byte leave 6 bytes of padding in each row. The pitch differs from the width,
  // so code that ignored it would land on the wrong pixels.
  constexpr size_t kRowPitch = 16;
  std::vector<uint8_t> host = counting(kRowPitch * 4);
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem made = clCreateImage2D(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &format, 10, 4, kRowPitch,
                                host.data(), &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(made);
  const size_t at[] = {1, 1, 0};
  const size_t region[] = {2, 2, 1};
  const std::vector<uint8_t> patch = {0xA0, 0xA1, 0xA2, 0xA3};
  ASSERT_EQ(clEnqueueWriteImage(queue_, made, CL_TRUE, at, region, 0, 0, patch.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  size_t row_pitch = 0;
  auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, made, CL_TRUE, CL_MAP_READ, at, region, &row_pitch,
                                                         nullptr, 0, nullptr, nullptr, &error));
  ASSERT_EQ(error, CL_SUCCESS);
  // Row 1, column 1 is byte 1 * 16 + 1 = 17 of the application's own vector. The pointers must be
  // identical; a copy with the same contents is not enough.
  EXPECT_EQ(mapped, host.data() + kRowPitch + 1);
  EXPECT_EQ(row_pitch, kRowPitch);
  // Host memory is sure to hold the image's current pixels only while it is mapped, so these
  // checks belong between the map and the unmap. The patch's last byte belongs at row 2, column 2,
  // which is byte 34.
  EXPECT_EQ(host[kRowPitch + 1], 0xA0);
  EXPECT_EQ(host[2 * kRowPitch + 2], 0xA3);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue_, made, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  // Waits for the queued unmap, which concerns host, before that vector goes out of scope.
  EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
}

TEST_F(Image, OverABufferLiesInItsBytesAtItsPitches) {
  constexpr size_t kWidth = 5, kHeight = 3, kPitch = 32;  // Four bytes a pixel, and 12 bytes of padding a row.
  const cl_image_format rgba8 = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_int error = CL_OUT_OF_RESOURCES;
  const std::vector<uint8_t> zeros(256 + kPitch * kHeight, 0);
  // The API takes a pointer to mutable memory, but CL_MEM_COPY_HOST_PTR only reads from it, so the
  // cast does not let zeros change.
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, zeros.size(),
                                 const_cast<uint8_t*>(zeros.data()), &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(buffer);
  // Over a part of the buffer that begins 256 bytes in.
  const cl_buffer_region region = {256, kPitch * kHeight};
  // The start of a sub-buffer must meet the device's base address alignment, so a smaller offset
  // than 256 could be refused on some devices. The part is 32 * 3 = 96 bytes, exactly three rows.
  cl_mem part = clCreateSubBuffer(buffer, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(part);
  // Cleared first, because the fields that are not set below, such as the mip level and sample
  // counts, must be 0.
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = kWidth;
  desc.image_height = kHeight;
  desc.image_row_pitch = kPitch;
  desc.mem_object = part;
  cl_mem image = clCreateImage(context_, 0, &rgba8, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(image);
  // The answer is the object the image was made over, the sub-buffer, and not the buffer that the
  // sub-buffer belongs to.
  EXPECT_EQ(answer<cl_mem>(clGetImageInfo, image, CL_IMAGE_BUFFER), part);
  EXPECT_EQ(answer<size_t>(clGetImageInfo, image, CL_IMAGE_ROW_PITCH), kPitch);

  const std::vector<uint8_t> pixels = counting(kWidth * kHeight * 4);
  const size_t origin[3] = {0, 0, 0}, extent[3] = {kWidth, kHeight, 1};
  ASSERT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, origin, extent, 0, 0, pixels.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> bytes(zeros.size());
  // Reads the parent from its start, so that a write into the 256 bytes ahead of the part, or into
  // the padding, would show.
  ASSERT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> expected = zeros;
  // Pixels are packed at 20 bytes a row and spread out to 32. Row 1 goes from byte 20 of the
  // pixels to byte 256 + 32 = 288, and the 12 bytes after each row stay zero.
  for (size_t row = 0; row < kHeight; ++row)
    std::copy_n(pixels.begin() + row * kWidth * 4, kWidth * 4, expected.begin() + 256 + row * kPitch);
  EXPECT_EQ(bytes, expected);

  // A 1D buffer image reads what the buffer holds.
  desc = {};
  // The descriptor has just been cleared, so the height and row pitch of the 2D image do not carry
  // over to this one.
  desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
  desc.image_width = kWidth;
  desc.mem_object = buffer;
  cl_mem line = clCreateImage(context_, CL_MEM_READ_ONLY, &rgba8, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(line);
  const size_t line_origin[3] = {1, 0, 0}, line_extent[3] = {2, 1, 1};
  std::vector<uint8_t> read(8);
  const std::vector<uint8_t> start = counting(16);
  // The buffer is written after the image over it was made, so the read below passes only if the
  // two share storage; a copy taken at creation would still hold the old bytes.
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, buffer, CL_TRUE, 0, start.size(), start.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadImage(queue_, line, CL_TRUE, line_origin, line_extent, 0, 0, read.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  // Pixels 1 and 2 at four bytes each are bytes 4 to 11.
  EXPECT_EQ(read, std::vector<uint8_t>(start.begin() + 4, start.begin() + 12));

  // More pixels than the buffer holds; access that the buffer does not allow; host memory of its own.
  desc.image_width = zeros.size();
  // The width is now 352 pixels, which need 1408 bytes, while the buffer has 352. A check that
  // compared pixels with bytes would accept this.
  EXPECT_EQ(clCreateImage(context_, 0, &rgba8, &desc, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_MEM_OBJECT);
  desc.image_width = kWidth;
  cl_mem read_only = clCreateBuffer(context_, CL_MEM_READ_ONLY, 64, nullptr, &error);
  objects_.push_back(read_only);
  desc.mem_object = read_only;
  // The five pixels take 20 of the 64 bytes, so size is no obstacle here; asking to write through
  // a buffer made for reading alone is.
  EXPECT_EQ(clCreateImage(context_, CL_MEM_READ_WRITE, &rgba8, &desc, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  desc.mem_object = buffer;
  uint8_t host[64];
  // The buffer already supplies the pixels, so a second source for them is refused, even though
  // the pointer is valid.
  EXPECT_EQ(clCreateImage(context_, CL_MEM_USE_HOST_PTR, &rgba8, &desc, host, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
}

// An image over an image over a buffer lies in the buffer's bytes too.
TEST_F(Image, OverAnImageOverABufferSharesTheBuffersBytes) {
  constexpr size_t kWidth = 4, kHeight = 2;
  const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8}, srgba = {CL_sRGBA, CL_UNORM_INT8};
  const std::vector<uint8_t> pixels = counting(kWidth * kHeight * 4);
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, pixels.size(),
                                 const_cast<uint8_t*>(pixels.data()), &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(buffer);
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = kWidth;
  desc.image_height = kHeight;
  desc.mem_object = buffer;
  // The row pitch was left at 0, which means packed rows of 4 * 4 = 16 bytes, so the image covers
  // the 32 bytes of the buffer exactly.
  cl_mem linear = clCreateImage(context_, 0, &rgba, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(linear);
  desc.mem_object = linear;
  cl_mem encoded = clCreateImage(context_, CL_MEM_READ_ONLY, &srgba, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(encoded);
  std::vector<uint8_t> read(pixels.size());
  const size_t origin[3] = {0, 0, 0}, extent[3] = {kWidth, kHeight, 1};
  ASSERT_EQ(clEnqueueReadImage(queue_, encoded, CL_TRUE, origin, extent, 0, 0, read.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  // Decoding from sRGB happens when a kernel reads the image. Host reads move raw bytes, so the
  // pixels come back unchanged.
  EXPECT_EQ(read, pixels);
  // This image was made over linear, yet it names the buffer underneath. That differs from a view
  // of a plain image, where there is no buffer to name.
  EXPECT_EQ(answer<cl_mem>(clGetImageInfo, encoded, CL_IMAGE_BUFFER), buffer);
}

TEST_F(Image, OverAnImageSharesItsPixelsInAnotherOrder) {
  constexpr size_t kWidth = 6, kHeight = 4;
  const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8}, srgba = {CL_sRGBA, CL_UNORM_INT8};
  cl_mem linear = image(CL_MEM_OBJECT_IMAGE2D, rgba, kWidth, kHeight);
  const std::vector<uint8_t> pixels = counting(kWidth * kHeight * 4);
  const size_t origin[3] = {0, 0, 0}, extent[3] = {kWidth, kHeight, 1};
  ASSERT_EQ(clEnqueueWriteImage(queue_, linear, CL_TRUE, origin, extent, 0, 0, pixels.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = kWidth;
  desc.image_height = kHeight;
  desc.mem_object = linear;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem encoded = clCreateImage(context_, CL_MEM_READ_ONLY, &srgba, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(encoded);
  std::vector<uint8_t> read(pixels.size());
  ASSERT_EQ(clEnqueueReadImage(queue_, encoded, CL_TRUE, origin, extent, 0, 0, read.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(read, pixels);
  // The object underneath is reported as the associated one, while the format below is the view's
  // own.
  EXPECT_EQ(answer<cl_mem>(clGetMemObjectInfo, encoded, CL_MEM_ASSOCIATED_MEMOBJECT), linear);
  EXPECT_EQ(answer<cl_image_format>(clGetImageInfo, encoded, CL_IMAGE_FORMAT).image_channel_order,
            cl_channel_order{CL_sRGBA});
  // A view of the view lies over the first image too.
  desc.mem_object = encoded;
  // Flags of 0 take on the access of the object it is made over. That object is the read-only
  // view, so this one becomes read-only too, although the first image can be written.
  cl_mem again = clCreateImage(context_, 0, &rgba, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(again);
  EXPECT_EQ(answer<cl_mem>(clGetMemObjectInfo, again, CL_MEM_ASSOCIATED_MEMOBJECT), linear);
  EXPECT_EQ(answer<cl_mem_flags>(clGetMemObjectInfo, again, CL_MEM_FLAGS) & CL_MEM_READ_ONLY,
            cl_mem_flags{CL_MEM_READ_ONLY});

  struct Case {
    cl_image_format format;
    size_t width;
    cl_mem source;
    cl_mem_flags flags;
    cl_int expected;
  };
  // Width and height equal those of the first image, so only its kind can be the reason for the
  // refusal.
  cl_mem volume = image(CL_MEM_OBJECT_IMAGE3D, rgba, kWidth, kHeight, 2);
  const Case cases[] = {
      {{CL_BGRA, CL_UNORM_INT8}, kWidth, linear, 0, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},   // Another order.
      {{CL_RGBA, CL_UNORM_INT16}, kWidth, linear, 0, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},  // Another type.
      {rgba, kWidth - 1, linear, 0, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR},                   // Another shape.
      {rgba, kWidth, volume, 0, CL_INVALID_IMAGE_DESCRIPTOR},                              // Not 2D.
      {rgba, kWidth, encoded, CL_MEM_WRITE_ONLY, CL_INVALID_VALUE},                        // More than it allows.
      {rgba, kWidth, linear, CL_MEM_COPY_HOST_PTR, CL_INVALID_VALUE},
  };
  // The descriptor is carried over from the views that succeeded, and only width and source change
  // from row to row, so the height always fits. The index printed on failure is the row of the
  // table.
  for (const Case& test : cases) {
    desc.image_width = test.width;
    desc.mem_object = test.source;
    EXPECT_EQ(clCreateImage(context_, test.flags, &test.format, &desc, nullptr, &error), nullptr) << &test - cases;
    EXPECT_EQ(error, test.expected) << &test - cases;
  }
}

TEST_F(Image, FillsARegionWithOneTexelOfTheColour) {
  struct Case {
    cl_mem_object_type type;
    cl_image_format format;
    std::array<uint32_t, 4> colour;  // The bits of four floats or four integers.
    // One pixel as it lies in memory. In the CL_BGRA row the colour {1, 0.5, 0, 0.25} is stored
    // with blue first: 0, 128, 255, 64, since 127.5 rounds up to 128 and 63.75 to 64. Components
    // that the format lacks are ignored, like the two 9s in the CL_RG row.
    std::vector<uint8_t> texel;
  };
  // The fill takes an untyped pointer to four 32-bit components and reads them as floats, signed
  // or unsigned integers according to the format. Keeping the raw bits lets one array type serve
  // all three.
  auto bits = [](float value) { return std::bit_cast<uint32_t>(value); };
  // Appends the bytes of each argument in turn, in the host's byte order. The argument's type sets
  // its size: int16_t{-300} adds two bytes, D4 and FE on a little-endian host, while a plain -300
  // would add four.
  auto bytes_of = [](auto... values) {
    std::vector<uint8_t> bytes;
    (..., [&](auto value) {
      const auto* at = reinterpret_cast<const uint8_t*>(&value);
      bytes.insert(bytes.end(), at, at + sizeof value);
    }(values));
    return bytes;
  };
  // Keeps the two's complement bits: -3 becomes 0xFFFFFFFD, whose low byte is the 253 expected of
  // a signed 8-bit channel.
  const auto minus = [](int value) { return static_cast<uint32_t>(value); };
  // Every kind with colours of each of the three kinds.
  const Case cases[] = {
      {CL_MEM_OBJECT_IMAGE1D, {CL_BGRA, CL_UNORM_INT8}, {bits(1), bits(0.5f), bits(0), bits(0.25f)}, {0, 128, 255, 64}},
      {CL_MEM_OBJECT_IMAGE1D, {CL_RG, CL_SIGNED_INT8}, {minus(-3), 100, 9, 9}, {253, 100}},
      {CL_MEM_OBJECT_IMAGE1D, {CL_R, CL_UNSIGNED_INT32}, {123456, 1, 2, 3}, bytes_of(uint32_t{123456})},
      {CL_MEM_OBJECT_IMAGE1D_BUFFER, {CL_R, CL_HALF_FLOAT}, {bits(1.5f), 0, 0, 0}, {0x00, 0x3E}},
      {CL_MEM_OBJECT_IMAGE1D_BUFFER,
       {CL_RGBA, CL_SIGNED_INT32},
       {minus(-70000), 5, 0, minus(-1)},
       bytes_of(int32_t{-70000}, int32_t{5}, int32_t{0}, int32_t{-1})},
      {CL_MEM_OBJECT_IMAGE1D_BUFFER,
       {CL_RGBA, CL_UNSIGNED_INT16},
       {65535, 1, 300, 4},
       bytes_of(uint16_t{65535}, uint16_t{1}, uint16_t{300}, uint16_t{4})},
      // 31, 32 and 0 in five, six and five bits.
      {CL_MEM_OBJECT_IMAGE1D_ARRAY,
       {CL_RGB, CL_UNORM_SHORT_565},
       {bits(1), bits(0.5f), bits(0), bits(1)},
       {0x00, 0xFC}},
      {CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_R, CL_SIGNED_INT16}, {minus(-300), 0, 0, 0}, bytes_of(int16_t{-300})},
      {CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_RG, CL_UNSIGNED_INT8}, {200, 17, 0, 0}, {200, 17}},
      {CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNORM_INT8}, {bits(1), bits(0.5f), bits(0), bits(0.25f)}, {255, 128, 0, 64}},
      {CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_SIGNED_INT8}, {minus(-128), 127, minus(-1), 0}, {128, 127, 255, 0}},
      {CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNSIGNED_INT8}, {1, 2, 3, 250}, {1, 2, 3, 250}},
      {CL_MEM_OBJECT_IMAGE2D, {CL_DEPTH, CL_FLOAT}, {bits(0.75f), 0, 0, 0}, bytes_of(0.75f)},
      {CL_MEM_OBJECT_IMAGE2D_ARRAY,
       {CL_RGBA, CL_FLOAT},
       {bits(1.5f), bits(-2), bits(0), bits(3)},
       bytes_of(1.5f, -2.0f, 0.0f, 3.0f)},
      {CL_MEM_OBJECT_IMAGE2D_ARRAY, {CL_RG, CL_SIGNED_INT32}, {minus(-9), 9, 0, 0}, bytes_of(int32_t{-9}, int32_t{9})},
      {CL_MEM_OBJECT_IMAGE2D_ARRAY, {CL_R, CL_UNSIGNED_INT16}, {4321, 0, 0, 0}, bytes_of(uint16_t{4321})},
      {CL_MEM_OBJECT_IMAGE3D, {CL_RG, CL_FLOAT}, {bits(-0.5f), bits(8), 0, 0}, bytes_of(-0.5f, 8.0f)},
      {CL_MEM_OBJECT_IMAGE3D,
       {CL_RGBA, CL_SIGNED_INT16},
       {minus(-1), 2, minus(-300), 7},
       bytes_of(int16_t{-1}, int16_t{2}, int16_t{-300}, int16_t{7})},
      {CL_MEM_OBJECT_IMAGE3D,
       {CL_RGBA, CL_UNSIGNED_INT32},
       {1, 0xFFFFFFFF, 3, 4},
       bytes_of(uint32_t{1}, uint32_t{0xFFFFFFFF}, uint32_t{3}, uint32_t{4})},
      // Through an alias: sRGB keeps its ends, and the alpha of CL_A is what its one byte holds.
      {CL_MEM_OBJECT_IMAGE2D, {CL_sRGBA, CL_UNORM_INT8}, {bits(1), bits(0), bits(1), bits(0.5f)}, {255, 0, 255, 128}},
      {CL_MEM_OBJECT_IMAGE2D, {CL_A, CL_UNORM_INT8}, {bits(0), bits(0), bits(0), bits(1)}, {255}},
  };
  for (const Case& test : cases) {
    const cl_mem_object_type type = test.type;
    // These tell which coordinates are in use, not the kind of image. A 2D array counts as 3D
    // because its layers take the third coordinate, and a 1D array as 2D because its layers take
    // the second.
    const bool is_3d = type == CL_MEM_OBJECT_IMAGE3D || type == CL_MEM_OBJECT_IMAGE2D_ARRAY;
    const bool is_2d = type != CL_MEM_OBJECT_IMAGE1D && type != CL_MEM_OBJECT_IMAGE1D_BUFFER;
    const size_t width = 5, height = is_2d ? 4 : 1, depth = is_3d ? 3 : 1;
    // The expected pixel also sets the element size for the buffer and the host vectors, so its
    // length must equal the format's.
    const size_t element = test.texel.size();
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem target = nullptr;
    // Kernels only read some of these formats.
    if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER) {
      // Just enough for the five pixels; in the half float row that is 10 bytes.
      cl_mem storage = clCreateBuffer(context_, CL_MEM_READ_WRITE, width * element, nullptr, &error);
      ASSERT_EQ(error, CL_SUCCESS);
      objects_.push_back(storage);
      cl_image_desc desc{};
      desc.image_type = type;
      desc.image_width = width;
      desc.mem_object = storage;
      target = clCreateImage(context_, CL_MEM_READ_ONLY, &test.format, &desc, nullptr, &error);
      objects_.push_back(target);
    } else {
      // Turns API coordinates back into the helper's separate arguments. A 1D array passes its 4
      // as layers with a height of 1, and a 2D array passes its 3 as layers with a depth of 1.
      const size_t layers = type == CL_MEM_OBJECT_IMAGE1D_ARRAY   ? height
                            : type == CL_MEM_OBJECT_IMAGE2D_ARRAY ? depth
                                                                  : 1;
      target = image(type, test.format, width, type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? 1 : height,
                     type == CL_MEM_OBJECT_IMAGE3D ? depth : 1, layers, &error, CL_MEM_READ_ONLY);
    }
    ASSERT_EQ(error, CL_SUCCESS) << &test - cases;
    const std::vector<uint8_t> zeros(width * height * depth * element, 0);
    const size_t whole_origin[3] = {0, 0, 0}, whole[3] = {width, height, depth};
    // CL_MEM_READ_ONLY limits kernels and not host commands, so this write and the fill after it
    // are allowed.
    ASSERT_EQ(
        clEnqueueWriteImage(queue_, target, CL_TRUE, whole_origin, whole, 0, 0, zeros.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    // Starting one in leaves untouched pixels around the fill: 0 and 4 in a row, rows 0 and 3, and
    // slice 0. The size_t{1} is needed, as a plain int chosen at run time may not be narrowed
    // inside braces.
    const size_t origin[3] = {1, is_2d ? size_t{1} : 0, is_3d ? size_t{1} : 0};
    const size_t region[3] = {3, is_2d ? size_t{2} : 1, is_3d ? size_t{2} : 1};
    ASSERT_EQ(clEnqueueFillImage(queue_, target, test.colour.data(), origin, region, 0, nullptr, nullptr), CL_SUCCESS)
        << &test - cases;
    std::vector<uint8_t> read(zeros.size());
    ASSERT_EQ(clEnqueueReadImage(queue_, target, CL_TRUE, whole_origin, whole, 0, 0, read.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    std::vector<uint8_t> expected = zeros;
    // In a 5 by 4 image with four bytes a pixel, the first filled pixel starts at ((0 * 4 + 1) * 5
    // + 1) * 4 = 24.
    for (size_t z = origin[2]; z < origin[2] + region[2]; ++z)
      for (size_t y = origin[1]; y < origin[1] + region[1]; ++y)
        for (size_t x = origin[0]; x < origin[0] + region[0]; ++x)
          std::copy(test.texel.begin(), test.texel.end(), expected.begin() + ((z * height + y) * width + x) * element);
    EXPECT_EQ(read, expected) << &test - cases;
  }
}

}  // namespace
}  // namespace quor::test
