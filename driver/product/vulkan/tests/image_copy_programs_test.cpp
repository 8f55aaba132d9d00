// The image copy programs of the compute path, run on the simulator over hand-made descriptors of both sides, against
// a copy of the blocks of the rectangle made on the CPU with the simulator's own layout of linear and tiled images:
// the destination's rectangle takes the source's, and nothing else of it changes.
#include <gtest/gtest.h>

#include <numeric>

#include "gpu/descriptors/attribute.h"
#include "simulator/graphics/formats/surface.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using enum internal_program;
using gpu::Attribute;
using gpu::AttributeBuffer;
using gpu::AttributeBufferType;

constexpr uint32_t kTileEdge = 16;

// One side of a copy: an image of `width` x `height` blocks of `block_bytes` bytes, in rows or in square tiles of
// 2^interleave blocks.
struct side {
  // The size is in blocks and need not be a multiple of the tile's edge: make_image rounds a tiled
  // image up to whole tiles.
  uint32_t width, height;
  // A value of 4 means tiles of 16 x 16 blocks, 2 means 4 x 4, and 0 selects the linear branch of
  // make_image.
  uint32_t interleave;  // 0, or log2 of the tile's edge.
  std::array<uint32_t, 2> origin;
};

// A view that owns nothing: `memory` points into the machine's allocation or, for the expected
// result, into a vector of the test, so the owner has to outlive it.
struct image {
  std::span<uint8_t> memory;
  sim::Surface surface;
};

class ImageCopyPrograms : public ::testing::Test {
 protected:
  // For a tiled image the stride is the bytes of a whole row of tiles, not of a row of blocks, and
  // `rows` counts rows of tiles. A 37 x 21 image of 16-byte blocks with interleave 4 gets 48 * 16
  // * 16 = 12288 bytes a row and 2 rows; the linear one gets 592 bytes a row and 21 rows.
  image make_image(const side& s, uint32_t block_bytes) {
    sim::Surface surface;
    surface.element_size = static_cast<uint8_t>(block_bytes);
    surface.tile_log2 = static_cast<uint8_t>(s.interleave);
    const uint32_t edge = 1u << s.interleave;
    const uint32_t rows = s.interleave ? div_round_up(s.height, edge) : s.height;
    surface.row_stride =
        s.interleave ? int64_t{align_up(s.width, edge)} * edge * block_bytes : int64_t{s.width} * block_bytes;
    image made{machine.allocate<uint8_t>(surface.row_stride * rows), surface};
    // The address is known only once the memory is allocated, while the size of the memory comes
    // from the surface; so the surface is stored in `made` a second time, now with its address.
    surface.address = test::InternalProgramMachine::address_of(made.memory);
    made.surface = surface;
    return made;
  }

  // The surface turns a block's coordinates into a byte offset in either layout, which lets
  // copy_on_cpu treat linear and tiled sides alike. The span is writable even through a const
  // image.
  static std::span<uint8_t> block_of(const image& of, uint32_t x, uint32_t y) {
    return of.memory.subspan(of.surface.element_offset(x, y), of.surface.element_size);
  }

  // The CPU's copy of the rectangle.
  static void copy_on_cpu(const image& from, const side& source, image& to, const side& destination, uint32_t width,
                          uint32_t height) {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // The number of bytes comes from the source's block, so both sides need the same block
        // size.
        std::ranges::copy(block_of(from, source.origin[0] + x, source.origin[1] + y),
                          block_of(to, destination.origin[0] + x, destination.origin[1] + y).begin());
      }
    }
  }

  // Returns the machine's message, which the tests expect to be empty. The group counts round up
  // so that a rectangle that is no multiple of the workgroup's edge is still covered to its end;
  // the invocations past its width or height must then write nothing, or the comparison of the
  // whole destination fails.
  std::string run(internal_program program, std::span<const gpu::AttributeBuffer> buffers,
                  std::span<const Attribute> attributes, const image_copy_arguments& arguments) {
    const uint32_t edge = kImageCopyWorkgroupEdge;
    // The arguments travel as a uniform buffer in the inline record's slot, and the attributes
    // refer to the attribute buffers by index, so the order in which the caller lists the buffers
    // matters.
    return machine.run(program, {div_round_up(arguments.width, edge), div_round_up(arguments.height, edge), 1},
                       {.uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}},
                        .attribute_buffers = machine.upload(buffers),
                        .attributes = machine.upload(attributes)});
  }

  test::InternalProgramMachine machine;
};

// The format describes a block as plain integers, so no conversion can alter its bits: 16 bytes
// become four 32-bit components, 8 bytes two, 4 bytes one, and a single byte one 8-bit component.
// From 4 bytes up the size must be a multiple of 4, because the division drops a remainder.
uint32_t raw_format(uint32_t block_bytes) {
  constexpr unsigned kWordBitsLog2 = 5, kByteBitsLog2 = 3;
  return block_bytes >= 4 ? format_raw_int_word(kWordBitsLog2, block_bytes / 4, true).word
                          : format_raw_int_word(kByteBitsLog2, block_bytes, true).word;
}

// Through linear attribute buffers, for every pair of interleaves: each has its program.
TEST_F(ImageCopyPrograms, ARawCopyMovesTheRectangleBetweenAnyTwoInterleaves) {
  constexpr uint32_t kInterleaves[] = {4, 0, 2};  // The order of the programs' names: 4 x 4, linear, 2 x 2.
  constexpr uint32_t kBlockBytes = 16;
  for (unsigned s = 0; s < 3; ++s) {
    for (unsigned d = 0; d < 3; ++d) {
      // The rectangle of 18 x 17 blocks covers columns 5 to 22 and rows 3 to 19 here, and columns
      // 19 to 36 and rows 11 to 27 of the destination. Both stay inside their images, start off a
      // tile's corner and cross tile borders at either tile size.
      const side source{37, 21, kInterleaves[s], {5, 3}};
      const side destination{40, 35, kInterleaves[d], {19, 11}};
      constexpr uint32_t kWidth = 18, kHeight = 17;
      image from = make_image(source, kBlockBytes);
      std::iota(from.memory.begin(), from.memory.end(), uint8_t{1});
      image to = make_image(destination, kBlockBytes);
      std::ranges::fill(to.memory, uint8_t{0xA5});
      // The expected bytes start as the filled destination, taken before the program runs, and the
      // model gives them the destination's surface so that the CPU's copy lands at the same
      // offsets.
      std::vector<uint8_t> expected(to.memory.begin(), to.memory.end());
      image model{expected, to.surface};
      copy_on_cpu(from, source, model, destination, kWidth, kHeight);

      const AttributeBuffer buffers[] = {AttributeBuffer::make(AttributeBufferType::Linear, from.surface.address,
                                                               kBlockBytes, static_cast<uint32_t>(from.memory.size())),
                                         AttributeBuffer::make(AttributeBufferType::Linear, to.surface.address,
                                                               kBlockBytes, static_cast<uint32_t>(to.memory.size()))};
      // The first argument is the index of the buffer: one record describes a linear buffer, so
      // the source is 0 and the destination 1.
      const Attribute attributes[] = {Attribute::make(0, raw_format(kBlockBytes), 0),
                                      Attribute::make(1, raw_format(kBlockBytes), 0)};
      image_copy_arguments arguments{.width = kWidth, .height = kHeight};
      // A linear buffer knows nothing of rows, so the program is told the stride in blocks. For
      // the source, 37 blocks wide, that is 37 in rows, 48 * 16 = 768 in tiles of 16 and 40 * 4 =
      // 160 in tiles of 4.
      arguments.source_row_elements = static_cast<uint32_t>(from.surface.row_stride / kBlockBytes);
      arguments.destination_row_elements = static_cast<uint32_t>(to.surface.row_stride / kBlockBytes);
      arguments.source_origin = source.origin;
      arguments.destination_origin = destination.origin;
      arguments.source_interleave = {source.interleave, source.interleave};
      arguments.destination_interleave = {destination.interleave, destination.interleave};
      // The nine programs have to be numbered consecutively, with the source's interleave as the
      // slower index: linear to 2 x 2 is s = 1 and d = 2, the fifth after the first.
      const auto program = static_cast<internal_program>(to_underlying(COPY_IMAGE_RAW_TILED4_TILED4) + 3 * s + d);
      ASSERT_EQ(run(program, buffers, attributes, arguments), "") << s << ", " << d;
      // All of the destination's memory is compared, with the padding of its last tiles, so a
      // block written outside the rectangle shows too.
      EXPECT_TRUE(std::ranges::equal(to.memory, expected))
          << "interleave " << source.interleave << " to " << destination.interleave;
    }
  }
}

// Through image descriptors, linear and tiled, of blocks of several sizes.
TEST_F(ImageCopyPrograms, ATexelCopyMovesTheRectangleBetweenImages) {
  struct Case {
    uint32_t block_bytes;
    bool source_tiled, destination_tiled;
  };
  // Between them the cases take all four pairs of linear and tiled, and block sizes on both sides
  // of the 4 bytes at which raw_format changes its component size.
  const Case cases[] = {{4, false, false}, {4, true, false}, {16, false, true}, {1, true, true}, {8, true, false}};
  constexpr uint32_t kWidth = 13, kHeight = 9;
  for (const Case& c : cases) {
    const side source{20, 12, c.source_tiled ? 4u : 0u, {3, 2}};
    const side destination{24, 17, c.destination_tiled ? 4u : 0u, {9, 5}};
    image from = make_image(source, c.block_bytes);
    std::iota(from.memory.begin(), from.memory.end(), uint8_t{1});
    image to = make_image(destination, c.block_bytes);
    std::ranges::fill(to.memory, uint8_t{0xA5});
    std::vector<uint8_t> expected(to.memory.begin(), to.memory.end());
    image model{expected, to.surface};
    copy_on_cpu(from, source, model, destination, kWidth, kHeight);

    std::vector<AttributeBuffer> buffers;
    // A side takes two consecutive records, the buffer itself and a continuation with its size and
    // stride. The source is pushed first and has records 0 and 1, the destination 2 and 3.
    for (const auto& [of, s, tiled] :
         {std::tuple{&from, source, c.source_tiled}, std::tuple{&to, destination, c.destination_tiled}}) {
      buffers.push_back(
          AttributeBuffer::make(tiled ? AttributeBufferType::TiledImage : AttributeBufferType::LinearImage,
                                of->surface.address, c.block_bytes, static_cast<uint32_t>(of->memory.size())));
      buffers.push_back(AttributeBuffer::continuation()
                            .set(AttributeBuffer::kWidthMinus1, s.width - 1)
                            .set(AttributeBuffer::kHeightMinus1, s.height - 1)
                            .set(AttributeBuffer::kRowStride, static_cast<int32_t>(of->surface.row_stride)));
    }
    // The destination's attribute names record 2, the first of its pair; record 1 is the source's
    // continuation.
    const Attribute attributes[] = {Attribute::make(0, raw_format(c.block_bytes), 0),
                                    Attribute::make(2, raw_format(c.block_bytes), 0)};
    // Strides and interleaves are not set, unlike in the raw copy: here the descriptors carry the
    // layout, and one program serves all the cases.
    image_copy_arguments arguments{.width = kWidth, .height = kHeight};
    arguments.source_origin = source.origin;
    arguments.destination_origin = destination.origin;
    ASSERT_EQ(run(COPY_IMAGE_TEXELS_DEFAULT, buffers, attributes, arguments), "") << c.block_bytes;
    EXPECT_TRUE(std::ranges::equal(to.memory, expected))
        << c.block_bytes << " bytes, tiled " << c.source_tiled << " to " << c.destination_tiled;
  }
}

}  // namespace
}  // namespace quor::vulkan
