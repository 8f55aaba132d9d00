#include "vulkan/src/resources/format_classes.h"

#include <algorithm>
#include <initializer_list>

#include "cobj/layout.h"

namespace quor::vulkan {
namespace {

using gpu::FormatIndex;
using Word = cobj_pixel_format;

struct IdRange {
  format_id first, last;
};
using IdSet = std::initializer_list<IdRange>;

bool in(IdSet set, format_id id) {
  return std::ranges::any_of(set, [id](IdRange range) { return id >= range.first && id <= range.last; });
}

// ---- Copy classes: the representative first, then the ids that copy as it does.
struct CopyClass {
  format_id representative;
  IdSet members;
};
const CopyClass kCopyClasses[] = {
    {12, {{1, 1}, {12, 18}, {153, 153}}},
    {19, {{2, 3}, {5, 11}, {19, 25}, {76, 82}, {150, 150}}},
    {26, {{26, 39}}},
    {40, {{40, 75}, {83, 89}, {108, 110}, {148, 149}, {151, 152}, {155, 155}, {235, 236}}},
    {115, {{97, 103}, {115, 117}, {132, 134}, {266, 266}}},
    {129, {{129, 131}, {135, 137}}},
    {0, {{96, 96}}},
};

// ---- View classes
const IdSet kViewClasses[] = {
    {{1, 1}, {12, 18}, {237, 237}, {241, 241}, {243, 243}},
    {{2, 3}, {6, 10}, {19, 25}, {76, 82}},
    {{26, 39}},
    {{40, 53}, {64, 75}, {83, 89}, {108, 110}, {148, 149}, {263, 263}},
    {{90, 96}},
    {{97, 103}, {115, 117}, {132, 134}},
    {{122, 124}},
    {{129, 131}, {135, 137}},
    {{138, 140}},
    {{141, 143}},
    {{158, 159}},
    {{160, 161}},
    {{162, 163}},
    {{164, 165}},
    {{166, 167}},
    {{235, 236}},
};
constexpr format_id kFirstAstcPair = 168, kLastAstcPair = 195;
constexpr IdSet kTwoPlaneEightBit = {{238, 238}, {240, 240}, {242, 242}};
constexpr unsigned kEightBitClass = 0, kSixteenBitClass = 1;

int view_class_of(format_id id) {
  for (unsigned i = 0; i < std::size(kViewClasses); ++i) {
    if (in(kViewClasses[i], id)) return int(i);
  }
  return -1;
}

constexpr IdSet kBlockSize64 = {{97, 103}, {115, 117}, {132, 134}};
constexpr IdSet kBlocks64 = {{158, 161}, {164, 165}};
constexpr IdSet kBlockSize128 = {{129, 131}, {135, 137}};
constexpr IdSet kBlocks128 = {{162, 163}, {166, 195}};

struct BitsClass {
  uint8_t bits;
  IdSet members;
};
const BitsClass kComponentBits[] = {
    {4, {{1, 5}}},
    {5, {{6, 11}}},
    {8,
     {{12, 13},
      {18, 20},
      {25, 27},
      {32, 34},
      {39, 41},
      {46, 48},
      {53, 55},
      {60, 62},
      {226, 233},
      {235, 243},
      {262, 263}}},
    {10, {{63, 65}, {70, 71}, {244, 250}, {258, 261}, {264, 265}}},
    {11, {{82, 82}, {89, 89}, {96, 96}, {103, 103}}},
    {16, {{76, 76}, {83, 83}, {90, 90}, {97, 97}, {251, 257}}},
};

constexpr IdSet kSrgbTwins = {{12, 12}, {18, 19}, {25, 26}, {32, 32}, {40, 40}, {46, 46}};
constexpr format_id kUnsignedIds[] = {16, 23,  30,  37,  44,  51,  58,  68,  74,  80,  87,
                                      94, 101, 108, 115, 122, 129, 132, 135, 138, 141, 153};
constexpr format_id kSignedIds[] = {17, 24,  31,  38,  45,  52,  59,  69,  75,  81, 88,
                                    95, 102, 109, 116, 123, 130, 133, 136, 139, 142};

// ---- Planes
constexpr IdSet kThreePlanes = {{237, 237}, {241, 241}, {243, 243}, {246, 246}, {248, 248},
                                {250, 250}, {253, 253}, {255, 255}, {257, 257}};
constexpr IdSet kTwoPlanes = {{238, 238}, {240, 240}, {242, 242}, {247, 247},
                              {249, 249}, {254, 254}, {256, 256}, {264, 265}};
constexpr IdSet kMultiPlanar = {{237, 238}, {240, 243}, {246, 250}, {253, 257}, {264, 265}};

struct PlaneFormats {
  IdSet ids;
  format_id first;   // Of plane 0.
  format_id others;  // Of the other planes; 0 beyond plane 1 when the format has two.
  bool two_planes;
};
const PlaneFormats kPlaneFormats[] = {
    {{{238, 238}, {240, 240}, {242, 242}}, 12, 19, true},
    {{{237, 237}, {241, 241}, {243, 243}}, 12, 12, false},
    {{{247, 247}, {249, 249}, {254, 254}, {256, 256}}, 76, 83, true},
    {{{246, 246}, {248, 248}}, 76, 76, false},
};

constexpr uint32_t kAspectStencil = 0x4;
constexpr uint32_t kAspectPlane1 = 0x20;
constexpr uint32_t kAspectPlane2 = 0x40;

// ---- ASTC: 14 2D block sizes, then 10 3D ones, two ids each.
constexpr block_extent kAstcBlocks[] = {
    {4, 4, 0},  {5, 4, 0},  {5, 5, 0},  {6, 5, 0},   {6, 6, 0},   {8, 5, 0},   {8, 6, 0}, {8, 8, 0},
    {10, 5, 0}, {10, 6, 0}, {10, 8, 0}, {10, 10, 0}, {12, 10, 0}, {12, 12, 0}, {3, 3, 3}, {4, 3, 3},
    {4, 4, 3},  {4, 4, 4},  {5, 4, 4},  {5, 5, 4},   {5, 5, 5},   {6, 5, 5},   {6, 6, 5}, {6, 6, 6},
};
constexpr format_id kFirstAstc = 168, kLastAstc = 215;
constexpr unsigned kIdsPerAstcBlock = 2;
constexpr FormatIndex kAstc2dIndexes[] = {FormatIndex::Astc2dLdr, FormatIndex::Astc2dHdr, FormatIndex::Astc2dNarrow};

// ---- OFBC stores some formats as others.
struct IndexSwap {
  FormatIndex from, to;
};
constexpr IndexSwap kOfbcIndexSwaps[] = {
    {FormatIndex(42), FormatIndex(43)}, {FormatIndex(50), FormatIndex(44)}, {FormatIndex(53), FormatIndex(46)},
    {FormatIndex(55), FormatIndex(47)}, {FormatIndex(66), FormatIndex(65)},
};
struct OrderSwap {
  FormatIndex index;
  gpu::ChannelOrder order;
};
constexpr OrderSwap kOfbcOrderSwaps[] = {
    {FormatIndex::Rgb565, gpu::ChannelOrder::Rgbx},
    {FormatIndex::Rgba4Unorm, gpu::ChannelOrder::Rgba},
};
constexpr format_id kR10X6Rgba = 266;

constexpr FormatIndex kAlternateFrom[] = {FormatIndex::Astc2dHdr, FormatIndex::Astc3dHdr};
constexpr FormatIndex kAlternateTo[] = {FormatIndex::Astc2dNarrow, FormatIndex::Astc3dNarrow};
constexpr uint32_t kAlternateOrderStep = 0x10;

// ---- Raw words, by component count 1 to 4.
constexpr uint8_t kUnsignedRaw[4][4] = {
    {0, 138, 0, 154}, {131, 139, 147, 155}, {132, 140, 148, 156}, {133, 141, 149, 157}};
constexpr uint8_t kSignedRaw[4][4] = {
    {0, 202, 0, 218}, {195, 203, 211, 219}, {196, 204, 212, 220}, {197, 205, 213, 221}};
constexpr unsigned kSmallestRawBitsLog2 = 2, kLargestRawBitsLog2 = 5;
constexpr uint8_t kHalfFloats[4] = {199, 207, 215, 223};
constexpr uint8_t kFloats[4] = {167, 175, 183, 191};
constexpr unsigned kHalfFloatSizeCode = 4, kFloatSizeCode = 5;
constexpr uint32_t kOneForMissingChannels = 0x10;
constexpr format_id kUint32Ids[4] = {108, 115, 122, 129};
constexpr uint32_t kDescriptorShift = 12;

constexpr format_id kD24S8 = 155, kR8Uint = 16, kD24S8Stencil = 222, kX8D24 = 151, kRgb10X2 = 234;
constexpr unsigned kD24S8StencilByte = 3;
constexpr uint32_t kRgb10X2SamplingWord = 0x28000;

Word word_of(uint32_t low) { return Word::from_bits(low); }

}  // namespace

uint32_t format_view_word(format_id id) { return format_record_of(id).view_word; }

bool format_has_class(format_id id, FormatClass flag) { return format_record_of(id).class_flags.has(flag); }

bool format_is_special(format_id id) {
  return format_record_of(id).class_flags.has_any(FormatClass::Depth | FormatClass::Stencil);
}

bool format_linear_colour_attachment(format_id id) {
  return format_record_of(id).optimal_features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
}

unsigned format_plane_bits(format_id id, unsigned plane) {
  return cobj_format_get_plane_bits(format_surface_word(id, LayoutType::Linear), plane);
}

unsigned format_plane_bytes(format_id id, unsigned plane) {
  const format_record& record = format_record_of(id);
  if (plane >= record.plane_bytes.size()) return 0;
  uint8_t bytes = record.plane_bytes[plane].load(std::memory_order_relaxed);
  if (bytes != 0 || id == 0 || id > kLastFormatId) return bytes;
  bytes = uint8_t(format_plane_bits(id, plane) / 8);
  record.plane_bytes[plane].store(bytes, std::memory_order_relaxed);
  return bytes;
}

format_id format_copy_class(format_id id) {
  for (const CopyClass& copy : kCopyClasses) {
    if (in(copy.members, id)) return copy.representative;
  }
  return id;
}

bool format_view_compatible(format_id a, format_id b) {
  if (a == b) return true;
  auto astc_pair = [](format_id id) {
    return id >= kFirstAstcPair && id <= kLastAstcPair ? int(id - kFirstAstcPair) / int(kIdsPerAstcBlock) : -1;
  };
  if (astc_pair(a) >= 0 || astc_pair(b) >= 0) return astc_pair(a) == astc_pair(b);
  auto two_plane_fits = [](format_id plane_format_owner, format_id other) {
    if (!in(kTwoPlaneEightBit, plane_format_owner)) return false;
    int other_class = view_class_of(other);
    return other_class == int(kEightBitClass) || other_class == int(kSixteenBitClass) || in(kTwoPlaneEightBit, other);
  };
  if (in(kTwoPlaneEightBit, a) || in(kTwoPlaneEightBit, b)) return two_plane_fits(a, b) || two_plane_fits(b, a);
  int class_a = view_class_of(a);
  return class_a >= 0 && class_a == view_class_of(b);
}

bool format_block_view_compatible(format_id image, format_id view) {
  if (!format_has_class(image, FormatClass::BlockCompressed) || format_has_class(view, FormatClass::BlockCompressed))
    return false;
  return (in(kBlocks64, image) && in(kBlockSize64, view)) || (in(kBlocks128, image) && in(kBlockSize128, view));
}

unsigned format_component_bits(format_id id) {
  for (const BitsClass& row : kComponentBits) {
    if (in(row.members, id)) return row.bits;
  }
  return 0;
}

bool format_has_srgb_twin(format_id id) { return in(kSrgbTwins, id); }

ComponentClass format_component_class(format_id id) {
  if (std::ranges::find(kUnsignedIds, id) != std::end(kUnsignedIds)) return ComponentClass::UnsignedInteger;
  if (std::ranges::find(kSignedIds, id) != std::end(kSignedIds)) return ComponentClass::SignedInteger;
  return ComponentClass::Other;
}

unsigned format_aspect_class(format_id id, const layout_flags* flags) {
  if (flags && flags->has(LayoutFlag::Ofbc)) return 1;
  if (in(kThreePlanes, id)) return 3;
  if (in(kTwoPlanes, id)) return 2;
  return 1;
}

bool format_is_packed_ycbcr(format_id id) { return format_has_class(id, FormatClass::Ycbcr) && !in(kMultiPlanar, id); }

format_id format_plane_format_id(format_id id, unsigned plane) {
  for (const PlaneFormats& row : kPlaneFormats) {
    if (!in(row.ids, id)) continue;
    if (plane == 0) return row.first;
    return row.two_planes && plane > 1 ? 0 : row.others;
  }
  return 0;
}

unsigned aspect_plane_index(uint32_t aspect) { return aspect == kAspectPlane1 ? 1 : aspect == kAspectPlane2 ? 2 : 0; }

block_extent format_astc_block_dims(format_id id) {
  if (id < kFirstAstc || id > kLastAstc) return {};
  return kAstcBlocks[(id - kFirstAstc) / kIdsPerAstcBlock];
}

block_extent format_block_extent(format_id id, unsigned plane) {
  block_extent astc = format_astc_block_dims(id);
  if (astc.width) return {astc.width, astc.height, 1};
  cobj_extent block = cobj_format_get_part_block(format_surface_word(id, LayoutType::Linear), plane);
  return {block.width, block.height, 1};
}

uint8_t astc_block_code(block_extent block) {
  if (block.depth == 0)
    return Word()
        .set(Word::kAstc2dWidth, gpu::cobj_astc_block_code_2d(block.width))
        .set(Word::kAstc2dHeight, gpu::cobj_astc_block_code_2d(block.height))
        .get(Word::kAstcBlock);
  return Word()
      .set(Word::kAstc3dWidth, gpu::cobj_astc_block_code_3d(block.width))
      .set(Word::kAstc3dHeight, gpu::cobj_astc_block_code_3d(block.height))
      .set(Word::kAstc3dDepth, gpu::cobj_astc_block_code_3d(block.depth))
      .get(Word::kAstcBlock);
}

gpu::LayoutKind layout_word_kind(LayoutType type) {
  switch (type) {
    case LayoutType::Tiled: return gpu::LayoutKind::Tiled;
    case LayoutType::Ofbc: return gpu::LayoutKind::Ofbc;
    default: return gpu::LayoutKind::Linear;
  }
}

uint8_t sample_count_to_code(unsigned samples) {
  switch (samples) {
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
  }
}

uint8_t sample_code_check(uint8_t code) { return code >= 2 && code <= 4 ? code : 0; }

unsigned sample_code_to_count(uint8_t code) {
  switch (code) {
    case 1:
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;
    default: return 1;
  }
}

cobj_pixel_format format_surface_word(format_id id, LayoutType type, layout_flags flags, AstcDecode decode) {
  Word word = word_of(format_surface_word_low(id) & Word::kCode.mask());
  if (type == LayoutType::Ofbc) {
    FormatIndex index = word.index();
    for (const IndexSwap& swap : kOfbcIndexSwaps) {
      if (index == swap.from) word.set(Word::kIndex, swap.to);
    }
    for (const OrderSwap& swap : kOfbcOrderSwaps) {
      if (index == swap.index) word.set(Word::kOrder, swap.order);
    }
    word.set(Word::kOfbcContentHints, flags.has(LayoutFlag::ContentHints));
  }
  word.set(Word::kLayout, layout_word_kind(type));
  word.set(Word::kDepthStencil, format_is_special(id));
  if (format_has_class(id, FormatClass::Astc)) {
    if (decode == AstcDecode::SharedExponent) (void)gpu::cobj_format_to_alternate(word);
    if (decode == AstcDecode::Unorm8) (void)gpu::cobj_format_to_alternate_plain(word);
    block_extent block = format_astc_block_dims(id);
    if (std::ranges::find(kAstc2dIndexes, word.index()) != std::end(kAstc2dIndexes)) block.depth = 0;
    word.set(Word::kAstcBlock, astc_block_code(block));
  }
  if (type == LayoutType::Ofbc) {
    word.set(Word::kOfbcSparse, flags.has(LayoutFlag::Sparse));
    word.set(Word::kOfbcColorTransform, flags.has(LayoutFlag::YuvTransform));
    word.set(Word::kOfbcSplit, flags.has(LayoutFlag::Split));
    word.set(Word::kOfbcTiledHeaders, flags.has(LayoutFlag::TiledHeaders));
    gpu::OfbcSuperblock superblock = flags.has(LayoutFlag::Superblock32x8)    ? gpu::OfbcSuperblock::Size32x8
                                     : flags.has(LayoutFlag::Superblock64x4)  ? gpu::OfbcSuperblock::Size64x4
                                     : flags.has(LayoutFlag::SuperblockMixed) ? gpu::OfbcSuperblock::Size32x8And64x4
                                                                              : gpu::OfbcSuperblock::Size16x16;
    word.set(Word::kOfbcSuperblock, superblock);
  }
  return word;
}

ofbc_plane_bits format_ofbc_plane_bits(format_id id, unsigned plane, layout_flags flags) {
  Word word = format_surface_word(id, LayoutType::Ofbc, flags);
  return {cobj_format_get_plane_bits(word, 2 * plane), cobj_format_get_plane_bits(word, 2 * plane + 1)};
}

ofbc_block_dims format_ofbc_block_dims(format_id id, unsigned plane, layout_flags flags) {
  if (id == kR10X6Rgba) {
    block_extent header = flags.has(LayoutFlag::Superblock32x8) ? block_extent{32, 8, 1} : block_extent{16, 16, 1};
    return {header, {4, 4, 1}};
  }
  Word word = format_surface_word(id, LayoutType::Ofbc, flags);
  cobj_extent header = cobj_format_get_part_block(word, 2 * plane);
  cobj_extent body = cobj_format_get_part_block(word, 2 * plane + 1);
  return {{header.width, header.height, header.depth}, {body.width, body.height, body.depth}};
}

tile_block format_tile_block(format_id id, LayoutType type, unsigned plane) {
  cobj_tile_shift shift = cobj_format_get_tile_shift(format_surface_word(id, type), plane);
  return {shift.x, shift.y};
}

uint64_t format_ofbc_header_count(uint64_t bytes, format_id id, layout_flags flags) {
  Word word = format_surface_word(id, LayoutType::Ofbc, flags);
  unsigned header_bytes = div_round_up(cobj_format_get_plane_bits(word, 0), 8u);
  if (header_bytes == 0) return 0;
  uint64_t count = bytes / header_bytes;
  if (!flags.has(LayoutFlag::TiledHeaders)) return count;
  cobj_tile_shift shift = cobj_format_get_tile_shift(word, 0);
  return count >> (shift.x + shift.y);
}

raw_word format_raw_int_word(unsigned component_bits_log2, unsigned components, bool is_unsigned) {
  if (component_bits_log2 < kSmallestRawBitsLog2 || component_bits_log2 > kLargestRawBitsLog2 || components == 0 ||
      components > 4)
    return {};
  const auto& table = is_unsigned ? kUnsignedRaw : kSignedRaw;
  bool fewer = components < 4;
  uint32_t descriptor = table[component_bits_log2 - kSmallestRawBitsLog2][components - 1];
  return {descriptor << kDescriptorShift | (fewer ? kOneForMissingChannels : 0), fewer};
}

uint32_t format_float_word(unsigned size_code, unsigned components) {
  if (components == 0 || components > 4) return 0;
  uint32_t descriptor = size_code == kHalfFloatSizeCode ? kHalfFloats[components - 1]
                        : size_code == kFloatSizeCode   ? kFloats[components - 1]
                                                        : 0;
  return descriptor << kDescriptorShift | (components < 4 ? kOneForMissingChannels : 0);
}

uint32_t uint32_view_word(unsigned components) {
  return components >= 1 && components <= 4 ? format_view_word(kUint32Ids[components - 1]) : 0;
}

aspect_word format_aspect_view_word(format_id id, uint32_t aspect) {
  if (id == kD24S8 && aspect == kAspectStencil) return {format_view_word(kR8Uint), kD24S8StencilByte};
  return {format_view_word(id), 0};
}

sampling_word format_sampling_word(format_id id, uint32_t aspect, std::array<uint8_t, 4> mapping) {
  sampling_word result;
  if (id == kD24S8)
    result.word = format_view_word(aspect == kAspectStencil ? kD24S8Stencil : kX8D24);
  else if (id == kRgb10X2)
    result.word = kRgb10X2SamplingWord;
  else
    result.word = format_view_word(id);
  result.mapping = format_has_class(id, FormatClass::Ycbcr) ? format_record_of(id).component_position : mapping;
  return result;
}

void format_word_to_alternate(uint32_t& word, AstcDecode mode) {
  if (mode == AstcDecode::Default) return;
  Word format = word_of(word);
  for (unsigned i = 0; i < std::size(kAlternateFrom); ++i) {
    if (format.index() == kAlternateFrom[i]) format.set(Word::kIndex, kAlternateTo[i]);
  }
  format.set(Word::kAlternate, mode != AstcDecode::Unorm8);
  if (mode == AstcDecode::SharedExponent)
    format.set(Word::kOrder, gpu::ChannelOrder(uint8_t(to_underlying(format.order()) + kAlternateOrderStep)));
  word = uint32_t(format.bits);
}

}  // namespace quor::vulkan
