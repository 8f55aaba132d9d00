/*
 * Checks attribute fetching through a whole vertex job, and pixel formats in both directions. The
 * vertex test uploads a shader, buffers and descriptors into a new frame for each way of indexing,
 * runs the job and compares what the shader stored with a formula. The codec tests need no frame:
 * they decode bits to a color and encode the color again, first for pixels with known values and
 * then for long runs of bits where only the round trip counts.
 */
#include "simulator/graphics/formats/pixel_codec.h"
#include "simulator/graphics/tests/test_frame.h"

namespace quor::sim {
namespace {

using namespace gpu;
using testing::ElementsAreArray;

TEST(Vertex, AttributesAreFetchedByVertexOrByInstance) {
  constexpr uint32_t kVertices = 5, kInstances = 7;
  // Larger than the five vertices of an instance, so that mixing up the stride and the count
  // changes the results.
  constexpr PaddedCount kStride = PaddedCount::at_least(6);
  constexpr MagicDivision kByTwoInstances = MagicDivision::by(2 * kStride.count());
  using Buffer = AttributeBuffer;
  // Each element of the buffer holds its own index, so a result tells which element was fetched.
  // The index starts as instance * 6 + vertex, and the first vertex of 1 is added after the
  // modulus or the division. Vertex 3 of instance 5 starts at 33: the modulus leads to 33 % 6 + 1
  // = 4, the divisor to 33 / 12 + 1 = 3, and the linear buffer to 34, which is past its end and
  // reads as zero.
  const struct {
    Buffer buffer;
    std::function<float(uint32_t vertex, uint32_t instance)> expected;
  } kCases[] = {
      {Buffer().set(Buffer::kType, AttributeBufferType::Modulus).set(Buffer::kModulus, kStride.bits),
       [](uint32_t v, uint32_t) { return v + 1; }},
      {Buffer()
           .set(Buffer::kType, AttributeBufferType::MagicDivisor)
           .set(Buffer::kShift, kByTwoInstances.shift)
           .set(Buffer::kRoundUp, kByTwoInstances.round_up),
       [](uint32_t, uint32_t i) { return i / 2 + 1; }},
      // The buffer ends after eight elements.
      {Buffer().set(Buffer::kType, AttributeBufferType::Linear),
       [](uint32_t v, uint32_t i) { return i * 6 + v < 7 ? i * 6 + v + 1 : 0; }},
  };
  for (const auto& test : kCases) {
    TestFrame frame;
    frame.set_shader(
        "{ wait(0)\n LD_ATTR_IMM.v4 r0, r61, r62, 0\n}\n{ wait(0)\n LEA_ATTR_IMM.high r4, r61, r62, 0\n}\n"
        "{ end\n ST_CVT.v4 r0, r4, r5, r6\n}");
    Buffer input = test.buffer;
    input.set_address(frame.upload_aligned<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}))
        .set(Buffer::kStride, 1)
        .set(Buffer::kSize, 8);
    uint64_t results = frame.upload_aligned(std::vector<Rgba>(kInstances * kStride.count()));

    ComputeJob job{JobHeader::make(JobType::Vertex), *Invocation::for_vertices(kVertices, kInstances), {}, {}};
    job.draw.set(DrawDescriptor::kState, frame.upload(std::vector{frame.state}))
        .set(DrawDescriptor::kInstanceStride, kStride.bits);
    job.draw.set(DrawDescriptor::kFirstVertex, 1);
    job.draw.set(
        DrawDescriptor::kAttributes,
        frame.upload(std::vector{Attribute::make(0, format_code(FormatIndex::R8Uint, ChannelOrder::Rgbx), 0)}));
    job.draw.set(
        DrawDescriptor::kAttributeBuffers,
        frame.upload(std::vector{input, Buffer::continuation().set(Buffer::kMultiplier, kByTwoInstances.multiplier)}));
    job.draw.set(DrawDescriptor::kVaryings,
                 frame.upload(std::vector{Attribute::make(0, format_code(FormatIndex::Position), 0)}));
    job.draw.set(
        DrawDescriptor::kVaryingBuffers,
        frame.upload(std::vector{Buffer::make(AttributeBufferType::Linear, results, sizeof(Rgba), UINT32_MAX)}));
    GraphicsPipeline().run_job(frame.environment, frame.upload(std::vector{job}));

    for (uint32_t i = 0; i < kVertices * kInstances; ++i) {
      uint32_t vertex = i % kVertices, instance = i / kVertices;
      // The address is also a host pointer, so the results are read in place. They are spaced by
      // the padded stride, not by the vertex count.
      ASSERT_EQ(reinterpret_cast<Rgba*>(results)[instance * kStride.count() + vertex],
                (Rgba{test.expected(vertex, instance), 0, 0, 1}))
          << &test - kCases;
    }
  }
}

TEST(PixelCodec, KnownPixelsDecodeAndEncode) {
  using enum FormatIndex;
  const struct {
    FormatIndex index;
    ChannelOrder order;
    // The pixel starts at the lowest byte. In the first case that is 0x66, the blue of Bgra: 102 /
    // 255 = 0.4.
    uint64_t bits;
    Rgba color;
  } kCases[] = {
      {Rgba8Unorm, ChannelOrder::Bgra, 0x33'ff'00'66, {1, 0, 0.4f, 0.2f}},
      {Rgb565, ChannelOrder::Bgrx, 0xf800, {1, 0, 0, 1}},
      {A1Bgr5, ChannelOrder::Rgba, 0x003f, {0, 0, 1, 1}},
      {R8A8Unorm, ChannelOrder::LuminanceAlpha, 0x33ff, {1, 1, 1, 0.2f}},
      {Rgb10A2Snorm, ChannelOrder::Rgba, 0xc000'0201, {-1, 0, 0, -1}},
      {Rg16Float, ChannelOrder::Rgbx, 0x0001'c100, {-2.5f, 0x1p-24f, 0, 1}},
      {R11G11B10Float, ChannelOrder::Rgbx, 0x7000'03d0, {1.25f, 0, 0.5f, 1}},
      {Rgb9E5, ChannelOrder::Rgbx, 0x8001'0100, {1, 0.5f, 0, 1}},
      {E5Bgr9, ChannelOrder::Rgbx, 0x8020'0010, {1, 0.5f, 0, 1}},
      {Rg32Fixed, ChannelOrder::Rgbx, 0xffff'8000'0001'4000, {1.25f, -0.5f, 0, 1}},
      {vector_format(VectorType::Snorm32, 1), ChannelOrder::Rgbx, 0x8000'0001, {-1, 0, 0, 1}},
      {Rg8Sint, ChannelOrder::Rgbx, 0x80fe, {-2, -128, 0, 1}},
      {S8Z24, ChannelOrder::Rgbx, 0xffff'ff07, {1, 7, 0, 1}},
      {TileRgb565, ChannelOrder::Rgbx, 992, {1, 0, 0, 1}},
  };
  for (const auto& test : kCases) {
    PixelCodec codec(cobj_pixel_format::make(test.index, test.order));
    EXPECT_THAT(std::bit_cast<Rgba>(codec.decode(reinterpret_cast<const uint8_t*>(&test.bits), ValueType::Float)),
                ElementsAreArray(test.color))
        << &test - kCases;
    // Zero at first because all eight bytes are compared, while a pixel such as Rgb565 fills only
    // two.
    uint64_t encoded = 0;
    codec.encode(std::bit_cast<Texel>(test.color), ValueType::Float, reinterpret_cast<uint8_t*>(&encoded));
    EXPECT_EQ(encoded, test.bits) << &test - kCases;
  }
}

TEST(PixelCodec, WhatIsLoadedIsStoredUnchanged) {
  for (uint32_t half = 0; half <= UINT16_MAX; ++half) {
    // A NaN has many bit patterns, so its exact bits are not expected to survive.
    if (!std::isnan(half_to_float(half))) {
      ASSERT_EQ(float_to_half(half_to_float(half)), half);
    }
  }
  for (cobj_pixel_format format :
       {cobj_pixel_format::make(FormatIndex::Z24X8),
        cobj_pixel_format::make(FormatIndex::Rgb8Unorm).set(cobj_pixel_format::kSrgb, true)}) {
    PixelCodec codec(format);
    // Both formats use 24 bits. The step is odd, so the lowest byte still takes all of its 256
    // values.
    for (uint32_t bits = 0; bits < 1 << 24; bits += 251) {
      uint32_t stored = 0;
      codec.encode(codec.decode(reinterpret_cast<const uint8_t*>(&bits), ValueType::Float), ValueType::Float,
                   reinterpret_cast<uint8_t*>(&stored));
      ASSERT_EQ(stored, bits);
    }
  }
}

}  // namespace
}  // namespace quor::sim
