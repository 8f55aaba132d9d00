// Kernels that read images through samplers and without, and write them, against a model of the same reads on the
// host.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// The kernels are grouped by how they read. Those that use kExact or a sampler argument go through
// a sampler, and the others name the texel by integer coordinates. Results go to buffers in
// row-major order, x fastest, which is also the order of the host's pixel vectors, so the tests
// can compare element by element. A kernel's parameter order is the order in which the tests pass
// arguments to run.
const char* kImageKernels = R"(
constant sampler_t kExact = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

kernel void copy_2d(read_only image2d_t from, write_only image2d_t to) {
  int2 at = (int2)(get_global_id(0), get_global_id(1));
  write_imagef(to, at, read_imagef(from, kExact, at));
}
kernel void copy_unsampled_3d(read_only image3d_t from, write_only image3d_t to) {
  int4 at = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  write_imageui(to, at, read_imageui(from, at));
}
kernel void sample_2d(read_only image2d_t from, sampler_t sampler, global const float2* coordinates,
                      global float4* out) {
  size_t i = get_global_id(0);
  out[i] = read_imagef(from, sampler, coordinates[i]);
}
kernel void sample_1d_array(read_only image1d_array_t from, sampler_t sampler, global const float2* coordinates,
                            global float4* out) {
  size_t i = get_global_id(0);
  out[i] = read_imagef(from, sampler, coordinates[i]);
}
kernel void fetch_2d_array(read_only image2d_array_t from, global int4* out) {
  int4 at = (int4)(get_global_id(0), get_global_id(1), get_global_id(2), 0);
  size_t i = (at.z * get_global_size(1) + at.y) * get_global_size(0) + at.x;
  out[i] = read_imagei(from, at);
}
kernel void scale_in_place(read_write image1d_t data, float factor) {
  int at = get_global_id(0);
  write_imagef(data, at, read_imagef(data, at) * factor);
}
kernel void write_then_read(read_write image1d_t data, global float4* out) {
  int at = get_global_id(0);
  float4 before = read_imagef(data, at);
  write_imagef(data, at, before + 1.0f);
  atomic_work_item_fence(CLK_IMAGE_MEM_FENCE, memory_order_acq_rel, memory_scope_work_item);
  out[at] = read_imagef(data, at);
}
kernel void bytes_2d(read_only image2d_t from, global uchar4* sampled, global uchar4* fetched) {
  int2 at = (int2)(get_global_id(0), get_global_id(1));
  size_t i = at.y * get_global_size(0) + at.x;
  sampled[i] = convert_uchar4_sat_rte(read_imagef(from, kExact, at) * 255.0f);
  fetched[i] = convert_uchar4_sat_rte(read_imagef(from, at) * 255.0f);
}
kernel void fetch_1d_buffer(read_only image1d_buffer_t from, global uint4* out) {
  int at = get_global_id(0);
  out[at] = read_imageui(from, at);
}
kernel void write_1d_array(write_only image1d_array_t to) {
  int2 at = (int2)(get_global_id(0), get_global_id(1));
  write_imageui(to, at, (uint4)(at.x, at.y, at.x + at.y, 7));
}
)";

class ImageKernel : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Read_write images, reads without a sampler from them and atomic_work_item_fence need OpenCL
    // C 2.0.
    build(kImageKernels, "-cl-std=CL2.0");
  }
  void TearDown() override {
    // Samplers are kept apart from the memory objects because they have a release call of their
    // own.
    for (cl_sampler sampler : samplers_) clReleaseSampler(sampler);
    ProgramTest::TearDown();
  }
  // The extent is width, height, depth, with the layers in the place after the last dimension of
  // one layer. Null pixels leave the contents undefined, which suits an image that a kernel fills.
  // The fixture keeps the reference.
  cl_mem image(cl_mem_object_type type, cl_image_format format, std::array<size_t, 3> extent, const void* pixels,
               cl_mem_flags flags = CL_MEM_READ_WRITE) {
    cl_image_desc desc{};
    desc.image_type = type;
    desc.image_width = extent[0];
    desc.image_height = extent[1];
    desc.image_depth = extent[2];
    // A 1D array has its layers second and a 2D array third: {9, 5, 1} gives 5 layers of 9 texels,
    // and {3, 2, 4} gives 4 layers of 3 by 2. Types that are not arrays ignore this field.
    desc.image_array_size = type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? extent[1] : extent[2];
    cl_int error = CL_OUT_OF_RESOURCES;
    // OpenCL refuses CL_MEM_COPY_HOST_PTR with a null pointer, so the flag is added only when
    // there are pixels. They are copied and not written, which is why the const can be cast away.
    cl_mem made = clCreateImage(context_, flags | (pixels ? CL_MEM_COPY_HOST_PTR : 0), &format, &desc,
                                const_cast<void*>(pixels), &error);
    EXPECT_EQ(error, CL_SUCCESS);
    if (made) objects_.push_back(made);
    return made;
  }
  // The count is in elements of T, not in texels, and must cover the whole extent, as the read
  // fills that many bytes: 13 by 7 texels of four bytes need 364. The pitches of 0 ask for rows
  // and slices without padding.
  template <typename T>
  std::vector<T> read_image(cl_mem from, std::array<size_t, 3> extent, size_t count) {
    std::vector<T> values(count);
    const size_t origin[3] = {0, 0, 0};
    EXPECT_EQ(
        clEnqueueReadImage(queue_, from, CL_TRUE, origin, extent.data(), 0, 0, values.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    return values;
  }
  cl_sampler sampler(cl_bool normalized, cl_addressing_mode addressing, cl_filter_mode filter) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_sampler made = clCreateSampler(context_, normalized, addressing, filter, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    if (made) samplers_.push_back(made);
    return made;
  }
  // Sets the arguments in the order given, runs the kernel and waits for it, so the results can be
  // read on return. Each argument is passed with its own size, so its host type has to match the
  // kernel's parameter: cl_mem, cl_sampler or cl_float, not a double for a float.
  template <typename... Arguments>
  void run(cl_kernel kernel, std::array<size_t, 3> range, cl_uint dimensions, const Arguments&... arguments) {
    // Raised after each argument. The fold over the comma runs from left to right, so argument and
    // index stay in step.
    cl_uint index = 0;
    auto set = [&](const auto& argument) {
      EXPECT_EQ(clSetKernelArg(kernel, index, sizeof argument, &argument), CL_SUCCESS) << index;
      ++index;
    };
    (set(arguments), ...);
    // A failed ASSERT leaves only this function. The test that called it goes on and compares
    // whatever the output holds.
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, kernel, dimensions, nullptr, range.data(), nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  }

  std::vector<cl_sampler> samplers_;
};

// The values wrap at 256: with a step of 7 they run 1, 8, 15 up to 253, and then 260 becomes 4. An
// odd step goes through all 256 values before it repeats, so a shifted row or a swapped channel
// shows up in the comparison.
std::vector<uint8_t> counting_bytes(size_t count, uint8_t step) {
  std::vector<uint8_t> bytes(count);
  for (size_t at = 0; at < count; ++at) bytes[at] = static_cast<uint8_t>(at * step + 1);
  return bytes;
}

TEST_F(ImageKernel, CopiesA2dImageThroughAConstantSampler) {
  constexpr std::array<size_t, 3> kExtent = {13, 7, 1};
  const std::vector<uint8_t> pixels = counting_bytes(13 * 7 * 4, 7);
  const cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
  cl_mem from = image(CL_MEM_OBJECT_IMAGE2D, format, kExtent, pixels.data(), CL_MEM_READ_ONLY);
  cl_mem to = image(CL_MEM_OBJECT_IMAGE2D, format, kExtent, nullptr, CL_MEM_WRITE_ONLY);
  run(kernel("copy_2d"), kExtent, 2, from, to);
  // Exact equality holds because a byte that becomes a float in 0 to 1 and is rounded back is the
  // same byte.
  EXPECT_EQ(read_image<uint8_t>(to, kExtent, pixels.size()), pixels);
}

TEST_F(ImageKernel, CopiesA3dImageWithoutASampler) {
  constexpr std::array<size_t, 3> kExtent = {5, 4, 3};
  std::vector<uint32_t> pixels(5 * 4 * 3 * 4);
  // An odd multiplier modulo 2^32 gives every element a different value, and most use the high
  // bits. Values of this size do not survive a trip through a float, so this also shows that the
  // integers are passed on whole.
  for (size_t at = 0; at < pixels.size(); ++at) pixels[at] = static_cast<uint32_t>(at * 2654435761u);
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT32};
  cl_mem from = image(CL_MEM_OBJECT_IMAGE3D, format, kExtent, pixels.data(), CL_MEM_READ_ONLY);
  cl_mem to = image(CL_MEM_OBJECT_IMAGE3D, format, kExtent, nullptr, CL_MEM_WRITE_ONLY);
  run(kernel("copy_unsampled_3d"), kExtent, 3, from, to);
  EXPECT_EQ(read_image<uint32_t>(to, kExtent, pixels.size()), pixels);
}

// The reads of a one-channel float image through a sampler, as OpenCL defines them: the texel that holds the
// coordinate, or a blend of the four nearest, each index wrapped or clamped, and the border outside under CLAMP.
struct SamplerModel {
  bool normalized;
  cl_addressing_mode addressing;
  cl_filter_mode filter;
  int width;
  int height;
  // A reference, so the vector must outlive the model.
  const std::vector<float>& texels;

  // Nullopt for the border.
  std::optional<int> wrap(int index, int size) const {
    // The addressing mode matters only outside the image. An index inside is the same under each
    // of them.
    if (index >= 0 && index < size) return index;
    switch (addressing) {
      // The remainder of a negative number is negative in C++, hence the second step: for a size
      // of 4, index -1 gives -1, then 3, and index 5 gives 1.
      case CL_ADDRESS_REPEAT: return (index % size + size) % size;
      case CL_ADDRESS_CLAMP_TO_EDGE: return std::clamp(index, 0, size - 1);
      default: return std::nullopt;
    }
  }
  std::array<float, 4> texel(int x, int y) const {
    std::optional<int> column = wrap(x, width), row = wrap(y, height);
    // One coordinate outside is enough for the border. An image without an alpha channel has an
    // opaque border, so alpha is 1 here as it is for a texel.
    if (!column || !row) return {0, 0, 0, 1};
    return {texels[*row * width + *column], 0, 0, 1};
  }
  std::array<float, 4> read(float s, float t) const {
    // Scaling alone is enough for CL_ADDRESS_REPEAT too, since wrap folds the index afterwards:
    // 1.375 at a width of 4 is 5.5, index 5, which wraps to 1.
    float u = normalized ? s * width : s;
    float v = normalized ? t * height : t;
    // The floor is needed below zero: -0.75 has to become -1, which is outside, while the cast
    // alone would give 0, the first texel.
    if (filter == CL_FILTER_NEAREST) return texel(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
    // Texel centres lie at halves. After the shift the whole part names the left or upper texel
    // and the fraction is the weight of its neighbour: 0.5 falls wholly on texel 0, and 1.25 takes
    // a quarter of texel 0 and three quarters of texel 1.
    u -= 0.5f;
    v -= 0.5f;
    const int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v));
    const float a = u - x, b = v - y;
    auto blend = [](std::array<float, 4> first, std::array<float, 4> second, float weight) {
      if (weight == 0) return first;
      std::array<float, 4> result;
      for (int c = 0; c < 4; ++c) result[c] = first[c] * (1 - weight) + second[c] * weight;
      return result;
    };
    // Blends along x in both rows, then along y. For (1.25, 2.75) on the 4 by 3 image below, x is
    // 0, y is 2, a is 0.75 and b is 0.25. Row 2 gives 8 * 0.25 + 9.5 * 0.75 = 9.125. Row 3 is
    // outside: clamped to the edge it gives the same, and as the border it gives 0, so the red is
    // 9.125 or 6.84375.
    return blend(blend(texel(x, y), texel(x + 1, y), a), blend(texel(x, y + 1), texel(x + 1, y + 1), a), b);
  }
};

TEST_F(ImageKernel, SamplesA2dImageAsTheModelDoes) {
  constexpr int kWidth = 4, kHeight = 3;
  std::vector<float> texels(kWidth * kHeight);
  // Runs from -4 to 12.5 in steps of 1.5 and never hits 0, so a texel cannot be taken for the
  // border. The texels and the points are short binary fractions, so the blends are exact in a
  // float and can be compared with equality.
  for (size_t at = 0; at < texels.size(); ++at) texels[at] = 1.5f * at - 4;
  cl_mem from = image(CL_MEM_OBJECT_IMAGE2D, {CL_R, CL_FLOAT}, {kWidth, kHeight, 1}, texels.data(), CL_MEM_READ_ONLY);
  // Inside, on texel edges and centres, and beyond every edge.
  const std::vector<std::array<float, 2>> texel_points = {{0.5f, 0.5f},   {1.25f, 2.75f}, {3.0f, 1.0f}, {-0.75f, 1.5f},
                                                          {4.5f, -1.25f}, {2.125f, 3.5f}, {0, 0}};
  const std::vector<std::array<float, 2>> unit_points = {{0.125f, 0.5f},   {0.875f, 0.25f}, {1.375f, -0.5f},
                                                         {-0.125f, 1.75f}, {0.5f, 0.5f},    {2.0625f, 0.375f}};
  struct Case {
    cl_bool normalized;
    cl_addressing_mode addressing;
    cl_filter_mode filter;
  };
  // CL_ADDRESS_REPEAT appears only with normalized coordinates, as OpenCL defines it for those
  // alone.
  const Case cases[] = {
      {CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST}, {CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR},
      {CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST},         {CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR},
      {CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST},         {CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_LINEAR},
      {CL_TRUE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR},   {CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST},
  };
  cl_kernel sample = kernel("sample_2d");
  for (const Case& test : cases) {
    const std::vector<std::array<float, 2>>& points = test.normalized ? unit_points : texel_points;
    cl_mem coordinates = buffer(points);
    // No read can give -9: red stays within -4 and 12.5, and the other channels are 0 or 1. An
    // element that the kernel did not write is thus seen.
    cl_mem out = buffer(std::vector<std::array<float, 4>>(points.size(), {-9, -9, -9, -9}));
    run(sample, {points.size(), 1, 1}, 1, from, sampler(test.normalized, test.addressing, test.filter), coordinates,
        out);
    const SamplerModel model{test.normalized != CL_FALSE, test.addressing, test.filter, kWidth, kHeight, texels};
    const std::vector<std::array<float, 4>> got = read<std::array<float, 4>>(out, points.size());
    for (size_t at = 0; at < points.size(); ++at)
      EXPECT_EQ(got[at], model.read(points[at][0], points[at][1]))
          << std::hex << test.addressing << " " << test.filter << " normalized " << test.normalized << " at ("
          << points[at][0] << ", " << points[at][1] << ")";
  }
}

TEST_F(ImageKernel, ReadsEachLayerOfArrays) {
  // A 1D array through a sampler: the layer is the second coordinate, never filtered.
  constexpr int kWidth = 6, kLayers = 3;
  std::vector<float> texels(kWidth * kLayers);
  // Squares grow by a different step at each texel, so a blend of the wrong pair, or from the
  // wrong layer, gives another number.
  for (size_t at = 0; at < texels.size(); ++at) texels[at] = static_cast<float>(at * at);
  cl_mem row_array =
      image(CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_R, CL_FLOAT}, {kWidth, kLayers, 1}, texels.data(), CL_MEM_READ_ONLY);
  // The last two points have a layer that is not whole, to check how it is rounded.
  const std::vector<std::array<float, 2>> points = {{0.5f, 0}, {2.75f, 1}, {5.5f, 2}, {3.25f, 1.4f}, {1.5f, 2.6f}};
  cl_mem coordinates = buffer(points);
  cl_mem out = buffer(std::vector<std::array<float, 4>>(points.size()));
  run(kernel("sample_1d_array"), {points.size(), 1, 1}, 1, row_array,
      sampler(CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR), coordinates, out);
  const std::vector<std::array<float, 4>> got = read<std::array<float, 4>>(out, points.size());
  for (size_t at = 0; at < points.size(); ++at) {
    // The layer is rounded to the nearest and then clamped: 1.4 gives 1, and 2.6 gives 3, which
    // becomes 2, the last one.
    const int layer = std::clamp(static_cast<int>(std::floor(points[at][1] + 0.5f)), 0, kLayers - 1);
    // A named copy of the one layer, because the model only refers to its texels.
    const std::vector<float> row(texels.begin() + layer * kWidth, texels.begin() + (layer + 1) * kWidth);
    const SamplerModel model{false, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, kWidth, 1, row};
    // With a second coordinate of 0.5 the weight between rows is 0, so the model filters along x
    // only. For 2.75 in layer 1 the position is 2.25, between 64 and 81, and the result is 64 *
    // 0.75 + 81 * 0.25 = 68.25.
    EXPECT_EQ(got[at], model.read(points[at][0], 0.5f)) << at;
  }

  // A 2D array of signed 16-bit pairs, fetched texel by texel.
  constexpr std::array<size_t, 3> kExtent = {3, 2, 4};
  std::vector<int16_t> pairs(3 * 2 * 4 * 2);
  // Falls below zero from the eleventh step on, at -67, so that a fetch that does not extend the
  // sign is noticed.
  for (size_t at = 0; at < pairs.size(); ++at) pairs[at] = static_cast<int16_t>(1000 - 97 * static_cast<int>(at));
  cl_mem plane_array =
      image(CL_MEM_OBJECT_IMAGE2D_ARRAY, {CL_RG, CL_SIGNED_INT16}, kExtent, pairs.data(), CL_MEM_READ_ONLY);
  cl_mem fetched = buffer(std::vector<std::array<int32_t, 4>>(pairs.size() / 2));
  run(kernel("fetch_2d_array"), kExtent, 3, plane_array, fetched);
  const std::vector<std::array<int32_t, 4>> texel_values = read<std::array<int32_t, 4>>(fetched, pairs.size() / 2);
  // Channels that the format lacks are filled in: blue with 0 and alpha with the integer 1, not
  // with the largest value of the type.
  for (size_t at = 0; at < texel_values.size(); ++at)
    EXPECT_EQ(texel_values[at], (std::array<int32_t, 4>{pairs[2 * at], pairs[2 * at + 1], 0, 1})) << at;
}

TEST_F(ImageKernel, WritesWhatItReadsOfAReadWriteImage) {
  constexpr size_t kWidth = 37;
  std::vector<uint16_t> halves(kWidth);
  // The largest value is 36 * 1700 = 61200, which still fits in 16 bits.
  for (size_t at = 0; at < kWidth; ++at) halves[at] = static_cast<uint16_t>(at * 1700);
  cl_mem data = image(CL_MEM_OBJECT_IMAGE1D, {CL_R, CL_UNORM_INT16}, {kWidth, 1, 1}, halves.data());
  const float factor = 0.5f;
  run(kernel("scale_in_place"), {kWidth, 1, 1}, 1, data, factor);
  const std::vector<uint16_t> got = read_image<uint16_t>(data, {kWidth, 1, 1}, kWidth);
  for (size_t at = 0; at < kWidth; ++at) {
    // Unorm16 to float and back, rounding to nearest.
    const float value = halves[at] / 65535.0f * factor;
    // Halving gives 850 times the index, for instance 2550 from 5100. The kernel's conversions to
    // float and back may each round, so one step either way is accepted.
    EXPECT_NEAR(got[at], std::lround(value * 65535.0f), 1) << at;
  }
}

// After a fence of its own scope, a work-item reads what it wrote to a read-write image.
TEST_F(ImageKernel, AWorkItemReadsItsOwnImageWriteAfterItsFence) {
  constexpr size_t kWidth = 37;
  std::vector<float> texels(kWidth * 4, 2.0f);
  cl_mem data = image(CL_MEM_OBJECT_IMAGE1D, {CL_RGBA, CL_FLOAT}, {kWidth, 1, 1}, texels.data());
  cl_mem out = buffer(std::vector<float>(kWidth * 4));
  run(kernel("write_then_read"), {kWidth, 1, 1}, 1, data, out);
  const std::vector<float> got = read<float>(out, kWidth * 4);
  // 2 was stored and 1 added. A read that missed the item's own write would still give 2.
  for (size_t at = 0; at < got.size(); ++at) EXPECT_EQ(got[at], 3.0f) << at;
}

TEST_F(ImageKernel, WritesEveryRowOfA1dArray) {
  constexpr std::array<size_t, 3> kExtent = {9, 5, 1};
  cl_mem to = image(CL_MEM_OBJECT_IMAGE1D_ARRAY, {CL_RGBA, CL_UNSIGNED_INT8}, kExtent, nullptr, CL_MEM_WRITE_ONLY);
  run(kernel("write_1d_array"), kExtent, 2, to);
  const std::vector<uint8_t> got = read_image<uint8_t>(to, kExtent, 9 * 5 * 4);
  for (size_t layer = 0; layer < kExtent[1]; ++layer)
    for (size_t x = 0; x < kExtent[0]; ++x) {
      // Layers follow each other without a gap. For x = 3 in layer 2 the texel starts at byte (2 *
      // 9 + 3) * 4 = 84 and holds {3, 2, 5, 7}.
      const uint8_t* texel = &got[(layer * kExtent[0] + x) * 4];
      EXPECT_EQ((std::array<uint8_t, 4>{texel[0], texel[1], texel[2], texel[3]}),
                (std::array<uint8_t, 4>{uint8_t(x), uint8_t(layer), uint8_t(x + layer), 7}))
          << x << ", " << layer;
    }
}

TEST_F(ImageKernel, ReadsAnImageThroughAnSrgbImageOverIt) {
  constexpr size_t kWidth = 5, kHeight = 2;
  const std::vector<uint8_t> pixels = counting_bytes(kWidth * kHeight * 4, 13);
  cl_mem stored = image(CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_UNORM_INT8}, {kWidth, kHeight, 1}, pixels.data());
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = kWidth;
  desc.image_height = kHeight;
  // Makes the new image share the first one's pixels. Only the channel order differs, so the same
  // bytes are now read as sRGB, and size and channel type have to agree with the image below.
  desc.mem_object = stored;
  const cl_image_format srgba = {CL_sRGBA, CL_UNORM_INT8};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem encoded = clCreateImage(context_, CL_MEM_READ_ONLY, &srgba, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(encoded);
  // Whole texel centres with a nearest filter, so that each read gives one decoded texel and no
  // blend.
  std::vector<std::array<float, 2>> centres;
  for (size_t y = 0; y < kHeight; ++y)
    for (size_t x = 0; x < kWidth; ++x) centres.push_back({x + 0.5f, y + 0.5f});
  cl_mem coordinates = buffer(centres);
  cl_mem out = buffer(std::vector<std::array<float, 4>>(centres.size()));
  run(kernel("sample_2d"), {centres.size(), 1, 1}, 1, encoded,
      sampler(CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_NEAREST), coordinates, out);
  const std::vector<std::array<float, 4>> got = read<std::array<float, 4>>(out, centres.size());
  // The sRGB curve is a straight line near black and a power above it. The pixels begin with the
  // bytes 1 and 14: 1 / 255 is about 0.004 and takes the line, 14 / 255 is about 0.055 and takes
  // the power.
  auto decode = [](uint8_t byte) {
    const double encoded = byte / 255.0;
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
  };
  for (size_t at = 0; at < centres.size(); ++at)
    for (size_t channel = 0; channel < 4; ++channel) {
      const uint8_t byte = pixels[4 * at + channel];
      // Alpha is stored linearly even in an sRGB format, so it is only scaled.
      const double expected = channel == 3 ? byte / 255.0 : decode(byte);
      EXPECT_NEAR(got[at][channel], expected, 1e-6) << at << " " << channel;
    }
}

TEST_F(ImageKernel, RefusesImagesAndSamplersThatDoNotFitTheArgument) {
  const cl_image_format format = {CL_RGBA, CL_FLOAT};
  cl_mem readable = image(CL_MEM_OBJECT_IMAGE2D, format, {4, 4, 1}, nullptr, CL_MEM_READ_ONLY);
  cl_mem writable = image(CL_MEM_OBJECT_IMAGE2D, format, {4, 4, 1}, nullptr, CL_MEM_WRITE_ONLY);
  cl_mem volume = image(CL_MEM_OBJECT_IMAGE3D, format, {4, 4, 2}, nullptr, CL_MEM_READ_ONLY);
  cl_mem plain = buffer(std::vector<float>(16));
  cl_sampler nearest = sampler(CL_FALSE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST);
  cl_kernel sample = kernel("sample_2d");
  cl_kernel scale = kernel("scale_in_place");
  struct Case {
    cl_kernel kernel;
    cl_uint index;
    size_t size;
    const void* value;
    cl_int expected;
  };
  // The first case shows that the argument accepts a fitting image, so the later refusals are due
  // to the value or size alone. The error tells how far off the value is: a memory object of the
  // wrong kind or access is a bad value, while a sampler in an image's place is no memory object
  // at all, and an image in a sampler's place no sampler.
  const Case cases[] = {
      {sample, 0, sizeof readable, &readable, CL_SUCCESS},
      {sample, 0, sizeof writable, &writable, CL_INVALID_ARG_VALUE},  // Write-only, to a read_only argument.
      {sample, 0, sizeof volume, &volume, CL_INVALID_ARG_VALUE},      // Not 2D.
      {sample, 0, sizeof plain, &plain, CL_INVALID_ARG_VALUE},        // Not an image.
      {sample, 0, sizeof readable, nullptr, CL_INVALID_ARG_VALUE},
      {sample, 0, 4, &readable, CL_INVALID_ARG_SIZE},
      {sample, 0, sizeof nearest, &nearest, CL_INVALID_MEM_OBJECT},
      {sample, 1, sizeof nearest, &nearest, CL_SUCCESS},
      {sample, 1, sizeof readable, &readable, CL_INVALID_SAMPLER},
      {sample, 1, 4, &nearest, CL_INVALID_ARG_SIZE},
      {scale, 0, sizeof readable, &readable, CL_INVALID_ARG_VALUE},  // A read_write argument needs both.
  };
  // The message is the position of the case in the table.
  for (const Case& test : cases)
    EXPECT_EQ(clSetKernelArg(test.kernel, test.index, test.size, test.value), test.expected) << &test - cases;
}

// A kernel of `count` sampler arguments that reads the image through each, and through a sampler of its own too when
// `own` is set.
std::string many_samplers(const char* name, int count, bool own) {
  std::string source = own ? "constant sampler_t kOwn = CLK_NORMALIZED_COORDS_TRUE | CLK_FILTER_NEAREST;\n" : "";
  source += std::string("kernel void ") + name + "(read_only image2d_t from, global float4* out";
  // The sampler arguments follow the image and the output, so sampler number n is argument n + 2.
  for (int at = 0; at < count; ++at) source += ", sampler_t s" + std::to_string(at);
  source += ") {\n  float4 sum = 0;\n";
  for (int at = 0; at < count; ++at)
    source += "  sum += read_imagef(from, s" + std::to_string(at) + ", (float2)(0.5f));\n";
  if (own) source += "  sum += read_imagef(from, kOwn, (float2)(0.5f));\n";
  return source + "  out[0] = sum;\n}\n";
}

TEST_F(ImageKernel, ALaunchOfMoreDistinctSamplersThanTheDeviceTakesFails) {
  const cl_uint limit = answer<cl_uint>(clGetDeviceInfo, the_device(), CL_DEVICE_MAX_SAMPLERS);
  // SetUp has already built the image kernels. That program is let go before build is called
  // again, and the member is cleared so that it does not keep a stale handle.
  clReleaseProgram(program_);
  program_ = nullptr;
  // Both kernels can reach one sampler more than the limit: the first by its arguments alone, the
  // second by as many arguments as the limit and its own sampler on top. With a limit of 16,
  // either comes to 17.
  const std::string source = many_samplers("past_limit", limit + 1, false) + many_samplers("at_limit", limit, true);
  build(source.c_str(), "");
  const float texel[4] = {1, 2, 3, 4};
  cl_mem from = image(CL_MEM_OBJECT_IMAGE2D, {CL_RGBA, CL_FLOAT}, {1, 1, 1}, texel, CL_MEM_READ_ONLY);
  cl_mem out = buffer(std::vector<float>(4));
  std::vector<cl_sampler> distinct;
  // The settings are the same for all, so the samplers differ only as objects, and it is objects
  // that the launch has to count.
  for (cl_uint at = 0; at <= limit; ++at) distinct.push_back(sampler(CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST));
  struct Case {
    const char* kernel;
    cl_uint arguments;
    cl_uint distinct;  // The first arguments each get their own sampler; the rest share the first.
    cl_int expected;
  };
  // Samplers counted for a limit of 16, row by row: 1, 16, 17, then 15 and the kernel's own for
  // 16, and 16 and its own for 17. The launches that come to 17 fail, whatever the number of
  // arguments.
  const Case cases[] = {
      {"past_limit", limit + 1, 1, CL_SUCCESS},
      {"past_limit", limit + 1, limit, CL_SUCCESS},
      {"past_limit", limit + 1, limit + 1, CL_OUT_OF_RESOURCES},
      {"at_limit", limit, limit - 1, CL_SUCCESS},
      {"at_limit", limit, limit, CL_OUT_OF_RESOURCES},  // Its own sampler counts too.
  };
  for (const Case& test : cases) {
    cl_kernel launched = kernel(test.kernel);
    ASSERT_EQ(clSetKernelArg(launched, 0, sizeof from, &from), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(launched, 1, sizeof out, &out), CL_SUCCESS);
    for (cl_uint at = 0; at < test.arguments; ++at) {
      // Arguments past the distinct ones fall back to the first sampler, which adds nothing to the
      // count.
      cl_sampler given = distinct[at < test.distinct ? at : 0];
      ASSERT_EQ(clSetKernelArg(launched, 2 + at, sizeof given, &given), CL_SUCCESS);
    }
    EXPECT_EQ(clEnqueueTask(queue_, launched, 0, nullptr, nullptr), test.expected) << &test - cases;
  }
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  // Both kernels add up limit + 1 reads of the single texel, so any launch that ran leaves the
  // same sum: {17, 34, 51, 68} for a limit of 16.
  EXPECT_EQ(read<float>(out, 4), (std::vector<float>{float(limit + 1), float(2 * (limit + 1)), float(3 * (limit + 1)),
                                                     float(4 * (limit + 1))}));

  // Samplers that the application released after setting them still count, each once, though a new sampler may take
  // the memory of one that went.
  cl_kernel released = kernel("past_limit");
  ASSERT_EQ(clSetKernelArg(released, 0, sizeof from, &from), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(released, 1, sizeof out, &out), CL_SUCCESS);
  for (cl_uint at = 0; at <= limit; ++at) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_sampler given = clCreateSampler(context_, CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(released, 2 + at, sizeof given, &given), CL_SUCCESS);
    ASSERT_EQ(clReleaseSampler(given), CL_SUCCESS);
  }
  // One sampler too many, as in the third case above, though the application holds none of them
  // any more.
  EXPECT_EQ(clEnqueueTask(queue_, released, 0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
}

// Images over buffers read the buffer's bytes from its origin at the pitch given, with and without a sampler.
TEST_F(ImageKernel, ReadsImagesOverBuffersAtTheirPitchAndOffset) {
  struct Case {
    cl_image_format format;
    size_t element;  // Bytes of a texel.
    size_t width, height, pitch, origin;
  };
  // The first two have rows with padding: 52 bytes in a pitch of 64, and 30 in a pitch of 33,
  // which is not even a multiple of four. The third is a single row of 65536 texels without
  // padding.
  const Case cases[] = {
      {{CL_RGBA, CL_UNORM_INT8}, 4, 13, 7, 64, 256},
      {{CL_RGB, CL_UNORM_INT8}, 3, 10, 5, 33, 128},
      {{CL_R, CL_UNORM_INT8}, 1, 65536, 1, 65536, 0},
  };
  for (const Case& test : cases) {
    const std::vector<uint8_t> bytes = counting_bytes(test.origin + test.pitch * test.height, 11);
    // The local name hides the fixture's method, which is why the calls here go through this.
    cl_mem buffer = this->buffer(bytes);
    cl_int error = CL_OUT_OF_RESOURCES;
    // An image description has a pitch but no offset, so the offset comes from a sub-buffer that
    // starts at the origin.
    const cl_buffer_region region = {test.origin, test.pitch * test.height};
    cl_mem part = clCreateSubBuffer(buffer, CL_MEM_READ_ONLY, CL_BUFFER_CREATE_TYPE_REGION, &region, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    objects_.push_back(part);
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = test.width;
    desc.image_height = test.height;
    desc.image_row_pitch = test.pitch;
    desc.mem_object = part;
    cl_mem over = clCreateImage(context_, CL_MEM_READ_ONLY, &test.format, &desc, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS) << test.width;
    objects_.push_back(over);
    const size_t texels = test.width * test.height;
    cl_mem sampled = this->buffer(std::vector<std::array<uint8_t, 4>>(texels));
    cl_mem fetched = this->buffer(std::vector<std::array<uint8_t, 4>>(texels));
    run(kernel("bytes_2d"), {test.width, test.height, 1}, 2, over, sampled, fetched);
    std::vector<std::array<uint8_t, 4>> expected(texels);
    for (size_t y = 0; y < test.height; ++y)
      for (size_t x = 0; x < test.width; ++x) {
        // What a read gives for channels that the format lacks: 0 for colours and 1 for alpha,
        // which the kernel scales to 255.
        std::array<uint8_t, 4> texel = {0, 0, 0, 255};
        // Copies just the bytes that the texel has. In the second case, texel x = 2 of row 1
        // starts at byte 128 + 33 + 2 * 3 = 167, and its alpha stays 255.
        for (size_t channel = 0; channel < test.element; ++channel)
          texel[channel] = bytes[test.origin + y * test.pitch + x * test.element + channel];
        expected[y * test.width + x] = texel;
      }
    // The kernel multiplies by 255 and rounds to nearest, which gives back the stored byte
    // exactly, so both ways of reading can be held to equality.
    EXPECT_EQ((read<std::array<uint8_t, 4>>(sampled, texels)), expected) << test.width;
    EXPECT_EQ((read<std::array<uint8_t, 4>>(fetched, texels)), expected) << test.width;
  }
}

TEST_F(ImageKernel, ReadsA1dImageOverABufferOfTheLargestWidth) {
  constexpr size_t kWidth = 65536;
  std::vector<uint32_t> words(kWidth);
  // One word is one texel of four bytes. The odd multiplier keeps the words all different, so a
  // texel fetched from a wrong position does not match.
  for (size_t at = 0; at < kWidth; ++at) words[at] = static_cast<uint32_t>(at * 2654435761u);
  cl_mem buffer = this->buffer(words);
  cl_image_desc desc{};
  desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
  desc.image_width = kWidth;
  desc.mem_object = buffer;
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem over = clCreateImage(context_, CL_MEM_READ_ONLY, &format, &desc, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(over);
  cl_mem out = this->buffer(std::vector<std::array<uint32_t, 4>>(kWidth));
  run(kernel("fetch_1d_buffer"), {kWidth, 1, 1}, 1, over, out);
  const std::vector<std::array<uint32_t, 4>> got = read<std::array<uint32_t, 4>>(out, kWidth);
  // Checks 16 texels spread over the width, from 0 to 61485, while the kernel has fetched them
  // all.
  for (size_t at = 0; at < kWidth; at += 4099) {
    const uint32_t word = words[at];
    // Red is the lowest byte of the word, as a little-endian host stores it: 0x44332211 reads as
    // {0x11, 0x22, 0x33, 0x44}.
    EXPECT_EQ(got[at], (std::array<uint32_t, 4>{word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF, word >> 24})) << at;
  }
}

}  // namespace
}  // namespace quor::test
