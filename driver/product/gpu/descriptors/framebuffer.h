// What a fragment job renders to: a FramebufferDescriptor, then optionally a FramebufferExtension, then at least one
// RenderTarget, 64-byte aligned and back to back.
#pragma once

#include <array>
#include <span>

#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/texture.h"

namespace quor::gpu {

// A frame shader covers a tile without being drawn. The first two run before the tile's primitives, the third after.
enum class FrameShaderSlot : uint8_t { DepthStencilLoad, ColorLoad, Resolve };
enum class FrameShaderMode : uint8_t { Never, Always, WhereDrawn, AlwaysEarly };

// Their varyings are given for the frame's corners (0, 0), (width, 0), (0, height) and (width, height).
struct alignas(128) FrameShaderBlock {
  std::array<DrawDescriptor, 3> draws;
};

// In 1/256 of a pixel from its corner.
struct SamplePosition {
  uint16_t x = 0, y = 0;
};
struct SamplePositionTable {
  static constexpr unsigned kPixelSize = 256;
  static constexpr unsigned kCenter = 32;  // The entry that holds the pixel's centre.
  std::array<SamplePosition, kCenter + 1> positions;
};
static_assert(sizeof(SamplePositionTable) == 132);

// Where each pattern puts its samples, by sample index. The rotated pattern of 4 and those of 8 and 16 samples are the
// standard sample locations.
inline constexpr SamplePosition kSingleSample[] = {{128, 128}};
inline constexpr SamplePosition kOrdered4Samples[] = {{64, 64}, {192, 64}, {64, 192}, {192, 192}};
inline constexpr SamplePosition kRotated4Samples[] = {{96, 32}, {224, 96}, {32, 160}, {160, 224}};
inline constexpr SamplePosition kEightSamples[] = {{144, 80}, {112, 176}, {208, 144}, {80, 48},
                                                   {48, 208}, {16, 112},  {176, 240}, {240, 16}};
inline constexpr SamplePosition kSixteenSamples[] = {
    {144, 144}, {112, 80}, {80, 160}, {192, 112}, {48, 96}, {160, 208}, {208, 176}, {176, 48},
    {96, 224},  {128, 16}, {64, 32},  {32, 192},  {0, 128}, {240, 64},  {224, 240}, {16, 0}};
constexpr std::span<const SamplePosition> sample_positions(SamplePattern pattern) {
  constexpr std::span<const SamplePosition> kPatterns[kSamplePatternCount] = {
      kSingleSample, kOrdered4Samples, kRotated4Samples, kEightSamples, kSixteenSamples};
  return kPatterns[to_underlying(pattern)];
}

enum class DepthPrecision : uint8_t { Unorm16, Unorm24, Float32 };

struct FramebufferDescriptor : BitRecord<FramebufferDescriptor, 128> {
  static constexpr BitField<FrameShaderMode> frame_shader_mode(FrameShaderSlot slot) {
    return {3u * to_underlying(slot), 3};
  }
  static constexpr auto kSamplePositions = address_at(16);
  static constexpr auto kFrameShaders = address_at(24);
  static constexpr BitField<uint16_t> kWidthMinus1{at_byte(32), 16};
  static constexpr BitField<uint16_t> kHeightMinus1{at_byte(34), 16};
  // Only the pixels of this inclusive area are written back.
  static constexpr BitField<uint16_t> kAreaMinX{at_byte(36), 16};
  static constexpr BitField<uint16_t> kAreaMinY{at_byte(38), 16};
  static constexpr BitField<uint16_t> kAreaMaxX{at_byte(40), 16};
  static constexpr BitField<uint16_t> kAreaMaxY{at_byte(42), 16};
  static constexpr BitField<uint8_t> kSamplesLog2{at_byte(44, 0), 3};
  static constexpr BitField<SamplePattern> kSamplePattern{at_byte(44, 3), 3};
  static constexpr BitField<uint8_t> kTilePixelsLog2{at_byte(44, 9), 4};  // How much of a tile is in flight at once.
  static constexpr BitField<uint8_t> kTargetCountMinus1{at_byte(44, 19), 4};
  static constexpr BitField<uint8_t> kTileBufferKiB{at_byte(44, 24), 8};
  static constexpr BitField<uint8_t> kClearStencil{at_byte(48), 8};
  static constexpr BitField<bool> kStencilWriteBack{at_byte(49, 0)};
  static constexpr BitField<DepthPrecision> kDepthPrecision{at_byte(50, 0), 2};
  static constexpr BitField<bool> kDepthWriteBack{at_byte(50, 2)};
  static constexpr BitField<bool> kHasExtension{at_byte(50, 5)};
  // Tile signatures let the GPU skip the write-back of a tile that memory already holds.
  static constexpr BitField<bool> kReadClearSignatures{at_byte(50, 12)};
  static constexpr BitField<bool> kWriteClearSignatures{at_byte(50, 13)};
  static constexpr BitField<bool> kReadSignatures{at_byte(50, 14)};
  static constexpr BitField<bool> kWriteSignatures{at_byte(50, 15)};
  static constexpr BitField<float> kClearDepth{at_byte(52), 32};
  static constexpr auto kTilerContext = address_at(56);  // 0: nothing was drawn.

  static constexpr size_t kAlignment = 64;
};

enum class TargetLayout : uint8_t { Tiled = 1, Linear = 2, Ofbc = 12, OfbcTiledHeaders = 13 };

enum class SampleWriteMode : uint8_t {
  First,  // Only sample 0.
  Average,
  Interleaved,  // A pixel becomes a block of texels; see interleaved_sample_position.
  Layered,      // Sample s lies s slice strides on.
};

enum class DepthFormat : uint8_t {
  None = 0,
  Z16 = 1,
  Z24X8 = 4,  // X is left as it is, S gets the stencil value.
  Z24S8 = 5,
  X8Z24 = 6,
  S8Z24 = 7,
  Z32Float = 14,
  Z32FloatS8X24 = 15,
};
enum class StencilFormat : uint8_t { None = 0, S8 = 1, S8X24 = 3, X24S8 = 4, X32S8X24 = 6 };

// The shape of an OFBC target: superblocks from one row to the next, among the headers and in the body.
struct OfbcStrides : BitWord<OfbcStrides> {
  static constexpr BitField<uint16_t> kHeaders{0, 13};
  static constexpr BitField<uint16_t> kBody{13, 13};
  static constexpr BitField<bool> kWideSuperblocks{26};  // Of a depth or stencil target.
};

struct FramebufferExtension : BitRecord<FramebufferExtension, 64> {
  static constexpr auto kSignatures = address_at(0);  // 64 bits for each tile.
  static constexpr BitField<int32_t> kSignatureRowStride{at_byte(8), 32};
  static constexpr BitField<DepthFormat> kDepthFormat{at_byte(12, 0), 4};
  static constexpr BitField<TargetLayout> kDepthLayout{at_byte(12, 4), 4};
  static constexpr BitField<SampleWriteMode> kDepthSamples{at_byte(13, 0), 2};
  static constexpr BitField<bool> kWriteCleanTiles{at_byte(13, 2)};  // As in a RenderTarget.
  static constexpr BitField<uint8_t> kSignatureTarget{at_byte(13, 3), 3};
  static constexpr BitField<bool> kOfbcLoaded{at_byte(13, 6)};
  static constexpr BitField<StencilFormat> kStencilFormat{at_byte(14, 0), 4};
  static constexpr BitField<TargetLayout> kStencilLayout{at_byte(14, 4), 4};
  static constexpr BitField<SampleWriteMode> kStencilSamples{at_byte(15, 0), 2};
  static constexpr auto kDepth = address_at(16);
  static constexpr BitField<int32_t> kDepthRowStride{at_byte(24), 32};
  static constexpr BitField<int32_t> kDepthSliceStride{at_byte(28), 32};
  static constexpr auto kStencil = address_at(32);
  static constexpr BitField<int32_t> kStencilRowStride{at_byte(40), 32};
  static constexpr BitField<int32_t> kStencilSliceStride{at_byte(44), 32};
  static constexpr BitField<uint64_t> kClearSignature{at_byte(48), 64};  // Of a tile that nothing was drawn to.

  // For an OFBC target the address is that of its headers, the row stride is an OfbcStrides, and its body lies this
  // many bytes behind the headers.
  static constexpr BitField<int32_t> kDepthBodyOffset{at_byte(56), 32};
  static constexpr BitField<int32_t> kStencilBodyOffset{at_byte(60), 32};
};

// The fields that the extension gives each of its two aspects, depth and stencil, in the same form.
struct ExtensionAspectFields {
  BitField<TargetLayout> layout;
  BitField<SampleWriteMode> samples;
  BitField<Address> address;
  BitField<int32_t> row_stride, slice_stride, body_offset;
};
constexpr ExtensionAspectFields kDepthAspectFields{FramebufferExtension::kDepthLayout,
                                                   FramebufferExtension::kDepthSamples,
                                                   FramebufferExtension::kDepth,
                                                   FramebufferExtension::kDepthRowStride,
                                                   FramebufferExtension::kDepthSliceStride,
                                                   FramebufferExtension::kDepthBodyOffset};
constexpr ExtensionAspectFields kStencilAspectFields{FramebufferExtension::kStencilLayout,
                                                     FramebufferExtension::kStencilSamples,
                                                     FramebufferExtension::kStencil,
                                                     FramebufferExtension::kStencilRowStride,
                                                     FramebufferExtension::kStencilSliceStride,
                                                     FramebufferExtension::kStencilBodyOffset};

// How the tile buffer holds a sample of a colour target. The first six take 32 bits, laid out as the format rows of the
// same names, and can be blended in fixed function and averaged. The others hold the bytes that go to memory.
enum class TileFormat : uint8_t {
  Rgba8 = 1,
  Rgb10A2 = 2,
  Rgb8A2 = 3,
  Rgba4 = 4,
  Rgb565 = 5,
  Rgb5A1 = 6,
  Raw8 = 32,
  Raw16 = 33,
  Raw32 = 34,
  Raw64 = 35,
  Raw128 = 36,
};
constexpr bool is_raw(TileFormat format) { return format >= TileFormat::Raw8; }

enum class WriteBackFormat : uint8_t {
  Raw8,
  Raw16,
  Raw24,
  Raw32,
  Raw48,
  Raw64,
  Raw96,
  Raw128,
  R8 = 16,
  Rg8,
  Rgb8,
  Rgba8,
  Rgba4,
  Rgb565,
  Rgb8FromRgb8A2,
  Rgb10A2 = 24,
  A2Bgr10,
  Rgb5A1 = 28,
  A1Bgr5,
};

enum class YuvWriteBackFormat : uint8_t {
  Yuv8,
  Yuva8,
  Yuyv8,
  Vyuy8,
  TwoPlane422,
  ThreePlane422,
  TwoPlane420,
  ThreePlane420,
  Yuv10A2,
  Block420 = 10,
  Yuv16 = 16,
  Yuva16,
  Yuyv16,
  Vyuy16,
  WideTwoPlane422,
  WideTwoPlane420 = 22,
};

// The format rows that describe the same bits. FormatIndex::None for an unknown code, or a raw tile format.
FormatIndex format_row(TileFormat format);
FormatIndex format_row(WriteBackFormat format);
FormatIndex format_row(YuvWriteBackFormat format);

struct RenderTarget : BitRecord<RenderTarget, 64> {
  static constexpr BitField<uint16_t> kTileBufferOffsetDiv16{4, 12};
  static constexpr BitField<bool> kYuv{at_byte(3, 0)};
  static constexpr BitField<TileFormat> kTileFormat{at_byte(3, 2), 6};
  static constexpr BitField<bool> kWriteBack{at_byte(4, 0)};
  static constexpr BitField<WriteBackFormat> kFormat{at_byte(4, 3), 5};
  static constexpr BitField<YuvWriteBackFormat> kYuvFormat{at_byte(4, 3), 5};
  static constexpr BitField<TargetLayout> kLayout{at_byte(5, 0), 4};
  static constexpr BitField<SampleWriteMode> kSamples{at_byte(5, 4), 2};
  static constexpr BitField<bool> kSrgb{at_byte(5, 6)};  // Samples are decoded to be averaged.
  static constexpr BitField<bool> kDither{at_byte(5, 7)};
  // A Swizzle: the channel that each stored component takes. Raw formats ignore it.
  static constexpr BitField<uint16_t> kStorageOrder{at_byte(6), 12};
  // Clear: a tile is left alone in memory unless a primitive, or a frame shader without kKeepsTileClean, met it.
  static constexpr BitField<bool> kWriteCleanTiles{at_byte(6, 15)};
  static constexpr BitField<uint16_t> kYuvOptions{at_byte(10), 12};  // As cobj_pixel_format::kOptions.
  static constexpr BitField<bool> kYuvOptionsValid{at_byte(10, 12)};

  static constexpr auto kAddress = address_at(32);
  static constexpr BitField<int32_t> kRowStride{at_byte(40), 32};  // When tiled, of a row of tiles.
  static constexpr BitField<int32_t> kSliceStride{at_byte(44), 32};

  static constexpr auto kOfbcHeaders = address_at(16);
  static constexpr BitField<uint32_t> kOfbcStrides{at_byte(24), 32};
  static constexpr BitField<bool> kOfbcColorTransform{at_byte(28, 17)};
  static constexpr BitField<bool> kOfbcSplit{at_byte(28, 18)};
  static constexpr BitField<bool> kOfbcWideSuperblocks{at_byte(28, 19)};
  static constexpr BitField<bool> kOfbcLoaded{at_byte(28, 20)};
  static constexpr auto kOfbcBody = address_at(32);

  // A YUV target that is not OFBC. Plane 0 has kRowStride.
  static constexpr BitField<Address> yuv_plane(unsigned plane) { return address_at(16 + 8 * plane); }
  static constexpr BitField<int32_t> kChromaRowStride{at_byte(44), 32};

  // What every sample of the tile buffer starts as, in the tile format.
  static constexpr BitField<uint32_t> clear_word(unsigned word) { return {at_word(12 + word), 32}; }
};

// SampleWriteMode::Interleaved: the size of a pixel's block, and where in it a sample goes. The samples of raw tile
// formats lie in a row instead.
constexpr std::array<unsigned, 2> interleaved_block_size(unsigned samples_log2) {
  return {1u << (samples_log2 + 1) / 2, 1u << samples_log2 / 2};
}
constexpr std::array<unsigned, 2> interleaved_sample_position(unsigned sample) {
  return {(sample & 1) | (sample >> 1 & 2), (sample >> 1 & 1) | (sample >> 2 & 2)};
}

// Links the tiler jobs of one layer with its fragment job. The driver zeroes what it does not set.
struct TilerContext : BitRecord<TilerContext, 192> {
  static constexpr auto kFirstList = address_at(0);  // Written by the GPU: its primitive lists in the heap.
  static constexpr BitField<uint16_t> kHierarchyMask{at_byte(8), 13};  // Bit k: bins of 16 << k pixels.
  static constexpr BitField<SamplePattern> kSamplePattern{at_byte(8, 13), 3};
  static constexpr BitField<uint16_t> kWidthMinus1{at_byte(12), 16};
  static constexpr BitField<uint16_t> kHeightMinus1{at_byte(14), 16};
  static constexpr auto kHeap = address_at(24);
  static constexpr auto kLastList = address_at(64);  // Written by the GPU.
};

// The memory that the tiler takes its lists from. Contexts that share memory share this record too.
struct TilerHeap {
  uint32_t reserved = 0;
  uint32_t size = 0;
  Address start = 0;
  Address next_free = 0;  // Advanced by the GPU.
  Address end = 0;
};
static_assert(sizeof(TilerHeap) == 32);

}  // namespace quor::gpu
